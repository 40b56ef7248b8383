// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#include "ttm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics.h"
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

void ttmPlay(TtmThread *thread) {
    grDx = ttmDx;
    grDy = ttmDy;
    TtmSlot *slot = thread->ttmSlot;
    uint32_t dataSize = slot->dataSize;
    uint32_t offset = thread->offset;
    Layer layer = thread->layer;

    for (;;) {
        TtmInstruction ins;
        if (!ttmNextInstruction(slot->data, dataSize, &offset, &ins)) {
            // Nothing valid left to read (the end, or an instruction cut off by it): the scene
            // has ended and its offset is the end of the data, even when it started past it.
            thread->isRunning = TTM_ENDED;
            offset = dataSize;
            break;
        }
        if (ins.op != nullptr && debugMode) ttmDebugLine(&ins);
        const uint16_t *a = ins.args;
        switch (ins.word) {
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
        case TTM_LOAD_SCREEN: grLoadScreen(ins.text); break;
        case TTM_LOAD_IMAGE: grLoadBmp(slot, thread->selectedBmpSlot, ins.text); break;
        default: break; // debug only, silent, or unknown
        }

        if (offset >= dataSize) {
            thread->isRunning = TTM_ENDED;
            break;
        }
        if (ins.word == TTM_UPDATE) break; // the frame is complete
    }
    thread->offset = offset;
}
