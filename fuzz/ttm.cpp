// Fuzz target: passes of the TTM interpreter over random bytecode, drawing into a scene
// thread's real layer on the stage (stage.h). An input is the number of tags the resource
// declares (1 byte), the flags (1 byte: 1 a timed scene, 2 the jumps taken between passes as
// the play loop takes them), the drawing offset (2 signed bytes, times 8), then the script.
// The load builds a tag table of at least the declared tags whose filled entries point inside
// the script, in script order. Each pass leaves the cursor inside the script, and moves it on
// unless the scene ended; a pass fails only with one of the messages the program ends with,
// and only at a LOAD_SCREEN or LOAD_IMAGE. Whatever ran, the layer holds palette colours
// only where it counts as drawn, the damage compositor's frame is the literal one's, and
// stopping the thread and emptying the slot frees everything (the leak checker sees the rest).
#include <cstring>

#include "fuzz.h"
#include "scenes.h"
#include "stage.h"
#include "ttm.h"
#include "ttm_hooks.h"
#include "utils.h"

namespace {

// Passes of one input: a script that jumps back runs this many and stops.
const int FUZZ_MAX_PASSES = 24;

void fuzzCheckTags(const TtmSlot *slot, uint16_t numDeclared) {
    FUZZ_CHECK(slot->numTags >= numDeclared, "%d tags for %u declared", slot->numTags, numDeclared);
    uint32_t previous = 0;
    bool isFilled = true;
    for (int i = 0; i < slot->numTags; i++) {
        const TtmTag &tag = slot->tags[i];
        if (tag.tagOffset == 0) {
            FUZZ_CHECK(tag.id == 0, "an empty tag entry with id %u", tag.id);
            isFilled = false;
            continue;
        }
        FUZZ_CHECK(isFilled, "tag entry %d filled after an empty one", i);
        FUZZ_CHECK(tag.tagOffset > previous && tag.tagOffset <= slot->dataSize && tag.tagOffset >= 4,
                   "tag %u at %u after %u, in %u bytes", tag.id, tag.tagOffset, previous, slot->dataSize);
        previous = tag.tagOffset;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > UINT16_MAX) return 0;
    stageInit();
    debugMode = 0;
    uint16_t numDeclared = data[0];
    bool isTimed = (data[1] & 1) != 0, takesJumps = (data[1] & 2) != 0;
    ttmDx = (int8_t)data[2] * 8;
    ttmDy = (int8_t)data[3] * 8;
    stageAddScript(data + 4, size - 4, numDeclared);

    sceneInit();
    TtmSlot *slot = &sceneSlots[0];
    ttmLoadTtm(slot, "FUZZ.TTM");
    fuzzCheckTags(slot, numDeclared);
    sceneAdd(0, 0, 0);
    FUZZ_CHECK(numSceneThreads == 1 && sceneThreads[0].isRunning == SCENE_RUNNING, "the scene did not start");
    TtmCursor *cursor = &sceneThreads[0].cursor;
    for (int pass = 0; pass < FUZZ_MAX_PASSES && cursor->offset < slot->dataSize; pass++) {
        uint32_t before = cursor->offset;
        bool hasEnded = false;
        Failure failure;
        failureInit(&failure);
        bool isPlayed = ttmTryPlay(cursor, isTimed, &hasEnded, &failure);
        FUZZ_CHECK(cursor->offset <= slot->dataSize, "the cursor at %u past %u bytes", cursor->offset,
                   slot->dataSize);
        FUZZ_CHECK(cursor->nextGotoOffset <= slot->dataSize, "a jump to %u past %u bytes",
                   cursor->nextGotoOffset, slot->dataSize);
        FUZZ_CHECK(cursor->delay >= 4 || cursor->delay == cursor->timer, "a delay of %u", cursor->delay);
        if (!isPlayed) {
            FUZZ_CHECK(failure.hasFailed && stageIsPassMessage(failure.error), "a pass failed with \"%s\"",
                       failure.error);
            FUZZ_CHECK(cursor->offset > before, "a pass failed without running an instruction");
            break;
        }
        FUZZ_CHECK(!failure.hasFailed, "a pass played and failed");
        FUZZ_CHECK(hasEnded || cursor->offset > before, "a pass from %u stayed there", before);
        if (takesJumps && cursor->nextGotoOffset != 0) {
            cursor->offset = cursor->nextGotoOffset;
            cursor->nextGotoOffset = 0;
        }
        if (hasEnded && !takesJumps) break;
    }
    stageCheckLayer(cursor->pen.layer);
    Layer layer = cursor->pen.layer;
    stageCheckComposition(&layer, 1);

    sceneStop(0);
    ttmResetSlot(slot);
    for (int bank = 0; bank < TTM_NUM_BANKS; bank++)
        FUZZ_CHECK(slot->numSprites[bank] == 0, "bank %d keeps %d sprites", bank, slot->numSprites[bank]);
    FUZZ_CHECK(numSceneThreads == 0, "%d threads left", numSceneThreads);
    stageRemoveScript();
    ttmDx = ttmDy = 0;
    return 0;
}
