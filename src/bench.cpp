// bench: the layer-compositing benchmark's scene, one moving boat per layer.
#include "bench.h"

#include <cstdlib>

#include "graphics.h"

uint32_t benchPeriodMs = BENCH_PERIOD_MS;

// A short period lets the tests run the mode through the binary in a fraction of a second.
static uint32_t benchPeriodFromEnvironment() {
    const char *text = getenv("VELMORA_BENCH_MS");
    if (text == nullptr || *text < '0' || *text > '9') return BENCH_PERIOD_MS;
    char *end = nullptr;
    unsigned long ms = strtoul(text, &end, 10);
    if (*end != 0 || ms < 1 || ms > 600000) return BENCH_PERIOD_MS;
    return (uint32_t)ms;
}

void benchInit(TtmSlot *slot) {
    benchPeriodMs = benchPeriodFromEnvironment();
    grLoadScreen("OCEAN00.SCR");
    grLoadBmp(slot, 0, "BOAT.BMP");
}

void benchPlay(TtmThread *thread, int k) {
    // Shared by all threads and kept from one test to the next.
    static int x = 10;
    grClearScreen(thread->layer);
    grDrawSprite(thread->layer, thread->ttmSlot, (int16_t)x, (int16_t)(180 + 25 * k), 0, 0);
    x = (x + 5) % 640;
}
