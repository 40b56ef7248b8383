// walk: the islander's walking animation between the walk spots.
#pragma once

#include <cstdint>

#include "ttm.h"

enum { WALK_NUM_FRAMES = 489, WALK_NUM_HEADINGS = 8 };

// One frame of a walk, or an all-zero record that closes a block.
struct WalkFrame {
    uint16_t flip; // not 0: the sprite is drawn mirrored
    uint16_t x;    // horizontal position plus one; 0 in a closing record
    uint16_t y;
    uint16_t spriteNo; // in the walking sheet
};

// Chooses the route and prepares the walk from (fromSpot, fromHeading) to (toSpot, toHeading).
// Spots are 0 to 5, headings 0 to 7.
void walkInit(int fromSpot, int fromHeading, int toSpot, int toHeading);
// Walks the islander on the island from one spot and heading to another as scene thread 0,
// with the waves moving meanwhile; returns when he has arrived, with the ticks its last frame
// asks to stay (0). Called by the story between two scenes, with the island up and every scene
// thread free; wait is what the frame on screen still asks for, before the walk's first frame.
uint16_t walkPlay(int fromSpot, int fromHeading, int toSpot, int toHeading, uint16_t wait);

// Draws the next frame with the walker's pen (the walking sheet is in bank 0 of its slot; the
// palm tree comes from bank 0 of backgroundSlot) and returns the ticks until the next call: 6
// while walking or turning, 80 for the final pose, 0 once the walk is over.
uint16_t walkAnimate(const TtmCursor *walker, const TtmSlot *backgroundSlot);
