// adscode: the ADS scene bytecode: its one opcode table and the one decoder that every reader of
// the bytecode uses (the interpreter, the load scans, the dump listing, velmora-pack).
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

enum { ADS_MAX_ARGS = 5 }; // ADD_SCENE_LOCAL's five words, the most any opcode takes

// One ADS opcode. Every word that is not in the table is a tag label.
struct AdsOpInfo {
    uint16_t word;
    const char *name;     // as the listing and the debug lines print it
    uint8_t numArgs;      // 16-bit argument words after the opcode
    uint8_t numDebugArgs; // how many of them the interpreter's debug line prints
    bool isDebugAsLabel;  // the debug line is the label line, with the opcode word as the tag
};

// The opcode of a word, or nullptr when the word is a tag label.
const AdsOpInfo *adsFindOp(uint16_t word);

// One label or instruction as the bytecode holds it.
struct AdsInstruction {
    uint16_t word;       // the opcode word, or the tag number of a label
    const AdsOpInfo *op; // nullptr for a label
    uint8_t numArgs;     // argument words read into args: op->numArgs, fewer when cut off
    bool isCutOff;       // the data ends inside the arguments
    uint16_t args[ADS_MAX_ARGS];
};

// Reads the label or instruction at *offset and moves *offset past it. Returns false, reading
// nothing, when no whole word is left there. An instruction whose arguments run past the end
// comes with isCutOff set, the words that are there, and *offset past them.
bool adsNextInstruction(const uint8_t *data, uint32_t dataSize, uint32_t *offset, AdsInstruction *ins);
