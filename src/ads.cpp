// ads: the ADS tag index, the chunk interpreter and its random blocks.
#include "ads.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "scenes.h"
#include "utils.h"

// {===== tag index

enum {
    ADS_MAX_CHUNKS = 100,     // chunks one tag's code can trigger
    ADS_MAX_LOCAL_CHUNKS = 1, // one pending local sequel at a time
    ADS_MAX_RAND_OPS = 10,    // candidates of one random block
};

struct AdsTag {
    uint16_t id;
    uint32_t tagOffset; // the word after the label
};

struct AdsChunk {
    uint16_t slot; // the scene whose end triggers the chunk
    uint16_t tag;
    uint32_t chunkOffset; // the instruction after the condition
};

static AdsTag *adsTags = nullptr;
static int adsNumTags = 0;
static int adsTagsCapacity = 0;
static AdsChunk adsChunks[ADS_MAX_CHUNKS];
static int numAdsChunks = 0;
static AdsChunk adsChunksLocal[ADS_MAX_LOCAL_CHUNKS];
static int numAdsChunksLocal = 0;

// The only place a chunk enters the table: the first ADS_MAX_CHUNKS are kept.
static void adsAddChunk(uint16_t slot, uint16_t tag, uint32_t chunkOffset, bool *hasWarned) {
    if (numAdsChunks >= (int)std::size(adsChunks)) {
        if (!*hasWarned)
            warningMsg("Warning : more than %d chunks in one ADS tag, the rest are ignored", ADS_MAX_CHUNKS);
        *hasWarned = true;
        return;
    }
    adsChunks[numAdsChunks++] = AdsChunk{ slot, tag, chunkOffset };
}

// Counts the labels of a script, walking it as adsLoad does.
static int adsCountLabels(const uint8_t *data, uint32_t dataSize) {
    int numLabels = 0;
    uint32_t offset = 0;
    AdsInstruction ins;
    while (adsNextInstruction(data, dataSize, &offset, &ins) && !ins.isCutOff)
        if (ins.op == nullptr) numLabels++;
    return numLabels;
}

void adsLoad(const uint8_t *data, uint32_t dataSize, uint16_t numTags, uint16_t tag, uint32_t *startOffset) {
    numAdsChunks = 0;
    numAdsChunksLocal = 0;
    *startOffset = 0;
    adsNumTags = 0;
    // A script may hold more labels than its TAG list: the table grows to hold them all.
    int numLabels = adsCountLabels(data, dataSize);
    adsTagsCapacity = numLabels > numTags ? numLabels : numTags;
    adsTags = (AdsTag *)safe_malloc((uint32_t)adsTagsCapacity * sizeof(AdsTag));

    bool inRequestedTag = false, headOfTag = false, hasWarned = false;
    uint32_t offset = 0;
    AdsInstruction ins;
    // A cut-off last instruction ends the scan.
    while (adsNextInstruction(data, dataSize, &offset, &ins) && !ins.isCutOff) {
        uint16_t word = ins.word;
        if (ins.op == nullptr) {
            if (adsNumTags < adsTagsCapacity) adsTags[adsNumTags++] = AdsTag{ word, offset };
            inRequestedTag = headOfTag = word == tag;
            if (inRequestedTag) *startOffset = offset;
            continue;
        }
        if (word == ADS_IF_LASTPLAYED && inRequestedTag) {
            headOfTag = false;
            adsAddChunk(ins.args[0], ins.args[1], offset, &hasWarned);
        } else if (word == ADS_IF_NOT_RUNNING && inRequestedTag && headOfTag) {
            adsAddChunk(ins.args[0], ins.args[1], offset, &hasWarned);
        } else if (word == ADS_IF_IS_RUNNING) {
            headOfTag = false;
        }
    }
    if (adsNumTags != numTags) debugMsg("Warning : didn't find every tag in ADS data");
    if (*startOffset == 0) debugMsg("Warning : ADS tag #%d not found, starting from offset 0", tag);
}

uint32_t adsFindTag(uint16_t tag) {
    for (int i = 0; i < adsNumTags; i++)
        if (adsTags[i].id == tag) return adsTags[i].tagOffset;
    warningMsg("Warning : ADS tag #%u not found, returning offset 0000", tag);
    return 0;
}

void adsReleaseAds() {
    free(adsTags);
    adsTags = nullptr;
    adsNumTags = 0;
    adsTagsCapacity = 0;
}

// }=====

// {===== interpreter and random blocks

int adsStopRequested = 0;

enum AdsRandType { ADS_RAND_ADD = 0, ADS_RAND_STOP = 1, ADS_RAND_NOP = 2 };

struct AdsRandOp {
    int type;
    uint16_t slot;
    uint16_t tag;
    uint16_t count;
    uint16_t weight;
};

static AdsRandOp adsRandOps[ADS_MAX_RAND_OPS];
static int adsNumRandOps = 0;
static bool adsRandHasWarned = false;

static void adsRandomStart() {
    adsNumRandOps = 0;
    adsRandHasWarned = false;
}

// The only place a candidate enters the block: the first ADS_MAX_RAND_OPS are kept.
static void adsRandomAdd(AdsRandOp op) {
    if (adsNumRandOps >= (int)std::size(adsRandOps)) {
        if (!adsRandHasWarned)
            warningMsg("Warning : more than %d candidates in a random block, the rest are ignored",
                       ADS_MAX_RAND_OPS);
        adsRandHasWarned = true;
        return;
    }
    adsRandOps[adsNumRandOps++] = op;
}

static void adsRandomAddScene(uint16_t slot, uint16_t tag, uint16_t count, uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_ADD, slot, tag, count, weight });
}

static void adsRandomStopSceneByTtmTag(uint16_t slot, uint16_t tag, uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_STOP, slot, tag, 0, weight });
}

static void adsRandomNop(uint16_t weight) {
    adsRandomAdd(AdsRandOp{ ADS_RAND_NOP, 0, 0, 0, weight });
}

// The candidate chosen by weight; nullptr when the weights add up to 0.
static const AdsRandOp *adsRandomPickOp() {
    int sum = 0;
    for (int i = 0; i < adsNumRandOps; i++) sum += adsRandOps[i].weight;
    if (sum == 0) return nullptr;
    int r = rand() % sum;
    int total = 0;
    for (int i = 0; i < adsNumRandOps; i++) {
        total += adsRandOps[i].weight;
        if (r < total) return &adsRandOps[i];
    }
    return nullptr;
}

static void adsRandomEnd() {
    const AdsRandOp *op = adsNumRandOps == 0 ? nullptr : adsRandomPickOp();
    if (op == nullptr) {
        // No candidate, or only candidates of weight 0: nothing to choose.
        debugMsg("RANDOM : no operation to choose from");
        return;
    }
    switch (op->type) {
    case ADS_RAND_ADD:
        debugMsg("RANDOM: chose ADD_SCENE %d %d", op->slot, op->tag);
        sceneAdd(op->slot, op->tag, op->count);
        break;
    case ADS_RAND_STOP:
        debugMsg("RANDOM: chose STOP_SCENE %d %d", op->slot, op->tag);
        sceneStopByTtmTag(op->slot, op->tag);
        break;
    default: debugMsg("RANDOM: chose NOP"); break;
    }
}

// The work of one chunk, its nested GOSUB_TAG runs included. A chunk that only moves forward is
// bounded by the data; GOSUB_TAG can come back to the same code, and a tag that calls itself
// twice would make 2^32 calls under the depth cap.
enum {
    // GOSUB_TAG nesting: real scripts nest a level or two; a tag that reaches itself again
    // would otherwise recurse until the stack runs out.
    ADS_MAX_GOSUB_DEPTH = 32,
    // Instructions and labels one chunk may run: a whole 64 KB script is 32768 of them, and
    // scene scripts are far smaller; this many run in a millisecond or two, well within a tick.
    ADS_CHUNK_BUDGET = 65536,
};

static int adsGosubDepth = 0;
static uint32_t adsChunkStepsLeft = 0;
static bool adsChunkIsCut = false; // the chunk's work was cut once: one warning is enough

static void adsDebugLine(const AdsInstruction *ins) {
    const AdsOpInfo *op = ins->op;
    if (op->isDebugAsLabel) {
        debugMsg(":TAG %d\n", ins->word);
        return;
    }
    char line[96];
    int n = snprintf(line, sizeof(line), "%s", op->name);
    for (int i = 0; i < op->numDebugArgs; i++)
        n += snprintf(line + n, sizeof(line) - (size_t)n, " %u", ins->args[i]);
    debugMsg("%s", line);
}

// The rules of a chunk, all in one place.
//
// A chunk runs from its offset, instruction after instruction, until it stops: at PLAY_SCENE, at
// an IF_LASTPLAYED that no OR came before, at the end of the data (or at an instruction cut off
// by it), or when the chunk's work runs out. Nothing else stops it: a label, END_IF and END do
// not, so a chunk runs on over a label into the next tag's code. Its state is one record of
// five flags, all clear but keepGoing at the start:
//
// - skipScenes: a running-condition failed (IF_NOT_RUNNING of a scene that runs, or
//   IF_IS_RUNNING of one that does not). ADD_SCENE and STOP_SCENE then do nothing, and the next
//   PLAY_SCENE or END only clears the flag: that PLAY_SCENE does not stop the chunk, that END does
//   not stop the triggers. IF_IS_RUNNING of a scene that runs clears it too; IF_NOT_RUNNING of
//   one that does not leaves it as it was.
// - orPending: an OR came since the last IF_LASTPLAYED, which then lets the chunk go on. Every
//   IF_LASTPLAYED clears it.
// - skipLocalAdd: IF_LASTPLAYED_LOCAL recorded the rest of the chunk as the pending local
//   sequel; the next ADD_SCENE_LOCAL does nothing and clears it. ADD_SCENE_LOCAL heeds no other
//   flag.
// - inRandomBlock: between RANDOM_START and RANDOM_END, ADD_SCENE and STOP_SCENE (unless
//   skipScenes) and NOP are candidates instead of acting; RANDOM_END performs one, chosen by
//   weight. The candidates belong to the module, not to the chunk.
// - keepGoing: cleared to stop the chunk.
//
// END (unless skipScenes) stops the end of any scene from triggering chunks from then on.
// GOSUB_TAG runs the tag's code as a chunk of its own, with a fresh record, whose flags neither
// see nor change its caller's; its work counts towards the caller's.
struct AdsChunkState {
    bool skipScenes;
    bool orPending;
    bool skipLocalAdd;
    bool inRandomBlock;
    bool keepGoing;
};

void adsPlayChunk(const uint8_t *data, uint32_t dataSize, uint32_t offset) {
    if (adsGosubDepth == 0) {
        adsChunkStepsLeft = ADS_CHUNK_BUDGET;
        adsChunkIsCut = false;
    }
    AdsChunkState chunk = { false, false, false, false, true };
    AdsInstruction ins;
    // A cut-off last instruction ends the chunk.
    while (chunk.keepGoing && adsNextInstruction(data, dataSize, &offset, &ins) && !ins.isCutOff) {
        if (adsChunkStepsLeft == 0) {
            if (!adsChunkIsCut)
                warningMsg("Warning : an ADS chunk ran more than %d instructions, the rest of it is not run",
                           ADS_CHUNK_BUDGET);
            adsChunkIsCut = true;
            break;
        }
        adsChunkStepsLeft--;
        uint16_t word = ins.word;
        if (ins.op == nullptr) {
            debugMsg(":TAG %d\n", word); // a label does not stop the chunk
            continue;
        }
        if (debugMode) adsDebugLine(&ins);
        const uint16_t *a = ins.args;
        switch (word) {
        case ADS_IF_LASTPLAYED_LOCAL:
            chunk.skipLocalAdd = true;
            if (numAdsChunksLocal < (int)std::size(adsChunksLocal))
                adsChunksLocal[numAdsChunksLocal++] = AdsChunk{ a[0], a[1], offset };
            else
                warningMsg("Warning : a local chunk for (%d,%d) is already pending, (%d,%d) is ignored",
                           adsChunksLocal[0].slot, adsChunksLocal[0].tag, a[0], a[1]);
            break;
        case ADS_IF_LASTPLAYED:
            if (!chunk.orPending) chunk.keepGoing = false;
            chunk.orPending = false;
            break;
        case ADS_IF_NOT_RUNNING:
            if (sceneIsRunning(a[0], a[1])) chunk.skipScenes = true;
            break;
        case ADS_IF_IS_RUNNING: chunk.skipScenes = !sceneIsRunning(a[0], a[1]); break;
        case ADS_OR: chunk.orPending = true; break;
        case ADS_PLAY_SCENE:
            if (chunk.skipScenes)
                chunk.skipScenes = false;
            else
                chunk.keepGoing = false;
            break;
        case ADS_ADD_SCENE_LOCAL:
            if (chunk.skipLocalAdd)
                chunk.skipLocalAdd = false;
            else
                sceneAdd(a[1], a[2], a[3]);
            break;
        case ADS_ADD_SCENE:
            if (chunk.skipScenes) break;
            if (chunk.inRandomBlock)
                adsRandomAddScene(a[0], a[1], a[2], a[3]);
            else
                sceneAdd(a[0], a[1], a[2]);
            break;
        case ADS_STOP_SCENE:
            if (chunk.skipScenes) break;
            if (chunk.inRandomBlock)
                adsRandomStopSceneByTtmTag(a[0], a[1], a[2]);
            else
                sceneStopByTtmTag(a[0], a[1]);
            break;
        case ADS_RANDOM_START:
            adsRandomStart();
            chunk.inRandomBlock = true;
            break;
        case ADS_NOP:
            if (chunk.inRandomBlock) adsRandomNop(a[0]);
            break;
        case ADS_RANDOM_END:
            adsRandomEnd();
            chunk.inRandomBlock = false;
            break;
        case ADS_GOSUB_TAG:
            if (adsGosubDepth >= ADS_MAX_GOSUB_DEPTH) {
                if (!adsChunkIsCut)
                    warningMsg("Warning : GOSUB_TAG %d nested deeper than %d levels, not run", a[0],
                               ADS_MAX_GOSUB_DEPTH);
                adsChunkIsCut = true;
                break;
            }
            adsGosubDepth++;
            adsPlayChunk(data, dataSize, adsFindTag(a[0]));
            adsGosubDepth--;
            break;
        case ADS_END:
            if (chunk.skipScenes)
                chunk.skipScenes = false;
            else
                adsStopRequested = 1;
            break;
        default: break; // no effect
        }
    }
}

void adsPlayTriggeredChunks(const uint8_t *data, uint32_t dataSize, uint16_t slot, uint16_t tag) {
    if (numAdsChunksLocal != 0) {
        // While a local sequel is pending, the end of any other scene triggers nothing.
        if (adsChunksLocal[0].slot == slot && adsChunksLocal[0].tag == tag) {
            // Taken off the table before it runs, so that the chunk may record the next one.
            uint32_t chunkOffset = adsChunksLocal[0].chunkOffset;
            numAdsChunksLocal = 0;
            adsPlayChunk(data, dataSize, chunkOffset);
        }
        return;
    }
    for (int i = 0; i < numAdsChunks; i++)
        if (adsChunks[i].slot == slot && adsChunks[i].tag == tag)
            adsPlayChunk(data, dataSize, adsChunks[i].chunkOffset);
}

void adsEndOfWait(const uint8_t *data, uint32_t dataSize, int index) {
    if ((unsigned)index >= std::size(sceneThreads)) return;
    SceneThread *t = &sceneThreads[index];
    TtmCursor *c = &t->cursor;
    if (t->isRunning == SCENE_FREE) return;
    if (c->nextGotoOffset != 0) {
        c->offset = c->nextGotoOffset;
        c->nextGotoOffset = 0;
    }
    if (t->sceneTimer > 0) {
        t->sceneTimer = (int16_t)(t->sceneTimer - c->delay);
        if (t->sceneTimer <= 0) t->isRunning = SCENE_ENDED;
    }
    if (t->isRunning != SCENE_ENDED) return;
    if (t->sceneIterations != 0) {
        t->sceneIterations--;
        t->isRunning = SCENE_RUNNING;
        c->offset = ttmFindTag(&sceneSlots[t->sceneSlot], t->sceneTag);
    } else {
        uint16_t slot = t->sceneSlot, sceneTag = t->sceneTag;
        sceneStop(index);
        if (adsStopRequested == 0) adsPlayTriggeredChunks(data, dataSize, slot, sceneTag);
    }
}

// }=====
