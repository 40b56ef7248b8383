// bench: the layer-compositing benchmark's scene, one moving boat per layer.
#pragma once

#include <cstdint>

#include "ttm.h"

enum { BENCH_PERIOD_MS = 3000 };

// Milliseconds each test runs: BENCH_PERIOD_MS, or the value of VELMORA_BENCH_MS (1 to 600000,
// a testing aid) as benchInit read it.
extern uint32_t benchPeriodMs;

// Takes the period, loads the background "OCEAN00.SCR" and the sheet "BOAT.BMP" into bank 0 of
// the slot.
void benchInit(TtmSlot *slot);
// Clears the thread's layer and draws the next boat into it (thread index k picks the row).
void benchPlay(TtmThread *thread, int k);
