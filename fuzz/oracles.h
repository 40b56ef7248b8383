// The oracles the targets compare the engine with, built without the fuzzer's coverage: what
// guides it is the engine's code. Models of the two decoders, written step by step from their
// rules with none of the real decoders' shortcuts (bytes one at a time, LZW bits one at a
// time, the dictionary walked code by code), and the rule of unpacked pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace model {

// The outcome of one block: the message the reader fails with (nullptr when it decodes), the
// output, and the bytes taken from the reader.
struct Outcome {
    const char *error = nullptr;
    std::vector<uint8_t> out;
    uint32_t position = 0;
    uint64_t produced = 0; // bytes the codes produced, before the fill with 0
};

inline const char TRUNCATED[] = "truncated";
inline const char RLE_ERROR[] = "error while uncompressing RLE";
inline const char LZW_ERROR[] = "error while uncompressing LZW";
inline const char LZW_ZERO[] = "uncompressLZW() : can't uncompress to 0 bytes\n";

// in holds size bytes, of which the block claims the first c; u is the declared output size.
Outcome rle(const uint8_t *in, uint32_t size, uint32_t c, uint32_t u);
Outcome lzw(const uint8_t *in, uint32_t size, uint32_t c, uint32_t u);

} // namespace model

// Whether numPixels unpacked pixels are the packed bytes of src (srcSize of them) two a byte,
// the high nibble first, and colour 0 where the bytes run out or for the last of an odd count.
bool oracleMatchesPixels(const uint8_t *pixels, uint64_t numPixels, const uint8_t *src, uint64_t srcSize);
