// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#include "ttm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics.h"
#include "resource.h"
#include "sound.h"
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

bool ttmArgBytes(const uint8_t *data, uint32_t dataSize, uint32_t offset, uint16_t word, uint32_t *numBytes) {
    if (offset > dataSize) return false;
    uint32_t left = dataSize - offset;
    uint32_t nibble = word & 0xF;
    if (nibble != TTM_STRING_ARG) {
        *numBytes = 2 * nibble;
        return *numBytes <= left;
    }
    const void *zero = memchr(data + offset, 0, left);
    if (zero == nullptr) return false;
    uint32_t length = (uint32_t)((const uint8_t *)zero - (data + offset)) + 1;
    if (length % 2 != 0) length++; // the pad byte
    *numBytes = length;
    return length <= left;
}

void ttmInitSlot(TtmSlot *slot) {
    slot->data = nullptr;
    // Forgotten, not freed; an empty table keeps a tag lookup in an empty slot in bounds.
    slot->dataSize = 0;
    slot->tags = nullptr;
    slot->numTags = 0;
    for (int &n : slot->numSprites) n = 0;
}

// Walks the bytecode instruction by instruction and counts its TAG and LOCAL_TAG instructions,
// recording each into table when one is given. Stops at an instruction whose arguments run
// past the data.
static int ttmScanTags(const uint8_t *data, uint32_t dataSize, TtmTag *table) {
    int numFound = 0;
    uint32_t offset = 0;
    while (peekHasWords(dataSize, offset, 1)) {
        uint16_t word = peekUint16(data, &offset);
        uint32_t numBytes;
        if (!ttmArgBytes(data, dataSize, offset, word, &numBytes)) break;
        offset += numBytes;
        if (word == TTM_TAG || word == TTM_LOCAL_TAG) {
            if (table != nullptr)
                table[numFound] = TtmTag{ (uint16_t)(data[offset - 2] | data[offset - 1] << 8), offset };
            numFound++;
        }
    }
    return numFound;
}

void ttmLoadTtm(TtmSlot *slot, const char *name) {
    TtmResource *res = findTtmResource(name);
    debugMsg("---- Loading %s", res->name);
    // A slot named twice in one RES list keeps the last script without leaking the first
    // one's table; its sprite banks stay, as for any load.
    if (slot->data != nullptr) free(slot->tags);
    slot->data = res->data;
    slot->dataSize = res->dataSize;
    // A script may hold more tags than it declares: the table grows to hold them all.
    int numFound = ttmScanTags(res->data, res->dataSize, nullptr);
    slot->numTags = numFound > res->numTags ? numFound : res->numTags;
    slot->tags = (TtmTag *)safe_malloc((uint32_t)slot->numTags * sizeof(TtmTag));
    ttmScanTags(res->data, res->dataSize, slot->tags);
    for (int i = numFound; i < slot->numTags; i++) slot->tags[i] = TtmTag{ 0, 0 };
}

void ttmResetSlot(TtmSlot *slot) {
    if (slot->data != nullptr) {
        slot->data = nullptr;
        free(slot->tags);
        slot->tags = nullptr;
    }
    slot->dataSize = 0;
    slot->numTags = 0; // the table is gone: lookups in the emptied slot must not walk it
    for (int bank = 0; bank < TTM_NUM_BANKS; bank++)
        if (slot->numSprites[bank] != 0) grReleaseBmp(slot, (uint16_t)bank);
}

uint32_t ttmFindTag(const TtmSlot *slot, uint16_t tag) {
    for (int i = 0; i < slot->numTags && slot->tags[i].tagOffset != 0; i++)
        if (slot->tags[i].id == tag) return slot->tags[i].tagOffset;
    warningMsg("Warning : TTM tag #%u not found, returning offset 0000", tag);
    return 0;
}

// The start of the tag block that holds offset: the last tag before it, or 0.
static uint32_t ttmFindPreviousTag(const TtmSlot *slot, uint32_t offset) {
    uint32_t previous = 0;
    for (int i = 0; i < slot->numTags && slot->tags[i].tagOffset != 0; i++) {
        if (slot->tags[i].tagOffset >= offset) break;
        previous = slot->tags[i].tagOffset;
    }
    return previous;
}

int ttmDx = 0;
int ttmDy = 0;

// Debug line of an instruction: its name and arguments, or the tag heading.
static void ttmDebugLine(const TtmOpInfo *op, const uint16_t *args, int numArgs, const char *text) {
    if (op->isSilent) return;
    if (op->isTagLabel) {
        debugMsg("\n    %s %u ------------------------", op->name, args[0]);
        return;
    }
    char line[128];
    int n = snprintf(line, sizeof(line), "    %s", op->name);
    if (op->argKind == TTM_STRING_ARG)
        snprintf(line + n, sizeof(line) - (size_t)n, " %s", text);
    else
        for (int i = 0; i < numArgs && n < (int)sizeof(line); i++)
            n += snprintf(line + n, sizeof(line) - (size_t)n, " %u", args[i]);
    debugMsg("%s", line);
}

void ttmPlay(TtmThread *thread) {
    grDx = ttmDx;
    grDy = ttmDy;
    TtmSlot *slot = thread->ttmSlot;
    const uint8_t *data = slot->data;
    uint32_t dataSize = slot->dataSize;
    uint32_t offset = thread->offset;
    Layer layer = thread->layer;

    for (;;) {
        uint32_t numBytes = 0;
        if (data == nullptr || !peekHasWords(dataSize, offset, 1)) {
            // Nothing valid left to read: the scene has ended and its offset is the end of the
            // data, even when it started past it.
            thread->isRunning = TTM_ENDED;
            offset = dataSize;
            break;
        }
        uint16_t word = peekUint16(data, &offset);
        if (!ttmArgBytes(data, dataSize, offset, word, &numBytes)) {
            thread->isRunning = TTM_ENDED; // an instruction cut off by the end of the data
            offset = dataSize;
            break;
        }
        uint16_t a[TTM_MAX_ARGS] = {};
        char text[TTM_STRING_SIZE] = {};
        int numArgs = (int)(word & 0xF);
        if (numArgs == TTM_STRING_ARG) {
            numArgs = 0;
            strncpy(text, (const char *)data + offset, sizeof(text) - 1); // a longer name is cut
        } else {
            if (numArgs > TTM_MAX_ARGS) numArgs = TTM_MAX_ARGS; // only six are ever used
            uint32_t cursor = offset;
            peekUint16Block(data, &cursor, a, numArgs);
        }
        offset += numBytes;

        const TtmOpInfo *op = ttmFindOp(word);
        if (op != nullptr && debugMode) ttmDebugLine(op, a, numArgs, text);

        switch (word) {
        case TTM_PURGE:
            if (thread->sceneTimer != 0)
                thread->nextGotoOffset = ttmFindPreviousTag(slot, offset);
            else
                thread->isRunning = TTM_ENDED;
            break;
        case TTM_SET_DELAY:
            thread->delay = a[0] < 4 ? 4 : a[0];
            thread->timer = thread->delay;
            break;
        case TTM_SET_BMP_SLOT: thread->selectedBmpSlot = (uint8_t)a[0]; break;
        case TTM_GOTO_TAG: thread->nextGotoOffset = ttmFindTag(slot, a[0]); break;
        case TTM_SET_COLORS:
            thread->fgColor = (uint8_t)a[0];
            thread->bgColor = (uint8_t)a[1];
            break; // SET_COLORS
        case TTM_TIMER:
            thread->timer = (uint16_t)(((uint32_t)a[0] + a[1]) / 2);
            thread->delay = thread->timer;
            break;
        case TTM_SET_CLIP_ZONE:
            grSetClipZone(layer, (int16_t)a[0], (int16_t)a[1], (int16_t)a[2], (int16_t)a[3]);
            break;
        case TTM_COPY_ZONE_TO_BG: grCopyZoneToBg(layer, a[0], a[1], a[2], a[3]); break;
        case TTM_SAVE_IMAGE1: grSaveImage1(layer, a[0], a[1], a[2], a[3]); break;
        case TTM_DRAW_PIXEL: grDrawPixel(layer, (int16_t)a[0], (int16_t)a[1], thread->fgColor); break;
        case TTM_SAVE_ZONE: grSaveZone(layer, a[0], a[1], a[2], a[3]); break;
        case TTM_RESTORE_ZONE: grRestoreZone(layer, a[0], a[1], a[2], a[3]); break;
        case TTM_DRAW_LINE:
            grDrawLine(layer, (int16_t)a[0], (int16_t)a[1], (int16_t)a[2], (int16_t)a[3], thread->fgColor);
            break;
        case TTM_DRAW_RECT:
            grDrawRect(layer, (int16_t)a[0], (int16_t)a[1], a[2], a[3], thread->fgColor);
            break;
        case TTM_DRAW_CIRCLE:
            grDrawCircle(layer, (int16_t)a[0], (int16_t)a[1], a[2], a[3], thread->fgColor, thread->bgColor);
            break;
        case TTM_DRAW_SPRITE: grDrawSprite(layer, slot, (int16_t)a[0], (int16_t)a[1], a[2], a[3]); break;
        case TTM_DRAW_SPRITE_FLIP:
            grDrawSpriteFlip(layer, slot, (int16_t)a[0], (int16_t)a[1], a[2], a[3]);
            break;
        case TTM_CLEAR_SCREEN: grClearScreen(layer); break;
        case TTM_PLAY_SAMPLE: soundPlay(a[0]); break;
        case TTM_LOAD_SCREEN: grLoadScreen(text); break;
        case TTM_LOAD_IMAGE: grLoadBmp(slot, thread->selectedBmpSlot, text); break;
        default: break; // debug only, silent, or unknown
        }

        if (offset >= dataSize) {
            thread->isRunning = TTM_ENDED;
            break;
        }
        if (word == TTM_UPDATE) break; // the frame is complete
    }
    thread->offset = offset;
}
