// ads: the ADS scene bytecode, its tag index and interpreter, the scene threads and the play loop.
#include "ads.h"

#include <SDL.h>
#include <cstdio>
#include <iterator>

#include "bench.h"
#include "graphics.h"
#include "utils.h"

// clang-format off
static constexpr AdsOpInfo adsOps[] = {
    { 0x1070, "IF_LASTPLAYED_LOCAL", 2, 0, false }, // one-shot chunk when (slot, tag) ends
    { 0x1330, "IF_UNKNOWN_1",        2, 2, false }, // no effect
    { 0x1350, "IF_LASTPLAYED",       2, 2, false }, // a sequel starts here; ends a running chunk
    { 0x1360, "IF_NOT_RUNNING",      2, 2, false }, // skip the block if (slot, tag) runs
    { 0x1370, "IF_IS_RUNNING",       2, 2, false }, // skip the block unless (slot, tag) runs
    { 0x1420, "AND",                 0, 0, false }, // no effect
    { 0x1430, "OR",                  0, 0, false }, // the next IF_LASTPLAYED does not end the chunk
    { 0x1510, "PLAY_SCENE",          0, 0, false }, // ends a skip, else the chunk
    { 0x1520, "ADD_SCENE_LOCAL",     5, 0, false }, // -, slot, tag, count, -
    { 0x2005, "ADD_SCENE",           4, 4, false }, // slot, tag, count, weight
    { 0x2010, "STOP_SCENE",          3, 3, false }, // slot, tag, weight
    { 0x2014, "UNKNOWN_5",           0, 0, true  }, // no effect
    { 0x3010, "RANDOM_START",        0, 0, false }, // opens a random block
    { 0x3020, "NOP",                 1, 0, false }, // weight: a do-nothing candidate
    { 0x30FF, "RANDOM_END",          0, 0, false }, // performs one candidate by weight
    { 0x4000, "UNKNOWN_6",           3, 0, false }, // no effect
    { 0xF010, "FADE_OUT",            0, 0, false }, // no effect
    { 0xF200, "GOSUB_TAG",           1, 1, false }, // runs another tag's code, then goes on
    { 0xFFF0, "END_IF",              0, 0, false }, // no effect
    { 0xFFFF, "END",                 0, 0, false }, // ends a skip, else no more chunks are triggered
};
// clang-format on

static constexpr bool adsOpsAgree() {
    for (const AdsOpInfo &a : adsOps) {
        if (a.name == nullptr || a.numDebugArgs > a.numArgs) return false;
        for (const AdsOpInfo &b : adsOps)
            if (&a != &b && a.word == b.word) return false;
    }
    return true;
}
static_assert(adsOpsAgree(), "ADS opcode table: a word twice, a missing name or too many debug arguments");

const AdsOpInfo *adsFindOp(uint16_t word) {
    for (const AdsOpInfo &op : adsOps)
        if (op.word == word) return &op;
    return nullptr;
}

TtmSlot ttmSlots[TTM_MAX_SLOTS];
TtmThread ttmThreads[TTM_MAX_THREADS];
static TtmThread ttmBackgroundThread;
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

void adsStopScene(int index) {
    if ((unsigned)index >= std::size(ttmThreads)) return;
    TtmThread *thread = &ttmThreads[index];
    grFreeLayer(thread->layer);
    thread->layer = nullptr;
    thread->isRunning = TTM_FREE;
    numThreads--;
}

enum { ADS_BENCH_THREADS = 8, ADS_BENCH_MS = 3000 };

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
        while (SDL_GetTicks() - start <= ADS_BENCH_MS) {
            for (int k = 0; k < n; k++) benchPlay(&ttmThreads[k], k);
            grUpdateDisplay(ttmThreads, nullptr);
            numFrames++;
        }
        printf(" %d-layers test --> %u fps\n", n, numFrames / 3);
    }
    for (int k = 0; k < ADS_BENCH_THREADS; k++) adsStopScene(k);
    ttmResetSlot(&ttmSlots[0]);
}
