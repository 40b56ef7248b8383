// ttm: the TTM animation bytecode, its slots and tags, and the interpreter.
#pragma once

#include <cstdint>

enum {
    TTM_STRING_ARG = 15,  // an opcode nibble of 15 announces one string argument
    TTM_STRING_SIZE = 20, // the interpreter's buffer: 19 characters and the zero byte
    TTM_MAX_ARGS = 6,     // no known opcode uses more argument words
};

// One TTM opcode, found by its whole word; the word's low nibble is its argument count.
struct TtmOpInfo {
    uint16_t word;
    const char *name; // as the debug lines and the listing print it
    uint8_t argKind;  // 0 to 14 argument words, or TTM_STRING_ARG
    bool isSilent;    // no debug line; the listing prints the name and a blank, no arguments
    bool isTagLabel;  // :TAG, which the listing and the debug line set apart with a newline
};

// The opcode of a word, or nullptr for a word the program does not know by name. Shared by
// the interpreter, the tag scan and the dump listing.
const TtmOpInfo *ttmFindOp(uint16_t word);

// Bytes taken by the arguments of the instruction whose opcode word ends just before offset:
// the nibble's words, or the string with its zero byte and pad to an even length. Returns
// false when they run past dataSize.
bool ttmArgBytes(const uint8_t *data, uint32_t dataSize, uint32_t offset, uint16_t word, uint32_t *numBytes);
