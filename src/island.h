// island: the island scenery drawn into the background, its waves, and the holiday layer.
#pragma once

#include "ttm.h"

// The island's look for the current sequence of scenes.
struct IslandState {
    int isLowTide;   // raft moved, two more island sprites, other waves
    int isNight;     // the night picture
    int raftStage;   // 0: no raft; 1 to 5: raft sprite raftStage - 1
    int holidayKind; // 0: none; 1 late October, 2 mid March, 3 Christmas, 4 New Year
    int offsetX;     // from the island's home position, in pixels
    int offsetY;
};

extern IslandState islandState;

// Draws the whole scenery into a freshly loaded background picture and primes the waves; the
// thread is the background thread, whose slot lends bank 0 to the sheets.
void islandInit(TtmThread *thread);
// Redraws one wave spot into the background; called whenever the background thread is due.
void islandAnimate(TtmThread *thread);
// Builds the holiday layer of the thread when islandState names a holiday.
void islandInitHoliday(TtmThread *thread);
