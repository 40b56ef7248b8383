// adscode: the ADS scene bytecode: its one opcode table and the one decoder.
#include "adscode.h"

#include "utils.h"

// clang-format off
static constexpr AdsOpInfo adsOps[] = {
    { ADS_IF_LASTPLAYED_LOCAL, "IF_LASTPLAYED_LOCAL", 2, 0, false }, // one-shot chunk when (slot, tag) ends
    { ADS_IF_UNKNOWN_1, "IF_UNKNOWN_1",        2, 2, false }, // no effect
    { ADS_IF_LASTPLAYED, "IF_LASTPLAYED",       2, 2, false }, // a sequel starts here; ends a running chunk
    { ADS_IF_NOT_RUNNING, "IF_NOT_RUNNING",      2, 2, false }, // skip the block if (slot, tag) runs
    { ADS_IF_IS_RUNNING, "IF_IS_RUNNING",       2, 2, false }, // skip the block unless (slot, tag) runs
    { ADS_AND, "AND",                 0, 0, false }, // no effect
    { ADS_OR, "OR",                  0, 0, false }, // the next IF_LASTPLAYED does not end the chunk
    { ADS_PLAY_SCENE, "PLAY_SCENE",          0, 0, false }, // ends a skip, else the chunk
    { ADS_ADD_SCENE_LOCAL, "ADD_SCENE_LOCAL",     5, 0, false }, // -, slot, tag, count, -
    { ADS_ADD_SCENE, "ADD_SCENE",           4, 4, false }, // slot, tag, count, weight
    { ADS_STOP_SCENE, "STOP_SCENE",          3, 3, false }, // slot, tag, weight
    { ADS_UNKNOWN_5, "UNKNOWN_5",           0, 0, true  }, // no effect
    { ADS_RANDOM_START, "RANDOM_START",        0, 0, false }, // opens a random block
    { ADS_NOP, "NOP",                 1, 0, false }, // weight: a do-nothing candidate
    { ADS_RANDOM_END, "RANDOM_END",          0, 0, false }, // performs one candidate by weight
    { ADS_UNKNOWN_6, "UNKNOWN_6",           3, 0, false }, // no effect
    { ADS_FADE_OUT, "FADE_OUT",            0, 0, false }, // no effect
    { ADS_GOSUB_TAG, "GOSUB_TAG",           1, 1, false }, // runs another tag's code, then goes on
    { ADS_END_IF, "END_IF",              0, 0, false }, // no effect
    { ADS_END, "END",                 0, 0, false }, // ends a skip, else no more chunks are triggered
};
// clang-format on

static constexpr bool adsOpsAgree() {
    for (const AdsOpInfo &a : adsOps) {
        if (a.name == nullptr || a.numDebugArgs > a.numArgs || a.numArgs > ADS_MAX_ARGS) return false;
        for (const AdsOpInfo &b : adsOps)
            if (&a != &b && a.word == b.word) return false;
    }
    return true;
}
static_assert(adsOpsAgree(), "ADS opcode table: a word twice, a missing name or too many arguments");

const AdsOpInfo *adsFindOp(uint16_t word) {
    for (const AdsOpInfo &op : adsOps)
        if (op.word == word) return &op;
    return nullptr;
}

bool adsNextInstruction(const uint8_t *data, uint32_t dataSize, uint32_t *offset, AdsInstruction *ins) {
    uint32_t at = *offset;
    if (data == nullptr || !peekHasWords(dataSize, at, 1)) return false;
    ins->word = peekUint16(data, &at);
    ins->op = adsFindOp(ins->word);
    ins->numArgs = 0;
    ins->isCutOff = false;
    for (uint16_t &a : ins->args) a = 0;
    if (ins->op != nullptr) {
        // Every whole word up to the instruction's count, so that a listing can show them.
        while (ins->numArgs < ins->op->numArgs && peekHasWords(dataSize, at, 1))
            ins->args[ins->numArgs++] = peekUint16(data, &at);
        ins->isCutOff = ins->numArgs < ins->op->numArgs;
    }
    *offset = at;
    return true;
}
