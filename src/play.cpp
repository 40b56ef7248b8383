// play: the play loops: a whole ADS scene, the ttm mode's one script, and the intro.
#include "play.h"

#include <iterator>

#include "ads.h"
#include "events.h"
#include "graphics.h"
#include "island.h"
#include "resource.h"
#include "scenes.h"
#include "utils.h"

// Steps scripts frame by frame: the due scene threads draw, sceneShowFrame gets the composed frame
// together with the wait of the frame before it, and the new frame's wait is then worked out for
// the next call. A loop's last wait is therefore returned instead of used. playAds must fill the
// scene slots before adsPlayChunk starts the scene, and resets them after its loop; playSingleTtm
// drives thread 0 itself, with no ADS script. Both fades go through the same stepping code.
uint16_t playAds(const char *name, uint16_t tag) {
    AdsResource *ads = findAdsResource(name);
    debugMsg("\n\n========== Playing ADS: %s:%d ==========\n", ads->name, tag);
    for (int i = 0; i < ads->numResources; i++) {
        const ResourceRef &ref = ads->resources[i];
        // The slot number comes from the archive, so it is checked before it indexes sceneSlots;
        // an entry out of range is skipped and the others still load.
        if (ref.id >= std::size(sceneSlots)) {
            warningMsg("Warning : %s names slot %d for %s, there are only %d: not loaded", ads->name, ref.id,
                       ref.name, SCENE_MAX_SLOTS);
            continue;
        }
        ttmLoadTtm(&sceneSlots[ref.id], ref.name);
    }
    uint32_t startOffset;
    adsLoad(ads->data, ads->dataSize, ads->numTags, tag, &startOffset);
    adsStopRequested = 0;
    adsPlayChunk(ads->data, ads->dataSize, startOffset);

    uint16_t wait = 0;
    while (numSceneThreads != 0) {
        if (islandWaves.isShown) islandAnimateWhenDue();
        for (int k = 0; k < SCENE_MAX_THREADS; k++) {
            SceneThread *t = &sceneThreads[k];
            if (t->isRunning == SCENE_FREE || t->cursor.timer != 0) continue;
            debugMsg("    ------> Thread #%d", k);
            // Reloaded before ttmPlay runs, so a delay changed during this pass is not in the
            // timer yet; the wait below looks at both values for that reason.
            t->cursor.timer = t->cursor.delay;
            if (ttmPlay(&t->cursor, t->sceneTimer != 0)) t->isRunning = SCENE_ENDED;
        }
        if (debugMode) scenePrintThreads(islandWaves.isShown, islandWaves.delay, islandWaves.timer);
        sceneShowFrame(islandHolidayLayer(), wait);

        // The next pass comes when the soonest timer runs out, the waves' included.
        wait = 300;
        // With the waves at 8 and two threads at 12 and 5, timer and delay alike, wait becomes 5:
        // the timers drop to 3, 7 and 0, and adsEndOfWait is called for the second thread.
        if (islandWaves.isShown) wait = islandWaves.timer;
        for (const SceneThread &t : sceneThreads) {
            if (t.isRunning == SCENE_FREE) continue;
            if (t.cursor.delay < wait) wait = t.cursor.delay;
            if (t.cursor.timer < wait) wait = t.cursor.timer;
        }
        islandWaves.timer = (uint16_t)(islandWaves.timer - wait);
        // wait is at most the timer of each thread in use, so this subtraction cannot wrap.
        for (SceneThread &t : sceneThreads)
            if (t.isRunning != SCENE_FREE) t.cursor.timer = (uint16_t)(t.cursor.timer - wait);
        debugMsg(" ******* WAIT: %d ticks *******\n", wait);

        for (int k = 0; k < SCENE_MAX_THREADS; k++)
            if (sceneThreads[k].isRunning != SCENE_FREE && sceneThreads[k].cursor.timer == 0)
                adsEndOfWait(ads->data, ads->dataSize, k);
    }

    for (TtmSlot &slot : sceneSlots) ttmResetSlot(&slot);
    grDropSavedZones();
    adsReleaseAds();
    return wait;
}

uint16_t playSingleTtm(const char *name) {
    sceneInit();
    ttmLoadTtm(&sceneSlots[0], name);
    sceneAdd(0, 0, 0);
    SceneThread *thread = &sceneThreads[0];
    thread->cursor.offset = 0;
    // Each frame stays for the delay in force after the pass that drew it; the end of the scene
    // inside the script does not stop it.
    uint16_t wait = 0;
    while (thread->cursor.offset < sceneSlots[0].dataSize) {
        ttmPlay(&thread->cursor, thread->sceneTimer != 0);
        sceneShowFrame(nullptr, wait);
        wait = thread->cursor.delay;
    }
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
        eventsShowFrame(1, grFramePixels());
    }
    grFadeOutEnd();
}
