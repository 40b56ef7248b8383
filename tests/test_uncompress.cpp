// Tests of the RLE and LZW decoders and of the writer's encoders: the edge cases of the
// decoders, LZW code streams packed by hand with clear codes at chosen bit positions, models
// of both decoders written straight from their rules and compared with the real ones on
// random and damaged streams, round trips of random data, the output bound, and hostile
// archives run through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "models.h"
#include "support.h"
#include "uncompress.h"
#include "utils.h"
#include "writer.h"

namespace {

using writer::Bytes;

const char rleError[] = "error while uncompressing RLE";
const char lzwError[] = "error while uncompressing LZW";
const char lzwZeroError[] = "uncompressLZW() : can't uncompress to 0 bytes\n";
const char streamName[] = "BLOCK.BIN";

std::string fatalText(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes repeated(size_t n, uint8_t value) {
    return Bytes(n, value);
}

// What follows a block in the stream, so that a decoder that reads too far is seen.
const Bytes nextChunk = { 'T', 'A', 'G', ':' };

struct Decoded {
    bool hasBlock = false;
    Bytes out;
    long position = -1; // bytes taken from the stream
    std::string error;  // the message the reader failed with, or empty
};

// Runs the real decoder over the bytes of a stream (followed by nextChunk unless isCut) and
// notes where it left the reader, or the message it failed with.
Decoded realDecode(uint8_t method, const Bytes &stream, uint32_t compressedSize, uint32_t uncompressedSize,
                   bool isCut = false) {
    Bytes buffer = stream;
    if (!isCut) buffer.insert(buffer.end(), nextChunk.begin(), nextChunk.end());
    // A block of its own, so that the sanitizer build sees a read past the stream.
    uint8_t *bytes = (uint8_t *)malloc(buffer.size() + 1);
    memcpy(bytes, buffer.data(), buffer.size());
    Reader r;
    readerInit(&r, bytes, (uint32_t)buffer.size(), streamName);
    // Leave a dirty block of the output's size for malloc to hand out again, so that output
    // bytes a decoder does not write are seen (the sanitizer build fills new blocks anyway).
    if (uncompressedSize > 0 && uncompressedSize < (1u << 24)) {
        void *dirty = malloc(uncompressedSize);
        memset(dirty, 0xA5, uncompressedSize);
        free(dirty);
    }
    uint8_t *out = uncompress(&r, method, compressedSize, uncompressedSize);
    Decoded d;
    d.position = r.offset;
    if (r.failure.hasFailed) d.error = r.failure.error;
    if (out != nullptr) {
        d.hasBlock = true;
        d.out.assign(out, out + uncompressedSize);
    }
    free(out);
    free(bytes);
    return d;
}

// ---------------------------------------------------------------------------------------------
// An LZW code packer of the tests' own, written from the decoder's rules rather than taken from
// the encoder: codes least significant bit first; the stream's first code adds no entry; every
// later code but the clear adds one until the table holds 4096; the width grows when the next
// free code reaches 2 to the power of the width; a clear code is followed by the bits that
// bring the count since the width was last set to a multiple of eight codes.

class LzwCodeWriter {
  public:
    // Skipped bits are ones unless told otherwise (the encoder writes zeros), so that a decoder
    // that does not skip them decodes garbage.
    explicit LzwCodeWriter(bool fillSkipsWithOnes = true) : fillBit(fillSkipsWithOnes) {}

    // One code at the current width; 256 after the first code is the clear code.
    LzwCodeWriter &code(uint32_t value) {
        if (numCodes > 0 && value == 256) return clear();
        put(value, width);
        if (numCodes++ == 0) return *this;
        bitCount += width;
        if (freeCode < 4096) {
            freeCode++;
            if (freeCode == (1u << width) && width < 12) {
                width++;
                bitCount = 0;
            }
        }
        return *this;
    }
    LzwCodeWriter &codes(std::initializer_list<uint32_t> list) {
        for (uint32_t c : list) code(c);
        return *this;
    }
    LzwCodeWriter &clear() {
        put(256, width);
        numCodes++;
        bitCount += width;
        uint32_t group = 8 * width;
        lastSkip = (group - bitCount % group) % group;
        lastClearWidth = width;
        for (uint32_t i = 0; i < lastSkip; i++) bits.push_back(fillBit);
        width = 9;
        freeCode = 256;
        bitCount = 0;
        return *this;
    }
    Bytes bytes() const {
        Bytes out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i]) out[i / 8] = (uint8_t)(out[i / 8] | (1u << (i % 8)));
        return out;
    }
    uint32_t currentWidth() const { return width; }
    uint32_t nextFreeCode() const { return freeCode; }
    size_t codeCount() const { return numCodes; }
    uint32_t skipOfLastClear() const { return lastSkip; }
    uint32_t widthOfLastClear() const { return lastClearWidth; }

  private:
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) bits.push_back(((value >> i) & 1) != 0);
    }
    bool fillBit;
    std::vector<bool> bits;
    uint32_t width = 9;
    uint32_t freeCode = 257;
    uint32_t bitCount = 0;
    size_t numCodes = 0;
    uint32_t lastSkip = 0;
    uint32_t lastClearWidth = 0;
};

const uint32_t CLEAR = 256;

Bytes packCodes(std::initializer_list<uint32_t> list) {
    return LzwCodeWriter().codes(list).bytes();
}

// ---------------------------------------------------------------------------------------------
// The models of the two decoders (fuzz/models.h), which the fuzz targets check the decoders
// with too. Every stream here holds its whole block.

using model::Outcome;

Outcome rleModel(const Bytes &in, uint32_t c, uint32_t u) {
    return model::rle(in.data(), (uint32_t)in.size(), c, u);
}

Outcome lzwModel(const Bytes &in, uint32_t c, uint64_t u) {
    return model::lzw(in.data(), (uint32_t)in.size(), c, u);
}

Outcome model(uint8_t method, const Bytes &in, uint32_t c, uint32_t u) {
    return method == COMPRESSION_RLE ? rleModel(in, c, u) : lzwModel(in, c, u);
}

// Compares the real decoder with the model on one stream.
void expectAsModel(uint8_t method, const Bytes &stream, uint32_t c, uint32_t u, const std::string &label) {
    Outcome m = model(method, stream, c, u);
    Decoded d = realDecode(method, stream, c, u);
    if (m.error != nullptr) {
        EXPECT_FALSE(d.hasBlock) << label;
        EXPECT_EQ(d.error, m.error) << label;
        return;
    }
    ASSERT_TRUE(d.hasBlock) << label << ": " << d.error;
    EXPECT_EQ(d.out, m.out) << label;
    EXPECT_EQ(d.position, m.position) << label;
    EXPECT_LE(m.produced, uncompressMaxOutput(method, c)) << label;
}

// Test names from the rows' names.
template <typename Row> std::string rowName(const ::testing::TestParamInfo<Row> &info) {
    return info.param.name;
}

class Decoders : public ::testing::Test {};

// ---------------------------------------------------------------------------------------------
// Decoder edge cases: one row each, a stream (the block and, if longer than C, bytes of the next
// chunk), C, U, and the output and stream position, or the fatal message.

// C and the position of a row that takes the whole stream.
const uint32_t WHOLE = UINT32_MAX;
const long AT_END = -2;

struct DecodeRow {
    const char *name;
    uint8_t method;
    Bytes stream;
    uint32_t c;
    uint32_t u;
    Bytes out;          // when no error
    long position;      // when no error
    const char *error;  // the fatal message, or nullptr
    bool isCut = false; // the stream ends with the given bytes (nothing follows)
};

void PrintTo(const DecodeRow &row, std::ostream *os) {
    *os << row.name;
}

class DecodeCase : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeCase, GivesTheOutputOrTheError) {
    DecodeRow row = GetParam();
    if (row.c == WHOLE) row.c = (uint32_t)row.stream.size();
    if (row.position == AT_END) row.position = row.c;
    Decoded d = realDecode(row.method, row.stream, row.c, row.u, row.isCut);
    if (row.error != nullptr) {
        EXPECT_FALSE(d.hasBlock);
        EXPECT_EQ(d.error, row.error);
        return;
    }
    ASSERT_TRUE(d.hasBlock) << d.error;
    EXPECT_EQ(d.out, row.out);
    EXPECT_EQ(d.position, row.position);
    // The model agrees with every row.
    Outcome m = model(row.method, row.stream, row.c, row.u);
    EXPECT_EQ(m.error, nullptr);
    EXPECT_EQ(m.out, row.out);
    EXPECT_EQ(m.position, row.position);
}

const DecodeRow rleRows[] = {
    { "RunOfThree", COMPRESSION_RLE, { 0x83, 0x41 }, 2, 3, { 0x41, 0x41, 0x41 }, 2, nullptr },
    { "ControlEightyWritesNothingButTakesItsByte",
      COMPRESSION_RLE,
      { 0x80, 0x55, 0x83, 0x41 },
      4,
      3,
      { 0x41, 0x41, 0x41 },
      4,
      nullptr },
    { "ControlZeroTakesOnlyItself",
      COMPRESSION_RLE,
      { 0x00, 0x83, 0x41 },
      3,
      3,
      { 0x41, 0x41, 0x41 },
      3,
      nullptr },
    { "CopyThenRun",
      COMPRESSION_RLE,
      { 0x02, 0x09, 0x08, 0x84, 0x07 },
      5,
      6,
      { 9, 8, 7, 7, 7, 7 },
      5,
      nullptr },
    { "CopiedBytesAboveOneTwentySeven",
      COMPRESSION_RLE,
      { 0x02, 0x80, 0xFF },
      3,
      2,
      { 0x80, 0xFF },
      3,
      nullptr },
    { "LongestRun", COMPRESSION_RLE, { 0xFF, 0x11 }, 2, 127, repeated(127, 0x11), 2, nullptr },
    { "RunFillsTheOutputExactly",
      COMPRESSION_RLE,
      { 0x01, 0x05, 0x82, 0x06 },
      4,
      3,
      { 5, 6, 6 },
      4,
      nullptr },
    { "EmptyOutputEmptyBlock", COMPRESSION_RLE, {}, 0, 0, {}, 0, nullptr },
    // Errors. The decoder stops once the output is full, so a byte left in the block is an error.
    { "EmptyOutputOneByteBlock", COMPRESSION_RLE, { 0x00 }, 1, 0, {}, 0, rleError },
    { "ControlZeroAfterTheOutputIsFull", COMPRESSION_RLE, { 0x83, 0x41, 0x00 }, 3, 3, {}, 0, rleError },
    { "BlockLongerThanItsCodes", COMPRESSION_RLE, { 0x83, 0x41, 0x41 }, 3, 3, {}, 0, rleError },
    { "RunPastTheOutput", COMPRESSION_RLE, { 0x85, 0x41 }, 2, 3, {}, 0, rleError },
    { "SecondRunPastTheOutput", COMPRESSION_RLE, { 0x82, 0x41, 0x82, 0x42 }, 4, 3, {}, 0, rleError },
    { "CopyPastTheOutput", COMPRESSION_RLE, { 0x05, 1, 2, 3, 4, 5 }, 6, 3, {}, 0, rleError },
    // The bytes that would complete these blocks follow them, in the next chunk.
    { "CopyPastTheBlock", COMPRESSION_RLE, { 0x05, 1, 2, 3, 4, 5 }, 3, 5, {}, 0, rleError },
    { "RunValuePastTheBlock", COMPRESSION_RLE, { 0x83, 0x41 }, 1, 3, {}, 0, rleError },
    { "ControlPastTheBlock", COMPRESSION_RLE, { 0x83, 0x41, 0x83, 0x42 }, 2, 6, {}, 0, rleError },
    // The same with nothing after the block: a decoder that read past C would find the end of
    // the file and report that instead.
    { "CopyPastTheBlockAtTheEnd", COMPRESSION_RLE, { 0x05, 1, 2 }, 3, 5, {}, 0, rleError, true },
    { "RunValuePastTheBlockAtTheEnd", COMPRESSION_RLE, { 0x83 }, 1, 3, {}, 0, rleError, true },
    { "ControlPastTheBlockAtTheEnd", COMPRESSION_RLE, { 0x83, 0x41 }, 2, 6, {}, 0, rleError, true },
    { "StreamEndsInsideTheBlock",
      COMPRESSION_RLE,
      { 0x05, 0x41 },
      6,
      5,
      {},
      0,
      "truncated file: BLOCK.BIN\n",
      true },
    // The output fills before the decoder needs a byte the stream lacks: the block is bad, not cut.
    { "OutputFullBeforeTheCut", COMPRESSION_RLE, { 0x83, 0x41 }, 5, 3, {}, 0, rleError, true },
};
INSTANTIATE_TEST_SUITE_P(Rle, DecodeCase, ::testing::ValuesIn(rleRows), rowName<DecodeRow>);

// The codes A, AA, AAA, AAAA, AAAAA: 15 bytes in 45 bits, 6 bytes.
const Bytes fiveRepeats = packCodes({ 'A', 257, 258, 259, 260 });

const DecodeRow lzwRows[] = {
    // The codes 65, 66, 257 least significant bit first.
    { "TwoLettersTwice", COMPRESSION_LZW, { 0x41, 0x84, 0x04, 0x04 }, 4, 4, bytesOf("ABAB"), 4, nullptr },
    // The codes 65 and 257; 257 is not defined yet when it is read.
    { "CodeDefinedByItsOwnStep", COMPRESSION_LZW, { 0x41, 0x02, 0x02 }, 3, 3, bytesOf("AAA"), 3, nullptr },
    { "LongerStringsEachStep", COMPRESSION_LZW, fiveRepeats, 6, 15, bytesOf("AAAAAAAAAAAAAAA"), 6, nullptr },
    // The clear code as the eighth code after the first: bit count 72, nothing skipped. After it
    // 257 is not in the new table and stands for the kept previous code (H) and its first byte.
    { "ClearAsEighthCode", COMPRESSION_LZW,
      packCodes({ 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', CLEAR, 257, 'X', 'Y', 258 }), WHOLE, 14,
      bytesOf("ABCDEFGHHHXYXY"), AT_END, nullptr },
    // The clear code as the second code after the first: bit count 18, 54 bits skipped.
    { "ClearAsSecondCode", COMPRESSION_LZW, packCodes({ 'A', 'B', CLEAR, 257, 'X', 'Y', 258 }), WHOLE, 8,
      bytesOf("ABBBXYXY"), AT_END, nullptr },
    // A clear keeps the entries: 300 is past the new table, so it walks the previous code 257,
    // still AB.
    { "ClearKeepsTheEntriesAndThePreviousCode", COMPRESSION_LZW, packCodes({ 'A', 'B', 257, CLEAR, 300 }),
      WHOLE, 7, bytesOf("ABABABA"), AT_END, nullptr },
    { "CodeBeyondTheNextFreeCode", COMPRESSION_LZW, packCodes({ 'A', 300 }), WHOLE, 3, bytesOf("AAA"), AT_END,
      nullptr },
    // The first code is never a clear; its low 8 bits are the first byte.
    { "FirstCode256IsAByte",
      COMPRESSION_LZW,
      packCodes({ 256, 'A' }),
      WHOLE,
      2,
      { 0x00, 0x41 },
      AT_END,
      nullptr },
    { "FirstCodeAboveAByte", COMPRESSION_LZW, packCodes({ 0x141, 'B' }), WHOLE, 2, bytesOf("AB"), AT_END,
      nullptr },
    { "EmptyBlock", COMPRESSION_LZW, {}, 0, 3, { 0, 0, 0 }, 0, nullptr },
    { "OneByteBlock", COMPRESSION_LZW, { 0xFF }, 1, 2, { 0xFF, 0x00 }, 1, nullptr },
    { "CodesRunShortOfTheOutput", COMPRESSION_LZW, fiveRepeats, 6, 20,
      bytesOf(std::string(15, 'A') + std::string(5, '\0')), 6, nullptr },
    // The same with nothing after the block: the decoder takes no byte past C.
    { "CodesRunShortAtTheEnd", COMPRESSION_LZW, fiveRepeats, 6, 20,
      bytesOf(std::string(15, 'A') + std::string(5, '\0')), 6, nullptr, true },
    // The output fills while codes remain: returned at once, the stream left after the last
    // byte taken. 41 84 | 04 04: reading the second code takes the third byte.
    { "EarlyReturnAfterTheSecondCode",
      COMPRESSION_LZW,
      { 0x41, 0x84, 0x04, 0x04 },
      4,
      1,
      bytesOf("A"),
      3,
      nullptr },
    // Full in the middle of AAA, the third code: 27 bits read, 4 bytes taken.
    { "EarlyReturnInsideAString", COMPRESSION_LZW, fiveRepeats, 6, 4, bytesOf("AAAA"), 4, nullptr },
    // Full right after AAA: the fourth code is read (36 bits, 5 bytes) before the return.
    { "EarlyReturnAtTheNextCode", COMPRESSION_LZW, fiveRepeats, 6, 6, bytesOf("AAAAAA"), 5, nullptr },
    // Full with the last code: the loop ends by its test, after the block.
    { "OutputFullWithTheLastCode", COMPRESSION_LZW, fiveRepeats, 6, 15, bytesOf("AAAAAAAAAAAAAAA"), 6,
      nullptr },
    // Errors.
    { "ZeroOutput", COMPRESSION_LZW, { 0x41, 0x84, 0x04, 0x04 }, 4, 0, {}, 0, lzwZeroError },
    // 258 is being defined, so it walks the previous code 300, which no step wrote.
    { "WalkIntoAnUnwrittenEntry", COMPRESSION_LZW, packCodes({ 300, 258 }), WHOLE, 3, {}, 0, lzwError },
    // The same with the output already full: the bad code is found before the output test.
    { "WalkIntoAnUnwrittenEntryOutputFull",
      COMPRESSION_LZW,
      packCodes({ 300, 258 }),
      WHOLE,
      1,
      {},
      0,
      lzwError },
    // 300 made 300 the previous code; 258 then walks it.
    { "UnwrittenEntryBehindAPreviousCode",
      COMPRESSION_LZW,
      packCodes({ 'A', 300, 258 }),
      WHOLE,
      9,
      {},
      0,
      lzwError },
    // After the clear, the second 257 redefines 257 with itself as prefix; the third walks it
    // without end.
    { "WalkThatNeverEnds",
      COMPRESSION_LZW,
      packCodes({ 'A', 257, CLEAR, 257, 257, 257 }),
      WHOLE,
      100,
      {},
      0,
      lzwError },
    { "StreamEndsInsideTheBlock",
      COMPRESSION_LZW,
      { 0x41, 0x84 },
      4,
      4,
      {},
      0,
      "truncated file: BLOCK.BIN\n",
      true },
    // A block longer than the stream decodes as long as no byte past the stream is taken: full
    // in the third code (27 bits, 4 bytes taken), or with the fourth (36 bits, 5 bytes).
    { "EarlyReturnBeforeTheCut", COMPRESSION_LZW, Bytes(fiveRepeats.begin(), fiveRepeats.begin() + 4), 6, 4,
      bytesOf("AAAA"), 4, nullptr, true },
    { "EarlyReturnAtTheCut", COMPRESSION_LZW, Bytes(fiveRepeats.begin(), fiveRepeats.begin() + 5), 6, 6,
      bytesOf("AAAAAA"), 5, nullptr, true },
    { "CodeAcrossTheCut",
      COMPRESSION_LZW,
      Bytes(fiveRepeats.begin(), fiveRepeats.begin() + 4),
      6,
      6,
      {},
      0,
      "truncated file: BLOCK.BIN\n",
      true },
};
INSTANTIATE_TEST_SUITE_P(Lzw, DecodeCase, ::testing::ValuesIn(lzwRows), rowName<DecodeRow>);

TEST_F(Decoders, UnknownMethodGivesNoBlockAndReadsNothing) {
    for (uint8_t method : { 0, 3, 4, 0x81, 0xFF }) {
        Decoded d = realDecode(method, { 0x83, 0x41 }, 2, 3);
        EXPECT_FALSE(d.hasBlock) << (int)method;
        EXPECT_EQ(d.position, 0) << (int)method;
        EXPECT_EQ(uncompressMaxOutput(method, 1000), 0u) << (int)method;
    }
}

TEST_F(Decoders, EveryDecodeStartsAfresh) {
    // The decoder's tables outlive a call; what one block wrote, the next must not find.
    Bytes good = writer::encodeLzw(bytesOf("abcabcabcabcabcabc"));
    Decoded first = realDecode(COMPRESSION_LZW, good, (uint32_t)good.size(), 18);
    EXPECT_EQ(first.out, bytesOf("abcabcabcabcabcabc"));
    // 257 is being defined, so it walks the previous code 258: an entry the block above wrote,
    // this one not.
    EXPECT_EQ(realDecode(COMPRESSION_LZW, packCodes({ 258, 257 }), 3, 3).error, lzwError);
    // Entry 256 is written only after a clear, as in this block; in the next one, whose first
    // code is 256, 257 walks it before any clear.
    Bytes cleared = packCodes({ 'A', CLEAR, 'B' });
    EXPECT_EQ(realDecode(COMPRESSION_LZW, cleared, (uint32_t)cleared.size(), 2).out, bytesOf("AB"));
    EXPECT_EQ(realDecode(COMPRESSION_LZW, packCodes({ 256, 257 }), 3, 10).error, lzwError);
}

// ---------------------------------------------------------------------------------------------
// Clear codes at many bit positions and every width. Each row writes literal codes, a clear,
// then 257 X Y 258, which decode to L L X Y X Y (L the last literal) only if the clear kept the
// previous code, reset the width to 9 and the next free code to 256, and skipped its bits.

struct ClearRow {
    const char *name;
    size_t numLiterals; // codes before the clear, the stream's first included
    uint32_t width;     // the width the clear is read at
    uint32_t skip;      // the bits skipped after it
};

void PrintTo(const ClearRow &row, std::ostream *os) {
    *os << row.name;
}

uint8_t literal(size_t i) {
    return (uint8_t)(i * 7 + 3);
}

class ClearCase : public ::testing::TestWithParam<ClearRow> {};

TEST_P(ClearCase, SkipsToTheEndOfItsGroupAndKeepsThePreviousCode) {
    const ClearRow &row = GetParam();
    LzwCodeWriter w;
    Bytes expected;
    for (size_t i = 0; i < row.numLiterals; i++) {
        w.code(literal(i));
        expected.push_back(literal(i));
    }
    w.clear();
    ASSERT_EQ(w.widthOfLastClear(), row.width);
    ASSERT_EQ(w.skipOfLastClear(), row.skip);
    w.codes({ 257, 'X', 'Y', 258 });
    uint8_t last = literal(row.numLiterals - 1);
    expected.insert(expected.end(), { last, last, 'X', 'Y', 'X', 'Y' });
    Bytes stream = w.bytes();
    Decoded d = realDecode(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)expected.size());
    EXPECT_EQ(d.out, expected);
    EXPECT_EQ(d.position, (long)stream.size());
}

// Widths: codes 1 to 255 are read at 9 bits, 256 to 767 at 10, 768 to 1791 at 11, from 1792
// at 12; code 3839 fills the table.
const ClearRow clearRows[] = {
    { "FirstAfterTheFirstCode", 1, 9, 63 },     // bit count 9
    { "SecondAfterTheFirstCode", 2, 9, 54 },    // 18
    { "SeventhAfterTheFirstCode", 7, 9, 9 },    // 63
    { "EighthAfterTheFirstCode", 8, 9, 0 },     // 72
    { "NinthAfterTheFirstCode", 9, 9, 63 },     // 81
    { "SixteenthAfterTheFirstCode", 16, 9, 0 }, // 144
    { "LastAtNineBits", 255, 9, 9 },            // 2295
    { "FirstAtTenBits", 256, 10, 70 },          // 10 of a group of 80
    { "EighthAtTenBits", 263, 10, 0 },          // 80
    { "FirstAtElevenBits", 768, 11, 77 },       // 11 of 88
    { "ThirdAtElevenBits", 770, 11, 55 },       // 33
    { "FirstAtTwelveBits", 1792, 12, 84 },      // 12 of 96
    { "TableJustFull", 3840, 12, 84 },          // 2049 codes at 12 bits: 24588
    { "FullTableAligned", 4999, 12, 0 },        // 3208 codes at 12 bits: 38496
};
INSTANTIATE_TEST_SUITE_P(Positions, ClearCase, ::testing::ValuesIn(clearRows), rowName<ClearRow>);

TEST_F(Decoders, WidthGrowsToTwelveBitsAndStaysThere) {
    LzwCodeWriter w;
    Bytes expected;
    for (size_t i = 0; i < 6000; i++) {
        w.code(literal(i));
        expected.push_back(literal(i));
    }
    EXPECT_EQ(w.currentWidth(), 12u);
    EXPECT_EQ(w.nextFreeCode(), 4096u);
    Bytes stream = w.bytes();
    Decoded d = realDecode(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)expected.size());
    EXPECT_EQ(d.out, expected);
    EXPECT_EQ(d.position, (long)stream.size());
}

TEST_F(Decoders, FullTableAddsNoEntry) {
    // Code i (i >= 1) writes entry 256 + i as (literal i-1, literal i); code 3839 writes 4095.
    LzwCodeWriter w;
    Bytes expected;
    for (size_t i = 0; i < 3840; i++) {
        w.code(literal(i));
        expected.push_back(literal(i));
    }
    // With the table full these read entries and add none, so 4095 and 300 keep their strings.
    w.codes({ 4095, 300, 'Z', 4095, 300 });
    Bytes tail = { literal(3838), literal(3839), literal(43), literal(44), 'Z',
                   literal(3838), literal(3839), literal(43), literal(44) };
    expected.insert(expected.end(), tail.begin(), tail.end());
    Bytes stream = w.bytes();
    Decoded d = realDecode(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)expected.size());
    EXPECT_EQ(d.out, expected);
}

TEST_F(Decoders, LastEntryDefinedByItsOwnStep) {
    // After 3839 codes the next free code is 4095; the code 4095 is the previous string plus its
    // first byte, and becomes entry 4095.
    LzwCodeWriter w;
    Bytes expected;
    for (size_t i = 0; i < 3839; i++) {
        w.code(literal(i));
        expected.push_back(literal(i));
    }
    ASSERT_EQ(w.nextFreeCode(), 4095u);
    w.codes({ 4095, 4095 });
    uint8_t last = literal(3838);
    expected.insert(expected.end(), { last, last, last, last });
    Bytes stream = w.bytes();
    Decoded d = realDecode(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)expected.size());
    EXPECT_EQ(d.out, expected);
}

TEST_F(Decoders, LongestStringFitsTheStack) {
    // AAAA...: every code is the one being defined, each string one longer; the last code, 4095,
    // stands for 3840 bytes, the longest string a table built in order holds. Then it is read three
    // times more.
    LzwCodeWriter w;
    w.code('A');
    for (uint32_t c = 257; c <= 4095; c++) w.code(c);
    // After a clear, 300 is past the new table: it stands for the kept previous code, 4095, still
    // 3840 bytes in the old entries, and one more.
    w.codes({ 4095, 4095, 4095, CLEAR, 300 });
    size_t n = (size_t)3840 * 3841 / 2 + 3 * 3840 + 3841;
    Bytes stream = w.bytes();
    Decoded d = realDecode(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)n);
    EXPECT_EQ(d.out, repeated(n, 'A'));
    EXPECT_EQ(d.position, (long)stream.size());
    EXPECT_LE(n, uncompressMaxOutput(COMPRESSION_LZW, (uint32_t)stream.size()));
}

// ---------------------------------------------------------------------------------------------
// The real decoders against the models on streams no encoder would write.

// Random codes, mostly valid: bytes, entries of the table, the one being defined, now and then
// a clear or any code the width allows.
Bytes randomCodeStream(std::mt19937 &rng, size_t numCodes) {
    LzwCodeWriter w;
    for (size_t i = 0; i < numCodes; i++) {
        uint32_t r = rng() % 1000;
        uint32_t top = std::min<uint32_t>(w.nextFreeCode(), 4095);
        if (i > 0 && r < 6)
            w.clear();
        else if (r < 16)
            w.code(rng() % (1u << w.currentWidth()));
        else if (r < 400)
            w.code(rng() % 256);
        else {
            uint32_t c = rng() % (top + 1);
            w.code(i > 0 && c == 256 ? 257 : c);
        }
    }
    return w.bytes();
}

TEST_F(Decoders, LzwMatchesTheModelOnRandomCodeStreams) {
    std::mt19937 rng(20240611);
    for (int n = 0; n < 400; n++) {
        size_t numCodes = n < 250 ? 1 + rng() % 40 : n < 380 ? 100 + rng() % 600 : 3000 + rng() % 3000;
        Bytes stream = randomCodeStream(rng, numCodes);
        uint32_t c = (uint32_t)stream.size();
        Outcome all = lzwModel(stream, c, UINT64_MAX);
        uint32_t produced = all.error ? 1 + rng() % 50 : (uint32_t)all.produced;
        for (uint32_t u :
             { produced, 1 + (uint32_t)(rng() % produced), produced + 1 + (uint32_t)(rng() % 9) })
            expectAsModel(COMPRESSION_LZW, stream, c, u,
                          "stream " + std::to_string(n) + " U " + std::to_string(u));
        if (HasFailure()) return;
    }
}

TEST_F(Decoders, LzwMatchesTheModelOnRandomBytes) {
    std::mt19937 rng(7);
    for (int n = 0; n < 1500; n++) {
        Bytes stream(rng() % 48);
        for (uint8_t &b : stream) b = (uint8_t)rng();
        uint32_t c = stream.empty() ? 0 : (uint32_t)(stream.size() - rng() % 3 % (stream.size() + 1));
        uint32_t u = 1 + rng() % 400;
        expectAsModel(COMPRESSION_LZW, stream, c, u, "bytes " + std::to_string(n));
        if (HasFailure()) return;
    }
}

TEST_F(Decoders, LzwMatchesTheModelOnDamagedBlocks) {
    std::mt19937 rng(99);
    for (int n = 0; n < 300; n++) {
        Bytes data(50 + rng() % 3000);
        uint32_t alphabet = 1 + rng() % 12;
        for (uint8_t &b : data) b = (uint8_t)('a' + rng() % alphabet);
        writer::LzwOptions options;
        options.clearEveryCodes = rng() % 3 == 0 ? 1 + rng() % 300 : 0;
        Bytes stream = writer::encodeLzw(data, options);
        for (uint32_t flips = 1 + rng() % 3; flips > 0; flips--)
            stream[rng() % stream.size()] ^= (uint8_t)(1u << (rng() % 8));
        expectAsModel(COMPRESSION_LZW, stream, (uint32_t)stream.size(), (uint32_t)data.size(),
                      "damaged " + std::to_string(n));
        if (HasFailure()) return;
    }
}

TEST_F(Decoders, RleMatchesTheModelOnRandomBlocks) {
    std::mt19937 rng(3);
    for (int n = 0; n < 2000; n++) {
        // Runs (0x80 and 0xFF included) and copies (0 included), then one byte in three blocks
        // changed.
        Bytes stream;
        for (uint32_t ops = rng() % 8; ops > 0; ops--) {
            if (rng() % 2) {
                stream.push_back((uint8_t)(0x80 + (rng() % 4 == 0 ? rng() % 128 : rng() % 6)));
                stream.push_back((uint8_t)rng());
            } else {
                uint8_t count = (uint8_t)(rng() % 8 == 0 ? rng() % 128 : rng() % 5);
                stream.push_back(count);
                for (int i = 0; i < count; i++) stream.push_back((uint8_t)rng());
            }
        }
        if (!stream.empty() && rng() % 3 == 0) stream[rng() % stream.size()] = (uint8_t)rng();
        uint32_t c = (uint32_t)stream.size();
        // What the block decodes to when U does not stop it early.
        uint32_t natural = 0;
        for (uint32_t i = 0; i < c;) {
            uint8_t b = stream[i];
            uint32_t taken = b >= 128 ? 2 : 1u + b;
            if (taken > c - i) break;
            natural += b >= 128 ? b - 128u : b;
            i += taken;
        }
        for (uint32_t u : { natural, natural + 1, natural > 0 ? natural - 1 : 0, (uint32_t)(rng() % 300) })
            expectAsModel(COMPRESSION_RLE, stream, c, u, "rle " + std::to_string(n));
        if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------------------------------------
// The encoders.

struct EncodeRow {
    const char *name;
    Bytes data;
    Bytes encoded;
};

void PrintTo(const EncodeRow &row, std::ostream *os) {
    *os << row.name;
}

Bytes withCountFirst(uint8_t count, const Bytes &body) {
    Bytes out = { count };
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes sequence(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)i;
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class RleEncode : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(RleEncode, WritesTheseBytesAndDecodesBack) {
    const EncodeRow &row = GetParam();
    EXPECT_EQ(writer::encodeRle(row.data), row.encoded);
    Decoded d =
        realDecode(COMPRESSION_RLE, row.encoded, (uint32_t)row.encoded.size(), (uint32_t)row.data.size());
    EXPECT_EQ(d.out, row.data);
    EXPECT_EQ(d.position, (long)row.encoded.size());
}

const EncodeRow rleEncodeRows[] = {
    { "Empty", {}, {} },
    { "OneByte", { 0x41 }, { 0x01, 0x41 } },
    { "TwoEqualBytesAreCopied", { 0x41, 0x41 }, { 0x02, 0x41, 0x41 } },
    { "ThreeEqualBytesAreARun", { 0x41, 0x41, 0x41 }, { 0x83, 0x41 } },
    { "CopyRunCopy", bytesOf("ABCCCCD"), { 0x02, 'A', 'B', 0x84, 'C', 0x01, 'D' } },
    { "LongestCopy", sequence(127), withCountFirst(127, sequence(127)) },
    { "CopyOf128InTwo", sequence(128), concat({ withCountFirst(127, sequence(127)), { 0x01, 127 } }) },
    { "LongestRun", repeated(127, 9), { 0xFF, 9 } },
    { "RunOf128", repeated(128, 9), { 0xFF, 9, 0x01, 9 } },
    { "RunOf129", repeated(129, 9), { 0xFF, 9, 0x02, 9, 9 } },
    { "RunOf130", repeated(130, 9), { 0xFF, 9, 0x83, 9 } },
    { "RunOfHighBytes", repeated(3, 0xFF), { 0x83, 0xFF } },
};
INSTANTIATE_TEST_SUITE_P(Rows, RleEncode, ::testing::ValuesIn(rleEncodeRows), rowName<EncodeRow>);

class LzwEncode : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(LzwEncode, WritesTheseBytesAndDecodesBack) {
    const EncodeRow &row = GetParam();
    EXPECT_EQ(writer::encodeLzw(row.data), row.encoded);
    Decoded d =
        realDecode(COMPRESSION_LZW, row.encoded, (uint32_t)row.encoded.size(), (uint32_t)row.data.size());
    EXPECT_EQ(d.out, row.data);
    EXPECT_EQ(d.position, (long)row.encoded.size());
}

const EncodeRow lzwEncodeRows[] = {
    { "OneByte", bytesOf("A"), { 0x41, 0x00 } },
    { "TwoBytes", bytesOf("AB"), { 0x41, 0x84, 0x00 } },
    { "TwoLettersTwice", bytesOf("ABAB"), { 0x41, 0x84, 0x04, 0x04 } },
    { "CodeDefinedByItsOwnStep", bytesOf("AAA"), { 0x41, 0x02, 0x02 } },
    { "LongerStringsEachStep", repeated(15, 'A'), packCodes({ 'A', 257, 258, 259, 260 }) },
};
INSTANTIATE_TEST_SUITE_P(Rows, LzwEncode, ::testing::ValuesIn(lzwEncodeRows), rowName<EncodeRow>);

TEST(LzwEncoder, RefusesEmptyData) {
    EXPECT_THROW(writer::encodeLzw(Bytes{}), std::invalid_argument);
    EXPECT_THROW(writer::compressedBlock(Bytes{}, writer::METHOD_LZW), std::invalid_argument);
}

// Bytes in which no two neighbours repeat a pair seen before: the encoder never finds a
// string longer than one byte, so its output is literal codes, and the tests' own packer says
// bit for bit what it must be.
Bytes withoutRepeatedPairs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<bool> used(65536, false);
    Bytes out = { (uint8_t)rng() };
    while (out.size() < n) {
        uint32_t from = out.back();
        int next = -1;
        for (int tries = 0; tries < 32 && next < 0; tries++) {
            uint32_t b = rng() % 256;
            if (!used[from * 256 + b]) next = (int)b;
        }
        for (uint32_t b = 0; b < 256 && next < 0; b++)
            if (!used[from * 256 + b]) next = (int)b;
        if (next < 0) throw std::logic_error("no unused pair left");
        used[from * 256 + (uint32_t)next] = true;
        out.push_back((uint8_t)next);
    }
    return out;
}

struct LiteralRow {
    const char *name;
    size_t size;
    bool clearWhenFull;
    size_t clearEveryCodes;
};

void PrintTo(const LiteralRow &row, std::ostream *os) {
    *os << row.name;
}

class LzwEncodeLiterals : public ::testing::TestWithParam<LiteralRow> {};

TEST_P(LzwEncodeLiterals, MatchesTheTestPacker) {
    const LiteralRow &row = GetParam();
    Bytes data = withoutRepeatedPairs(row.size, (uint32_t)row.size);
    writer::LzwOptions options;
    options.clearWhenFull = row.clearWhenFull;
    options.clearEveryCodes = row.clearEveryCodes;

    // The encoder clears after a code when it has written clearEveryCodes codes since the last
    // clear, or when that code filled the table (3840 codes since the start or the last clear),
    // never after the last code.
    LzwCodeWriter w(false);
    size_t sinceClear = 0;
    for (size_t i = 0; i < data.size(); i++) {
        w.code(data[i]);
        sinceClear++;
        bool isLast = i + 1 == data.size();
        bool wantClear = (row.clearWhenFull && sinceClear == 3840) ||
                         (row.clearEveryCodes != 0 && sinceClear >= row.clearEveryCodes);
        if (!isLast && wantClear) {
            w.clear();
            sinceClear = 0;
        }
    }
    Bytes encoded = writer::encodeLzw(data, options);
    EXPECT_EQ(encoded, w.bytes());
    Decoded d = realDecode(COMPRESSION_LZW, encoded, (uint32_t)encoded.size(), (uint32_t)data.size());
    EXPECT_EQ(d.out, data);
    EXPECT_EQ(d.position, (long)encoded.size());
}

const LiteralRow literalRows[] = {
    { "WidthNine", 200, true, 0 },
    { "WidthTen", 700, true, 0 },
    { "WidthTwelve", 3000, true, 0 },
    { "ClearWhenFull", 5000, true, 0 },
    { "ClearWhenFullTwice", 9000, true, 0 },
    { "FullWithoutClear", 6000, false, 0 },
    { "ClearEveryCode", 300, true, 1 },
    { "ClearEverySevenCodes", 300, true, 7 },
    { "ClearEveryEightCodes", 300, true, 8 },
    { "ClearEveryNineCodes", 300, true, 9 },
    { "ClearEvery255Codes", 2000, true, 255 },
    { "ClearEvery256Codes", 2000, true, 256 },
    { "ClearEvery257Codes", 2000, true, 257 },
    { "ClearEvery1000Codes", 4000, false, 1000 },
    { "ClearEvery4000CodesAndWhenFull", 9000, true, 4000 },
    { "ClearEvery4000CodesNotWhenFull", 9000, false, 4000 },
    { "ClearAtTheLastCodeIsNotWritten", 101, true, 100 },
};
INSTANTIATE_TEST_SUITE_P(Rows, LzwEncodeLiterals, ::testing::ValuesIn(literalRows), rowName<LiteralRow>);

// Round trips of random data of many sizes and kinds, through both encoders and, for LZW,
// every option; the stream must stop right after the block.
enum class Kind { CONSTANT, TWO_VALUES, SEVEN_VALUES, ALL_VALUES, RUNS, TEXT };
const Kind kinds[] = { Kind::CONSTANT,   Kind::TWO_VALUES, Kind::SEVEN_VALUES,
                       Kind::ALL_VALUES, Kind::RUNS,       Kind::TEXT };

const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::CONSTANT: return "constant";
    case Kind::TWO_VALUES: return "two values";
    case Kind::SEVEN_VALUES: return "seven values";
    case Kind::ALL_VALUES: return "all values";
    case Kind::RUNS: return "runs";
    case Kind::TEXT: return "text";
    }
    return "?";
}

Bytes randomData(Kind kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data;
    static const char words[] = "the islander walks to the palm tree and back to the raft ";
    while (data.size() < size) {
        switch (kind) {
        case Kind::CONSTANT: data.push_back(0x5A); break;
        case Kind::TWO_VALUES: data.push_back(rng() % 2 ? 0xFF : 0x00); break;
        case Kind::SEVEN_VALUES: data.push_back((uint8_t)(rng() % 7)); break;
        case Kind::ALL_VALUES: data.push_back((uint8_t)rng()); break;
        case Kind::RUNS:
            data.insert(data.end(), 1 + rng() % (rng() % 4 == 0 ? 300 : 6), (uint8_t)(rng() % 5));
            break;
        case Kind::TEXT: {
            size_t at = rng() % (sizeof(words) - 1), n = 1 + rng() % 20;
            for (size_t i = 0; i < n; i++) data.push_back((uint8_t)words[(at + i) % (sizeof(words) - 1)]);
            break;
        }
        }
    }
    data.resize(size);
    return data;
}

void expectLzwRoundTrip(const Bytes &data, const writer::LzwOptions &options, const std::string &label) {
    Bytes packed = writer::encodeLzw(data, options);
    Decoded d = realDecode(COMPRESSION_LZW, packed, (uint32_t)packed.size(), (uint32_t)data.size());
    EXPECT_TRUE(d.out == data) << label;
    EXPECT_EQ(d.position, (long)packed.size()) << label;
    EXPECT_LE(data.size(), uncompressMaxOutput(COMPRESSION_LZW, (uint32_t)packed.size())) << label;
}

void expectRleRoundTrip(const Bytes &data, const std::string &label) {
    Bytes packed = writer::encodeRle(data);
    Decoded d = realDecode(COMPRESSION_RLE, packed, (uint32_t)packed.size(), (uint32_t)data.size());
    EXPECT_TRUE(d.out == data) << label;
    EXPECT_EQ(d.position, (long)packed.size()) << label;
    EXPECT_LE(data.size(), uncompressMaxOutput(COMPRESSION_RLE, (uint32_t)packed.size())) << label;
}

TEST(RoundTrip, RandomDataOfManySizes) {
    const size_t sizes[] = { 1,   2,   3,   4,   5,   8,   9,    16,   17,   100,  127,  128,  129,
                             254, 255, 256, 257, 511, 512, 1000, 4095, 4096, 4097, 9000, 30000 };
    uint32_t seed = 1;
    for (Kind kind : kinds)
        for (size_t size : sizes) {
            Bytes data = randomData(kind, size, seed++);
            std::string label = std::string(kindName(kind)) + " size " + std::to_string(size);
            expectRleRoundTrip(data, label);
            for (size_t every : { 0, 1, 9, 100 })
                for (bool whenFull : { true, false }) {
                    if (!whenFull && size < 4096) continue; // the table cannot fill
                    writer::LzwOptions options;
                    options.clearWhenFull = whenFull;
                    options.clearEveryCodes = every;
                    expectLzwRoundTrip(data, options,
                                       label + " every " + std::to_string(every) +
                                           (whenFull ? "" : " no clear"));
                }
        }
}

TEST(RoundTrip, LargeBlocks) {
    uint32_t seed = 100;
    for (Kind kind : kinds)
        for (size_t size : { 100000, 300000 }) {
            Bytes data = randomData(kind, size, seed++);
            std::string label = std::string(kindName(kind)) + " size " + std::to_string(size);
            expectRleRoundTrip(data, label);
            for (bool whenFull : { true, false }) {
                writer::LzwOptions options;
                options.clearWhenFull = whenFull;
                expectLzwRoundTrip(data, options, label + (whenFull ? "" : " no clear"));
            }
        }
}

// ---------------------------------------------------------------------------------------------
// compressedBlock: the header, the method chosen, and the block read back through uncompress
// as the loader does.

struct BlockHeader {
    uint32_t chunkSize;
    uint8_t method;
    uint32_t uncompressedSize;
};

BlockHeader readHeader(const Bytes &block) {
    auto u32 = [&](size_t at) {
        return (uint32_t)block[at] | (uint32_t)block[at + 1] << 8 | (uint32_t)block[at + 2] << 16 |
               (uint32_t)block[at + 3] << 24;
    };
    return { u32(0), block[4], u32(5) };
}

void expectBlockReadsBack(const Bytes &block, const Bytes &data, const std::string &label) {
    ASSERT_GE(block.size(), 9u) << label;
    BlockHeader h = readHeader(block);
    EXPECT_EQ(h.chunkSize, block.size() - 4) << label;
    EXPECT_EQ(h.uncompressedSize, data.size()) << label;
    EXPECT_LE(h.uncompressedSize, uncompressMaxOutput(h.method, h.chunkSize - 5)) << label;
    Bytes codes(block.begin() + 9, block.end());
    if (h.method == COMPRESSION_LZW && data.empty()) return;
    Decoded d = realDecode(h.method, codes, h.chunkSize - 5, h.uncompressedSize);
    EXPECT_TRUE(d.out == data) << label;
    EXPECT_EQ(d.position, (long)codes.size()) << label;
}

TEST(CompressedBlock, HeaderAndMethod) {
    struct Row {
        const char *name;
        Bytes data;
        writer::Method asked;
        uint8_t written;
    };
    Bytes randomBytes = randomData(Kind::ALL_VALUES, 1000, 5);
    Bytes text = randomData(Kind::TEXT, 4000, 6);
    const Row rows[] = {
        { "empty data is RLE", {}, writer::METHOD_BEST, COMPRESSION_RLE },
        { "empty RLE", {}, writer::METHOD_RLE, COMPRESSION_RLE },
        { "a long run is smaller in RLE", repeated(1000, 3), writer::METHOD_BEST, COMPRESSION_RLE },
        { "random bytes are smaller in RLE", randomBytes, writer::METHOD_BEST, COMPRESSION_RLE },
        { "repeated text is smaller in LZW", text, writer::METHOD_BEST, COMPRESSION_LZW },
        { "RLE when asked", text, writer::METHOD_RLE, COMPRESSION_RLE },
        { "LZW when asked", repeated(1000, 3), writer::METHOD_LZW, COMPRESSION_LZW },
        { "one byte", { 7 }, writer::METHOD_BEST, COMPRESSION_RLE },
    };
    for (const Row &row : rows) {
        Bytes block = writer::compressedBlock(row.data, row.asked);
        EXPECT_EQ(block[4], row.written) << row.name;
        EXPECT_EQ(writer::bestMethod(row.data),
                  row.data.empty() || writer::encodeRle(row.data).size() <= writer::encodeLzw(row.data).size()
                      ? writer::METHOD_RLE
                      : writer::METHOD_LZW)
            << row.name;
        Bytes codes =
            row.written == COMPRESSION_LZW ? writer::encodeLzw(row.data) : writer::encodeRle(row.data);
        EXPECT_EQ(Bytes(block.begin() + 9, block.end()), codes) << row.name;
        expectBlockReadsBack(block, row.data, row.name);
    }
}

TEST(CompressedBlock, BestMethodReadsBack) {
    uint32_t seed = 200;
    for (Kind kind : kinds)
        for (size_t size : { 0, 1, 5, 300, 5000 }) {
            Bytes data = randomData(kind, size, seed++);
            Bytes block = writer::compressedBlock(data);
            Bytes rle = writer::encodeRle(data);
            size_t best = data.empty() ? rle.size() : std::min(rle.size(), writer::encodeLzw(data).size());
            std::string label = std::string(kindName(kind)) + " size " + std::to_string(size);
            EXPECT_EQ(block.size(), 9 + best) << label;
            expectBlockReadsBack(block, data, label);
        }
}

// ---------------------------------------------------------------------------------------------
// uncompressMaxOutput, the bound the loader puts on the declared size.

TEST(MaxOutput, RleIsExactForTheLongestRuns) {
    struct Row {
        uint32_t c;
        uint64_t bound;
    };
    const Row rows[] = { { 0, 0 },
                         { 1, 0 },
                         { 2, 127 },
                         { 3, 127 },
                         { 4, 254 },
                         { 1001, 500 * 127 },
                         { UINT32_MAX, (uint64_t)(UINT32_MAX / 2) * 127 } };
    for (const Row &row : rows) EXPECT_EQ(uncompressMaxOutput(COMPRESSION_RLE, row.c), row.bound) << row.c;
    // Runs of 127 are the most an RLE block can hold, and the encoder writes them.
    for (size_t k : { 1, 2, 3, 50, 1000 }) {
        Bytes data = repeated(127 * k, 0xEE);
        Bytes packed = writer::encodeRle(data);
        EXPECT_EQ(packed.size(), 2 * k);
        EXPECT_EQ(uncompressMaxOutput(COMPRESSION_RLE, (uint32_t)packed.size()), data.size());
    }
}

TEST(MaxOutput, LzwBoundsTheMostCompressibleInput) {
    // One byte repeated k (k + 1) / 2 times is k codes, each string one byte longer than the
    // last: the most bytes per bit until the strings reach their longest. The bound must hold
    // it, and within the 9-bit codes stay close to it.
    for (size_t k = 1; k <= 300; k++) {
        size_t n = k * (k + 1) / 2;
        Bytes data = repeated(n, 0x33);
        Bytes packed = writer::encodeLzw(data);
        uint64_t bound = uncompressMaxOutput(COMPRESSION_LZW, (uint32_t)packed.size());
        EXPECT_GE(bound, n) << k;
        if (k <= 255) { EXPECT_LE(bound, n + n / 2 + 2) << k; }
        EXPECT_LE(bound, 2 * n + 2) << k;
    }
    // The same past the longest string, with and without a clear when the table is full.
    for (size_t n : { (size_t)3840 * 3841 / 2, (size_t)3840 * 3841 / 2 + 3840 * 700, (size_t)9000000 })
        for (bool whenFull : { true, false }) {
            writer::LzwOptions options;
            options.clearWhenFull = whenFull;
            Bytes packed = writer::encodeLzw(repeated(n, 0), options);
            uint64_t bound = uncompressMaxOutput(COMPRESSION_LZW, (uint32_t)packed.size());
            EXPECT_GE(bound, n) << n << (whenFull ? "" : " no clear");
            EXPECT_LE(bound, 3 * n) << n << (whenFull ? "" : " no clear");
        }
}

TEST(MaxOutput, LzwSmallBlocks) {
    // A block of C bytes holds at most 8C / 9 codes and the stream's first byte is fetched
    // before any code: 0 and 1 bytes are one code, one byte.
    struct Row {
        uint32_t c;
        uint64_t bound;
    };
    const Row rows[] = { { 0, 1 }, { 1, 1 }, { 2, 3 }, { 3, 6 }, { 4, 10 }, { 9, 45 } };
    for (const Row &row : rows) EXPECT_EQ(uncompressMaxOutput(COMPRESSION_LZW, row.c), row.bound) << row.c;
    // A declared size at the bound decodes; what the codes do not produce is 0.
    Bytes packed = writer::encodeLzw(repeated(10, 'q')); // 4 codes, 36 bits, 5 bytes
    ASSERT_EQ(packed.size(), 5u);
    uint32_t u = (uint32_t)uncompressMaxOutput(COMPRESSION_LZW, 5);
    Decoded d = realDecode(COMPRESSION_LZW, packed, 5, u);
    Bytes expected = concat({ repeated(10, 'q'), repeated(u - 10, 0) });
    EXPECT_EQ(d.out, expected);
}

TEST(MaxOutput, GrowsWithTheBlockAndNeverWraps) {
    for (uint8_t method : { COMPRESSION_RLE, COMPRESSION_LZW }) {
        uint64_t last = 0;
        for (uint64_t c = 0; c <= UINT32_MAX; c = c * 3 + 1) {
            uint64_t bound = uncompressMaxOutput(method, (uint32_t)c);
            EXPECT_GE(bound, last) << (int)method << " " << c;
            last = bound;
        }
        EXPECT_GE(uncompressMaxOutput(method, UINT32_MAX), last);
        // Every 32-bit size fits the bound of the largest block.
        EXPECT_GT(uncompressMaxOutput(method, UINT32_MAX), (uint64_t)UINT32_MAX);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole archives through the real program: a bad block ends it with exactly its message,
// status 1, never a crash or a hang; good blocks of both methods load and dump.

Bytes rawBlock(uint8_t method, uint32_t u, const Bytes &codes) {
    writer::ByteWriter w;
    w.u32((uint32_t)codes.size() + 5).u8(method).u32(u).raw(codes);
    return w.bytes;
}

// An SCR body around a given block, laid out as writer::scrResource lays it out.
Bytes scrWithBlock(uint16_t width, uint16_t height, const Bytes &block) {
    writer::ByteWriter w;
    w.tag("SCR:").u16(0).u16(0).tag("DIM:").u32(0).u16(width).u16(height).tag("BIN:").raw(block);
    return w.bytes;
}

// An ADS body around a given script block, laid out as writer::adsResource lays it out.
Bytes adsWithBlock(const Bytes &block) {
    writer::ByteWriter w;
    w.tag("VER:").u32(5).raw("4.09", 5).tag("ADS:").u32(0).tag("RES:").u32(0).u16(0);
    w.tag("SCR:").raw(block).tag("TAG:").u32(0).u16(0);
    return w.bytes;
}

const Bytes adsScript = [] {
    writer::ByteWriter w;
    w.words({ 1, 0x2005, 1, 1, 0, 1, 0x1510, 0x1350, 1, 1, 0xFFFF });
    return w.bytes;
}();

struct ArchiveRow {
    const char *name;
    std::function<Bytes()> body; // the body of BAD.SCR, or of BAD.ADS when isAds
    bool isAds;
    std::string message;
};

void PrintTo(const ArchiveRow &row, std::ostream *os) {
    *os << row.name;
}

class HostileArchive : public ::testing::TestWithParam<ArchiveRow> {};

TEST_P(HostileArchive, EndsWithItsMessage) {
    const ArchiveRow &row = GetParam();
    support::TempDir dir;
    writer::Archive archive;
    archive.add("TEST.PAL", writer::palResource(support::testPalette()));
    archive.add(row.isAds ? "BAD.ADS" : "BAD.SCR", row.body());
    archive.write(dir.path());
    support::RunResult r = support::runVelmora(dir.path(), { "dump" }, {}, 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatalText(row.message));
    EXPECT_FALSE(dir.exists("dump")); // nothing was dumped
}

const ArchiveRow archiveRows[] = {
    { "RleRunPastTheOutput",
      [] {
          return scrWithBlock(4, 2, rawBlock(COMPRESSION_RLE, 4, { 0x85, 0x11 }));
      },
      false, rleError },
    { "RleBlockLongerThanItsCodes",
      [] {
          return scrWithBlock(4, 2, rawBlock(COMPRESSION_RLE, 4, { 0x84, 0x11, 0x00 }));
      },
      false, rleError },
    { "LzwUnwrittenEntry",
      [] {
          return scrWithBlock(4, 2, rawBlock(COMPRESSION_LZW, 4, packCodes({ 300, 258 })));
      },
      false, lzwError },
    { "LzwWalkThatNeverEnds",
      // 6 bytes come before the walk, so the declared size is more than that.
      [] {
          return scrWithBlock(4, 2,
                              rawBlock(COMPRESSION_LZW, 50, packCodes({ 'A', 257, CLEAR, 257, 257, 257 })));
      },
      false, lzwError },
    { "LzwEmptyOutput",
      [] {
          return scrWithBlock(0, 0, rawBlock(COMPRESSION_LZW, 0, { 0x41, 0x00 }));
      },
      false, lzwZeroError },
    { "DeclaredSizeAboveTheBound",
      [] {
          return scrWithBlock(16, 16, rawBlock(COMPRESSION_RLE, 128, { 0xFF, 0x11 }));
      },
      false, "uncompressed size 128 of resource BAD.SCR is more than 2 compressed bytes can hold" },
    // The block claims more bytes than the archive holds.
    { "BlockCutByTheArchiveEnd",
      [] {
          Bytes body = scrWithBlock(4, 2, rawBlock(COMPRESSION_LZW, 4, writer::encodeLzw(bytesOf("abab"))));
          body[24] += 50; // the low byte of the chunk size, after the 24 bytes of tags and sizes
          return body;
      },
      false, "truncated file: RESOURCE.001\n" },
    // LZW returns as soon as the output is full: the rest of the block is left unread, and the
    // parser looks for the next tag in the middle of it.
    { "LzwEarlyReturnLeavesTheStreamInsideTheBlock",
      [] {
          Bytes codes = writer::encodeLzw(adsScript);
          return adsWithBlock(rawBlock(COMPRESSION_LZW, (uint32_t)adsScript.size() / 2, codes));
      },
      true, "'TAG:' string not found while parsing ADS resource" },
};
INSTANTIATE_TEST_SUITE_P(Rows, HostileArchive, ::testing::ValuesIn(archiveRows), rowName<ArchiveRow>);

TEST(GoodArchive, BlocksOfBothMethodsLoadAndDump) {
    // A 16 x 4 picture in LZW with a clear every three codes, and the same pixels as a sprite in
    // RLE; the dump writes them back digit by digit.
    std::vector<uint8_t> colours;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++) colours.push_back((uint8_t)((x / 4 + y) % 3 == 0 ? 5 : x % 16));
    Bytes pixels = support::packPixels(colours);
    writer::LzwOptions options;
    options.clearEveryCodes = 3;
    Bytes lzw = writer::encodeLzw(pixels, options);
    writer::ByteWriter scr;
    scr.tag("SCR:").u16(0).u16(0).tag("DIM:").u32(0).u16(16).u16(4).tag("BIN:");
    scr.raw(rawBlock(COMPRESSION_LZW, (uint32_t)pixels.size(), lzw));

    support::TempDir dir;
    writer::Archive archive;
    archive.add("TEST.PAL", writer::palResource(support::testPalette()));
    archive.add("PIC.SCR", scr.bytes);
    archive.add("PIC.BMP", writer::bmpResource({ { 16, 4, pixels } }, writer::METHOD_RLE));
    // The block that ended early above, now declared at its full size.
    archive.add("GOOD.ADS", adsWithBlock(writer::compressedBlock(adsScript, writer::METHOD_LZW)));
    archive.write(dir.path());
    support::RunResult r = support::runVelmora(dir.path(), { "dump" }, {}, 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string rows;
    for (int y = 0; y < 4; y++) {
        rows += '"';
        for (int x = 0; x < 16; x++) rows += "0123456789abcdef"[colours[(size_t)y * 16 + (size_t)x]];
        rows += y == 3 ? "\"}\n" : "\",\n";
    }
    for (const char *file : { "dump/SCR/PIC.SCR.xpm", "dump/BMP/PIC.BMP.000.xpm" }) {
        std::string xpm = dir.read(file);
        ASSERT_GE(xpm.size(), rows.size()) << file;
        EXPECT_EQ(xpm.substr(xpm.size() - rows.size()), rows) << file;
    }
    EXPECT_TRUE(dir.exists("dump/ADS/GOOD.ADS.txt"));
}

} // namespace
