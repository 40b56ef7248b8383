// The oracle of unpacked pixels (oracles.h).
#include "oracles.h"

bool oracleMatchesPixels(const uint8_t *pixels, uint64_t numPixels, const uint8_t *src, uint64_t srcSize) {
    for (uint64_t p = 0; p < numPixels; p++) {
        uint64_t k = p / 2;
        uint8_t expected = 0;
        // With numPixels 5, numPixels / 2 is 2, so pixel 4 (k = 2) must be 0 even when src has a
        // third byte.
        if (k < srcSize && k < numPixels / 2) expected = p % 2 == 0 ? src[k] >> 4 : src[k] & 0x0F;
        if (pixels[p] != expected) return false;
    }
    return true;
}
