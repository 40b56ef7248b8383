// ttm: TTM slots, the pictures and sheets the scripts name, and the interpreter.
#include "ttm.h"
#include "ttm_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resource.h"
#include "sound.h"
#include "utils.h"

void ttmInitSlot(TtmSlot *slot) {
    slot->data = nullptr;
    // Forgotten, not freed; an empty table keeps a tag lookup in an empty slot in bounds.
    slot->dataSize = 0;
    slot->tags = nullptr;
    slot->numTags = 0;
    for (int &n : slot->numSprites) n = 0;
}

// Walks the bytecode instruction by instruction and counts its TAG and LOCAL_TAG instructions,
// recording each into table when one is given. Stops at an instruction cut off by the end.
static int ttmScanTags(const uint8_t *data, uint32_t dataSize, TtmTag *table) {
    int numFound = 0;
    uint32_t offset = 0;
    TtmInstruction ins;
    while (ttmNextInstruction(data, dataSize, &offset, &ins)) {
        if (ins.word != TTM_TAG && ins.word != TTM_LOCAL_TAG) continue;
        if (table != nullptr) table[numFound] = TtmTag{ ins.args[0], offset };
        numFound++;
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
        if (slot->numSprites[bank] != 0) ttmReleaseBmp(slot, (uint16_t)bank);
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

// {===== pictures and sprite banks

// Room for one palette index per pixel, which the resource module unpacks into.
static uint8_t *ttmNewIndices(uint16_t width, uint16_t height) {
    uint64_t numPixels = (uint64_t)width * height;
    // The message of the displayed pixels' allocation, which could not be made either.
    if (numPixels * 4 > UINT32_MAX)
        fatalError("failed to malloc() %llu bytes", (unsigned long long)numPixels * 4);
    return (uint8_t *)safe_malloc((uint32_t)numPixels);
}

// LOAD_SCREEN: false, with the failure's message, when the picture is unknown.
static bool ttmTryLoadScreen(const char *name, Failure *failure) {
    ScrResource *scr = resLookupScrResource(name, failure);
    if (scr == nullptr) return false;
    // A picture larger than the screen ends the program in grLoadScreen before any pixel is read.
    bool fits = scr->width <= FRAME_WIDTH && scr->height <= FRAME_HEIGHT;
    uint8_t *indices = nullptr;
    if (fits) {
        uint8_t *data = resDecodeScr(scr);
        indices = ttmNewIndices(scr->width, scr->height);
        resUnpackScr(scr, data, indices);
        free(data);
    }
    grLoadScreen(indices, scr->width, scr->height);
    free(indices);
    return true;
}

void ttmLoadScreen(const char *name) {
    Failure failure;
    failureInit(&failure);
    if (!ttmTryLoadScreen(name, &failure)) failureFatal(&failure);
}

// LOAD_IMAGE: false, with the failure's message and the bank left empty, when the sheet is
// unknown or holds an image of an odd width. The odd-width message keeps the old name
// grLoadBmp() on purpose: it is one of the program's fixed texts.
static bool ttmTryLoadBmp(TtmSlot *slot, uint16_t bankNo, const char *name, Failure *failure) {
    if (bankNo >= TTM_NUM_BANKS) {
        warningMsg("Warning : ttmLoadBmp(): there is no sprite bank %d, %s not loaded", bankNo, name);
        return true;
    }
    if (slot->numSprites[bankNo] != 0) ttmReleaseBmp(slot, bankNo);
    BmpResource *bmp = resLookupBmpResource(name, failure);
    if (bmp == nullptr) return false;
    int numImages = bmp->numImages;
    if (numImages > TTM_MAX_SPRITES) {
        warningMsg("Warning : ttmLoadBmp(): %s holds %d images, only the first %d are kept", bmp->name,
                   numImages, TTM_MAX_SPRITES);
        numImages = TTM_MAX_SPRITES;
    }
    // Checked before any sprite is made, so that a failure leaves nothing half loaded.
    for (int i = 0; i < numImages; i++)
        if (bmp->widths[i] % 2 != 0) return failureSet(failure, "grLoadBmp(): can't manage odd widths");
    uint8_t *data = resDecodeBmp(bmp);
    for (int i = 0; i < numImages; i++) {
        uint16_t width = bmp->widths[i], height = bmp->heights[i];
        uint8_t *indices = ttmNewIndices(width, height);
        resUnpackBmp(bmp, data, (uint16_t)i, indices);
        slot->sprites[bankNo][i] = grNewSprite(indices, width, height);
        free(indices);
    }
    free(data);
    slot->numSprites[bankNo] = numImages;
    return true;
}

void ttmLoadBmp(TtmSlot *slot, uint16_t bankNo, const char *name) {
    Failure failure;
    failureInit(&failure);
    if (!ttmTryLoadBmp(slot, bankNo, name, &failure)) failureFatal(&failure);
}

void ttmReleaseBmp(TtmSlot *slot, uint16_t bankNo) {
    if (bankNo >= TTM_NUM_BANKS) return;
    for (int i = 0; i < slot->numSprites[bankNo]; i++) grFreeSprite(slot->sprites[bankNo][i]);
    slot->numSprites[bankNo] = 0;
}

// The sprite, or nullptr (with the caller's warning) when the bank does not hold it.
static const GrSprite *ttmFindSprite(const TtmSlot *slot, uint16_t spriteNo, uint16_t bankNo,
                                     const char *caller) {
    int numSprites = bankNo < TTM_NUM_BANKS ? slot->numSprites[bankNo] : 0;
    if (spriteNo < numSprites) return slot->sprites[bankNo][spriteNo];
    warningMsg("Warning : %s(): less than %d sprites loaded in slot %d", caller, spriteNo, bankNo);
    return nullptr;
}

void ttmDrawSprite(const GrPen *pen, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                   uint16_t bankNo) {
    const GrSprite *sprite = ttmFindSprite(slot, spriteNo, bankNo, "grDrawSprite");
    if (sprite != nullptr) grDrawSprite(pen, sprite, x, y);
}

void ttmDrawSpriteFlip(const GrPen *pen, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                       uint16_t bankNo) {
    const GrSprite *sprite = ttmFindSprite(slot, spriteNo, bankNo, "grDrawSpriteFlip");
    if (sprite != nullptr) grDrawSpriteFlip(pen, sprite, x, y);
}

// }=====

// {===== the interpreter

int ttmDx = 0;
int ttmDy = 0;

// Debug line of an instruction: its name and arguments, or the tag heading.
static void ttmDebugLine(const TtmInstruction *ins) {
    const TtmOpInfo *op = ins->op;
    if (op->isSilent) return;
    if (op->isTagLabel) {
        debugMsg("\n    %s %u ------------------------", op->name, ins->args[0]);
        return;
    }
    char line[128];
    int n = snprintf(line, sizeof(line), "    %s", op->name);
    if (op->argKind == TTM_STRING_ARG)
        snprintf(line + n, sizeof(line) - (size_t)n, " %s", ins->text);
    else
        for (int i = 0; i < ins->numArgs && n < (int)sizeof(line); i++)
            n += snprintf(line + n, sizeof(line) - (size_t)n, " %u", ins->args[i]);
    debugMsg("%s", line);
}

bool ttmTryPlay(TtmCursor *cursor, bool isTimed, bool *hasEndedOut, Failure *failure) {
    TtmSlot *slot = cursor->ttmSlot;
    uint32_t dataSize = slot->dataSize;
    uint32_t offset = cursor->offset;
    const GrPen *pen = &cursor->pen;
    bool hasEnded = false, isFailed = false;

    while (!isFailed) {
        TtmInstruction ins;
        if (!ttmNextInstruction(slot->data, dataSize, &offset, &ins)) {
            // Nothing valid left to read (the end, or an instruction cut off by it): the scene
            // has ended and its offset is the end of the data, even when it started past it.
            hasEnded = true;
            offset = dataSize;
            break;
        }
        if (ins.op != nullptr && debugMode) ttmDebugLine(&ins);
        const uint16_t *a = ins.args;
        switch (ins.word) {
        case TTM_PURGE:
            if (isTimed)
                cursor->nextGotoOffset = ttmFindPreviousTag(slot, offset);
            else
                hasEnded = true; // the pass still runs on to the next UPDATE
            break;
        case TTM_SET_DELAY:
            cursor->delay = a[0] < 4 ? 4 : a[0];
            cursor->timer = cursor->delay;
            break;
        case TTM_SET_BMP_SLOT: cursor->selectedBmpSlot = (uint8_t)a[0]; break;
        case TTM_GOTO_TAG: cursor->nextGotoOffset = ttmFindTag(slot, a[0]); break;
        case TTM_SET_COLORS:
            cursor->fgColor = (uint8_t)a[0];
            cursor->bgColor = (uint8_t)a[1];
            break;
        case TTM_TIMER:
            cursor->timer = (uint16_t)(((uint32_t)a[0] + a[1]) / 2);
            cursor->delay = cursor->timer;
            break;
        case TTM_SET_CLIP_ZONE:
            grSetClipZone(pen, (int16_t)a[0], (int16_t)a[1], (int16_t)a[2], (int16_t)a[3]);
            break;
        case TTM_COPY_ZONE_TO_BG: grCopyZoneToBg(pen, a[0], a[1], a[2], a[3]); break;
        case TTM_DRAW_PIXEL: grDrawPixel(pen, (int16_t)a[0], (int16_t)a[1], cursor->fgColor); break;
        case TTM_RESTORE_ZONE: grDropSavedZones(); break;
        case TTM_DRAW_LINE:
            grDrawLine(pen, (int16_t)a[0], (int16_t)a[1], (int16_t)a[2], (int16_t)a[3], cursor->fgColor);
            break;
        case TTM_DRAW_RECT: grDrawRect(pen, (int16_t)a[0], (int16_t)a[1], a[2], a[3], cursor->fgColor); break;
        case TTM_DRAW_CIRCLE:
            grDrawCircle(pen, (int16_t)a[0], (int16_t)a[1], a[2], a[3], cursor->fgColor, cursor->bgColor);
            break;
        case TTM_DRAW_SPRITE: ttmDrawSprite(pen, slot, (int16_t)a[0], (int16_t)a[1], a[2], a[3]); break;
        case TTM_DRAW_SPRITE_FLIP:
            ttmDrawSpriteFlip(pen, slot, (int16_t)a[0], (int16_t)a[1], a[2], a[3]);
            break;
        case TTM_CLEAR_SCREEN: grClearScreen(pen->layer); break;
        case TTM_PLAY_SAMPLE: soundPlay(a[0]); break;
        case TTM_LOAD_SCREEN:
            if (!ttmTryLoadScreen(ins.text, failure)) isFailed = true;
            break;
        case TTM_LOAD_IMAGE:
            if (!ttmTryLoadBmp(slot, cursor->selectedBmpSlot, ins.text, failure)) isFailed = true;
            break;
        default: break; // SAVE_ZONE, SAVE_IMAGE1: no effect; debug only, silent, or unknown
        }

        if (offset >= dataSize) {
            hasEnded = true;
            break;
        }
        if (ins.word == TTM_UPDATE) break; // the frame is complete
    }
    cursor->offset = offset;
    *hasEndedOut = hasEnded;
    return !isFailed;
}

bool ttmPlay(TtmCursor *cursor, bool isTimed) {
    Failure failure;
    failureInit(&failure);
    bool hasEnded = false;
    if (!ttmTryPlay(cursor, isTimed, &hasEnded, &failure)) failureFatal(&failure);
    return hasEnded;
}

// }=====
