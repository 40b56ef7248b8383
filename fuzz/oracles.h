// The oracle of unpacked pixels, built without the fuzzer's coverage as the decoder models
// (models.h) are: what guides the fuzzer is the engine's code.
#pragma once

#include <cstdint>

// Whether numPixels unpacked pixels are the packed bytes of src (srcSize of them) two a byte,
// the high nibble first, and colour 0 where the bytes run out or for the last of an odd count.
bool oracleMatchesPixels(const uint8_t *pixels, uint64_t numPixels, const uint8_t *src, uint64_t srcSize);
