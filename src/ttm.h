// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#pragma once

#include <cstdint>

struct SDL_Surface;

enum {
    TTM_STRING_ARG = 15,  // an opcode nibble of 15 announces one string argument
    TTM_STRING_SIZE = 20, // the interpreter's buffer: 19 characters and the zero byte
    TTM_MAX_ARGS = 6,     // no known opcode uses more argument words
};

// Opcode words, named as the listing names them.
enum TtmOpcode : uint16_t {
    TTM_SAVE_BACKGROUND = 0x001F,
    TTM_DRAW_BACKGROUND = 0x0080,
    TTM_PURGE = 0x0110,
    TTM_UPDATE = 0x0FF0,
    TTM_SET_DELAY = 0x1021,
    TTM_SET_BMP_SLOT = 0x1051,
    TTM_SET_PALETTE_SLOT = 0x1061,
    TTM_LOCAL_TAG = 0x1101,
    TTM_TAG = 0x1111,
    TTM_UNKNOWN_1 = 0x1121,
    TTM_GOTO_TAG = 0x1201,
    TTM_SET_COLORS = 0x2002,
    TTM_SET_FRAME1 = 0x2012,
    TTM_TIMER = 0x2022,
    TTM_SET_CLIP_ZONE = 0x4004,
    TTM_FADE_OUT = 0x4110,
    TTM_FADE_IN = 0x4120,
    TTM_COPY_ZONE_TO_BG = 0x4204,
    TTM_SAVE_IMAGE1 = 0x4214,
    TTM_DRAW_PIXEL = 0xA002,
    TTM_SAVE_ZONE = 0xA054,
    TTM_RESTORE_ZONE = 0xA064,
    TTM_DRAW_LINE = 0xA0A4,
    TTM_DRAW_RECT = 0xA104,
    TTM_DRAW_CIRCLE = 0xA404,
    TTM_DRAW_SPRITE = 0xA504,
    TTM_DRAW_SPRITE1 = 0xA510,
    TTM_DRAW_SPRITE_FLIP = 0xA524,
    TTM_DRAW_SPRITE3 = 0xA530,
    TTM_CLEAR_SCREEN = 0xA601,
    TTM_DRAW_SCREEN = 0xB606,
    TTM_LOAD_SAMPLE = 0xC020,
    TTM_SELECT_SAMPLE = 0xC030,
    TTM_DESELECT_SAMPLE = 0xC040,
    TTM_PLAY_SAMPLE = 0xC051,
    TTM_STOP_SAMPLE = 0xC060,
    TTM_LOAD_SCREEN = 0xF01F,
    TTM_LOAD_IMAGE = 0xF02F,
    TTM_LOAD_PALETTE = 0xF05F,
};

// One TTM opcode, found by its whole word; the word's low nibble is its argument count.
struct TtmOpInfo {
    uint16_t word;
    const char *name; // as the debug lines and the listing print it
    uint8_t argKind;  // 0 to 14 argument words, or TTM_STRING_ARG
    bool isSilent;    // no debug line; the listing prints the name and a blank, no arguments
    bool isTagLabel;  // :TAG, which the listing and the debug line set apart with a newline
};

// The opcode of a word, or nullptr for a word the program does not know by name. Shared by
// the interpreter, the tag scan and the dump listing.
const TtmOpInfo *ttmFindOp(uint16_t word);

// Bytes taken by the arguments of the instruction whose opcode word ends just before offset:
// the nibble's words, or the string with its zero byte and pad to an even length. Returns
// false when they run past dataSize.
bool ttmArgBytes(const uint8_t *data, uint32_t dataSize, uint32_t offset, uint16_t word, uint32_t *numBytes);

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
