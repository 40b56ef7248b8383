// pixels_check: the pixel loops of the web's build (WebAssembly SIMD128) against its plain
// loops, run by node. Every loop draws the same random buffers both ways, in rectangles of
// every width around the vectors' 4 and 16 pixels and in every layout of rows, and the whole
// destination must come out the same, guard words past both ends included; the source must not
// change. Also checks that the SIMD path is the one the page takes. Exit status 0 when all hold.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pixels.h"

namespace {

constexpr uint32_t kKey = 0x00A800A8;
constexpr uint32_t kGuard = 0x5EC0DE5E;
constexpr int kGuardWords = 20; // more than a vector step of 16 pixels

struct Place {
    int x, y, pitch, rows;
};

struct Case {
    std::string name;
    int w, h;
    Place dst, src;
};

std::vector<Case> cases() {
    std::vector<Case> list;
    for (int w : { 0, 1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 19, 20, 31, 32, 33, 47, 63, 64, 65, 640 }) {
        const int h = 3;
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (w > 0) {
            list.push_back({ size + " joined", w, h, { 0, 0, w, h }, { 0, 0, w, h } });
            list.push_back({ size + " dst joined", w, h, { 0, 0, w, h }, { 1, 0, w + 1, h } });
            list.push_back({ size + " src joined", w, h, { 1, 0, w + 1, h }, { 0, 0, w, h } });
        }
        list.push_back({ size + " offset", w, h, { 3, 1, w + 5, h + 3 }, { 1, 2, w + 3, h + 2 } });
        list.push_back({ size + " at the end", w, h, { 2, 0, w + 2, h }, { 1, 0, w + 1, h } });
    }
    list.push_back({ "1x1 joined", 1, 1, { 0, 0, 1, 1 }, { 0, 0, 1, 1 } });
    list.push_back({ "33x1 joined", 33, 1, { 0, 0, 33, 1 }, { 0, 0, 33, 1 } });
    list.push_back({ "640x480 layer", 640, 480, { 0, 0, 640, 480 }, { 0, 0, 640, 480 } });
    list.push_back({ "64x64 sprite", 64, 64, { 13, 7, 640, 480 }, { 0, 0, 64, 64 } });
    return list;
}

// Runs of the key, of the key with another top byte, of the key one bit away and of any value,
// so that the vectors meet wholly transparent, wholly opaque and mixed blocks.
std::vector<uint32_t> randomPixels(int count, std::mt19937 &rng) {
    std::vector<uint32_t> pixels;
    while ((int)pixels.size() < count) {
        uint32_t kind = rng() % 6;
        int run = 1 + (int)(rng() % 40);
        for (int i = 0; i < run && (int)pixels.size() < count; i++) {
            uint32_t value = rng();
            if (kind <= 1) value = kKey;
            if (kind == 2) value = kKey | (value % 255 + 1) << 24;
            if (kind == 3) value = kKey ^ 1u << (value % 24);
            pixels.push_back(value);
        }
    }
    return pixels;
}

enum Op { FILL, COPY, KEYED, MIRRORED };
const char *const opNames[] = { "fill", "copy", "keyed copy", "mirrored keyed copy" };

// The buffers with guard words before and after them.
std::vector<uint32_t> guarded(const std::vector<uint32_t> &pixels) {
    std::vector<uint32_t> buffer(kGuardWords, kGuard);
    buffer.insert(buffer.end(), pixels.begin(), pixels.end());
    buffer.insert(buffer.end(), kGuardWords, kGuard);
    return buffer;
}

std::vector<uint32_t> draw(PixPath path, Op op, const Case &c, const std::vector<uint32_t> &dstPixels,
                           const std::vector<uint32_t> &srcPixels, bool *isSourceKept) {
    pixUsePath(path);
    std::vector<uint32_t> dst = guarded(dstPixels), src = guarded(srcPixels);
    const std::vector<uint32_t> srcBefore = src;
    uint32_t *to = dst.data() + kGuardWords + c.dst.y * c.dst.pitch + c.dst.x;
    const uint32_t *from = src.data() + kGuardWords + c.src.y * c.src.pitch + c.src.x;
    switch (op) {
    case FILL: pixFill(dst.data() + kGuardWords, c.dst.pitch, c.dst.x, c.dst.y, c.w, c.h, 0xC35A1B2C); break;
    case COPY: pixCopy(to, c.dst.pitch, from, c.src.pitch, c.w, c.h); break;
    case KEYED: pixCopyKeyed(to, c.dst.pitch, from, c.src.pitch, c.w, c.h, kKey); break;
    case MIRRORED: pixCopyKeyedMirrored(to, c.dst.pitch, from, c.src.pitch, c.w, c.h, kKey); break;
    }
    *isSourceKept = src == srcBefore;
    return dst;
}

} // namespace

int main() {
    int numPassed = 0, numFailed = 0;
    auto expect = [&](bool isTrue, const std::string &what) {
        if (isTrue) {
            numPassed++;
            return;
        }
        numFailed++;
        printf("not ok - %s\n", what.c_str());
    };

    expect(pixHasPath(PIX_PATH_SIMD128), "this build has the simd128 loops");
    expect(pixActivePath() == PIX_PATH_SIMD128,
           std::string("the page takes simd128, not ") + pixPathName(pixActivePath()));
    for (int op = FILL; op <= MIRRORED; op++) {
        for (const Case &c : cases()) {
            std::mt19937 rng(99u + (unsigned)c.w * 131u + (unsigned)op);
            std::vector<uint32_t> dstPixels = randomPixels(c.dst.pitch * c.dst.rows, rng);
            std::vector<uint32_t> srcPixels = randomPixels(c.src.pitch * c.src.rows, rng);
            bool isPlainSourceKept = false, isSimdSourceKept = false;
            std::vector<uint32_t> plain =
                draw(PIX_PATH_PLAIN, (Op)op, c, dstPixels, srcPixels, &isPlainSourceKept);
            std::vector<uint32_t> simd =
                draw(PIX_PATH_SIMD128, (Op)op, c, dstPixels, srcPixels, &isSimdSourceKept);
            std::string what = std::string(opNames[op]) + " " + c.name;
            expect(isPlainSourceKept && isSimdSourceKept, what + ": the source changed");
            size_t first = 0;
            while (first < plain.size() && plain[first] == simd[first]) first++;
            if (first < plain.size()) {
                long at = (long)first - kGuardWords;
                char where[96];
                snprintf(where, sizeof where,
                         ": word %ld of the destination (pitch %d): simd %08X, plain %08X", at, c.dst.pitch,
                         simd[first], plain[first]);
                expect(false, what + where);
            } else {
                expect(true, what);
            }
        }
    }
    printf("pixels: %d passed, %d failed\n", numPassed, numFailed);
    return numFailed == 0 ? 0 : 1;
}
