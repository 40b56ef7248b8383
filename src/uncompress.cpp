// uncompress: the run-length and LZW decoders of the archive's compressed blocks.
#include "uncompress.h"

#include <cstring>

#include "utils.h"

enum {
    LZW_CLEAR_CODE = 256,
    LZW_FIRST_FREE = 257,
    LZW_MAX_WIDTH = 12,
    LZW_TABLE_SIZE = 1 << LZW_MAX_WIDTH,
    // The longest string a code can stand for: entry 257 + j holds at most j + 2 bytes.
    LZW_MAX_STRING = LZW_TABLE_SIZE - LZW_FIRST_FREE + 1,
    RLE_MAX_RUN = 127,
};

// The RLE decoder's count of bytes taken from the stream, and the block's compressed size.
static uint32_t inOffset;
static uint32_t maxInOffset;

uint64_t uncompressMaxOutput(uint8_t method, uint32_t compressedSize) {
    uint64_t c = compressedSize;
    if (method == COMPRESSION_RLE) {
        // A run of 127 bytes costs two input bytes; nothing expands more.
        return (c / 2) * RLE_MAX_RUN;
    }
    if (method == COMPRESSION_LZW) {
        // The stream's first byte is fetched before any code, then codes of 9 bits at least;
        // the i-th code stands for at most i + 1 bytes, and never more than LZW_MAX_STRING.
        uint64_t codes = (c * 8) / 9 + 1;
        if (codes <= LZW_MAX_STRING) return codes * (codes + 1) / 2;
        uint64_t ramp = (uint64_t)LZW_MAX_STRING * (LZW_MAX_STRING + 1) / 2;
        return ramp + (codes - LZW_MAX_STRING) * LZW_MAX_STRING;
    }
    return 0;
}

uint8_t *uncompress(FILE *f, uint8_t method, uint32_t compressedSize, uint32_t uncompressedSize) {
    if (method == COMPRESSION_RLE) return uncompressRLE(f, compressedSize, uncompressedSize);
    if (method == COMPRESSION_LZW) return uncompressLZW(f, compressedSize, uncompressedSize);
    return nullptr;
}

uint8_t *uncompressRLE(FILE *f, uint32_t compressedSize, uint32_t uncompressedSize) {
    inOffset = 0;
    maxInOffset = compressedSize;
    uint8_t *out = (uint8_t *)safe_malloc(uncompressedSize);
    uint32_t outOffset = 0;
    while (outOffset < uncompressedSize) {
        // Once the block is used up, any further byte would make the final count differ:
        // stop here rather than read into the next chunk.
        if (inOffset >= maxInOffset) break;
        uint32_t control = (uint32_t)readUint8(f);
        inOffset++;
        if (control >= 128) {
            if (inOffset >= maxInOffset) break;
            uint8_t value = (uint8_t)readUint8(f);
            inOffset++;
            uint32_t run = control - 128;
            if (run > uncompressedSize - outOffset) {
                outOffset = uncompressedSize;
                inOffset = maxInOffset + 1; // a run past the output is a bad block
                break;
            }
            memset(out + outOffset, value, run);
            outOffset += run;
        } else {
            if (control > uncompressedSize - outOffset || control > maxInOffset - inOffset) {
                inOffset = maxInOffset + 1;
                break;
            }
            for (uint32_t i = 0; i < control; i++) out[outOffset++] = (uint8_t)readUint8(f);
            inOffset += control;
        }
    }
    if (inOffset != maxInOffset || outOffset != uncompressedSize) fatalError("error while uncompressing RLE");
    return out;
}

// The bit reader's state, kept in locals of the decoding call so that it stays in registers.
struct LzwReader {
    FILE *f;
    uint32_t inOffset;
    uint32_t maxInOffset;
    uint32_t current;
    uint32_t nextbit;
};

static inline uint8_t lzwGetByte(LzwReader *r) {
    if (r->inOffset >= r->maxInOffset) return 0;
    r->inOffset++;
    return (uint8_t)readUint8(r->f);
}

// Codes are packed least significant bit first; the next byte is fetched as soon as the last
// bit of the current one is consumed, which is what the loop's end test counts on.
static inline uint32_t lzwGetBits(LzwReader *r, uint32_t n) {
    uint32_t result = 0;
    uint32_t got = 0;
    while (got < n) {
        uint32_t take = 8 - r->nextbit;
        if (take > n - got) take = n - got;
        result |= ((r->current >> r->nextbit) & ((1u << take) - 1)) << got;
        got += take;
        r->nextbit += take;
        if (r->nextbit > 7) {
            r->current = lzwGetByte(r);
            r->nextbit = 0;
        }
    }
    return result;
}

uint8_t *uncompressLZW(FILE *f, uint32_t compressedSize, uint32_t uncompressedSize) {
    if (uncompressedSize == 0) fatalError("uncompressLZW() : can't uncompress to 0 bytes\n");

    static uint16_t prefix[LZW_TABLE_SIZE];
    static uint8_t suffix[LZW_TABLE_SIZE];
    static uint8_t stack[LZW_TABLE_SIZE];
    // Entries written by this call; a walk into any other would read a stale or unset entry.
    static bool isDefined[LZW_TABLE_SIZE];
    // Entries of the current table whose prefix chain runs through older entries of the same
    // table only. Their walk cannot fail and spells bytes already written: the previous code's
    // string and the next byte after it, found at offset. Only malformed streams make other
    // entries; those take the checked walk.
    static bool isChained[LZW_TABLE_SIZE];
    static uint16_t length[LZW_TABLE_SIZE];
    static uint32_t offset[LZW_TABLE_SIZE];
    memset(isDefined, 0, sizeof(isDefined));
    memset(isChained, 0, sizeof(isChained));

    LzwReader reader = { f, 0, compressedSize, 0, 0 };
    LzwReader *r = &reader;
    uint8_t *out = (uint8_t *)safe_malloc(uncompressedSize);

    uint32_t width = 9;
    uint32_t freeCode = LZW_FIRST_FREE;
    uint32_t bitCount = 0;
    uint32_t outOffset = 0;

    r->current = lzwGetByte(r);
    uint32_t previous = lzwGetBits(r, width);
    uint8_t lastFirst = (uint8_t)previous;
    uint32_t previousOffset = 0; // where the previous code's string was written
    out[outOffset++] = (uint8_t)previous;

    bool isBad = false;
    while (r->inOffset < r->maxInOffset) {
        uint32_t code = lzwGetBits(r, width);
        bitCount += width;

        if (code == LZW_CLEAR_CODE) {
            // The clear code skips to the end of the current group of eight codes.
            uint32_t group = 8 * width;
            uint32_t skip = group - 1 - ((bitCount - 1) % group);
            while (skip > 0) {
                uint32_t n = skip > 16 ? 16 : skip;
                lzwGetBits(r, n);
                skip -= n;
            }
            width = 9;
            freeCode = LZW_CLEAR_CODE;
            bitCount = 0;
            continue;
        }

        // Quick path: the whole string fits and its walk cannot fail, so it is copied from the
        // output. A code not yet in the table stands for the previous string plus its first byte.
        bool isWritten = false;
        uint32_t start = outOffset;
        uint32_t quick = code < freeCode ? code : previous;
        if (quick < 256 || (quick < freeCode && isChained[quick])) {
            uint32_t n = quick < 256 ? 1 : length[quick];
            uint32_t total = code < freeCode ? n : n + 1;
            if (total <= uncompressedSize - outOffset) {
                uint8_t *dest = out + outOffset;
                if (code < 256) {
                    dest[0] = (uint8_t)code;
                } else {
                    // For a code not yet in the table, previous's string is the latest one
                    // written, right before dest.
                    const uint8_t *src = out + (code < freeCode ? offset[code] : previousOffset);
                    if (n <= 16 && uncompressedSize - outOffset >= 16) {
                        // Most strings are short: one fixed copy, whose excess later strings
                        // or the final fill overwrite.
                        uint8_t chunk[16];
                        memcpy(chunk, src, 16);
                        memcpy(dest, chunk, 16);
                    } else {
                        memcpy(dest, src, n);
                    }
                    if (total > n) dest[n] = lastFirst;
                }
                lastFirst = dest[0];
                outOffset += total;
                isWritten = true;
            }
        }
        if (!isWritten) {
            uint32_t depth = 0;
            uint32_t walk = code;
            if (code >= freeCode) {
                stack[depth++] = lastFirst;
                walk = previous;
            }
            while (walk > 255) {
                if (!isDefined[walk] || depth >= LZW_TABLE_SIZE - 1) {
                    isBad = true;
                    break;
                }
                stack[depth++] = suffix[walk];
                walk = prefix[walk];
            }
            if (isBad) break;
            stack[depth++] = (uint8_t)walk;
            lastFirst = (uint8_t)walk;

            while (depth > 0) {
                if (outOffset >= uncompressedSize) return out; // full: the rest of the block is left unread
                out[outOffset++] = stack[--depth];
            }
        }

        if (freeCode < LZW_TABLE_SIZE) {
            prefix[freeCode] = (uint16_t)previous;
            suffix[freeCode] = lastFirst;
            isDefined[freeCode] = true;
            isChained[freeCode] = previous < 256 || (previous < freeCode && isChained[previous]);
            length[freeCode] = (uint16_t)((previous < 256 ? 1 : length[previous]) + 1);
            offset[freeCode] = previousOffset;
            freeCode++;
            if (freeCode >= (1u << width) && width < LZW_MAX_WIDTH) {
                width++;
                bitCount = 0;
            }
        }
        previous = code;
        previousOffset = start;
    }
    if (isBad || r->inOffset != r->maxInOffset) fatalError("error while uncompressing LZW");
    // Bytes that the codes never produced read as 0.
    memset(out + outOffset, 0, uncompressedSize - outOffset);
    return out;
}
