// ads: the ADS scene bytecode, its tag index and interpreter, the scene threads and the play loop.
#pragma once

#include <cstdint>

// Opcode words, named as the listing names them; any other word is a tag label.
enum AdsOpcode : uint16_t {
    ADS_IF_LASTPLAYED_LOCAL = 0x1070,
    ADS_IF_UNKNOWN_1 = 0x1330,
    ADS_IF_LASTPLAYED = 0x1350,
    ADS_IF_NOT_RUNNING = 0x1360,
    ADS_IF_IS_RUNNING = 0x1370,
    ADS_AND = 0x1420,
    ADS_OR = 0x1430,
    ADS_PLAY_SCENE = 0x1510,
    ADS_ADD_SCENE_LOCAL = 0x1520,
    ADS_ADD_SCENE = 0x2005,
    ADS_STOP_SCENE = 0x2010,
    ADS_UNKNOWN_5 = 0x2014,
    ADS_RANDOM_START = 0x3010,
    ADS_NOP = 0x3020,
    ADS_RANDOM_END = 0x30FF,
    ADS_UNKNOWN_6 = 0x4000,
    ADS_FADE_OUT = 0xF010,
    ADS_GOSUB_TAG = 0xF200,
    ADS_END_IF = 0xFFF0,
    ADS_END = 0xFFFF,
};

// One ADS opcode. Every word that is not in the table is a tag label.
struct AdsOpInfo {
    uint16_t word;
    const char *name;     // as the listing and the debug lines print it
    uint8_t numArgs;      // 16-bit argument words after the opcode
    uint8_t numDebugArgs; // how many of them the interpreter's debug line prints
    bool isDebugAsLabel;  // the debug line is the label line, with the opcode word as the tag
};

// The opcode of a word, or nullptr when the word is a tag label. Shared by the interpreter,
// the load scan and the dump listing.
const AdsOpInfo *adsFindOp(uint16_t word);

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
