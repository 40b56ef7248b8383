// island: the island scenery drawn into the background, its waves, and the holiday layer.
#pragma once

#include <cstdint>

#include "ttm.h"

// The island's look for a sequence of scenes.
struct IslandState {
    int isLowTide;   // raft moved, two more island sprites, other waves
    int isNight;     // the night picture
    int raftStage;   // 0: no raft; 1 to 5: raft sprite raftStage - 1
    int holidayKind; // 0: none; 1 late October, 2 mid March, 3 Christmas, 4 New Year
    int offsetX;     // from the island's home position, in pixels
    int offsetY;
};

// The look of the island set up last (all zero before the first): what the island draws with,
// and where the walk puts the islander.
const IslandState *islandCurrentState();

// Sets up the island behind the next scenes, with the look given, which the island keeps until
// the next set-up: the background picture with raft, clouds and island drawn into it, the
// waves, and the holiday layer. Called by the story for a sequence on the island and by the ads
// mode with the island option (an all-zero look: the island at home, by day).
void islandSetUp(const IslandState *look);
// Ends the island after its sequence: the waves stop and the holiday layer goes. The background
// picture stays until the next one replaces it.
void islandRelease();
// A black background and no island, for a scene that does not play on the island.
void islandSetUpBlack();

// Redraws one wave spot into the background.
void islandAnimate();

// The waves' pacing, which the island keeps: a turn every few ticks, counted down by the play
// loops' waits whether or not the island is shown.
// True from islandSetUp to islandRelease.
bool islandWavesAreShown();
// Ticks between two turns of the waves, and ticks left before the next one.
uint16_t islandWavesDelay();
uint16_t islandWavesTimer();
// The waves' turn in a play loop's pass: when the timer has run out, reloads it from the delay
// and redraws one wave spot (with the debug line of the pass).
void islandAnimateWhenDue();
// Counts the waves' timer down by the ticks a frame waited.
void islandWavesCountDown(uint16_t ticks);
// The slot whose bank 0 holds the island's sheet "BACKGRND.BMP" while the island is up; the
// walk draws the palm tree from it.
const TtmSlot *islandSlot();
// The holiday decoration's layer, drawn over the scene threads; nullptr when none is shown.
Layer islandHolidayLayer();
