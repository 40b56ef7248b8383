// ads: the ADS tag index, the chunk interpreter and its random blocks, on top of the scene
// threads that its chunks start and stop.
#pragma once

#include <cstdint>

#include "adscode.h"

// Pre-scan of a script, called by the play loop once per scene before anything runs: builds
// the tag table (freed by adsReleaseAds) and the chunks that the end of a scene triggers in the
// requested tag, and gives the offset where that tag's code begins (0 when absent). Drops any
// pending local chunk.
void adsLoad(const uint8_t *data, uint32_t dataSize, uint16_t numTags, uint16_t tag, uint32_t *startOffset);
// The offset after tag's label, or 0 with a warning on standard error. Valid between adsLoad
// and adsReleaseAds.
uint32_t adsFindTag(uint16_t tag);
void adsReleaseAds();

// 1 once END has run: from then on the end of a scene triggers no chunk. The play loop clears
// it at the start of each scene.
extern int adsStopRequested;

// Runs one chunk from offset until PLAY_SCENE, an IF_LASTPLAYED without OR, or the end of the
// data, starting and stopping scene threads as it goes. Nested GOSUB_TAG runs count towards
// the chunk's bounded work. Called by the play loop for the first chunk of a scene. The rules
// of a chunk, and the record of its state, are written down above its code.
void adsPlayChunk(const uint8_t *data, uint32_t dataSize, uint32_t offset);
// The chunks that the end of scene (slot, tag) triggers: the pending local chunk if there is
// one (and then nothing else), otherwise every recorded chunk of that scene, in script order.
void adsPlayTriggeredChunks(const uint8_t *data, uint32_t dataSize, uint16_t slot, uint16_t tag);
// The end of the wait of thread index, whose timer ran out: its recorded jump is taken, a timed
// scene's timer counts its delay down, and a scene that ended is replayed from its tag, or
// stopped, and then (unless END ran) the chunks its end triggers run. Does nothing for a free
// thread. The play loop calls it for each thread in turn after every wait.
void adsEndOfWait(const uint8_t *data, uint32_t dataSize, int index);
