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

inline bool frameBoxIsEmpty(FrameBox r) {
    return r.w <= 0 || r.h <= 0;
}

// What the two have in common; empty when nothing.
inline FrameBox frameBoxIntersect(FrameBox a, FrameBox b) {
    if (frameBoxIsEmpty(a) || frameBoxIsEmpty(b)) return FrameBox{ a.x, a.y, 0, 0 };
    int x1 = a.x > b.x ? a.x : b.x, y1 = a.y > b.y ? a.y : b.y;
    int x2 = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w,
        y2 = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
    if (x2 <= x1 || y2 <= y1) return FrameBox{ x1, y1, 0, 0 };
    return FrameBox{ x1, y1, x2 - x1, y2 - y1 };
}

// Widens d to hold r.
inline void frameBoxUnite(FrameBox *d, FrameBox r) {
    if (frameBoxIsEmpty(r)) return;
    if (frameBoxIsEmpty(*d)) {
        *d = r;
        return;
    }
    int x1 = d->x < r.x ? d->x : r.x, y1 = d->y < r.y ? d->y : r.y;
    int x2 = d->x + d->w > r.x + r.w ? d->x + d->w : r.x + r.w;
    int y2 = d->y + d->h > r.y + r.h ? d->y + d->h : r.y + r.h;
    *d = FrameBox{ x1, y1, x2 - x1, y2 - y1 };
}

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
