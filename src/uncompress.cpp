// uncompress: the run-length and LZW decoders of the archive's compressed blocks.
#include "uncompress.h"

#include <cstdlib>
#include <cstring>

#include "utils.h"

enum {
    LZW_CLEAR_CODE = 256,
    LZW_FIRST_FREE = 257,
    LZW_MAX_WIDTH = 12,
    LZW_TABLE_SIZE = 1 << LZW_MAX_WIDTH,
    // The longest string a code can stand for: entry 257 + j holds at most j + 2 bytes.
    LZW_MAX_STRING = LZW_TABLE_SIZE - LZW_FIRST_FREE + 1,
    LZW_COPY_SIZE = 16, // strings up to this long are copied in one fixed-size move
    RLE_MAX_RUN = 127,
};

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

uint8_t *uncompress(Reader *in, uint8_t method, uint32_t compressedSize, uint32_t uncompressedSize) {
    if (method != COMPRESSION_RLE && method != COMPRESSION_LZW) return nullptr;
    if (method == COMPRESSION_LZW && uncompressedSize == 0) {
        // Refused before anything is allocated.
        uncompressLZW(in, compressedSize, nullptr, 0);
        return nullptr;
    }
    uint8_t *out = (uint8_t *)safe_malloc(uncompressedSize);
    bool isDecoded = method == COMPRESSION_RLE ? uncompressRLE(in, compressedSize, out, uncompressedSize)
                                               : uncompressLZW(in, compressedSize, out, uncompressedSize);
    if (isDecoded) return out;
    free(out);
    return nullptr;
}

bool uncompressRLE(Reader *in, uint32_t compressedSize, uint8_t *out, uint32_t uncompressedSize) {
    if (in->failure.hasFailed) return false;
    const uint8_t *src = in->data + in->offset;
    // The bytes of the block the reader holds; needing one beyond them is a truncated file.
    uint32_t limit = compressedSize < readerLeft(in) ? compressedSize : readerLeft(in);
    uint32_t inOffset = 0;
    uint32_t outOffset = 0;
    bool isBad = false;
    while (outOffset < uncompressedSize) {
        // Once the block is used up, any further byte would make the final count differ:
        // stop here rather than read into the next chunk.
        if (inOffset >= compressedSize) {
            isBad = true;
            break;
        }
        if (inOffset >= limit) return readerFailTruncated(in);
        uint32_t control = src[inOffset++];
        if (control >= 128) {
            if (inOffset >= compressedSize) {
                isBad = true;
                break;
            }
            if (inOffset >= limit) return readerFailTruncated(in);
            uint8_t value = src[inOffset++];
            uint32_t run = control - 128;
            if (run > uncompressedSize - outOffset) { // a run past the output is a bad block
                isBad = true;
                break;
            }
            memset(out + outOffset, value, run);
            outOffset += run;
        } else {
            if (control > uncompressedSize - outOffset || control > compressedSize - inOffset) {
                isBad = true;
                break;
            }
            if (control > limit - inOffset) return readerFailTruncated(in);
            memcpy(out + outOffset, src + inOffset, control);
            outOffset += control;
            inOffset += control;
        }
    }
    if (isBad || inOffset != compressedSize) return readerFail(in, "error while uncompressing RLE");
    in->offset += inOffset;
    return true;
}

// The dictionary, kept between calls only to spare its allocation; every call starts afresh.
static uint16_t lzwPrefix[LZW_TABLE_SIZE];
static uint8_t lzwSuffix[LZW_TABLE_SIZE];
// Entries written by this call; a walk into any other would read a stale or unset entry.
static bool lzwIsDefined[LZW_TABLE_SIZE];
// Where an entry's string already lies, and its length; a length of 0 for an entry that must
// take the checked walk. The strings of codes 0 to 255 lie in lzwBytes; an entry of the
// current table whose prefix chain runs through older entries of the same table only spells
// the bytes written for the previous code and the one after them. Only malformed streams make
// other entries.
static const uint8_t *lzwSource[LZW_TABLE_SIZE];
static uint16_t lzwLength[LZW_TABLE_SIZE];
static uint8_t lzwStack[LZW_TABLE_SIZE];
// Byte b at index b, and room for the fixed-size copy to read past the last one.
static uint8_t lzwBytes[256 + LZW_COPY_SIZE];

// The 25 bits at bitPos, codes being packed least significant bit first; bytes from limit on
// read as 0.
static inline uint32_t lzwPeekBits(const uint8_t *src, uint32_t limit, uint64_t bitPos) {
    uint64_t at = bitPos >> 3;
    uint32_t value;
    if (at + 4 <= limit) {
        const uint8_t *p = src + at;
        value = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    } else {
        value = 0;
        for (uint32_t i = 0; i < 4; i++)
            if (at + i < limit) value |= (uint32_t)src[at + i] << (8 * i);
    }
    return value >> (bitPos & 7);
}

// The bytes taken from the block once bitPos bits are consumed. The bit reader fetches the
// block's first byte before any code, and the next one as soon as the last bit of the current
// one is consumed, even if no further bit is needed; past the block it fetches nothing.
static inline uint32_t lzwBytesTaken(uint32_t compressedSize, uint64_t bitPos) {
    uint64_t fetched = 1 + (bitPos >> 3);
    return fetched < compressedSize ? (uint32_t)fetched : compressedSize;
}

// isCut: the reader holds fewer bytes than the block claims, and taking a byte it lacks is a
// truncated file. The loader never decodes such a block, so its decoding goes without the test
// (and the register it would take).
template <bool isCut>
static bool lzwDecode(Reader *in, uint32_t compressedSize, uint8_t *out, uint32_t uncompressedSize) {
    const uint8_t *src = in->data + in->offset;
    uint32_t limit = compressedSize < readerLeft(in) ? compressedSize : readerLeft(in);
    // The loop runs while fewer than compressedSize bytes are taken.
    uint64_t endBits = compressedSize > 0 ? 8 * (uint64_t)(compressedSize - 1) : 0;
    // Taking a byte of the block that the reader does not hold is a truncated file.
    uint64_t truncatedBits = 8 * (uint64_t)limit;
    uint64_t bitPos = 0;

    memset(lzwIsDefined, 0, sizeof(lzwIsDefined));
    for (int b = 0; b < 256; b++) {
        lzwBytes[b] = (uint8_t)b;
        lzwSource[b] = lzwBytes + b;
        lzwLength[b] = 1;
    }
    memset(lzwLength + 256, 0, sizeof(lzwLength) - 256 * sizeof(lzwLength[0]));

    uint32_t width = 9;
    uint32_t freeCode = LZW_FIRST_FREE;
    uint32_t outOffset = 0;

    if (isCut && bitPos >= truncatedBits) return readerFailTruncated(in);
    uint32_t previous = lzwPeekBits(src, limit, bitPos) & 0x1FF;
    bitPos += 9;
    if (isCut && bitPos >= truncatedBits) return readerFailTruncated(in);
    uint8_t lastFirst = (uint8_t)previous;
    // Where the width was last set (the stream's first code is not counted): the bits read as
    // codes since then decide how many a clear code skips.
    uint64_t widthStart = bitPos;
    uint8_t *previousDest = out; // where the previous code's string was written
    out[outOffset++] = (uint8_t)previous;

    bool isBad = false;
    while (bitPos < endBits) {
        uint32_t code = lzwPeekBits(src, limit, bitPos) & ((1u << width) - 1);
        bitPos += width;
        if (isCut && bitPos >= truncatedBits) return readerFailTruncated(in);

        if (code == LZW_CLEAR_CODE) {
            // The clear code skips to the end of the current group of eight codes.
            uint32_t group = 8 * width;
            uint64_t bitCount = bitPos - widthStart; // the clear code's own bits included
            bitPos += group - 1 - ((bitCount - 1) % group);
            if (isCut && bitPos >= truncatedBits) return readerFailTruncated(in);
            width = 9;
            freeCode = LZW_CLEAR_CODE;
            widthStart = bitPos;
            continue;
        }

        // Quick path: the whole string fits and already lies in the output (or lzwBytes). A
        // code not yet in the table stands for the previous string plus its first byte.
        uint8_t *dest = out + outOffset;
        uint32_t n = 0, total = 0;
        const uint8_t *from = nullptr;
        if (code < freeCode) {
            n = lzwLength[code];
            from = lzwSource[code];
            total = n;
        } else if (previous < freeCode) {
            n = lzwLength[previous];
            from = lzwSource[previous];
            total = n + 1;
        }
        if (n != 0 && total <= uncompressedSize - outOffset) {
            // A code not yet in the table copies the previous string, which ends right at dest.
            lastFirst = from[0];
            if (n <= LZW_COPY_SIZE && uncompressedSize - outOffset >= LZW_COPY_SIZE) {
                // Most strings are short: one fixed move, through a buffer since it may read
                // into dest, whose excess later strings or the final fill overwrite.
                uint8_t chunk[LZW_COPY_SIZE];
                memcpy(chunk, from, LZW_COPY_SIZE);
                memcpy(dest, chunk, LZW_COPY_SIZE);
            } else {
                memcpy(dest, from, n);
            }
            if (total > n) dest[n] = lastFirst;
            outOffset += total;
        } else {
            uint32_t depth = 0;
            uint32_t walk = code;
            if (code >= freeCode) {
                lzwStack[depth++] = lastFirst;
                walk = previous;
            }
            while (walk > 255) {
                if (!lzwIsDefined[walk] || depth >= LZW_TABLE_SIZE - 1) {
                    isBad = true;
                    break;
                }
                lzwStack[depth++] = lzwSuffix[walk];
                walk = lzwPrefix[walk];
            }
            if (isBad) break;
            lzwStack[depth++] = (uint8_t)walk;
            lastFirst = (uint8_t)walk;
            while (depth > 0) {
                if (outOffset >= uncompressedSize) {
                    // Full: the rest of the block is left unread, and the reader stays there.
                    in->offset += lzwBytesTaken(compressedSize, bitPos);
                    return true;
                }
                out[outOffset++] = lzwStack[--depth];
            }
        }

        if (freeCode < LZW_TABLE_SIZE) {
            lzwPrefix[freeCode] = (uint16_t)previous;
            lzwSuffix[freeCode] = lastFirst;
            lzwIsDefined[freeCode] = true;
            uint32_t previousLength = previous < freeCode ? lzwLength[previous] : 0;
            lzwLength[freeCode] = (uint16_t)(previousLength != 0 ? previousLength + 1 : 0);
            lzwSource[freeCode] = previousDest;
            freeCode++;
            if (freeCode >= (1u << width) && width < LZW_MAX_WIDTH) {
                width++;
                widthStart = bitPos;
            }
        }
        previous = code;
        previousDest = dest;
    }
    if (isBad) return readerFail(in, "error while uncompressing LZW");
    // Bytes that the codes never produced read as 0.
    memset(out + outOffset, 0, uncompressedSize - outOffset);
    in->offset += compressedSize > 0 ? lzwBytesTaken(compressedSize, bitPos) : 0;
    return true;
}

bool uncompressLZW(Reader *in, uint32_t compressedSize, uint8_t *out, uint32_t uncompressedSize) {
    if (in->failure.hasFailed) return false;
    if (uncompressedSize == 0) return readerFail(in, "uncompressLZW() : can't uncompress to 0 bytes\n");
    if (compressedSize > readerLeft(in)) return lzwDecode<true>(in, compressedSize, out, uncompressedSize);
    return lzwDecode<false>(in, compressedSize, out, uncompressedSize);
}
