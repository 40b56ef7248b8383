// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#pragma once

#include <cstdint>

#include "ttmcode.h"

struct SDL_Surface;

enum {
    TTM_MAX_SLOTS = 10,    // scripts loaded for one ADS scene
    TTM_MAX_THREADS = 10,  // scenes running at once
    TTM_NUM_BANKS = 6,     // sprite banks of a slot
    TTM_MAX_SPRITES = 120, // sprites of a bank
};

// A layer: a 640 x 480 surface whose (168, 0, 168) pixels are transparent.
typedef SDL_Surface *Layer;

// One entry of a slot's tag table.
struct TtmTag {
    uint16_t id;        // the argument of a TAG or LOCAL_TAG instruction
    uint32_t tagOffset; // the instruction after it; 0 for an entry the scan did not fill
};

// One loaded script with its tag table and six sprite banks.
struct TtmSlot {
    const uint8_t *data; // borrowed from the TtmResource; nullptr when no script is loaded
    uint32_t dataSize;
    TtmTag *tags; // owned
    int numTags;
    int numSprites[TTM_NUM_BANKS];
    SDL_Surface *sprites[TTM_NUM_BANKS][TTM_MAX_SPRITES]; // owned, with their pixel buffers
};

// isRunning values.
enum { TTM_FREE = 0, TTM_RUNNING = 1, TTM_ENDED = 2, TTM_ACTIVE_LAYER = 3 };

// One running scene: a script of a slot started at one of its tags, drawing into its layer.
struct TtmThread {
    TtmSlot *ttmSlot;
    int isRunning;      // TTM_FREE, TTM_RUNNING, TTM_ENDED or TTM_ACTIVE_LAYER
    uint16_t sceneSlot; // the scene's identity: slot and tag
    uint16_t sceneTag;
    int16_t sceneTimer;      // ticks left of a timed scene, 0 when untimed
    int16_t sceneIterations; // replays left
    uint32_t offset;         // next instruction
    uint16_t delay;          // ticks between two passes
    uint16_t timer;          // ticks left before the next pass
    uint32_t nextGotoOffset; // jump to take before the next pass, 0 for none
    uint8_t selectedBmpSlot; // the bank LOAD_IMAGE fills
    uint8_t fgColor;
    uint8_t bgColor;
    Layer layer;
};

// Empties a slot without freeing anything: only for slots known to hold nothing.
void ttmInitSlot(TtmSlot *slot);
// Loads the named TTM resource into an empty slot and builds its tag table; ends the program
// when the name is unknown. The slot borrows the bytecode and owns the table.
void ttmLoadTtm(TtmSlot *slot, const char *name);
// Frees the slot's tag table and sprite banks; harmless on an empty slot.
void ttmResetSlot(TtmSlot *slot);
// The offset just after tag number tag, or 0 (with a warning on standard error) when absent.
uint32_t ttmFindTag(const TtmSlot *slot, uint16_t tag);

// The drawing offset of every script, copied into grDx/grDy at the start of each pass: the
// story sets it to the island's position before each scene.
extern int ttmDx;
extern int ttmDy;

// One pass of a thread: runs its script from offset up to the next UPDATE or the end of the
// data (then isRunning becomes TTM_ENDED), drawing into the thread's layer. Jumps are only
// recorded in nextGotoOffset, for the play loop to take.
void ttmPlay(TtmThread *thread);
