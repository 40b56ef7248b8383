// page_bridge: the C++ side of the bridge between the web platform and the page: the program's
// entry and the frame's conversion to the canvas's pixel order.
#include <cstdlib>

#include "platform.h"
#include "page_bridge.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// JavaScript (library_velmora.js): shows the part (x, y, w, h) of width x height canvas pixels;
// isFrame is 0 when they show a frame again.
extern "C" void webShowFrame(const uint32_t *pixels, int width, int height, int x, int y, int w, int h,
                             int isFrame);

static uint32_t webCanvasPixels[FRAME_WIDTH * FRAME_HEIGHT];
static bool webHasWholeFrame = false;          // the canvas pixels hold a whole frame
static const uint32_t *webLastFrame = nullptr; // the frame last presented, for webRefresh

int main(int argc, char **argv) {
    exit(webProgramMain(argc, argv));
}

static inline uint32_t webCanvasPixel(uint32_t p) {
    return 0xFF000000u | (p & 0x0000FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
}

#if defined(__wasm_simd128__)
static inline void webConvertBlock(uint32_t *to, const uint32_t *from) {
    v128_t p = wasm_v128_load(from);
    p = wasm_i8x16_shuffle(p, p, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    wasm_v128_store(to, wasm_v128_or(p, wasm_i32x4_splat((int)0xFF000000u)));
}
#endif

// The canvas takes bytes red, green, blue, alpha: blue and red change places and alpha is made
// opaque. Done here rather than in JavaScript, where the same loop costs twice as much. Kept
// out of webPresent, whose waits would instrument the loop too.
__attribute__((noinline)) static void webConvertRect(const uint32_t *pixels, int x0, int y0, int x1, int y1) {
    for (int row = y0; row < y1; row++) {
        uint32_t *to = webCanvasPixels + row * FRAME_WIDTH;
        const uint32_t *from = pixels + row * FRAME_WIDTH;
        int i = x0;
#if defined(__wasm_simd128__)
        // 16 pixels a step: the browser's compiler does not unroll loops.
        for (; i + 16 <= x1; i += 16) {
            webConvertBlock(to + i, from + i);
            webConvertBlock(to + i + 4, from + i + 4);
            webConvertBlock(to + i + 8, from + i + 8);
            webConvertBlock(to + i + 12, from + i + 12);
        }
        for (; i + 4 <= x1; i += 4) webConvertBlock(to + i, from + i);
#endif
        for (; i < x1; i++) to[i] = webCanvasPixel(from[i]);
    }
}

static int webClamp(int64_t v, int low, int high) {
    return v < low ? low : v > high ? high : (int)v;
}

// The part of (x, y, w, h) inside the frame, as corners; empty ones as (0, 0, 0, 0).
static void webClip(int x, int y, int w, int h, int *x0, int *y0, int *x1, int *y1) {
    *x0 = webClamp(x, 0, FRAME_WIDTH), *y0 = webClamp(y, 0, FRAME_HEIGHT);
    *x1 = webClamp((int64_t)x + (w > 0 ? w : 0), *x0, FRAME_WIDTH);
    *y1 = webClamp((int64_t)y + (h > 0 ? h : 0), *y0, FRAME_HEIGHT);
    if (*x1 <= *x0 || *y1 <= *y0) *x0 = *x1 = *y0 = *y1 = 0;
}

void webPresent(const Frame *frame) {
    const uint32_t *pixels = frame->pixels;
    const FrameBox *rects = frame->rects;
    int numRects = frame->numRects;
    webLastFrame = pixels;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0; // the box around them, which the canvas gets
    if (!webHasWholeFrame) {
        webConvertRect(pixels, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        webHasWholeFrame = true;
        bx1 = FRAME_WIDTH, by1 = FRAME_HEIGHT;
        numRects = 0;
    }
    bool isAny = false;
    for (int i = 0; i < numRects; i++) {
        int x0, y0, x1, y1;
        webClip(rects[i].x, rects[i].y, rects[i].w, rects[i].h, &x0, &y0, &x1, &y1);
        if (x1 == x0) continue;
        // Only the rectangles are converted: the canvas pixels between them still hold the frame.
        webConvertRect(pixels, x0, y0, x1, y1);
        bx0 = isAny && bx0 < x0 ? bx0 : x0, by0 = isAny && by0 < y0 ? by0 : y0;
        bx1 = isAny && bx1 > x1 ? bx1 : x1, by1 = isAny && by1 > y1 ? by1 : y1;
        isAny = true;
    }
    webShowFrame(webCanvasPixels, FRAME_WIDTH, FRAME_HEIGHT, bx0, by0, bx1 - bx0, by1 - by0, 1);
}

void webRefresh() {
    if (webLastFrame == nullptr) return;
    webConvertRect(webLastFrame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    webHasWholeFrame = true;
    webShowFrame(webCanvasPixels, FRAME_WIDTH, FRAME_HEIGHT, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0);
}
