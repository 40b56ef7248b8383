// scenes: the ten scene threads and the ten TTM slots they run; starting, stopping and finding
// scenes, the thread listing of the debug trace, and one frame of whatever the threads show.
#pragma once

#include <cstdint>

#include "ttm.h"

enum {
    SCENE_MAX_SLOTS = 10,   // scripts loaded for one ADS scene
    SCENE_MAX_THREADS = 10, // scenes running at once
};

// isRunning values: free, running, and ended (its script ended, or its scene timer ran out:
// the play loop replays or stops it after the frame). Any value but free shows the layer.
enum { SCENE_FREE = 0, SCENE_RUNNING = 1, SCENE_ENDED = 2 };

// One running scene: a script of a slot started at one of its tags, with a layer of its own.
struct SceneThread {
    TtmCursor cursor; // the script's place, timing and colours; the pen's layer is the thread's
    int isRunning;
    uint16_t sceneSlot; // the scene's identity: slot and tag
    uint16_t sceneTag;
    int16_t sceneTimer;      // ticks left of a timed scene, 0 when untimed
    int16_t sceneIterations; // replays left
};

// Slot i holds the TTM script whose id in the ADS resource's RES list is i; slot 0 also serves
// the ttm mode, the walk and the benchmark.
extern TtmSlot sceneSlots[SCENE_MAX_SLOTS];
extern SceneThread sceneThreads[SCENE_MAX_THREADS];
// Threads started by sceneAdd and not yet stopped by sceneStop: always the number of threads in
// use (asserted at every start and stop), so every mode starts its threads through sceneAdd.
extern int numSceneThreads;

// Empties the ten slots and marks every thread entry free, forgetting what they held without
// freeing it; called by the story, the ttm mode and the benchmark before they start.
void sceneInit();
// Starts scene (slot, tag) in the first free thread, with a new layer that the thread owns
// until sceneStop. Count, read as signed, makes it a timed scene (negative) or repeats it
// (positive). A scene never runs twice at once.
void sceneAdd(uint16_t slot, uint16_t tag, uint16_t count);
// Frees thread index's layer and marks it free; no chunk is triggered.
void sceneStop(int index);
// Stops every thread in use of scene (slot, tag).
void sceneStopByTtmTag(uint16_t slot, uint16_t tag);
// 1 when a thread runs scene (slot, tag) (an ended one does not count), else 0.
int sceneIsRunning(uint16_t slot, uint16_t tag);

// One frame: composes the background, the saved zones, the layers of the threads in use (0 to
// 9, 9 on top) and the holiday layer when one is given; waits ticks (handling events), then
// presents it. How every play loop shows its frames.
void sceneShowFrame(Layer holiday, uint16_t ticks);

// The debug trace's table of the threads in use, with the island's waves first when they
// are shown.
void scenePrintThreads(bool hasWaves, uint16_t wavesDelay, uint16_t wavesTimer);
