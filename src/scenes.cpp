// scenes: the ten scene threads and their slots.
#include "scenes.h"

#include <iterator>

#include "events.h"
#include "graphics.h"
#include "utils.h"

TtmSlot sceneSlots[TTM_MAX_SLOTS];
TtmThread sceneThreads[TTM_MAX_THREADS];
int numSceneThreads = 0;

void sceneInit() {
    for (TtmSlot &slot : sceneSlots) ttmInitSlot(&slot);
    for (TtmThread &thread : sceneThreads) {
        thread.isRunning = TTM_FREE;
        thread.timer = 0;
    }
    numSceneThreads = 0;
}

void sceneAdd(uint16_t slot, uint16_t tag, uint16_t count) {
    for (const TtmThread &thread : sceneThreads)
        if (thread.isRunning == TTM_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) {
            debugMsg("(%d,%d) thread is already running - didn't add extra one\n", slot, tag);
            return;
        }
    if (slot >= std::size(sceneSlots)) {
        warningMsg("Warning : scene (%d,%d) names slot %d, there are only %d: not started", slot, tag, slot,
                   TTM_MAX_SLOTS);
        return;
    }
    TtmThread *thread = nullptr;
    for (TtmThread &t : sceneThreads)
        if (t.isRunning == TTM_FREE) {
            thread = &t;
            break;
        }
    if (thread == nullptr) {
        warningMsg("Warning : all %d threads are in use, scene (%d,%d) not started", TTM_MAX_THREADS, slot,
                   tag);
        return;
    }
    thread->ttmSlot = &sceneSlots[slot];
    thread->isRunning = TTM_RUNNING;
    thread->sceneSlot = slot;
    thread->sceneTag = tag;
    thread->sceneTimer = 0;
    thread->sceneIterations = 0;
    thread->delay = 4;
    thread->timer = 0;
    thread->nextGotoOffset = 0;
    thread->selectedBmpSlot = 0;
    thread->fgColor = 15;
    thread->bgColor = 15;
    thread->offset = slot == 0 ? 0 : ttmFindTag(&sceneSlots[slot], tag);
    int16_t signedCount = (int16_t)count;
    if (signedCount < 0)
        thread->sceneTimer = (int16_t)-signedCount;
    else if (signedCount > 0)
        thread->sceneIterations = (int16_t)(signedCount - 1);
    thread->layer = grNewLayer();
    numSceneThreads++;
}

void sceneStop(int index) {
    if ((unsigned)index >= std::size(sceneThreads)) return;
    TtmThread *thread = &sceneThreads[index];
    grFreeLayer(thread->layer);
    thread->layer = nullptr;
    thread->isRunning = TTM_FREE;
    numSceneThreads--;
}

void sceneStopByTtmTag(uint16_t slot, uint16_t tag) {
    for (int i = 0; i < TTM_MAX_THREADS; i++)
        if (sceneThreads[i].isRunning != TTM_FREE && sceneThreads[i].sceneSlot == slot &&
            sceneThreads[i].sceneTag == tag)
            sceneStop(i);
}

int sceneIsRunning(uint16_t slot, uint16_t tag) {
    for (const TtmThread &thread : sceneThreads)
        if (thread.isRunning == TTM_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) return 1;
    return 0;
}

void sceneShowFrame(Layer holiday, uint16_t ticks) {
    Layer layers[TTM_MAX_THREADS + 1];
    int numLayers = 0;
    for (const TtmThread &t : sceneThreads)
        if (t.isRunning != TTM_FREE) layers[numLayers++] = t.layer;
    if (holiday != nullptr) layers[numLayers++] = holiday;
    grComposeFrame(layers, numLayers);
    eventsShowFrame(ticks, grFramePixels());
}

void scenePrintThreads(bool hasWaves, uint16_t wavesDelay, uint16_t wavesTimer) {
    debugMsg("\n  +------ THREADS: %d -------", numSceneThreads);
    if (hasWaves) {
        debugMsg("  |");
        debugMsg("  | #bg:");
        debugMsg("  |   delay........... %d", wavesDelay);
        debugMsg("  |   timer........... %d", wavesTimer);
    }
    for (int k = 0; k < TTM_MAX_THREADS; k++) {
        const TtmThread &t = sceneThreads[k];
        if (t.isRunning == TTM_FREE) continue;
        debugMsg("  |");
        debugMsg("  | #%d: (%d,%d)", k, t.sceneSlot, t.sceneTag);
        debugMsg("  |   sceneTimer...... %d", t.sceneTimer);
        debugMsg("  |   isRunning....... %d", t.isRunning);
        debugMsg("  |   offset.......... %ld", (long)t.offset);
        debugMsg("  |   nextGotoOffset.. %ld", (long)t.nextGotoOffset);
        debugMsg("  |   delay........... %d", t.delay);
        debugMsg("  |   timer........... %d", t.timer);
    }
    debugMsg("  +-------------------------\n");
}
