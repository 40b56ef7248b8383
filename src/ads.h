// ads: the ADS scene bytecode, its tag index and interpreter, the scene threads and the play loop.
#pragma once

#include <cstdint>

#include "adscode.h"
#include "ttm.h"

// The scene threads and their slots: slot i holds the script whose id in the ADS resource's
// RES list is i.
extern TtmSlot ttmSlots[TTM_MAX_SLOTS];
extern TtmThread ttmThreads[TTM_MAX_THREADS];

// Pre-scan of a script, called by adsPlay once per scene before anything runs: builds the tag
// table (freed by adsReleaseAds) and the chunks that the end of a scene triggers in the
// requested tag, and gives the offset where that tag's code begins (0 when absent).
void adsLoad(const uint8_t *data, uint32_t dataSize, uint16_t numTags, uint16_t tag, uint32_t *startOffset);
// The offset after tag's label, or 0 with a warning on standard error. Valid between adsLoad
// and adsReleaseAds.
uint32_t adsFindTag(uint16_t tag);
void adsReleaseAds();

// Resets the slots and the thread table; called by the story, the ttm mode and the benchmark.
void adsInit();
// Starts scene (slot, tag) in the first free thread; count, read as signed, makes it a timed
// scene (negative) or repeats it (positive). A scene never runs twice at once.
void adsAddScene(uint16_t slot, uint16_t tag, uint16_t count);
// Frees thread index's layer and marks it free; no chunk is triggered.
void adsStopScene(int index);

// The ttm mode: plays the named script once, straight through, on thread 0.
void adsPlaySingleTtm(const char *name);
// Plays a whole ADS scene from a tag: until no scene thread is left.
void adsPlay(const char *name, uint16_t tag);

// The island behind the next scenes (from islandState), its release, or a black background.
void adsInitIsland();
void adsReleaseIsland();
void adsNoIsland();

// Walks the islander on the island from one spot and heading to another, with the waves
// moving meanwhile; returns when he has arrived. Called by the story between two scenes.
void adsPlayWalk(int fromSpot, int fromHeading, int toSpot, int toHeading);
// The intro picture, shown once at the start of the story, then faded out.
void adsPlayIntro();

// The bench mode: frames per second of the compositor with 1, 4 and 8 layers, printed on
// standard output. Called by main between graphicsInit and graphicsEnd.
void adsPlayBench();
