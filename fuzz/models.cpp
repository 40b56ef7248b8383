// The models of the two decoders (models.h).
#include "models.h"

namespace model {

// A control byte of 128 or more repeats the next byte b - 128 times; a smaller one copies the b
// bytes after it. So 0x83 0x41 gives AAA, and 0x02 0x41 0x42 gives AB.
Outcome rle(const uint8_t *in, uint32_t size, uint32_t c, uint32_t u) {
    Outcome r;
    uint32_t inOffset = 0;
    // A byte past the block is a bad block; a byte of the block that the data lacks, a cut file.
    auto next = [&](uint8_t *b) -> const char * {
        if (inOffset >= c) return RLE_ERROR;
        if (inOffset >= size) return TRUNCATED;
        *b = in[inOffset++];
        return nullptr;
    };
    while (r.out.size() < u) {
        uint8_t b, v;
        if ((r.error = next(&b)) != nullptr) return r;
        uint32_t room = u - (uint32_t)r.out.size();
        if (b >= 128) {
            if ((r.error = next(&v)) != nullptr) return r;
            if (b - 128u > room) {
                r.error = RLE_ERROR;
                return r;
            }
            r.out.insert(r.out.end(), b - 128u, v);
        } else {
            // A copy past the output or the block is refused before any of it is read.
            if (b > room || b > c - inOffset) {
                r.error = RLE_ERROR;
                return r;
            }
            for (int i = 0; i < b; i++) {
                if ((r.error = next(&v)) != nullptr) return r;
                r.out.push_back(v);
            }
        }
    }
    // A full output is not enough: the block must be used to its last byte. With u at 0 the loop
    // never runs, so only a c of 0 passes.
    if (inOffset != c) {
        r.error = RLE_ERROR;
        return r;
    }
    r.position = inOffset;
    r.produced = r.out.size();
    return r;
}

Outcome lzw(const uint8_t *in, uint32_t size, uint32_t c, uint64_t u) {
    Outcome r;
    if (u == 0) {
        r.error = LZW_ZERO;
        return r;
    }
    uint32_t inOffset = 0;
    bool isCut = false;
    uint8_t current = 0;
    int nextbit = 0;
    auto getByte = [&]() -> uint8_t {
        // Bits past the block read as 0 without an error; only data shorter than the block sets
        // isCut, tested once a whole code is read.
        if (inOffset >= c) return 0;
        if (inOffset >= size) {
            isCut = true;
            return 0;
        }
        return in[inOffset++];
    };
    auto getBit = [&]() -> uint32_t {
        uint32_t bit = (current >> nextbit) & 1;
        if (++nextbit > 7) {
            // Fetched as soon as the eighth bit is taken, so inOffset may already count a byte
            // with no bit used yet.
            current = getByte();
            nextbit = 0;
        }
        return bit;
    };
    auto getBits = [&](uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++) v |= getBit() << i;
        return v;
    };
    auto cut = [&] {
        r.error = TRUNCATED;
        return r;
    };
    std::vector<int> prefix(4096, -1); // -1: not written by this block
    std::vector<uint8_t> suffix(4096, 0);
    uint32_t width = 9, freeCode = 257, bitCount = 0;
    std::vector<uint8_t> stack;

    current = getByte();
    if (isCut) return cut();
    uint32_t previous = getBits(9);
    if (isCut) return cut();
    uint8_t lastFirst = (uint8_t)previous;
    // Needs no check for room, as a u of 0 has returned above.
    r.out.push_back((uint8_t)previous);
    while (inOffset < c) {
        uint32_t code = getBits(width);
        if (isCut) return cut();
        bitCount += width;
        if (code == 256) {
            // Codes come in groups of eight, and a reset drops the rest of its group: at width 9,
            // with 27 of 72 bits used, 45 are skipped.
            uint32_t group = 8 * width;
            for (uint32_t skip = group - 1 - ((bitCount - 1) % group); skip > 0; skip--) getBit();
            if (isCut) return cut();
            width = 9;
            // One less than at the start, because the next code adds an entry built on the stale
            // previous. It lands on 256, which reads as a reset, so usable strings begin at 257
            // again.
            freeCode = 256;
            bitCount = 0;
            continue;
        }
        stack.clear();
        uint32_t walk = code;
        // The code may name the string about to be added: the previous one plus its own first
        // byte. Code 257 right after a first 65 gives AA.
        if (code >= freeCode) {
            stack.push_back(lastFirst);
            walk = previous;
        }
        while (walk > 255) {
            // An entry this block never wrote, or a walk longer than any string can be.
            if (prefix[walk] < 0 || stack.size() > 4096) {
                r.error = LZW_ERROR;
                return r;
            }
            stack.push_back(suffix[walk]);
            walk = (uint32_t)prefix[walk];
        }
        stack.push_back((uint8_t)walk);
        lastFirst = (uint8_t)walk;
        while (!stack.empty()) {
            // A full output ends in success, even inside a string or with block bytes left, unlike
            // in rle().
            if (r.out.size() >= u) {
                r.position = inOffset;
                r.produced = r.out.size();
                return r;
            }
            r.out.push_back(stack.back());
            stack.pop_back();
        }
        if (freeCode <= 4095) {
            prefix[freeCode] = (int)previous;
            suffix[freeCode] = lastFirst;
            freeCode++;
            // At 512 the width goes from 9 to 10 and the groups start afresh; it stops growing at
            // 12.
            if (freeCode >= (1u << width) && width <= 11) {
                width++;
                bitCount = 0;
            }
        }
        previous = code;
    }
    if (inOffset != c) {
        r.error = LZW_ERROR;
        return r;
    }
    // Taken before the padding, so that it counts only what the codes gave.
    r.produced = r.out.size();
    if (u != UINT64_MAX) r.out.resize(u, 0); // what the codes did not produce reads as 0
    r.position = inOffset;
    return r;
}

} // namespace model
