// story: the scene table, the story day and island state, and the endless story loop.
#pragma once

#include <cstdint>

#include "island.h"

enum {
    SCENE_ENDS_SEQUENCE = 0x01,    // may be the final scene; never any other scene
    SCENE_OPENS_SEQUENCE = 0x02,   // only first: as the final scene it plays alone
    SCENE_ON_ISLAND = 0x04,        // over the island, else on a black background
    SCENE_SHIFTED_ISLAND = 0x08,   // drawn for the island 272 pixels to the left
    SCENE_MOVABLE_ISLAND = 0x10,   // may play with the island away from home
    SCENE_LOW_TIDE_ALLOWED = 0x20, // may play at low tide
    SCENE_HIDES_RAFT = 0x40,       // as the final scene: no raft
    SCENE_HIDES_HOLIDAY = 0x80,    // as the final scene: no holiday decoration
    STORY_NUM_SCENES = 63,
    STORY_NUM_DAYS = 11,
};

// One scene the story can play.
struct StoryScene {
    char scriptName[16]; // the ADS resource
    int scriptTag;
    int startSpot;
    int startHeading;
    int endSpot;
    int endHeading;
    int storyDay; // 0: any day; 1 to 11: only on that story day
    int flags;
};

extern const StoryScene storyScenes[STORY_NUM_SCENES];
// The story day that scene picking uses, set from the state file before every sequence.
extern int storyCurrentDay;
// The island's look that the story computes for each sequence (from the clock, then from the
// final scene) and hands to the island when it sets it up; kept from one sequence to the next.
extern IslandState storyIsland;

// A random row whose flags hold every bit of wanted and none of unwanted, of day 0 or the
// current story day.
const StoryScene *storyPickScene(uint16_t wanted, uint16_t unwanted);

// Reads the state file, moves the story on one day when the calendar day changed, writes the
// file back when anything changed, and sets storyCurrentDay.
void storyUpdateCurrentDay();
// Night and holiday of storyIsland from the local clock.
void storyCalculateIslandFromDateAndTime();
// Tide, position, raft and holiday of storyIsland from the sequence's final scene.
void storyCalculateIslandFromScene(const StoryScene *scene);

// The default mode: the intro, then sequences of scenes forever. Never returns.
[[noreturn]] void storyPlay();
// One sequence: set-up, the scenes with walks between them, the final scene, the fade-out.
// storyPlay's loop body, also run by the benchmarks.
void storyPlaySequence();
