// ads: the ADS scene bytecode, its tag index and interpreter, the scene threads and the play loop.
#include "ads.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "bench.h"
#include "graphics.h"
#include "island.h"
#include "resource.h"
#include "walk.h"
#include "utils.h"

enum { ADS_MAX_ARGS = 5 }; // ADD_SCENE_LOCAL's five words: the interpreter's argument buffer

// clang-format off
static constexpr AdsOpInfo adsOps[] = {
    { ADS_IF_LASTPLAYED_LOCAL, "IF_LASTPLAYED_LOCAL", 2, 0, false }, // one-shot chunk when (slot, tag) ends
    { ADS_IF_UNKNOWN_1, "IF_UNKNOWN_1",        2, 2, false }, // no effect
    { ADS_IF_LASTPLAYED, "IF_LASTPLAYED",       2, 2, false }, // a sequel starts here; ends a running chunk
    { ADS_IF_NOT_RUNNING, "IF_NOT_RUNNING",      2, 2, false }, // skip the block if (slot, tag) runs
    { ADS_IF_IS_RUNNING, "IF_IS_RUNNING",       2, 2, false }, // skip the block unless (slot, tag) runs
    { ADS_AND, "AND",                 0, 0, false }, // no effect
    { ADS_OR, "OR",                  0, 0, false }, // the next IF_LASTPLAYED does not end the chunk
    { ADS_PLAY_SCENE, "PLAY_SCENE",          0, 0, false }, // ends a skip, else the chunk
    { ADS_ADD_SCENE_LOCAL, "ADD_SCENE_LOCAL",     5, 0, false }, // -, slot, tag, count, -
    { ADS_ADD_SCENE, "ADD_SCENE",           4, 4, false }, // slot, tag, count, weight
    { ADS_STOP_SCENE, "STOP_SCENE",          3, 3, false }, // slot, tag, weight
    { ADS_UNKNOWN_5, "UNKNOWN_5",           0, 0, true  }, // no effect
    { ADS_RANDOM_START, "RANDOM_START",        0, 0, false }, // opens a random block
    { ADS_NOP, "NOP",                 1, 0, false }, // weight: a do-nothing candidate
    { ADS_RANDOM_END, "RANDOM_END",          0, 0, false }, // performs one candidate by weight
    { ADS_UNKNOWN_6, "UNKNOWN_6",           3, 0, false }, // no effect
    { ADS_FADE_OUT, "FADE_OUT",            0, 0, false }, // no effect
    { ADS_GOSUB_TAG, "GOSUB_TAG",           1, 1, false }, // runs another tag's code, then goes on
    { ADS_END_IF, "END_IF",              0, 0, false }, // no effect
    { ADS_END, "END",                 0, 0, false }, // ends a skip, else no more chunks are triggered
};
// clang-format on

static constexpr bool adsOpsAgree() {
    for (const AdsOpInfo &a : adsOps) {
        if (a.name == nullptr || a.numDebugArgs > a.numArgs || a.numArgs > ADS_MAX_ARGS) return false;
        for (const AdsOpInfo &b : adsOps)
            if (&a != &b && a.word == b.word) return false;
    }
    return true;
}
static_assert(adsOpsAgree(), "ADS opcode table: a word twice, a missing name or too many arguments");

const AdsOpInfo *adsFindOp(uint16_t word) {
    for (const AdsOpInfo &op : adsOps)
        if (op.word == word) return &op;
    return nullptr;
}

// {===== tag index

enum {
    ADS_MAX_CHUNKS = 100,     // chunks one tag's code can trigger
    ADS_MAX_LOCAL_CHUNKS = 1, // one pending local sequel at a time
    ADS_MAX_RAND_OPS = 10,    // candidates of one random block
    // GOSUB_TAG nesting: real scripts nest a level or two; a tag that reaches itself again
    // would otherwise recurse until the stack runs out.
    ADS_MAX_GOSUB_DEPTH = 32,
};

struct AdsTag {
    uint16_t id;
    uint32_t tagOffset; // the word after the label
};

struct AdsChunk {
    uint16_t slot; // the scene whose end triggers the chunk
    uint16_t tag;
    uint32_t chunkOffset; // the instruction after the condition
};

static AdsTag *adsTags = nullptr;
static int adsNumTags = 0;
static int adsTagsCapacity = 0;
static AdsChunk adsChunks[ADS_MAX_CHUNKS];
static int numAdsChunks = 0;
static AdsChunk adsChunksLocal[ADS_MAX_LOCAL_CHUNKS];
static int numAdsChunksLocal = 0;

// The only place a chunk enters the table: the first ADS_MAX_CHUNKS are kept.
static void adsAddChunk(uint16_t slot, uint16_t tag, uint32_t chunkOffset, bool *hasWarned) {
    if (numAdsChunks >= (int)std::size(adsChunks)) {
        if (!*hasWarned)
            fprintf(stderr, "Warning : more than %d chunks in one ADS tag, the rest are ignored\n",
                    ADS_MAX_CHUNKS);
        *hasWarned = true;
        return;
    }
    adsChunks[numAdsChunks++] = AdsChunk{ slot, tag, chunkOffset };
}

// Counts the labels of a script, walking it as adsLoad does.
static int adsCountLabels(const uint8_t *data, uint32_t dataSize) {
    int numLabels = 0;
    uint32_t offset = 0;
    while (peekHasWords(dataSize, offset, 1)) {
        const AdsOpInfo *op = adsFindOp(peekUint16(data, &offset));
        if (op == nullptr)
            numLabels++;
        else if (!peekHasWords(dataSize, offset, op->numArgs))
            break;
        else
            offset += 2u * op->numArgs;
    }
    return numLabels;
}

void adsLoad(const uint8_t *data, uint32_t dataSize, uint16_t numTags, uint16_t tag, uint32_t *startOffset) {
    numAdsChunks = 0;
    numAdsChunksLocal = 0;
    *startOffset = 0;
    adsNumTags = 0;
    // A script may hold more labels than its TAG list: the table grows to hold them all.
    int numLabels = adsCountLabels(data, dataSize);
    adsTagsCapacity = numLabels > numTags ? numLabels : numTags;
    adsTags = (AdsTag *)safe_malloc((uint32_t)adsTagsCapacity * sizeof(AdsTag));

    bool inRequestedTag = false, headOfTag = false, hasWarned = false;
    uint32_t offset = 0;
    while (peekHasWords(dataSize, offset, 1)) {
        uint16_t word = peekUint16(data, &offset);
        const AdsOpInfo *op = adsFindOp(word);
        if (op == nullptr) {
            if (adsNumTags < adsTagsCapacity) adsTags[adsNumTags++] = AdsTag{ word, offset };
            inRequestedTag = headOfTag = word == tag;
            if (inRequestedTag) *startOffset = offset;
            continue;
        }
        if (!peekHasWords(dataSize, offset, op->numArgs)) break; // a cut-off last instruction
        uint16_t a[2] = {};
        uint32_t argsOffset = offset;
        if (op->numArgs >= 2) peekUint16Block(data, &argsOffset, a, 2);
        offset += 2u * op->numArgs;
        if (word == ADS_IF_LASTPLAYED && inRequestedTag) {
            headOfTag = false;
            adsAddChunk(a[0], a[1], offset, &hasWarned);
        } else if (word == ADS_IF_NOT_RUNNING && inRequestedTag && headOfTag) {
            adsAddChunk(a[0], a[1], offset, &hasWarned);
        } else if (word == ADS_IF_IS_RUNNING) {
            headOfTag = false;
        }
    }
    if (adsNumTags != numTags) debugMsg("Warning : didn't find every tag in ADS data");
    if (*startOffset == 0) debugMsg("Warning : ADS tag #%d not found, starting from offset 0", tag);
}

uint32_t adsFindTag(uint16_t tag) {
    for (int i = 0; i < adsNumTags; i++)
        if (adsTags[i].id == tag) return adsTags[i].tagOffset;
    fprintf(stderr, "Warning : ADS tag #%u not found, returning offset 0000\n", tag);
    return 0;
}

void adsReleaseAds() {
    free(adsTags);
    adsTags = nullptr;
    adsNumTags = 0;
    adsTagsCapacity = 0;
}

// }=====

// {===== scene threads

TtmSlot ttmSlots[TTM_MAX_SLOTS];
TtmThread ttmThreads[TTM_MAX_THREADS];
static TtmSlot ttmBackgroundSlot;
static TtmThread ttmBackgroundThread;
static TtmSlot ttmHolidaySlot;
static TtmThread ttmHolidayThread;

static int numThreads = 0;
static int adsStopRequested = 0;

void adsInit() {
    for (TtmSlot &slot : ttmSlots) ttmInitSlot(&slot);
    for (TtmThread &thread : ttmThreads) {
        thread.isRunning = TTM_FREE;
        thread.timer = 0;
    }
    grUpdateDelay = 0;
    ttmBackgroundThread.isRunning = TTM_FREE;
    ttmHolidayThread.isRunning = TTM_FREE;
    numThreads = 0;
    adsStopRequested = 0;
}

void adsAddScene(uint16_t slot, uint16_t tag, uint16_t count) {
    for (const TtmThread &thread : ttmThreads)
        if (thread.isRunning == TTM_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) {
            debugMsg("(%d,%d) thread is already running - didn't add extra one\n", slot, tag);
            return;
        }
    if (slot >= std::size(ttmSlots)) {
        fprintf(stderr, "Warning : scene (%d,%d) names slot %d, there are only %d: not started\n", slot, tag,
                slot, TTM_MAX_SLOTS);
        return;
    }
    TtmThread *thread = nullptr;
    for (TtmThread &t : ttmThreads)
        if (t.isRunning == TTM_FREE) {
            thread = &t;
            break;
        }
    if (thread == nullptr) {
        fprintf(stderr, "Warning : all %d threads are in use, scene (%d,%d) not started\n", TTM_MAX_THREADS,
                slot, tag);
        return;
    }
    thread->ttmSlot = &ttmSlots[slot];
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
    thread->offset = slot == 0 ? 0 : ttmFindTag(&ttmSlots[slot], tag);
    int16_t signedCount = (int16_t)count;
    if (signedCount < 0)
        thread->sceneTimer = (int16_t)-signedCount;
    else if (signedCount > 0)
        thread->sceneIterations = (int16_t)(signedCount - 1);
    thread->layer = grNewLayer();
    numThreads++;
}

void adsStopScene(int index) {
    if ((unsigned)index >= std::size(ttmThreads)) return;
    TtmThread *thread = &ttmThreads[index];
    grFreeLayer(thread->layer);
    thread->layer = nullptr;
    thread->isRunning = TTM_FREE;
    numThreads--;
}

static void adsStopSceneByTtmTag(uint16_t slot, uint16_t tag) {
    for (int i = 0; i < TTM_MAX_THREADS; i++)
        if (ttmThreads[i].isRunning != TTM_FREE && ttmThreads[i].sceneSlot == slot &&
            ttmThreads[i].sceneTag == tag)
            adsStopScene(i);
}

static int isSceneRunning(uint16_t slot, uint16_t tag) {
    for (const TtmThread &thread : ttmThreads)
        if (thread.isRunning == TTM_RUNNING && thread.sceneSlot == slot && thread.sceneTag == tag) return 1;
    return 0;
}

void adsPlaySingleTtm(const char *name) {
    adsInit();
    ttmLoadTtm(&ttmSlots[0], name);
    adsAddScene(0, 0, 0);
    TtmThread *thread = &ttmThreads[0];
    thread->offset = 0;
    while (thread->offset < ttmSlots[0].dataSize) {
        ttmPlay(thread);
        thread->isRunning = TTM_RUNNING;
        grUpdateDisplay(ttmThreads, nullptr);
        grUpdateDelay = thread->delay;
    }
    adsStopScene(0);
    ttmResetSlot(&ttmSlots[0]);
}

// }=====

// {===== interpreter and random blocks

enum AdsRandType { ADS_RAND_ADD = 0, ADS_RAND_STOP = 1, ADS_RAND_NOP = 2 };

struct AdsRandOp {
    int type;
    uint16_t slot;
    uint16_t tag;
    uint16_t count;
    uint16_t weight;
};

static AdsRandOp adsRandOps[ADS_MAX_RAND_OPS];
static int adsNumRandOps = 0;
static bool adsRandHasWarned = false;

static void adsRandomStart() {
    adsNumRandOps = 0;
    adsRandHasWarned = false;
}

// The only place a candidate enters the block: the first ADS_MAX_RAND_OPS are kept.
static void adsRandomAdd(AdsRandOp op) {
    if (adsNumRandOps >= (int)std::size(adsRandOps)) {
        if (!adsRandHasWarned)
            fprintf(stderr, "Warning : more than %d candidates in a random block, the rest are ignored\n",
                    ADS_MAX_RAND_OPS);
        adsRandHasWarned = true;
        return;
    }
    adsRandOps[adsNumRandOps++] = op;
}

static void adsRandomAddScene(uint16_t slot, uint16_t tag, uint16_t count, uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_ADD, slot, tag, count, weight });
}

static void adsRandomStopSceneByTtmTag(uint16_t slot, uint16_t tag, uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_STOP, slot, tag, 0, weight });
}

static void adsRandomNop(uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_NOP, 0, 0, 0, weight });
}

// The candidate chosen by weight; nullptr when the weights add up to 0.
static const AdsRandOp *adsRandomPickOp() {
    int sum = 0;
    for (int i = 0; i < adsNumRandOps; i++) sum += adsRandOps[i].weight;
    if (sum == 0) return nullptr;
    int r = rand() % sum;
    int total = 0;
    for (int i = 0; i < adsNumRandOps; i++) {
        total += adsRandOps[i].weight;
        if (r < total) return &adsRandOps[i];
    }
    return nullptr;
}

static void adsRandomEnd() {
    const AdsRandOp *op = adsNumRandOps == 0 ? nullptr : adsRandomPickOp();
    if (op == nullptr) {
        // No candidate, or only candidates of weight 0: nothing to choose.
        debugMsg("RANDOM : no operation to choose from");
        return;
    }
    switch (op->type) {
    case ADS_RAND_ADD:
        debugMsg("RANDOM: chose ADD_SCENE %d %d", op->slot, op->tag);
        adsAddScene(op->slot, op->tag, op->count);
        break;
    case ADS_RAND_STOP:
        debugMsg("RANDOM: chose STOP_SCENE %d %d", op->slot, op->tag);
        adsStopSceneByTtmTag(op->slot, op->tag);
        break;
    default: debugMsg("RANDOM: chose NOP"); break;
    }
}

static int adsGosubDepth = 0;

static void adsPlayChunk(const uint8_t *data, uint32_t dataSize, uint32_t offset) {
    bool inRandomBlock = false, orPending = false, skipScenes = false, skipLocalAdd = false, keepGoing = true;
    while (keepGoing && peekHasWords(dataSize, offset, 1)) {
        uint16_t word = peekUint16(data, &offset);
        const AdsOpInfo *op = adsFindOp(word);
        if (op == nullptr) {
            debugMsg(":TAG %d\n", word); // a label does not stop the chunk
            continue;
        }
        if (!peekHasWords(dataSize, offset, op->numArgs)) break; // cut off by the end of the data
        uint16_t a[ADS_MAX_ARGS] = {};
        peekUint16Block(data, &offset, a, op->numArgs);
        if (debugMode) {
            if (op->isDebugAsLabel) {
                debugMsg(":TAG %d\n", word);
            } else {
                char line[96];
                int n = snprintf(line, sizeof(line), "%s", op->name);
                for (int i = 0; i < op->numDebugArgs; i++)
                    n += snprintf(line + n, sizeof(line) - (size_t)n, " %u", a[i]);
                debugMsg("%s", line);
            }
        }
        switch (word) {
        case ADS_IF_LASTPLAYED_LOCAL:
            skipLocalAdd = true;
            if (numAdsChunksLocal < (int)std::size(adsChunksLocal))
                adsChunksLocal[numAdsChunksLocal++] = AdsChunk{ a[0], a[1], offset };
            else
                fprintf(stderr,
                        "Warning : a local chunk for (%d,%d) is already pending, (%d,%d) is ignored\n",
                        adsChunksLocal[0].slot, adsChunksLocal[0].tag, a[0], a[1]);
            break;
        case ADS_IF_LASTPLAYED:
            if (!orPending) keepGoing = false;
            orPending = false;
            break;
        case ADS_IF_NOT_RUNNING:
            if (isSceneRunning(a[0], a[1])) skipScenes = true;
            break;
        case ADS_IF_IS_RUNNING: skipScenes = !isSceneRunning(a[0], a[1]); break;
        case ADS_OR: orPending = true; break;
        case ADS_PLAY_SCENE:
            if (skipScenes)
                skipScenes = false;
            else
                keepGoing = false;
            break;
        case ADS_ADD_SCENE_LOCAL:
            if (skipLocalAdd)
                skipLocalAdd = false;
            else
                adsAddScene(a[1], a[2], a[3]);
            break;
        case ADS_ADD_SCENE:
            if (skipScenes) break;
            if (inRandomBlock)
                adsRandomAddScene(a[0], a[1], a[2], a[3]);
            else
                adsAddScene(a[0], a[1], a[2]);
            break;
        case ADS_STOP_SCENE:
            if (skipScenes) break;
            if (inRandomBlock)
                adsRandomStopSceneByTtmTag(a[0], a[1], a[2]);
            else
                adsStopSceneByTtmTag(a[0], a[1]);
            break;
        case ADS_RANDOM_START:
            adsRandomStart();
            inRandomBlock = true;
            break;
        case ADS_NOP:
            if (inRandomBlock) adsRandomNop(a[0]);
            break;
        case ADS_RANDOM_END:
            adsRandomEnd();
            inRandomBlock = false;
            break;
        case ADS_GOSUB_TAG:
            if (adsGosubDepth >= ADS_MAX_GOSUB_DEPTH) {
                fprintf(stderr, "Warning : GOSUB_TAG %d nested deeper than %d levels, not run\n", a[0],
                        ADS_MAX_GOSUB_DEPTH);
                break;
            }
            adsGosubDepth++;
            adsPlayChunk(data, dataSize, adsFindTag(a[0]));
            adsGosubDepth--;
            break;
        case ADS_END:
            if (skipScenes)
                skipScenes = false;
            else
                adsStopRequested = 1;
            break;
        default: break; // no effect
        }
    }
}

static void adsPlayTriggeredChunks(const uint8_t *data, uint32_t dataSize, uint16_t slot, uint16_t tag) {
    if (numAdsChunksLocal != 0) {
        // While a local sequel is pending, the end of any other scene triggers nothing.
        if (adsChunksLocal[0].slot == slot && adsChunksLocal[0].tag == tag) {
            // Taken off the table before it runs, so that the chunk may record the next one.
            uint32_t chunkOffset = adsChunksLocal[0].chunkOffset;
            numAdsChunksLocal = 0;
            adsPlayChunk(data, dataSize, chunkOffset);
        }
        return;
    }
    for (int i = 0; i < numAdsChunks; i++)
        if (adsChunks[i].slot == slot && adsChunks[i].tag == tag)
            adsPlayChunk(data, dataSize, adsChunks[i].chunkOffset);
}

// }=====

// {===== play loop

static void adsPrintThreads() {
    debugMsg("\n  +------ THREADS: %d -------", numThreads);
    if (ttmBackgroundThread.isRunning != TTM_FREE) {
        debugMsg("  |");
        debugMsg("  | #bg:");
        debugMsg("  |   delay........... %d", ttmBackgroundThread.delay);
        debugMsg("  |   timer........... %d", ttmBackgroundThread.timer);
    }
    for (int k = 0; k < TTM_MAX_THREADS; k++) {
        const TtmThread &t = ttmThreads[k];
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

void adsPlay(const char *name, uint16_t tag) {
    AdsResource *ads = findAdsResource(name);
    debugMsg("\n\n========== Playing ADS: %s:%d ==========\n", ads->name, tag);
    for (int i = 0; i < ads->numResources; i++) {
        const ResourceRef &ref = ads->resources[i];
        if (ref.id >= std::size(ttmSlots)) {
            fprintf(stderr, "Warning : %s names slot %d for %s, there are only %d: not loaded\n", ads->name,
                    ref.id, ref.name, TTM_MAX_SLOTS);
            continue;
        }
        ttmLoadTtm(&ttmSlots[ref.id], ref.name);
    }
    uint32_t startOffset;
    adsLoad(ads->data, ads->dataSize, ads->numTags, tag, &startOffset);
    adsStopRequested = 0;
    grUpdateDelay = 0;
    adsPlayChunk(ads->data, ads->dataSize, startOffset);

    while (numThreads != 0) {
        if (ttmBackgroundThread.isRunning != TTM_FREE && ttmBackgroundThread.timer == 0) {
            debugMsg("    ------> Animate bg");
            ttmBackgroundThread.timer = ttmBackgroundThread.delay;
            islandAnimate(&ttmBackgroundThread);
        }
        for (int k = 0; k < TTM_MAX_THREADS; k++) {
            TtmThread *t = &ttmThreads[k];
            if (t->isRunning == TTM_FREE || t->timer != 0) continue;
            debugMsg("    ------> Thread #%d", k);
            t->timer = t->delay;
            ttmPlay(t);
        }
        if (debugMode) adsPrintThreads();
        grUpdateDisplay(ttmThreads, &ttmHolidayThread);

        uint16_t wait = 300;
        if (ttmBackgroundThread.isRunning != TTM_FREE) wait = ttmBackgroundThread.timer;
        for (const TtmThread &t : ttmThreads) {
            if (t.isRunning == TTM_FREE) continue;
            if (t.delay < wait) wait = t.delay;
            if (t.timer < wait) wait = t.timer;
        }
        ttmBackgroundThread.timer = (uint16_t)(ttmBackgroundThread.timer - wait);
        for (TtmThread &t : ttmThreads)
            if (t.isRunning != TTM_FREE) t.timer = (uint16_t)(t.timer - wait);
        debugMsg(" ******* WAIT: %d ticks *******\n", wait);
        grUpdateDelay = wait;

        for (int k = 0; k < TTM_MAX_THREADS; k++) {
            TtmThread *t = &ttmThreads[k];
            if (t->isRunning == TTM_FREE || t->timer != 0) continue;
            if (t->nextGotoOffset != 0) {
                t->offset = t->nextGotoOffset;
                t->nextGotoOffset = 0;
            }
            if (t->sceneTimer > 0) {
                t->sceneTimer = (int16_t)(t->sceneTimer - t->delay);
                if (t->sceneTimer <= 0) t->isRunning = TTM_ENDED;
            }
            if (t->isRunning != TTM_ENDED) continue;
            if (t->sceneIterations != 0) {
                t->sceneIterations--;
                t->isRunning = TTM_RUNNING;
                t->offset = ttmFindTag(&ttmSlots[t->sceneSlot], t->sceneTag);
            } else {
                uint16_t slot = t->sceneSlot, sceneTag = t->sceneTag;
                adsStopScene(k);
                if (adsStopRequested == 0) adsPlayTriggeredChunks(ads->data, ads->dataSize, slot, sceneTag);
            }
        }
    }

    for (TtmSlot &slot : ttmSlots) ttmResetSlot(&slot);
    grRestoreZone(nullptr, 0, 0, 0, 0);
    adsReleaseAds();
}

// }=====

// {===== island set-up

void adsInitIsland() {
    ttmInitSlot(&ttmBackgroundSlot);
    ttmBackgroundThread.ttmSlot = &ttmBackgroundSlot;
    ttmBackgroundThread.isRunning = TTM_ACTIVE_LAYER;
    islandInit(&ttmBackgroundThread);
    ttmInitSlot(&ttmHolidaySlot);
    ttmHolidayThread.ttmSlot = &ttmHolidaySlot;
    ttmHolidayThread.isRunning = TTM_FREE;
    ttmHolidayThread.delay = 0;
    ttmHolidayThread.timer = 0;
    islandInitHoliday(&ttmHolidayThread);
}

void adsReleaseIsland() {
    ttmBackgroundThread.isRunning = TTM_FREE;
    ttmResetSlot(&ttmBackgroundSlot);
    if (ttmHolidayThread.isRunning != TTM_FREE) {
        ttmHolidayThread.isRunning = TTM_FREE;
        grFreeLayer(ttmHolidayThread.layer);
        ttmHolidayThread.layer = nullptr;
    }
}

void adsNoIsland() {
    grDx = 0;
    grDy = 0;
    grInitEmptyBackground();
}

// }=====

// {===== benchmark

enum { ADS_BENCH_THREADS = 8 };

void adsPlayBench() {
    adsInit();
    for (int k = 0; k < ADS_BENCH_THREADS; k++) {
        // Set by hand, not through adsAddScene: the benchmark's threads run no script.
        ttmThreads[k].ttmSlot = &ttmSlots[0];
        ttmThreads[k].isRunning = TTM_RUNNING;
        ttmThreads[k].selectedBmpSlot = 0;
        ttmThreads[k].layer = grNewLayer();
    }
    benchInit(&ttmSlots[0]);
    grUpdateDelay = 0;
    static const int sizes[] = { 1, 4, 8 };
    for (int n : sizes) {
        for (int k = 0; k < TTM_MAX_THREADS; k++) ttmThreads[k].isRunning = k < n ? TTM_RUNNING : TTM_FREE;
        uint32_t start = SDL_GetTicks();
        uint32_t numFrames = 0;
        while (SDL_GetTicks() - start <= benchPeriodMs) {
            for (int k = 0; k < n; k++) benchPlay(&ttmThreads[k], k);
            grUpdateDisplay(ttmThreads, nullptr);
            numFrames++;
        }
        // Frames per second over the period: the frame count divided by 3 for the 3 s one.
        printf(" %d-layers test --> %u fps\n", n, (uint32_t)((uint64_t)numFrames * 1000 / benchPeriodMs));
    }
    for (int k = 0; k < ADS_BENCH_THREADS; k++) adsStopScene(k);
    ttmResetSlot(&ttmSlots[0]);
}

// }=====

// {===== walking and intro

void adsPlayWalk(int fromSpot, int fromHeading, int toSpot, int toHeading) {
    adsAddScene(0, 0, 0);
    TtmThread *walker = &ttmThreads[0];
    grLoadBmp(&ttmSlots[0], 0, "TAVIWALK.BMP");
    grDx = islandState.offsetX;
    grDy = islandState.offsetY;
    walker->delay = 6;
    walker->timer = 6;
    walkInit(fromSpot, fromHeading, toSpot, toHeading);
    // The first frame is drawn at once; its timer stays 6.
    walker->delay = walkAnimate(walker, ttmBackgroundThread.ttmSlot);
    while (walker->delay != 0) {
        if (ttmBackgroundThread.timer == 0) {
            debugMsg("    ------> Animate bg");
            ttmBackgroundThread.timer = ttmBackgroundThread.delay;
            islandAnimate(&ttmBackgroundThread);
        }
        if (walker->timer == 0) {
            debugMsg("    ------> Animate walking");
            walker->delay = walkAnimate(walker, ttmBackgroundThread.ttmSlot);
            walker->timer = walker->delay;
        }
        grUpdateDisplay(ttmThreads, &ttmHolidayThread);
        uint16_t wait = ttmBackgroundThread.timer < walker->timer ? ttmBackgroundThread.timer : walker->timer;
        ttmBackgroundThread.timer = (uint16_t)(ttmBackgroundThread.timer - wait);
        walker->timer = (uint16_t)(walker->timer - wait);
        debugMsg(" ******* WAIT: %d ticks *******\n", wait);
        grUpdateDelay = wait;
    }
    adsStopScene(0);
}

void adsPlayIntro() {
    grLoadScreen("INTRO.SCR");
    grUpdateDelay = 100;
    grUpdateDisplay(ttmThreads, nullptr);
    grFadeOut();
    ttmResetSlot(&ttmSlots[0]);
}

// }=====
