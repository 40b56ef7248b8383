// The body of both decoder targets. An input is the declared output size U (4 bytes), the
// compressed size C (4 bytes), then the bytes the reader holds: the block and whatever follows
// it, or less than C bytes for a block cut off by the end of the file. The real decoder must
// agree with its model byte for byte: the same output of exactly U bytes, the same position,
// or the same message; nothing may be read or written outside the two blocks.
#pragma once

#include "fuzz.h"
#include "models.h"
#include "uncompress.h"
#include "utils.h"

// Larger outputs only make a run slower; what they could show, smaller ones show too.
const uint32_t FUZZ_MAX_OUTPUT = 1u << 17;

inline int fuzzDecoder(uint8_t method, const uint8_t *data, size_t size) {
    if (size < 8 || size - 8 > UINT32_MAX) return 0;
    uint32_t u = fuzzUint32(data), c = fuzzUint32(data + 4);
    if (u > FUZZ_MAX_OUTPUT) return 0;
    uint32_t streamSize = (uint32_t)(size - 8);
    uint8_t *stream = fuzzCopy(data + 8, streamSize);
    uint8_t *out = (uint8_t *)malloc(u);
    if (out == nullptr && u > 0) abort();
    if (u > 0) memset(out, 0xA5, u); // bytes the decoder leaves unwritten show in the comparison

    Reader r;
    readerInit(&r, stream, streamSize, "BLOCK.BIN");
    bool isDecoded = method == COMPRESSION_RLE ? uncompressRLE(&r, c, out, u) : uncompressLZW(&r, c, out, u);
    model::Outcome m = method == COMPRESSION_RLE ? model::rle(stream, streamSize, c, u)
                                                 : model::lzw(stream, streamSize, c, u);

    const char *expected = m.error == model::TRUNCATED ? "truncated file: BLOCK.BIN\n" : m.error;
    FUZZ_CHECK(isDecoded == (m.error == nullptr), "decoded %d, the model says %s", isDecoded,
               expected != nullptr ? expected : "decoded");
    FUZZ_CHECK(isDecoded != r.failure.hasFailed, "decoded %d, reader failed %d", isDecoded,
               r.failure.hasFailed);
    if (isDecoded) {
        FUZZ_CHECK(m.out.size() == u, "the model gave %zu bytes for %u", m.out.size(), u);
        FUZZ_CHECK(u == 0 || memcmp(out, m.out.data(), u) == 0, "output differs from the model's");
        FUZZ_CHECK(r.offset == m.position, "stream left at %u, the model at %u", r.offset, m.position);
        FUZZ_CHECK(r.offset <= c && r.offset <= streamSize, "stream left at %u past the block", r.offset);
        FUZZ_CHECK(m.produced <= uncompressMaxOutput(method, c), "%llu bytes from %u is past the bound",
                   (unsigned long long)m.produced, c);
    } else {
        FUZZ_CHECK(strcmp(r.failure.error, expected) == 0, "message \"%s\", the model's \"%s\"",
                   r.failure.error, expected);
    }

    // Through the loader's entry point as well: the same result in a block of its own.
    Reader again;
    readerInit(&again, stream, streamSize, "BLOCK.BIN");
    uint8_t *block = uncompress(&again, method, c, u);
    FUZZ_CHECK((block != nullptr) == isDecoded, "uncompress and the decoder differ");
    FUZZ_CHECK(block == nullptr || u == 0 || memcmp(block, out, u) == 0, "uncompress gave other bytes");
    FUZZ_CHECK(again.offset == r.offset || !isDecoded, "uncompress left the stream elsewhere");
    free(block);
    free(out);
    free(stream);
    return 0;
}
