// bench: the layer-compositing benchmark: one moving boat per layer, composed with no wait.
#pragma once

#include "ttm.h"

// The bench mode: frames per second of the compositor with 1, 4 and 8 layers, printed on
// standard output, each test 3 s long or as long as VELMORA_BENCH_MS says (1 to 600000 ms, a
// testing aid). Called by main between opening and closing the display.
void benchRun();
