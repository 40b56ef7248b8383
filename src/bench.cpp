// bench: the layer-compositing benchmark: one moving boat per layer, composed with no wait.
#include "bench.h"
#include "bench_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "graphics.h"
#include "platform.h"
#include "play.h"
#include "scenes.h"

void benchInit(TtmSlot *slot) {
    ttmLoadScreen("OCEAN00.SCR");
    ttmLoadBmp(slot, 0, "BOAT.BMP");
}

void benchPlay(const TtmCursor *cursor, int k) {
    // Shared by all threads and kept from one test to the next.
    static int x = 10;
    grClearScreen(cursor->pen.layer);
    ttmDrawSprite(&cursor->pen, cursor->ttmSlot, (int16_t)x, (int16_t)(180 + 25 * k), 0, 0);
    x = (x + 5) % 640;
}

enum { BENCH_THREADS = 8, BENCH_MS = 3000 };

// Milliseconds each test runs. A short period, a testing aid, lets the tests run the mode
// through the binary in a fraction of a second.
static uint32_t benchPeriodMs() {
    const char *text = getenv("VELMORA_BENCH_MS");
    if (text == nullptr || *text < '0' || *text > '9') return BENCH_MS;
    char *end = nullptr;
    unsigned long ms = strtoul(text, &end, 10);
    if (*end != 0 || ms < 1 || ms > 600000) return BENCH_MS;
    return (uint32_t)ms;
}

// A boat's turn: a thread of the benchmark runs no script.
static bool benchTurn(SceneThread *thread, int k) {
    benchPlay(&thread->cursor, k);
    return false;
}

// The test running: when it started and how long it lasts (ms), and the frames it showed.
static uint32_t benchStart, benchPeriod, benchNumFrames;

// Counts the frames it lets through.
static bool benchGoesOn() {
    if (platformTicks() - benchStart > benchPeriod) return false;
    benchNumFrames++;
    return true;
}

static const PlayMode benchMode = {
    .turn = benchTurn,
    .isPaced = false,
    .hasWavesAlways = false,
    .hasThreadTable = false,
    .endOfWait = nullptr,
    .goesOn = benchGoesOn,
};

void benchRun() {
    benchPeriod = benchPeriodMs();
    sceneInit();
    benchInit(&sceneSlots[0]);
    static const int sizes[] = { 1, 4, 8 };
    for (int n : sizes) {
        // The threads of the test, one scene each over slot 0; a delay of 0: no frame waits (a
        // wait of 0 only handles pending events).
        for (int k = numSceneThreads; k < n && k < BENCH_THREADS; k++) {
            sceneAdd(0, (uint16_t)k, 0);
            sceneThreads[k].cursor.delay = 0;
        }
        benchStart = platformTicks();
        benchNumFrames = 0;
        playRun(&benchMode, 0);
        // Frames per second over the period: the frame count divided by 3 for the 3 s one.
        printf(" %d-layers test --> %u fps\n", n, (uint32_t)((uint64_t)benchNumFrames * 1000 / benchPeriod));
    }
    for (int k = 0; k < BENCH_THREADS; k++) sceneStop(k);
    ttmResetSlot(&sceneSlots[0]);
}
