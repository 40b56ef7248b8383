// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#include "ttm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics.h"
#include "resource.h"
#include "utils.h"

// clang-format off
static constexpr TtmOpInfo ttmOps[] = {
    { 0x001F, "SAVE_BACKGROUND",  15, true,  false },
    { 0x0080, "DRAW_BACKGROUND",   0, false, false },
    { 0x0110, "PURGE",             0, false, false }, // loop the tag block, or end an untimed scene
    { 0x0FF0, "UPDATE",            0, false, false }, // ends the pass: one frame
    { 0x1021, "SET_DELAY",         1, false, false }, // ticks between passes, at least 4
    { 0x1051, "SET_BMP_SLOT",      1, false, false }, // bank that LOAD_IMAGE fills
    { 0x1061, "SET_PALETTE_SLOT",  1, false, false },
    { 0x1101, ":LOCAL_TAG",        1, false, false },
    { 0x1111, ":TAG",              1, false, true  },
    { 0x1121, "TTM_UNKNOWN_1",     1, false, false },
    { 0x1201, "GOTO_TAG",          1, false, false }, // jump before the next pass
    { 0x2002, "SET_COLORS",        2, false, false }, // foreground, background
    { 0x2012, "SET_FRAME1",        2, false, false },
    { 0x2022, "TIMER",             2, false, false }, // delay = timer = (a0 + a1) / 2
    { 0x4004, "SET_CLIP_ZONE",     4, false, false },
    { 0x4110, "FADE_OUT",          0, true,  false },
    { 0x4120, "FADE_IN",           0, true,  false },
    { 0x4204, "COPY_ZONE_TO_BG",   4, false, false },
    { 0x4214, "SAVE_IMAGE1",       4, false, false },
    { 0xA002, "DRAW_PIXEL",        2, false, false },
    { 0xA054, "SAVE_ZONE",         4, false, false },
    { 0xA064, "RESTORE_ZONE",      4, false, false }, // drops the saved zones
    { 0xA0A4, "DRAW_LINE",         4, false, false },
    { 0xA104, "DRAW_RECT",         4, false, false },
    { 0xA404, "DRAW_CIRCLE",       4, false, false },
    { 0xA504, "DRAW_SPRITE",       4, false, false }, // x, y, sprite, bank
    { 0xA510, "DRAW_SPRITE1",      0, true,  false },
    { 0xA524, "DRAW_SPRITE_FLIP",  4, false, false },
    { 0xA530, "DRAW_SPRITE3",      0, true,  false },
    { 0xA601, "CLEAR_SCREEN",      1, false, false },
    { 0xB606, "DRAW_SCREEN",       6, false, false },
    { 0xC020, "LOAD_SAMPLE",       0, true,  false },
    { 0xC030, "SELECT_SAMPLE",     0, true,  false },
    { 0xC040, "DESELECT_SAMPLE",   0, true,  false },
    { 0xC051, "PLAY_SAMPLE",       1, false, false },
    { 0xC060, "STOP_SAMPLE",       0, true,  false },
    { 0xF01F, "LOAD_SCREEN",      15, false, false }, // the SCR picture becomes the background
    { 0xF02F, "LOAD_IMAGE",       15, false, false }, // a BMP sheet into the selected bank
    { 0xF05F, "LOAD_PALETTE",     15, false, false },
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

enum : uint16_t { TTM_WORD_TAG = 0x1111, TTM_WORD_LOCAL_TAG = 0x1101 };

void ttmInitSlot(TtmSlot *slot) {
    slot->data = nullptr;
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
        if (word == TTM_WORD_TAG || word == TTM_WORD_LOCAL_TAG) {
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
    for (int bank = 0; bank < TTM_NUM_BANKS; bank++)
        if (slot->numSprites[bank] != 0) grReleaseBmp(slot, (uint16_t)bank);
}

uint32_t ttmFindTag(const TtmSlot *slot, uint16_t tag) {
    for (int i = 0; i < slot->numTags && slot->tags[i].tagOffset != 0; i++)
        if (slot->tags[i].id == tag) return slot->tags[i].tagOffset;
    fprintf(stderr, "Warning : TTM tag #%u not found, returning offset 0000\n", tag);
    return 0;
}

// The start of the tag block that holds offset: the last tag before it, or 0.
[[maybe_unused]] static uint32_t ttmFindPreviousTag(const TtmSlot *slot, uint32_t offset) {
    uint32_t previous = 0;
    for (int i = 0; i < slot->numTags && slot->tags[i].tagOffset != 0; i++) {
        if (slot->tags[i].tagOffset >= offset) break;
        previous = slot->tags[i].tagOffset;
    }
    return previous;
}
