// play: the play loops: the one step, a whole ADS scene, the ttm mode's one script, the intro.
#include "play.h"

#include <iterator>

#include "ads.h"
#include "events.h"
#include "graphics.h"
#include "island.h"
#include "resource.h"
#include "scenes.h"
#include "utils.h"

// {===== the step

uint16_t playStep(const PlayMode *mode, uint16_t wait) {
    // Taken once, before the turns: waves that a turn shows or hides count for pacing only from
    // the next step.
    bool hasWaves = mode->isPaced && (mode->hasWavesAlways || islandWavesAreShown());
    if (hasWaves) islandAnimateWhenDue();
    for (int k = 0; k < SCENE_MAX_THREADS; k++) {
        SceneThread *t = &sceneThreads[k];
        if (t->isRunning == SCENE_FREE) continue;
        if (mode->isPaced) {
            if (t->cursor.timer != 0) continue;
            // Reloaded before the turn, so a delay that the turn sets does not reach this timer.
            // If the delay goes from 10 to 4, the timer stays 10, the loop below cuts the wait to
            // 4, and 6 ticks are left after it.
            t->cursor.timer = t->cursor.delay;
        }
        // Ended is not free: the slot still counts in the loops below, so its last frame keeps its
        // time and endOfWait is called for it once the timer is at 0.
        if (mode->turn(t, k)) t->isRunning = SCENE_ENDED;
    }
    if (mode->hasThreadTable && debugMode)
        scenePrintThreads(islandWavesAreShown(), islandWavesDelay(), islandWavesTimer());
    sceneShowFrame(mode->isPaced ? islandHolidayLayer() : nullptr, wait);

    if (!mode->isPaced) {
        // The first thread in use sets the wait whatever its delay, and the others can only lower
        // it: delays 8 and 5 give 5. With no thread in use it stays 0.
        bool isFirst = true;
        wait = 0;
        for (const SceneThread &t : sceneThreads)
            if (t.isRunning != SCENE_FREE && (isFirst || t.cursor.delay < wait)) {
                wait = t.cursor.delay;
                isFirst = false;
            }
        return wait;
    }
    // The next step comes when the soonest timer runs out, the waves' included.
    wait = hasWaves ? islandWavesTimer() : 300;
    for (const SceneThread &t : sceneThreads) {
        if (t.isRunning == SCENE_FREE) continue;
        if (t.cursor.delay < wait) wait = t.cursor.delay;
        if (t.cursor.timer < wait) wait = t.cursor.timer;
    }
    islandWavesCountDown(wait);
    // The wait is at most the timer of each thread in use, so the unsigned subtraction cannot
    // wrap. Timers 12 and 5, with no smaller delay or wave timer, give a wait of 5 and leave 7 and
    // 0.
    for (SceneThread &t : sceneThreads)
        if (t.isRunning != SCENE_FREE) t.cursor.timer = (uint16_t)(t.cursor.timer - wait);
    debugMsg(" ******* WAIT: %d ticks *******\n", wait);
    // A pass of its own, so that all timers are counted down before the first callback runs.
    if (mode->endOfWait != nullptr)
        for (int k = 0; k < SCENE_MAX_THREADS; k++)
            if (sceneThreads[k].isRunning != SCENE_FREE && sceneThreads[k].cursor.timer == 0)
                mode->endOfWait(k);
    return wait;
}

// The ticks returned have not been waited yet. When goesOn is false at once, wait comes back
// unchanged.
uint16_t playRun(const PlayMode *mode, uint16_t wait) {
    // The one place where every play loop decides whether to go on.
    while (mode->goesOn()) wait = playStep(mode, wait);
    return wait;
}

// }=====

// {===== an ADS scene

static const AdsResource *playScript = nullptr; // the scene playing

static bool playAdsTurn(SceneThread *thread, int index) {
    debugMsg("    ------> Thread #%d", index);
    return ttmPlay(&thread->cursor, thread->sceneTimer != 0);
}

// The callback gets only a thread index, so the script comes from playScript, which playAds sets
// just around playRun.
static void playAdsEndOfWait(int index) {
    adsEndOfWait(playScript->data, playScript->dataSize, index);
}

static bool playAdsGoesOn() {
    return numSceneThreads != 0;
}

static const PlayMode playAdsMode = {
    .turn = playAdsTurn,
    .isPaced = true,
    .hasWavesAlways = false,
    .hasThreadTable = true,
    .endOfWait = playAdsEndOfWait,
    .goesOn = playAdsGoesOn,
};

uint16_t playAds(const char *name, uint16_t tag) {
    AdsResource *ads = findAdsResource(name);
    debugMsg("\n\n========== Playing ADS: %s:%d ==========\n", ads->name, tag);
    for (int i = 0; i < ads->numResources; i++) {
        const ResourceRef &ref = ads->resources[i];
        if (ref.id >= std::size(sceneSlots)) {
            warningMsg("Warning : %s names slot %d for %s, there are only %d: not loaded", ads->name, ref.id,
                       ref.name, SCENE_MAX_SLOTS);
            continue;
        }
        ttmLoadTtm(&sceneSlots[ref.id], ref.name);
    }
    uint32_t startOffset;
    adsLoad(ads->data, ads->dataSize, ads->numTags, tag, &startOffset);
    // Cleared before the first chunk runs, so that a request left from an earlier scene does not
    // carry over.
    adsStopRequested = 0;
    adsPlayChunk(ads->data, ads->dataSize, startOffset);

    playScript = ads;
    uint16_t wait = playRun(&playAdsMode, 0);
    playScript = nullptr;

    for (TtmSlot &slot : sceneSlots) ttmResetSlot(&slot);
    grDropSavedZones();
    adsReleaseAds();
    utilsGiveBackFreeMemory();
    return wait;
}

// }=====

// {===== the ttm mode, the intro and the fade-out

// The end of the scene inside the script does not stop it.
static bool playSingleTtmTurn(SceneThread *thread, int) {
    ttmPlay(&thread->cursor, thread->sceneTimer != 0);
    return false;
}

static bool playSingleTtmGoesOn() {
    // The position in the script ends the loop, not the thread's state; an empty script shows no
    // frame and gives a wait of 0.
    return sceneThreads[0].cursor.offset < sceneSlots[0].dataSize;
}

// Each frame stays for the delay in force after the pass that drew it.
static const PlayMode playSingleTtmMode = {
    .turn = playSingleTtmTurn,
    .isPaced = false,
    .hasWavesAlways = false,
    .hasThreadTable = false,
    .endOfWait = nullptr,
    .goesOn = playSingleTtmGoesOn,
};

uint16_t playSingleTtm(const char *name) {
    sceneInit();
    ttmLoadTtm(&sceneSlots[0], name);
    sceneAdd(0, 0, 0);
    // Set after sceneAdd, so that play starts at the first byte whatever offset that call left.
    sceneThreads[0].cursor.offset = 0;
    uint16_t wait = playRun(&playSingleTtmMode, 0);
    sceneStop(0);
    ttmResetSlot(&sceneSlots[0]);
    return wait;
}

void playIntro() {
    ttmLoadScreen("INTRO.SCR");
    // Two seconds after the display was set up.
    sceneShowFrame(nullptr, 100);
    playFadeOut();
    ttmResetSlot(&sceneSlots[0]);
}

void playFadeOut() {
    int numSteps = grFadeOutBegin();
    for (int i = 0; i < numSteps; i++) {
        grFadeOutStep(i);
        eventsShowFrame(1, grWholeFrame());
    }
    grFadeOutEnd();
}

// }=====
