// story: the scene table, the story day and island state, and the endless story loop.
#include "story.h"
#include "story_hooks.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "config.h"
#include "island.h"
#include "play.h"
#include "record.h"
#include "scenes.h"
#include "sound.h"
#include "utils.h"
#include "walk.h"

// Plays the story as an endless run of sequences. Each one settles the day, then the night and
// holiday from the clock, then picks its last scene first, because that scene's flags decide the
// island which the scenes before it must fit. Those earlier scenes follow, joined by walks, and
// then the last scene and a fade. The steps share storyCurrentDay and storyIsland, so their order
// matters: the day filters every pick, and the scene step may clear the holiday that the date step
// set.
int storyCurrentDay = 1;
IslandState storyIsland;

// clang-format off
const StoryScene storyScenes[STORY_NUM_SCENES] = {
    { "ACTIVITY.ADS",  1, 4, 7, 0, 0,  0, 0x15 },
    { "ACTIVITY.ADS", 12, 3, 1, 0, 0,  0, 0x35 },
    { "ACTIVITY.ADS", 11, 0, 0, 0, 0,  0, 0x17 },
    { "ACTIVITY.ADS", 10, 3, 1, 0, 0,  0, 0x35 },
    { "ACTIVITY.ADS",  4, 4, 7, 4, 7,  0, 0x34 },
    { "ACTIVITY.ADS",  5, 4, 1, 0, 0,  0, 0x35 },
    { "ACTIVITY.ADS",  6, 3, 1, 0, 0,  0, 0x15 },
    { "ACTIVITY.ADS",  7, 3, 1, 5, 1,  0, 0x34 },
    { "ACTIVITY.ADS",  8, 0, 0, 3, 7,  0, 0x16 },
    { "ACTIVITY.ADS",  9, 4, 6, 0, 0,  0, 0x25 },
    { "BUILDING.ADS",  1, 5, 2, 0, 2,  0, 0x34 },
    { "BUILDING.ADS",  4, 0, 6, 0, 0,  0, 0x15 },
    { "BUILDING.ADS",  3, 0, 6, 2, 7,  0, 0x34 },
    { "BUILDING.ADS",  2, 5, 2, 0, 0,  0, 0x15 },
    { "BUILDING.ADS",  5, 3, 2, 3, 6,  0, 0x34 },
    { "BUILDING.ADS",  7, 3, 2, 3, 6,  0, 0x34 },
    { "BUILDING.ADS",  6, 0, 6, 0, 0,  0, 0x15 },
    { "FISHING.ADS",   1, 3, 2, 3, 6,  0, 0x34 },
    { "FISHING.ADS",   2, 3, 2, 3, 6,  0, 0x34 },
    { "FISHING.ADS",   3, 3, 2, 0, 0,  0, 0x35 },
    { "FISHING.ADS",   4, 4, 6, 0, 0,  0, 0x2D },
    { "FISHING.ADS",   5, 4, 6, 0, 0,  0, 0x15 },
    { "FISHING.ADS",   6, 3, 2, 0, 0,  0, 0x25 },
    { "FISHING.ADS",   7, 4, 6, 4, 2,  0, 0x3C },
    { "FISHING.ADS",   8, 4, 6, 4, 2,  0, 0x3C },
    { "TAVIRO.ADS",    1, 0, 0, 0, 0, 11, 0x03 },
    { "TAVIRO.ADS",    2, 4, 1, 5, 0,  2, 0x15 },
    { "TAVIRO.ADS",    3, 4, 1, 5, 5,  6, 0x34 },
    { "TAVIRO.ADS",    4, 4, 1, 5, 5,  0, 0x14 },
    { "TAVIRO.ADS",    5, 4, 1, 5, 5,  0, 0x14 },
    { "TAVIRO.ADS",    6, 0, 0, 0, 0, 10, 0x03 },
    { "MARY.ADS",      1, 4, 1, 0, 0,  5, 0x35 },
    { "MARY.ADS",      3, 5, 1, 0, 0,  4, 0x17 },
    { "MARY.ADS",      2, 4, 6, 0, 0,  1, 0x15 },
    { "MARY.ADS",      4, 4, 6, 0, 0,  7, 0x15 },
    { "MARY.ADS",      5, 4, 3, 0, 0,  8, 0x5F },
    { "MISCGAG.ADS",   1, 3, 2, 0, 0,  0, 0x35 },
    { "MISCGAG.ADS",   2, 3, 2, 0, 0,  0, 0x15 },
    { "STAND.ADS",     1, 0, 1, 0, 1,  0, 0x34 },
    { "STAND.ADS",     2, 0, 2, 0, 2,  0, 0x34 },
    { "STAND.ADS",     3, 0, 3, 0, 3,  0, 0x34 },
    { "STAND.ADS",     4, 1, 1, 1, 1,  0, 0x34 },
    { "STAND.ADS",     5, 1, 0, 1, 0,  0, 0x34 },
    { "STAND.ADS",     6, 1, 7, 1, 7,  0, 0x34 },
    { "STAND.ADS",     7, 2, 5, 2, 5,  0, 0x34 },
    { "STAND.ADS",     8, 2, 6, 2, 6,  0, 0x34 },
    { "STAND.ADS",     9, 3, 3, 3, 3,  0, 0x34 },
    { "STAND.ADS",    10, 3, 5, 3, 5,  0, 0x34 },
    { "STAND.ADS",    11, 4, 3, 4, 3,  0, 0x34 },
    { "STAND.ADS",    12, 5, 0, 5, 0,  0, 0x34 },
    { "STAND.ADS",    15, 0, 0, 0, 0,  0, 0x34 },
    { "STAND.ADS",    16, 2, 0, 2, 0,  0, 0x34 },
    { "SUZY.ADS",      1, 0, 0, 0, 0,  3, 0x03 },
    { "SUZY.ADS",      2, 0, 0, 0, 0,  9, 0x03 },
    { "VISITOR.ADS",   1, 0, 0, 0, 0,  0, 0x24 },
    { "VISITOR.ADS",   3, 1, 3, 3, 0,  0, 0x85 },
    { "VISITOR.ADS",   4, 3, 0, 3, 2,  0, 0x34 },
    { "VISITOR.ADS",   6, 3, 0, 3, 1,  0, 0x34 },
    { "VISITOR.ADS",   7, 3, 0, 3, 1,  0, 0x34 },
    { "VISITOR.ADS",   5, 4, 1, 0, 0,  0, 0x3D },
    { "WALKSTUF.ADS",  1, 0, 5, 0, 0,  0, 0x25 },
    { "WALKSTUF.ADS",  2, 4, 6, 3, 7,  0, 0x14 },
    { "WALKSTUF.ADS",  3, 3, 2, 4, 2,  0, 0x34 },
};
// clang-format on

const StoryScene *storyPickScene(uint16_t wanted, uint16_t unwanted) {
    // Sized for the whole table, as every scene may match.
    const StoryScene *candidates[STORY_NUM_SCENES];
    int numCandidates = 0;
    // A scene needs all the wanted bits and none of the unwanted ones: flags 0x35 pass wanted
    // 0x14, but fail as soon as unwanted holds 0x01. Wanted 0 asks for nothing. A storyDay of 0
    // fits every day.
    for (const StoryScene &scene : storyScenes)
        if ((scene.flags & wanted) == wanted && (scene.flags & unwanted) == 0 &&
            (scene.storyDay == 0 || scene.storyDay == storyCurrentDay))
            candidates[numCandidates++] = &scene;
    // The table has a candidate for every request the story makes.
    if (numCandidates == 0)
        fatalError("no story scene with flags 0x%02x and without 0x%02x", wanted, unwanted);
    // Each candidate is about equally likely; the check above also keeps the divisor from being 0.
    return candidates[rand() % numCandidates];
}

// While recording, the day lives here instead of in the state file, so that the same words
// record the same file whatever an earlier run left there.
static StoryDayState storyRecordedState = { 0, 0 };

// The day moves on by one step when the date differs from the stored one, however many days have
// passed, and a clock set back counts as a change too.
void storyUpdateCurrentDay() {
    StoryDayState state;
    if (recordIsOpen())
        state = storyRecordedState;
    else
        cfgFileRead(&state);
    bool hasChanged = false;
    int today = utilsGetDayOfYear();
    if (today != state.date) {
        debugMsg("System date has changed since last sequence -> next day of the story");
        state.date = today;
        state.currentDay++;
        hasChanged = true;
    }
    // Comes after the step above, so that the day after the last wraps to 1. It also repairs a
    // stored day that is out of range. A recording starts from day 0, and so from day 1 of the
    // story, by either of the two steps.
    if (state.currentDay <= 0 || state.currentDay > STORY_NUM_DAYS) {
        state.currentDay = 1;
        hasChanged = true;
    }
    // The recorded state is kept on every call, while the file is written only when something
    // changed.
    if (recordIsOpen())
        storyRecordedState = state;
    else if (hasChanged)
        cfgFileWrite(&state);
    storyCurrentDay = state.currentDay;
    debugMsg("The day of the story is: %d", storyCurrentDay);
}

void storyCalculateIslandFromDateAndTime() {
    // The day is cut into three cycles of eight hours, each with night at its first and last hour:
    // hours 0, 7, 8, 15, 16 and 23 are dark.
    int hour = utilsGetHour() % 8;
    storyIsland.isNight = hour == 0 || hour == 7;
    // Month and day as four digits, compared as strings, bounds excluded.
    const char *date = utilsGetMonthAndDay();
    // Ordinary dates keep 0. With the bounds excluded, 1 covers October 29 to 31, 2 March 15 to
    // 17, 3 December 23 to 25, and 4 December 29 to January 1. The last test joins its halves with
    // "or" because its range runs over the end of the year.
    storyIsland.holidayKind = 0;
    if (strcmp(date, "1028") > 0 && strcmp(date, "1101") < 0)
        storyIsland.holidayKind = 1;
    else if (strcmp(date, "0314") > 0 && strcmp(date, "0318") < 0)
        storyIsland.holidayKind = 2;
    else if (strcmp(date, "1222") > 0 && strcmp(date, "1226") < 0)
        storyIsland.holidayKind = 3;
    else if (strcmp(date, "1228") > 0 || strcmp(date, "0102") < 0)
        storyIsland.holidayKind = 4;
}

// Sets the tide, place and raft for the whole sequence. It must run after
// storyCalculateIslandFromDateAndTime, which would otherwise put back a holiday cleared here.
void storyCalculateIslandFromScene(const StoryScene *scene) {
    // The flag only permits low tide; it then comes up about half the time.
    storyIsland.isLowTide = (scene->flags & SCENE_LOW_TIDE_ALLOWED) ? rand() % 2 : 0;
    if (scene->flags & SCENE_MOVABLE_ISLAND) {
        // Region 1 comes up about half the time, regions 2 and 3 about a quarter each.
        int region = rand() % 2 != 0 ? 1 : (rand() % 2 != 0 ? 2 : 3);
        // x first, then y, each from a fresh random number.
        static const struct {
            int modX, minX, modY, minY;
        } regions[] = { { 109, -222, 128, -44 }, { 134, -114, 99, -14 }, { 119, -114, 60, -73 } };
        const auto &r = regions[region - 1];
        // A remainder runs from 0 to mod - 1, so region 1 gives x from -222 to -114 and y from -44
        // to 83, region 2 x from -114 to 19 and y from -14 to 84, region 3 x from -114 to 4 and y
        // from -73 to -14.
        storyIsland.offsetX = rand() % r.modX + r.minX;
        storyIsland.offsetY = rand() % r.modY + r.minY;
    } else {
        storyIsland.offsetX = (scene->flags & SCENE_SHIFTED_ISLAND) ? -272 : 0;
        storyIsland.offsetY = 0;
    }
    // The raft grows with the story: days 1 and 2 give stage 1, days 3, 4 and 5 give stages 2, 3
    // and 4, and later days stay at 5.
    if (scene->flags & SCENE_HIDES_RAFT)
        storyIsland.raftStage = 0;
    else if (storyCurrentDay <= 2)
        storyIsland.raftStage = 1;
    else if (storyCurrentDay <= 5)
        storyIsland.raftStage = storyCurrentDay - 1;
    else
        storyIsland.raftStage = 5;
    if (scene->flags & SCENE_HIDES_HOLIDAY) storyIsland.holidayKind = 0;
}

// Must be called before the scene is played, since sceneAdd copies ttmDx and ttmDy into the pen of
// each thread it starts.
void storySetOffset(const StoryScene *scene, bool isOnIsland) {
    if (!isOnIsland) {
        ttmDx = 0;
        ttmDy = 0;
        return;
    }
    // The 272 cancels the shift for a scene made for the shifted island: with the island at -272
    // its script draws at offset 0, and only a further displacement moves it.
    ttmDx = storyIsland.offsetX + ((scene->flags & SCENE_SHIFTED_ISLAND) ? 272 : 0);
    ttmDy = storyIsland.offsetY;
}

// Returns the ticks that the scene's last frame asks to stay on screen.
static uint16_t storyPlayScene(const StoryScene *scene) {
    // A scene tied to one day of the story is announced by sample 0, started before its script.
    if (scene->storyDay != 0) soundPlay(0);
    return playAds(scene->scriptName, (uint16_t)scene->scriptTag);
}

void storyPlaySequence() {
    storyUpdateCurrentDay();
    storyCalculateIslandFromDateAndTime();
    // Needs the day updated above, because storyPickScene filters by it.
    const StoryScene *final = storyPickScene(SCENE_ENDS_SEQUENCE, 0);
    bool isOnIsland = (final->flags & SCENE_ON_ISLAND) != 0;
    if (isOnIsland) {
        storyCalculateIslandFromScene(final);
        islandSetUp(&storyIsland);
    } else {
        islandSetUpBlack();
    }
    // A spot of -1 means that no scene has played yet, so there is nowhere to walk from.
    int lastSpot = -1, lastHeading = -1;
    uint16_t wait = 0; // what the last scene's last frame asks for, kept by the walk after it
    // A last scene that may also open a sequence plays alone, with no scenes or walks before it.
    if (!(final->flags & SCENE_OPENS_SEQUENCE)) {
        // Asks only for scenes that can stand the island as it is. At high tide and in its usual
        // place nothing is asked, so scenes that would allow more can still be picked.
        uint16_t wanted = 0;
        if (storyIsland.isLowTide) wanted |= SCENE_LOW_TIDE_ALLOWED;
        if (storyIsland.offsetX != 0 || storyIsland.offsetY != 0) wanted |= SCENE_MOVABLE_ISLAND;
        uint16_t unwanted = SCENE_ENDS_SEQUENCE;
        // The chance of stopping grows with k: 1 in 14 at k = 6, 7 in 14 at k = 12, certain at k =
        // 19.
        for (int k = 0;; k++) {
            // The bound is drawn anew before every scene: six always play, nineteen at most.
            if (k > rand() % 14 + 5) break;
            const StoryScene *scene = storyPickScene(wanted, unwanted);
            if (lastSpot != -1) walkPlay(lastSpot, lastHeading, scene->startSpot, scene->startHeading, wait);
            storySetOffset(scene, true);
            wait = storyPlayScene(scene);
            // From the second scene on, scenes that open a sequence are shut out, so one can only
            // come first.
            unwanted |= SCENE_OPENS_SEQUENCE;
            lastSpot = scene->endSpot;
            lastHeading = scene->endHeading;
        }
    }
    if (lastSpot != -1) walkPlay(lastSpot, lastHeading, final->startSpot, final->startHeading, wait);
    storySetOffset(final, isOnIsland);
    // The ticks returned are dropped, as no walk follows to keep them.
    storyPlayScene(final);
    playFadeOut();
    // Matches islandSetUp above; the black background has no release here.
    if (isOnIsland) islandRelease();
}

// Never returns. sceneInit stays outside the loop because it forgets layers without freeing them.
void storyPlay() {
    sceneInit();
    playIntro();
    for (;;) storyPlaySequence();
}
