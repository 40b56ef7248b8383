// web_platform: the C++ half of the web platform: the program's entry and the frame's
// conversion to the canvas's pixel order.
#include <cstdlib>

#include "web_platform.h"

// JavaScript (library_velmora.js): shows width x height canvas pixels.
extern "C" void webShowFrame(const uint32_t *pixels, int width, int height);

static uint32_t webCanvasPixels[WEB_FRAME_WIDTH * WEB_FRAME_HEIGHT];

int main(int argc, char **argv) {
    exit(webProgramMain(argc, argv));
}

// The canvas takes bytes red, green, blue, alpha: blue and red change places and alpha is made
// opaque. Done here rather than in JavaScript, where the same loop costs twice as much.
void webPresent(const uint32_t *pixels) {
    for (int i = 0; i < WEB_FRAME_WIDTH * WEB_FRAME_HEIGHT; i++) {
        uint32_t p = pixels[i];
        webCanvasPixels[i] = 0xFF000000u | (p & 0x0000FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
    }
    webShowFrame(webCanvasPixels, WEB_FRAME_WIDTH, WEB_FRAME_HEIGHT);
}
