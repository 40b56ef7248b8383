// ttmcode: the TTM animation bytecode: its one opcode table and the one decoder.
#include "ttmcode.h"

#include <cstring>

#include "utils.h"

// clang-format off
static constexpr TtmOpInfo ttmOps[] = {
    { TTM_SAVE_BACKGROUND, "SAVE_BACKGROUND",  15, true,  false },
    { TTM_DRAW_BACKGROUND, "DRAW_BACKGROUND",   0, false, false },
    { TTM_PURGE, "PURGE",             0, false, false }, // loop the tag block, or end an untimed scene
    { TTM_UPDATE, "UPDATE",            0, false, false }, // ends the pass: one frame
    { TTM_SET_DELAY, "SET_DELAY",         1, false, false }, // ticks between passes, at least 4
    { TTM_SET_BMP_SLOT, "SET_BMP_SLOT",      1, false, false }, // bank that LOAD_IMAGE fills
    { TTM_SET_PALETTE_SLOT, "SET_PALETTE_SLOT",  1, false, false },
    { TTM_LOCAL_TAG, ":LOCAL_TAG",        1, false, false },
    { TTM_TAG, ":TAG",              1, false, true  },
    { TTM_UNKNOWN_1, "TTM_UNKNOWN_1",     1, false, false },
    { TTM_GOTO_TAG, "GOTO_TAG",          1, false, false }, // jump before the next pass
    { TTM_SET_COLORS, "SET_COLORS",        2, false, false }, // foreground, background
    { TTM_SET_FRAME1, "SET_FRAME1",        2, false, false },
    { TTM_TIMER, "TIMER",             2, false, false }, // delay = timer = (a0 + a1) / 2
    { TTM_SET_CLIP_ZONE, "SET_CLIP_ZONE",     4, false, false },
    { TTM_FADE_OUT, "FADE_OUT",          0, true,  false },
    { TTM_FADE_IN, "FADE_IN",           0, true,  false },
    { TTM_COPY_ZONE_TO_BG, "COPY_ZONE_TO_BG",   4, false, false },
    { TTM_SAVE_IMAGE1, "SAVE_IMAGE1",       4, false, false },
    { TTM_DRAW_PIXEL, "DRAW_PIXEL",        2, false, false },
    { TTM_SAVE_ZONE, "SAVE_ZONE",         4, false, false },
    { TTM_RESTORE_ZONE, "RESTORE_ZONE",      4, false, false }, // drops the saved zones
    { TTM_DRAW_LINE, "DRAW_LINE",         4, false, false },
    { TTM_DRAW_RECT, "DRAW_RECT",         4, false, false },
    { TTM_DRAW_CIRCLE, "DRAW_CIRCLE",       4, false, false },
    { TTM_DRAW_SPRITE, "DRAW_SPRITE",       4, false, false }, // x, y, sprite, bank
    { TTM_DRAW_SPRITE1, "DRAW_SPRITE1",      0, true,  false },
    { TTM_DRAW_SPRITE_FLIP, "DRAW_SPRITE_FLIP",  4, false, false },
    { TTM_DRAW_SPRITE3, "DRAW_SPRITE3",      0, true,  false },
    { TTM_CLEAR_SCREEN, "CLEAR_SCREEN",      1, false, false },
    { TTM_DRAW_SCREEN, "DRAW_SCREEN",       6, false, false },
    { TTM_LOAD_SAMPLE, "LOAD_SAMPLE",       0, true,  false },
    { TTM_SELECT_SAMPLE, "SELECT_SAMPLE",     0, true,  false },
    { TTM_DESELECT_SAMPLE, "DESELECT_SAMPLE",   0, true,  false },
    { TTM_PLAY_SAMPLE, "PLAY_SAMPLE",       1, false, false },
    { TTM_STOP_SAMPLE, "STOP_SAMPLE",       0, true,  false },
    { TTM_LOAD_SCREEN, "LOAD_SCREEN",      15, false, false }, // the SCR picture becomes the background
    { TTM_LOAD_IMAGE, "LOAD_IMAGE",       15, false, false }, // a BMP sheet into the selected bank
    { TTM_LOAD_PALETTE, "LOAD_PALETTE",     15, false, false },
};
// clang-format on

static constexpr bool ttmOpsAgree() {
    for (const TtmOpInfo &a : ttmOps) {
        if ((a.word & 0xF) != a.argKind || (a.argKind > TTM_MAX_ARGS && a.argKind != TTM_STRING_ARG))
            return false;
        for (const TtmOpInfo &b : ttmOps)
            if (&a != &b && a.word == b.word) return false;
    }
    return true;
}
static_assert(ttmOpsAgree(),
              "TTM opcode table: argument kind differs from the word's low nibble, or a word twice");

const TtmOpInfo *ttmFindOp(uint16_t word) {
    for (const TtmOpInfo &op : ttmOps)
        if (op.word == word) return &op;
    return nullptr;
}

bool ttmNextInstruction(const uint8_t *data, uint32_t dataSize, uint32_t *offset, TtmInstruction *ins) {
    uint32_t at = *offset;
    if (data == nullptr || !peekHasWords(dataSize, at, 1)) return false;
    uint16_t word = peekUint16(data, &at);
    uint32_t nibble = word & 0xF;
    uint32_t numBytes = 2 * nibble;
    if (nibble == TTM_STRING_ARG) {
        const void *zero = memchr(data + at, 0, dataSize - at);
        if (zero == nullptr) return false;
        numBytes = (uint32_t)((const uint8_t *)zero - (data + at)) + 1;
        if (numBytes % 2 != 0) numBytes++; // the pad byte
    }
    if (!peekHasBytes(dataSize, at, numBytes)) return false;
    ins->word = word;
    ins->op = ttmFindOp(word);
    ins->numArgs = 0;
    for (uint16_t &a : ins->args) a = 0;
    memset(ins->text, 0, sizeof(ins->text));
    if (nibble == TTM_STRING_ARG) {
        strncpy(ins->text, (const char *)data + at, sizeof(ins->text) - 1); // a longer name is cut
    } else {
        // The words past the sixth are skipped: no opcode uses them.
        ins->numArgs = (uint8_t)(nibble < TTM_MAX_ARGS ? nibble : (uint32_t)TTM_MAX_ARGS);
        uint32_t cursor = at;
        peekUint16Block(data, &cursor, ins->args, ins->numArgs);
    }
    *offset = at + numBytes;
    return true;
}
