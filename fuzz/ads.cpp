// Fuzz target: an ADS scene over random bytecode on the stage (stage.h): the load's pre-scan,
// the first chunk, then a bounded number of steps of the scene threads, each step a pass of
// every thread, then the end of every thread's wait as the play loop takes it (its jump, a
// timed scene's count, an ended scene replayed, or stopped with the chunks its end triggers).
// An input is the requested tag (2 bytes), the number of tags the resource declares (1 byte),
// the size N of a TTM script (2 bytes), the script, which slots 0, 1 and 2 load, then the ADS
// script. What must hold: the start lies inside the script, just after a label of the tag;
// after every chunk and step, the count of threads is the number of entries in use, a chunk
// starts no scene that runs, every thread in use has its layer and a cursor inside its slot's
// script; a pass fails only with one of the program's messages; and stopping every thread and
// emptying the slots and the tag table frees everything.
#include <cstdlib>
#include <cstring>

#include "ads.h"
#include "fuzz.h"
#include "scenes.h"
#include "stage.h"
#include "ttm.h"
#include "ttm_hooks.h"
#include "utils.h"

namespace {

// Steps of one input: a scene that goes on for ever stops after these.
const int FUZZ_MAX_STEPS = 16;
const uint16_t FUZZ_NUM_SLOTS = 3; // the slots the script is loaded in

void fuzzCheckThreads() {
    int numInUse = 0;
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        const SceneThread &t = sceneThreads[k];
        if (t.isRunning == SCENE_FREE) continue;
        numInUse++;
        FUZZ_CHECK(t.isRunning == SCENE_RUNNING || t.isRunning == SCENE_ENDED, "thread %d is %d", k,
                   t.isRunning);
        FUZZ_CHECK(t.sceneSlot < SCENE_MAX_SLOTS, "thread %d runs slot %u", k, t.sceneSlot);
        FUZZ_CHECK(t.cursor.pen.layer != nullptr, "thread %d has no layer", k);
        FUZZ_CHECK(t.cursor.ttmSlot == &sceneSlots[t.sceneSlot], "thread %d runs another slot's script", k);
        FUZZ_CHECK(t.cursor.offset <= t.cursor.ttmSlot->dataSize || t.cursor.ttmSlot->dataSize == 0,
                   "thread %d at %u of %u bytes", k, t.cursor.offset, t.cursor.ttmSlot->dataSize);
    }
    FUZZ_CHECK(numInUse == numSceneThreads, "%d threads in use, %d counted", numInUse, numSceneThreads);
}

// The threads in use before a chunk runs.
struct FuzzInUse {
    bool threads[SCENE_MAX_THREADS];
};
FuzzInUse fuzzInUse() {
    FuzzInUse before;
    for (int k = 0; k < SCENE_MAX_THREADS; k++) before.threads[k] = sceneThreads[k].isRunning != SCENE_FREE;
    return before;
}

// A chunk starts no scene that runs: each thread it started is the only running one of its
// scene. (A replay may make an ended thread of a scene run again beside a newer one.)
void fuzzCheckStarted(const FuzzInUse &before) {
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        const SceneThread &t = sceneThreads[k];
        if (before.threads[k] || t.isRunning != SCENE_RUNNING) continue;
        for (int j = 0; j < SCENE_MAX_THREADS; j++) {
            const SceneThread &u = sceneThreads[j];
            FUZZ_CHECK(j == k || u.isRunning != SCENE_RUNNING || u.sceneSlot != t.sceneSlot ||
                           u.sceneTag != t.sceneTag,
                       "scene (%u,%u) started in thread %d while thread %d runs it", t.sceneSlot, t.sceneTag,
                       k, j);
        }
    }
}

// One step; false when a pass failed.
bool fuzzStep(const uint8_t *ads, uint32_t adsSize) {
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        SceneThread *t = &sceneThreads[k];
        if (t->isRunning == SCENE_FREE) continue;
        bool hasEnded = false;
        Failure failure;
        failureInit(&failure);
        if (!ttmTryPlay(&t->cursor, t->sceneTimer != 0, &hasEnded, &failure)) {
            FUZZ_CHECK(stageIsPassMessage(failure.error), "a pass failed with \"%s\"", failure.error);
            return false;
        }
        if (hasEnded) t->isRunning = SCENE_ENDED;
    }
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        FuzzInUse before = fuzzInUse();
        adsEndOfWait(ads, adsSize, k);
        fuzzCheckStarted(before);
        fuzzCheckThreads();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > UINT16_MAX) return 0;
    uint16_t tag = (uint16_t)(data[0] | data[1] << 8);
    uint16_t numDeclared = data[2];
    size_t scriptSize = (size_t)(data[3] | data[4] << 8);
    if (scriptSize > size - 5) scriptSize = size - 5;
    stageInit();
    debugMode = 0;
    srand(1); // the random blocks draw the same for the same input
    stageAddScript(data + 5, scriptSize, 0);
    uint32_t adsSize = (uint32_t)(size - 5 - scriptSize);
    uint8_t *ads = fuzzCopy(data + 5 + scriptSize, adsSize);

    sceneInit();
    for (uint16_t i = 0; i < FUZZ_NUM_SLOTS; i++) ttmLoadTtm(&sceneSlots[i], "FUZZ.TTM");
    uint32_t start = 0;
    adsLoad(ads, adsSize, numDeclared, tag, &start);
    FUZZ_CHECK(start <= adsSize, "the tag starts at %u of %u bytes", start, adsSize);
    FUZZ_CHECK(start == 0 || (start >= 2 && (ads[start - 2] | ads[start - 1] << 8) == tag),
               "the tag starts at %u, after no label of it", start);
    adsStopRequested = 0;
    adsPlayChunk(ads, adsSize, start);
    fuzzCheckStarted(FuzzInUse{});
    fuzzCheckThreads();
    for (int step = 0; step < FUZZ_MAX_STEPS && numSceneThreads != 0; step++) {
        if (!fuzzStep(ads, adsSize)) break;
        fuzzCheckThreads();
    }
    Layer layers[SCENE_MAX_THREADS];
    int numLayers = 0;
    for (const SceneThread &t : sceneThreads)
        if (t.isRunning != SCENE_FREE) layers[numLayers++] = t.cursor.pen.layer;
    stageCheckComposition(layers, numLayers);

    for (int k = 0; k < SCENE_MAX_THREADS; k++)
        if (sceneThreads[k].isRunning != SCENE_FREE) sceneStop(k);
    FUZZ_CHECK(numSceneThreads == 0, "%d threads left", numSceneThreads);
    for (TtmSlot &slot : sceneSlots) ttmResetSlot(&slot);
    adsReleaseAds();
    stageRemoveScript();
    free(ads);
    return 0;
}
