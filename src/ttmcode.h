// ttmcode: the TTM animation bytecode: its one opcode table and the one decoder that every reader
// of the bytecode uses (the interpreter, the tag scan, the dump listing, velmora-pack).
#pragma once

#include <cstdint>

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

// The opcode of a word, or nullptr for a word the program does not know by name.
const TtmOpInfo *ttmFindOp(uint16_t word);

// One instruction as the bytecode holds it.
struct TtmInstruction {
    uint16_t word;       // the opcode word; its low nibble announces the arguments
    const TtmOpInfo *op; // nullptr for a word the program does not know by name
    uint8_t numArgs;     // argument words in args: the nibble's count, at most TTM_MAX_ARGS
    uint16_t args[TTM_MAX_ARGS];
    char text[TTM_STRING_SIZE]; // a string argument, cut to 19 characters; empty for none
};

// Reads the instruction at *offset and moves *offset past it: the opcode word, then the nibble's
// argument words, or the string with its zero byte and a pad byte to an even length. Returns
// false, leaving *offset alone, when no whole instruction is left there: the end of the data,
// or an instruction cut off by it.
bool ttmNextInstruction(const uint8_t *data, uint32_t dataSize, uint32_t *offset, TtmInstruction *ins);
