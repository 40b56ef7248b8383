// frame: the picture velmora composes and every output shows (the window, a recording, the
// web page's canvas), handed down as one record: its pixels, its size and what changed in it.
#pragma once

#include <cstdint>

enum {
    FRAME_WIDTH = 640, // the frame, every layer of a scene, the window's picture and a GIF
    FRAME_HEIGHT = 480,
    FRAME_MAX_RECTS = 240, // the most changed rectangles one frame lists
};

// A rectangle of pixels; empty when its width or height is 0 or less.
struct FrameBox {
    int x, y, w, h;
};
constexpr FrameBox FRAME_ALL = { 0, 0, FRAME_WIDTH, FRAME_HEIGHT };

// One frame as it goes to an output. pixels is FRAME_WIDTH x FRAME_HEIGHT pixels of 0x00RRGGBB,
// row after row, alive as long as the process (an output may show it again). It differs from
// the frame handed down before it only inside the numRects rectangles, which lie inside it and
// apart from one another (none: nothing changed). staged is 0, or the ticket the platform gave
// when the compositor copied exactly these rectangles into the window as it composed them
// (platformStageBegin): the window then has them already and only shows them.
struct Frame {
    const uint32_t *pixels;
    const FrameBox *rects;
    int numRects;
    uint32_t staged;
};
