// bench: the layer-compositing benchmark: one moving boat per layer, composed with no wait.
#include "bench.h"

#include <cstdio>
#include <cstdlib>

#include "graphics.h"
#include "platform.h"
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

void benchRun() {
    const uint32_t periodMs = benchPeriodMs();
    sceneInit();
    for (int k = 0; k < BENCH_THREADS; k++) {
        // Set by hand, not through sceneAdd: the benchmark's threads run no script.
        sceneThreads[k].cursor.ttmSlot = &sceneSlots[0];
        sceneThreads[k].isRunning = SCENE_RUNNING;
        sceneThreads[k].cursor.selectedBmpSlot = 0;
        sceneThreads[k].cursor.pen = GrPen{ grNewLayer(), 0, 0 };
    }
    benchInit(&sceneSlots[0]);
    static const int sizes[] = { 1, 4, 8 };
    for (int n : sizes) {
        for (int k = 0; k < SCENE_MAX_THREADS; k++)
            sceneThreads[k].isRunning = k < n ? SCENE_RUNNING : SCENE_FREE;
        uint32_t start = platformTicks();
        uint32_t numFrames = 0;
        while (platformTicks() - start <= periodMs) {
            for (int k = 0; k < n; k++) benchPlay(&sceneThreads[k].cursor, k);
            sceneShowFrame(nullptr, 0); // a wait of 0 only handles pending events
            numFrames++;
        }
        // Frames per second over the period: the frame count divided by 3 for the 3 s one.
        printf(" %d-layers test --> %u fps\n", n, (uint32_t)((uint64_t)numFrames * 1000 / periodMs));
    }
    for (int k = 0; k < BENCH_THREADS; k++) sceneStop(k);
    ttmResetSlot(&sceneSlots[0]);
}
