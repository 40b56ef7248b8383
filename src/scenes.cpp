// scenes: the ten scene threads and their slots.
#include "scenes.h"

#include <cassert>
#include <iterator>

#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "utils.h"

// Keeps a fixed table of threads, each pairing one slot's script with a cursor and a layer of its
// own. sceneInit must run first. sceneAdd then claims a free entry and gives it a layer, and
// sceneStop hands both back; the count beside the table changes only along with the entries and is
// checked against them. sceneShowFrame gathers the layers of the entries in use and passes the
// composed picture on with its waiting time.
TtmSlot sceneSlots[SCENE_MAX_SLOTS];
SceneThread sceneThreads[SCENE_MAX_THREADS];
int numSceneThreads = 0;

// The count's invariant: every thread in use, and no other, was started by sceneAdd and not yet
// stopped by sceneStop. A thread set in use by hand, or stopped twice, breaks it.
[[maybe_unused]] static bool sceneCountIsTrue() {
    // Counted afresh from the table each time. With NDEBUG defined the asserts vanish and nothing
    // calls this function, hence maybe_unused.
    int numInUse = 0;
    for (const SceneThread &thread : sceneThreads)
        if (thread.isRunning != SCENE_FREE) numInUse++;
    return numInUse == numSceneThreads;
}

// Only the state and the timer of an entry are reset. Its slot, tag and layer pointer stay stale
// until sceneAdd writes them, so readers must test isRunning first.
void sceneInit() {
    for (TtmSlot &slot : sceneSlots) ttmInitSlot(&slot);
    for (SceneThread &thread : sceneThreads) {
        thread.isRunning = SCENE_FREE;
        thread.cursor.timer = 0;
    }
    numSceneThreads = 0;
}

// The refusals (duplicate, slot out of range, no free thread) all return before anything is
// written, so a refused start leaves the table and the count as they were.
void sceneAdd(uint16_t slot, uint16_t tag, uint16_t count) {
    // An ended thread of the same scene does not block a new start, so one scene can hold two
    // entries for a while, one ended and one running.
    for (const SceneThread &thread : sceneThreads)
        if (thread.isRunning == SCENE_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) {
            debugMsg("(%d,%d) thread is already running - didn't add extra one\n", slot, tag);
            return;
        }
    // Must come before the address of the slot is taken below; slot is unsigned, so the upper
    // bound is enough.
    if (slot >= std::size(sceneSlots)) {
        warningMsg("Warning : scene (%d,%d) names slot %d, there are only %d: not started", slot, tag, slot,
                   SCENE_MAX_SLOTS);
        return;
    }
    SceneThread *thread = nullptr;
    for (SceneThread &t : sceneThreads)
        if (t.isRunning == SCENE_FREE) {
            thread = &t;
            break;
        }
    if (thread == nullptr) {
        warningMsg("Warning : all %d threads are in use, scene (%d,%d) not started", SCENE_MAX_THREADS, slot,
                   tag);
        return;
    }
    // Clears the whole cursor, so that nothing of the scene that last used this entry carries
    // over.
    thread->cursor = TtmCursor{};
    thread->cursor.ttmSlot = &sceneSlots[slot];
    thread->isRunning = SCENE_RUNNING;
    thread->sceneSlot = slot;
    thread->sceneTag = tag;
    thread->sceneTimer = 0;
    thread->sceneIterations = 0;
    thread->cursor.delay = 4;
    thread->cursor.timer = 0;
    thread->cursor.nextGotoOffset = 0;
    thread->cursor.selectedBmpSlot = 0;
    thread->cursor.fgColor = 15;
    thread->cursor.bgColor = 15;
    // Slot 0 starts at the beginning of its script whatever the tag.
    thread->cursor.offset = slot == 0 ? 0 : ttmFindTag(&sceneSlots[slot], tag);
    // A count of 0xFFFB reads as -5 and gives a timer of 5 ticks; 3 gives 2 replays after the
    // first run; 0 and 1 both mean a single untimed run.
    int16_t signedCount = (int16_t)count;
    if (signedCount < 0)
        thread->sceneTimer = (int16_t)-signedCount;
    else if (signedCount > 0)
        thread->sceneIterations = (int16_t)(signedCount - 1);
    // The scene draws at the offset of every script as it is when the scene starts.
    thread->cursor.pen = GrPen{ grNewLayer(), ttmDx, ttmDy };
    numSceneThreads++;
    assert(sceneCountIsTrue());
}

// The thread must be in use, which is not checked here. A negative index turns into a huge
// unsigned number and fails the same range test as 10 does.
void sceneStop(int index) {
    if ((unsigned)index >= std::size(sceneThreads)) return;
    SceneThread *thread = &sceneThreads[index];
    grFreeLayer(thread->cursor.pen.layer);
    thread->cursor.pen.layer = nullptr;
    thread->isRunning = SCENE_FREE;
    numSceneThreads--;
    assert(sceneCountIsTrue());
}

void sceneStopByTtmTag(uint16_t slot, uint16_t tag) {
    // Goes on after a match, since an ended and a running thread of the same scene may both be in
    // use.
    for (int i = 0; i < SCENE_MAX_THREADS; i++)
        if (sceneThreads[i].isRunning != SCENE_FREE && sceneThreads[i].sceneSlot == slot &&
            sceneThreads[i].sceneTag == tag)
            sceneStop(i);
}

int sceneIsRunning(uint16_t slot, uint16_t tag) {
    for (const SceneThread &thread : sceneThreads)
        if (thread.isRunning == SCENE_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) return 1;
    return 0;
}

void sceneShowFrame(Layer holiday, uint16_t ticks) {
    // One place more than there are threads, so that a full table and the holiday layer fit
    // together.
    Layer layers[SCENE_MAX_THREADS + 1];
    int numLayers = 0;
    for (const SceneThread &t : sceneThreads)
        if (t.isRunning != SCENE_FREE) layers[numLayers++] = t.cursor.pen.layer;
    if (holiday != nullptr) layers[numLayers++] = holiday;
    // Unseen, the story goes on, and its clock with it.
    eventsShowFrame(ticks, platformIsShown() ? grComposeFrame(layers, numLayers) : grSkipComposition());
}

void scenePrintThreads(bool hasWaves, uint16_t wavesDelay, uint16_t wavesTimer) {
    debugMsg("\n  +------ THREADS: %d -------", numSceneThreads);
    if (hasWaves) {
        debugMsg("  |");
        debugMsg("  | #bg:");
        debugMsg("  |   delay........... %d", wavesDelay);
        debugMsg("  |   timer........... %d", wavesTimer);
    }
    // The number printed is the table index, so gaps in the listing are free entries.
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        const SceneThread &t = sceneThreads[k];
        if (t.isRunning == SCENE_FREE) continue;
        debugMsg("  |");
        debugMsg("  | #%d: (%d,%d)", k, t.sceneSlot, t.sceneTag);
        debugMsg("  |   sceneTimer...... %d", t.sceneTimer);
        debugMsg("  |   isRunning....... %d", t.isRunning);
        debugMsg("  |   offset.......... %ld", (long)t.cursor.offset);
        debugMsg("  |   nextGotoOffset.. %ld", (long)t.cursor.nextGotoOffset);
        debugMsg("  |   delay........... %d", t.cursor.delay);
        debugMsg("  |   timer........... %d", t.cursor.timer);
    }
    debugMsg("  +-------------------------\n");
}
