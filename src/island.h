// island: the island scenery drawn into the background, its waves, and the holiday layer.
#pragma once

#include <cstdint>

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

// The waves' pacing. The play loops count timer down with their waits and give the waves their
// turn when it reaches 0 (the play loop of an ADS scene only while isShown).
struct IslandWaves {
    bool isShown; // from islandSetUp to islandRelease
    uint16_t delay;
    uint16_t timer;
};
extern IslandWaves islandWaves;

// Sets up the island behind the next scenes, from islandState: the background picture with
// raft, clouds and island drawn into it, the waves, and the holiday layer. Called by the story
// for a sequence on the island and by the ads mode with the island option.
void islandSetUp();
// Ends the island after its sequence: the waves stop and the holiday layer goes. The background
// picture stays until the next one replaces it.
void islandRelease();
// A black background and no island, for a scene that does not play on the island.
void islandSetUpBlack();

// Redraws one wave spot into the background.
void islandAnimate();
// The play loops' turn of the waves: when islandWaves.timer has run out, reloads it from the
// delay and redraws one wave spot (with the debug line of the pass).
void islandAnimateWhenDue();
// The slot whose bank 0 holds the island's sheet "BACKGRND.BMP" while the island is up; the
// walk draws the palm tree from it.
const TtmSlot *islandSlot();
// The holiday decoration's layer, drawn over the scene threads; nullptr when none is shown.
Layer islandHolidayLayer();
