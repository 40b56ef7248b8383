// ads: the ADS scene bytecode, its tag index and interpreter, the scene threads and the play loop.
#pragma once

#include <cstdint>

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

// The scene threads and their slots.
extern TtmSlot ttmSlots[TTM_MAX_SLOTS];
extern TtmThread ttmThreads[TTM_MAX_THREADS];

// Resets the slots and the thread table; called by the story, the ttm mode and the benchmark.
void adsInit();
// Frees thread index's layer and marks it free; no chunk is triggered.
void adsStopScene(int index);

// The bench mode: frames per second of the compositor with 1, 4 and 8 layers, printed on
// standard output. Called by main between graphicsInit and graphicsEnd.
void adsPlayBench();
