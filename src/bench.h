// bench: the layer-compositing benchmark's scene, one moving boat per layer.
#pragma once

#include "ttm.h"

// Loads the background "OCEAN00.SCR" and the sheet "BOAT.BMP" into bank 0 of the slot.
void benchInit(TtmSlot *slot);
// Clears the thread's layer and draws the next boat into it (thread index k picks the row).
void benchPlay(TtmThread *thread, int k);
