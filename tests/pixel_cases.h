// The rectangles and random pixels the pixel loops are checked on, natively against SDL
// (test_pixels) and on the web build against its plain loops (web/test/pixels_check).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pixels.h"

namespace pixel_cases {

constexpr uint32_t kKey = 0x00A800A8; // (168, 0, 168), the transparent colour

// A rectangle's place in a buffer of `pitch` x `rows` pixels.
struct Place {
    int x, y, pitch, rows;
};

struct Case {
    std::string name;
    int w, h;
    Place dst, src;
};

// Each layout puts the rectangle somewhere else: rows end to end in both buffers (the one-run
// path) or in only one of them; odd offsets in pitches that are no multiple of any vector; the
// rectangle at the very start or the very end of its buffer, so that a sanitizer sees any read
// or write past it. The widths lie around every vector's 4, 8 and 16 pixels and their steps.
inline std::vector<Case> cases() {
    std::vector<Case> list;
    for (int w : { 0, 1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 19, 20, 31, 32, 33, 47, 63, 64, 65, 640 }) {
        const int h = 5;
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (w > 0) {
            list.push_back({ size + "_joined", w, h, { 0, 0, w, h }, { 0, 0, w, h } });
            list.push_back({ size + "_dstJoined", w, h, { 0, 0, w, h }, { 1, 0, w + 1, h } });
            list.push_back({ size + "_srcJoined", w, h, { 1, 0, w + 1, h }, { 0, 0, w, h } });
        }
        list.push_back({ size + "_offset", w, h, { 3, 1, w + 5, h + 3 }, { 1, 2, w + 3, h + 2 } });
        list.push_back({ size + "_start", w, h, { 0, 0, w + 3, h }, { 0, 0, w + 1, h } });
        list.push_back({ size + "_end", w, h, { 2, 0, w + 2, h }, { 1, 0, w + 1, h } });
    }
    list.push_back({ "17x0", 17, 0, { 1, 1, 20, 2 }, { 0, 0, 17, 1 } });
    list.push_back({ "1x1_end", 1, 1, { 4, 2, 5, 3 }, { 2, 1, 3, 2 } });
    list.push_back({ "33x1_joined", 33, 1, { 0, 0, 33, 1 }, { 0, 0, 33, 1 } });
    list.push_back({ "640x480_layer", 640, 480, { 0, 0, 640, 480 }, { 0, 0, 640, 480 } });
    list.push_back({ "64x64_sprite", 64, 64, { 13, 7, 640, 480 }, { 0, 0, 64, 64 } });
    return list;
}

// Pixels in runs, so that vectors meet wholly transparent, wholly opaque and mixed blocks: the
// key, the key with another top byte (SDL draws it, its top byte cleared), the key one bit away,
// and any value at all.
inline std::vector<uint32_t> randomPixels(int count, std::mt19937 &rng) {
    std::vector<uint32_t> pixels;
    while ((int)pixels.size() < count) {
        uint32_t kind = rng() % 6;
        int run = 1 + (int)(rng() % 24);
        for (int i = 0; i < run && (int)pixels.size() < count; i++) {
            uint32_t value = rng();
            switch (kind) {
            case 0:
            case 1: value = kKey; break;
            case 2: value = kKey | (value % 255 + 1) << 24; break;
            case 3: value = kKey ^ 1u << (value % 24); break;
            default: break;
            }
            pixels.push_back(value);
        }
    }
    return pixels;
}

// A span for each of h rows of a rectangle w wide: parts of the row anywhere, the whole row,
// spans that reach past it on either side (for the copies, which cut them to a range inside the
// row; `isInside` keeps them in the row, for the fills), and empty ones, as the engine writes
// them (far apart, the wrong way round) or as nothing at one place.
inline std::vector<PixSpan> randomSpans(int w, int h, bool isInside, std::mt19937 &rng) {
    std::vector<PixSpan> spans;
    for (int i = 0; i < h; i++) {
        int a = (int)(rng() % (unsigned)(w + 1)), b = a + (int)(rng() % (unsigned)(w - a + 1));
        switch (rng() % 6) {
        case 0: spans.push_back({ 1 << 29, -(1 << 29) }); break;
        case 1: spans.push_back({ a, a }); break;
        case 2: spans.push_back({ 0, w }); break;
        case 3: spans.push_back(isInside ? PixSpan{ a, b } : PixSpan{ a - 7, b + 9 }); break;
        default: spans.push_back({ a, b }); break;
        }
    }
    return spans;
}

} // namespace pixel_cases
