// Models of the two decoders, written step by step from their rules with none of the real
// decoders' shortcuts (bytes one at a time, LZW bits one at a time, the dictionary walked code
// by code), with the project's choices for what the rules leave open: an RLE run, copy or read
// past the output or the block ends with the RLE error; an LZW walk into an entry this block
// never wrote, or one that does not end, ends with the LZW error; output bytes LZW does not
// produce are 0. The decoder tests and the fuzz targets both check the real decoders with them.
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

// in holds size bytes, of which the block claims the first c; u is the declared output size
// (for LZW, UINT64_MAX takes every byte the codes produce, without a fill).
Outcome rle(const uint8_t *in, uint32_t size, uint32_t c, uint32_t u);
Outcome lzw(const uint8_t *in, uint32_t size, uint32_t c, uint64_t u);

} // namespace model
