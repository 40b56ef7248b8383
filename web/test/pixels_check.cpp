// pixels_check: the pixel loops of the web's build (WebAssembly SIMD128) against its plain
// loops, run by node. Every loop draws the same random buffers both ways, in the rectangles
// test_pixels checks natively (tests/pixel_cases.h), and the whole destination must come out
// the same, guard words past both ends included; the source must not change. Also checks that
// the SIMD path is the one the page takes. Exit status 0 when all hold.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pixel_cases.h"
#include "pixels.h"

namespace {

using pixel_cases::Case;
using pixel_cases::kKey;

constexpr uint32_t kGuard = 0x5EC0DE5E;
constexpr int kGuardWords = 20; // more than a vector step of 16 pixels

enum Op { FILL, COPY, KEYED, MIRRORED, SPANS_KEYED, SPANS_FILL };
const char *const opNames[] = {
    "fill", "copy", "keyed copy", "mirrored keyed copy", "keyed copy of spans", "fill of spans"
};

// The buffers with guard words before and after them.
std::vector<uint32_t> guarded(const std::vector<uint32_t> &pixels) {
    std::vector<uint32_t> buffer(kGuardWords, kGuard);
    buffer.insert(buffer.end(), pixels.begin(), pixels.end());
    buffer.insert(buffer.end(), kGuardWords, kGuard);
    return buffer;
}

std::vector<uint32_t> draw(PixPath path, Op op, const Case &c, const std::vector<uint32_t> &dstPixels,
                           const std::vector<uint32_t> &srcPixels, const std::vector<PixSpan> &spans,
                           bool *isSourceKept) {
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
    case SPANS_KEYED: // the rectangle's columns from a third of its width on, to dst's corner
        pixCopyKeyedSpans(to, c.dst.pitch, from, c.src.pitch, spans.data(), c.h, c.w / 3, c.w, kKey);
        break;
    case SPANS_FILL: pixFillSpans(to, c.dst.pitch, spans.data(), c.h, 0xC35A1B2C); break;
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
    for (int op = FILL; op <= SPANS_FILL; op++) {
        for (const Case &c : pixel_cases::cases()) {
            // The span loops take a span for each row, within the rectangle.
            if ((op == SPANS_KEYED || op == SPANS_FILL) && (c.w <= 0 || c.h <= 0)) continue;
            std::mt19937 rng(99u + (unsigned)c.w * 131u + (unsigned)op);
            std::vector<uint32_t> dstPixels = pixel_cases::randomPixels(c.dst.pitch * c.dst.rows, rng);
            std::vector<uint32_t> srcPixels = pixel_cases::randomPixels(c.src.pitch * c.src.rows, rng);
            std::vector<PixSpan> spans = pixel_cases::randomSpans(c.w, c.h, op == SPANS_FILL, rng);
            bool isPlainSourceKept = false, isSimdSourceKept = false;
            std::vector<uint32_t> plain =
                draw(PIX_PATH_PLAIN, (Op)op, c, dstPixels, srcPixels, spans, &isPlainSourceKept);
            std::vector<uint32_t> simd =
                draw(PIX_PATH_SIMD128, (Op)op, c, dstPixels, srcPixels, spans, &isSimdSourceKept);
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
