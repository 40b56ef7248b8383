// ttm: TTM slots (a loaded script, its tags and six sprite banks), the pictures and sheets the
// scripts name, and the interpreter over a small cursor record.
#pragma once

#include <cstdint>

#include "graphics.h"
#include "ttmcode.h"

struct Failure;

enum {
    TTM_NUM_BANKS = 6,     // sprite banks of a slot
    TTM_MAX_SPRITES = 120, // sprites of a bank
};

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
    GrSprite *sprites[TTM_NUM_BANKS][TTM_MAX_SPRITES]; // owned
};

// Where a script stands and how it draws: all that one pass of the interpreter reads and writes.
struct TtmCursor {
    TtmSlot *ttmSlot;        // the script, its tags and its sprite banks
    uint32_t offset;         // next instruction
    uint16_t delay;          // ticks between two passes
    uint16_t timer;          // ticks left before the next pass
    uint32_t nextGotoOffset; // jump to take before the next pass, 0 for none
    uint8_t selectedBmpSlot; // the bank LOAD_IMAGE fills
    uint8_t fgColor;
    uint8_t bgColor;
    GrPen pen; // the layer the script draws into (its owner's) and its drawing offset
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

// The named SCR picture becomes the background (and the saved zones are dropped): LOAD_SCREEN,
// the island, the intro, the benchmark. An unknown name ends the program.
void ttmLoadScreen(const char *name);
// Fills sprite bank bankNo of the slot with the images of the named BMP sheet, replacing what
// it held: LOAD_IMAGE, the island, the walk, the benchmark. An unknown name ends the program.
void ttmLoadBmp(TtmSlot *slot, uint16_t bankNo, const char *name);
void ttmReleaseBmp(TtmSlot *slot, uint16_t bankNo);
// Sprite spriteNo of bank bankNo at (x, y) with the pen, plain or mirrored; a warning on
// standard error, and nothing drawn, when the bank holds no such sprite.
void ttmDrawSprite(const GrPen *pen, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                   uint16_t bankNo);
void ttmDrawSpriteFlip(const GrPen *pen, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                       uint16_t bankNo);

// The drawing offset of every script, given to a scene thread's pen when it starts: the story
// sets it to the island's position before each scene.
extern int ttmDx;
extern int ttmDy;

// One pass: runs the script from the cursor's offset up to the next UPDATE or the end of the
// data, drawing with its pen (whose offset the pass leaves alone). Jumps are only recorded in nextGotoOffset,
// for the play loop to take. isTimed: the scene has a timer, so PURGE loops its tag block instead of ending
// it. Returns true when the scene ended in this pass (the end of the data, or PURGE untimed).
bool ttmPlay(TtmCursor *cursor, bool isTimed);
