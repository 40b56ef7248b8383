// bench, for the benchmark programs only: the scene and the drawing of one boat, without the loop.
#pragma once

#include "ttm.h"

// Loads the background "OCEAN00.SCR" and the sheet "BOAT.BMP" into bank 0 of the slot.
void benchInit(TtmSlot *slot);
// Clears the layer of the cursor's pen and draws the next boat into it (k picks the row).
void benchPlay(const TtmCursor *cursor, int k);
