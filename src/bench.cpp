// bench: the layer-compositing benchmark's scene, one moving boat per layer.
#include "bench.h"

#include "graphics.h"

void benchInit(TtmSlot *slot) {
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
