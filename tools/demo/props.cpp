// velmora-demo: the scenes' props (PROPS.BMP) and their visitors, boats and off-island
// pictures (EXTRAS.BMP). The scripts draw them by their number in these lists.
#include <cmath>
#include <string>

#include "figure.h"

namespace demo {

// Draws small pictures on canvases filled with KEY, many of them built up from back to front and
// then given an ink outline, and collects them in one shared list. makeProps fills the list for
// PROPS.BMP, writes it, clears it and fills it again for EXTRAS.BMP. A picture's number is its
// place in the order of the prop calls, so a picture put in or taken out renumbers those behind it
// in that file. The functions that take a frame or stage keep one canvas size for all its values,
// so that the pictures of a series line up.
Canvas sailBoat(uint8_t hull, uint8_t sail); // scenery.cpp

namespace {

// Shared by prop, frames and makeProps. It still holds the extras when makeProps returns, so
// makeProps counts on being called once per run, with the list empty.
std::vector<Canvas> sheet;

// Since the name is dropped, several pictures may share one: the four CASTLE stages differ by
// their place in the list alone.
void prop(const char *name, const Canvas &c) {
    (void)name; // the scripts' name for it, kept with the list for readers
    sheet.push_back(c);
}

// The frames of one prop, 0 to count - 1, named stem1, stem2 and so on.
void frames(const char *stem, int count, Canvas (*draw)(int)) {
    for (int i = 0; i < count; i++) {
        std::string name = stem;
        name += std::to_string(i + 1);
        // The drawing function counts from 0 and the name from 1: GULL3 is the picture of gull(2).
        prop(name.c_str(), draw(i));
    }
}

// A disc with an ink rim.
void ball(Canvas &c, double x, double y, double r, uint8_t colour) {
    // The ink disc is one pixel larger and goes first, so a rim is left around the coloured one.
    // The canvas must have room for r + 1: the coconut's 3.6 becomes 4.6 around 5 and spans 0.4 to
    // 9.6 of its 10 pixels.
    fillEllipse(c, x, y, r + 1, r + 1, INK);
    fillEllipse(c, x, y, r, r, colour);
}

Canvas coconut() {
    Canvas c(10, 10, KEY);
    ball(c, 5, 5, 3.6, WOOD);
    c.set(3, 3, TAN), c.set(4, 3, TAN);
    return c;
}

Canvas star(bool isTurned) {
    Canvas c(9, 9, KEY);
    for (int k = 0; k < 4; k++) {
        // The arms lie a quarter turn apart; the turned star adds an eighth of a turn, so its arms
        // point at 45, 135, 225 and 315 degrees, between those of the other star.
        double a = k * M_PI / 2 + (isTurned ? M_PI / 4 : 0);
        capsule(c, { 4.5, 4.5 }, { 4.5 + cos(a) * 4, 4.5 + sin(a) * 4 }, 0.9, GOLD);
    }
    c.set(4, 4, WHITE);
    outline(c, INK);
    return c;
}

// Leaves two pixels of margin around the bars for the outline. For size 5 the canvas is 9 by 9,
// the bars span columns 2 to 6, and they fill rows 2 to 3 and 5 to 6.
Canvas letterZ(int size) {
    Canvas c(size + 4, size + 4, KEY);
    int s = size;
    fillRect(c, 2, 2, s, 2, WHITE);
    fillRect(c, 2, s, s, 2, WHITE);
    // The diagonal goes down one row and left one column per step, two pixels wide. For size 5 it
    // starts at columns 6 and 7 in row 2 and ends at columns 2 and 3 in row 6, so it meets both
    // bars.
    for (int i = 0; i < s; i++) fillRect(c, 2 + s - 1 - i, 2 + i, 2, 1, WHITE);
    outline(c, INK);
    return c;
}

Canvas musicNote(bool isDouble) {
    Canvas c(12, 14, KEY);
    fillEllipse(c, 3.5, 10.5, 2.6, 2, GOLD);
    fillRect(c, 5, 2, 1, 9, GOLD);
    if (isDouble) {
        fillEllipse(c, 8.5, 9.5, 2.6, 2, GOLD);
        fillRect(c, 10, 1, 1, 9, GOLD);
        // The beam covers columns 5 to 10, exactly from one stem to the other, and overlaps the
        // top of both.
        fillRect(c, 5, 1, 6, 2, GOLD);
    } else {
        line(c, { 5, 2 }, { 8, 5 }, GOLD);
        line(c, { 6, 2 }, { 9, 5 }, GOLD);
    }
    outline(c, INK);
    return c;
}

Canvas heart(double r) {
    int size = (int)(r * 4 + 4);
    // An odd size gets one more column, which makes cx a whole number and lets the two lobes
    // mirror each other. A radius of 2.2 gives 12.8, cut to 12 and left alone; 2.3 would give 13
    // and a width of 14.
    Canvas c(size + (size & 1), size, KEY);
    double cx = c.w / 2.0;
    fillEllipse(c, cx - r * 0.9, r + 1.5, r, r, RED);
    fillEllipse(c, cx + r * 0.9, r + 1.5, r, r, RED);
    // The triangle's upper corners lie at 1.85 r from the middle, just inside the lobes' outer
    // edge at 1.9 r, so the sides run on from the lobes without a step.
    fillPolygon(c, { { cx - r * 1.85, r + 2 }, { cx + r * 1.85, r + 2 }, { cx, r * 3.6 + 1 } }, RED);
    c.set((int)(cx - r), (int)(r * 0.8 + 1), WHITE);
    outline(c, INK);
    return c;
}

Canvas mark(bool isQuestion) {
    Canvas c(10, 14, KEY);
    if (isQuestion) {
        // The hook is a chain of four strokes, each starting where the last one ended, so that it
        // has no gaps. The dot below is shared with the exclamation mark.
        capsule(c, { 3, 4 }, { 5, 2 }, 1.1, GOLD);
        capsule(c, { 5, 2 }, { 7, 4 }, 1.1, GOLD);
        capsule(c, { 7, 4 }, { 5, 7 }, 1.1, GOLD);
        capsule(c, { 5, 7 }, { 5, 8 }, 1.1, GOLD);
    } else {
        capsule(c, { 5, 2 }, { 5, 8 }, 1.3, GOLD);
    }
    fillEllipse(c, 5, 11, 1.3, 1.3, GOLD);
    outline(c, INK);
    return c;
}

Canvas drop() {
    Canvas c(6, 8, KEY);
    fillEllipse(c, 3, 5, 2, 2, SKY);
    fillPolygon(c, { { 1.2, 4.5 }, { 4.8, 4.5 }, { 3, 1 } }, SKY);
    c.set(2, 4, WHITE);
    outline(c, INK);
    return c;
}

// The stages add up: each test is "at least", so stage 3 also draws the block of stage 1 and the
// towers of stage 2. Stage 0 is the bare mound.
Canvas sandcastle(int stage) {
    Canvas c(28, 24, KEY);
    fillEllipse(c, 14, 21, 12, 3, TAN);
    if (stage >= 1) fillRect(c, 9, 13, 10, 9, SAND);
    if (stage >= 2) {
        fillRect(c, 3, 10, 6, 12, SAND), fillRect(c, 19, 10, 6, 12, SAND);
        for (int x = 3; x < 25; x += 2) c.set(x, 9, SAND);
    }
    if (stage >= 3) {
        fillRect(c, 11, 7, 6, 7, SAND);
        fillRect(c, 12, 17, 4, 5, TAN);
        line(c, { 14, 1 }, { 14, 7 }, WOOD);
        fillPolygon(c, { { 15, 1 }, { 20, 3 }, { 15, 5 } }, RED);
    }
    // Flecks are put on SAND pixels alone, which spares the door, the flag and the mound. The seed
    // is the same for all stages, so a grain that is there at one stage stays in place at the
    // next.
    for (int y = 8; y < 22; y += 3)
        for (int x = 3; x < 25; x++)
            if (c.get(x, y) == SAND && noise(x, y, 9) < 0.3) c.set(x, y, TAN);
    outline(c, INK);
    return c;
}

Canvas crab(int frame) {
    Canvas c(20, 12, KEY);
    for (int k = 0; k < 3; k++) {
        // Neighbouring legs step in turn: in frame 0 the middle pair is lifted by a pixel, in
        // frame 1 the two outer pairs.
        double lift = (k + frame) % 2 ? 1 : 0;
        line(c, { 6.0 - k, 7 }, { 2.0 - k, 10 - lift }, RED);
        line(c, { 14.0 + k, 7 }, { 18.0 + k, 10 - lift }, RED);
    }
    fillEllipse(c, 10, 7, 6, 3.5, RED);
    // Halved where it is used, so the claws rise by one pixel, from row 3 to row 2.
    double up = frame ? 2 : 0;
    ball(c, 3, 3 - up / 2, 2, RED);
    ball(c, 17, 3 - up / 2, 2, RED);
    c.set(8, 4, INK), c.set(12, 4, INK), c.set(8, 3, WHITE), c.set(12, 3, WHITE);
    outline(c, INK);
    return c;
}

Canvas gull(int frame) {
    Canvas c(24, 14, KEY);
    fillEllipse(c, 12, 8, 6, 2.6, WHITE);
    fillEllipse(c, 17, 6.5, 2.5, 2.2, WHITE);
    fillPolygon(c, { { 19, 6 }, { 23, 7 }, { 19, 8 } }, GOLD);
    // Row of the wing tip: 1 for a raised wing, 12 for a lowered one and 7 for a level one,
    // against a body centred on row 8.
    double wy = frame == 0 ? 1 : frame == 1 ? 12 : 7;
    fillPolygon(c, { { 9, 7 }, { 14, 7 }, { 5, wy } }, WHITE);
    // The second wing reaches further back but less far up or down: its tip is at row 2, 10 or 8
    // for the three frames.
    fillPolygon(c, { { 10, 7 }, { 15, 7 }, { 2, wy + (frame == 1 ? -2 : 1) } }, SKY);
    c.set(18, 6, INK);
    fillPolygon(c, { { 6, 8 }, { 2, 7 }, { 3, 10 } }, WHITE);
    outline(c, INK);
    return c;
}

Canvas gullSitting() {
    Canvas c(16, 14, KEY);
    fillEllipse(c, 7, 8, 5.5, 3.5, WHITE);
    fillEllipse(c, 11, 4, 2.6, 2.4, WHITE);
    fillPolygon(c, { { 13, 4 }, { 15.5, 5 }, { 13, 6 } }, GOLD);
    fillEllipse(c, 6, 8, 3.5, 2, SKY);
    // The legs start at row 11, inside the body, whose lower edge is at 11.5, so no gap shows
    // between them.
    line(c, { 6, 11 }, { 6, 13 }, GOLD), line(c, { 8, 11 }, { 8, 13 }, GOLD);
    c.set(11, 3, INK);
    outline(c, INK);
    return c;
}

Canvas butterfly(bool isOpen) {
    Canvas c(12, 10, KEY);
    if (isOpen) {
        fillEllipse(c, 3, 3.5, 3, 3, GOLD), fillEllipse(c, 9, 3.5, 3, 3, GOLD);
        fillEllipse(c, 3.5, 7, 2, 2, RED), fillEllipse(c, 8.5, 7, 2, 2, RED);
    } else {
        fillEllipse(c, 6, 3.5, 1.6, 3.5, GOLD);
    }
    line(c, { 6, 2 }, { 6, 8 }, INK);
    outline(c, INK);
    return c;
}

Canvas kite() {
    Canvas c(20, 34, KEY);
    // The ink edge is a larger diamond laid underneath. There is no outline call at the end, so
    // the tail and its bows stay without a rim.
    fillPolygon(c, { { 10, 0 }, { 19, 8 }, { 10, 22 }, { 1, 8 } }, INK);
    fillPolygon(c, { { 10, 2 }, { 17, 8 }, { 10, 20 }, { 3, 8 } }, RED);
    fillPolygon(c, { { 10, 2 }, { 17, 8 }, { 10, 8 } }, GOLD);
    fillPolygon(c, { { 10, 8 }, { 3, 8 }, { 10, 20 } }, GOLD);
    line(c, { 10, 21 }, { 12, 33 }, INK);
    for (int k = 0; k < 3; k++) fillRect(c, 10 + k % 2, 24 + k * 3, 3, 2, k % 2 ? GOLD : SKY);
    return c;
}

Canvas worm(int frame) {
    Canvas c(12, 6, KEY);
    for (int x = 1; x < 11; x++) {
        // The frame shifts the wave along the body by 2 radians. The value stays between 1.8 and
        // 4.2, so the two-pixel slices fill rows 1 to 5 at most and row 0 is left for the outline.
        double y = 3 + sin(x * 0.9 + frame * 2) * 1.2;
        fillRect(c, x, (int)y, 1, 2, x > 8 ? RED : SKIN);
    }
    outline(c, INK);
    return c;
}

Canvas bottleFloating(int frame) {
    Canvas c(20, 10, KEY);
    // The two ends move against each other: in frame 0 the bottom of the bottle is at row 6 and
    // its shoulder at row 4, in frame 1 the other way round. The neck starts at the shoulder and
    // tilts a little further.
    double tilt = frame ? 1 : -1;
    inkCapsule(c, { 4, 5 - tilt }, { 13, 5 + tilt }, 2.4, GRASS);
    inkCapsule(c, { 13, 5 + tilt }, { 17, 5 + tilt * 1.4 }, 1, GRASS);
    fillRect(c, 6, 4, 4, 2, WHITE);
    // The waterline comes after the bottle and crosses its lower edge, so the bottle seems to sit
    // in the water. The ripples above move by one pixel with the frame; the last, at 18 + 1, still
    // fits the width of 20.
    fillRect(c, 0, 8, 20, 1, WHITE);
    for (int x = 0; x < 20; x += 3) c.set(x + frame, 7, SHALLOW);
    return c;
}

Canvas bottleFlying() {
    Canvas c(12, 12, KEY);
    inkCapsule(c, { 3, 9 }, { 7, 5 }, 2.3, GRASS);
    // The neck goes on along the slope of the body, one up for one to the right, from the very
    // point where the body ends.
    inkCapsule(c, { 7, 5 }, { 10, 2 }, 0.9, GRASS);
    c.set(4, 7, WHITE);
    return c;
}

Canvas parcel(bool isOpen) {
    Canvas c(20, 16, KEY);
    fillRect(c, 2, 5, 16, 10, TAN);
    fillRect(c, 2, 5, 16, 2, WOOD);
    fillRect(c, 9, 5, 2, 10, RED);
    if (isOpen) {
        fillPolygon(c, { { 2, 5 }, { 0, 1 }, { 6, 4 } }, TAN);
        fillPolygon(c, { { 18, 5 }, { 20, 1 }, { 14, 4 } }, TAN);
        // Drawn after the box and over its top edge, rows 5 and 6, so the contents seem to rise
        // out of it.
        fillRect(c, 6, 1, 5, 6, WHITE);
        fillRect(c, 7, 3, 3, 2, GRASS);
    } else {
        fillEllipse(c, 10, 4, 3, 2, RED);
    }
    outline(c, INK);
    return c;
}

Canvas seedPacket() {
    Canvas c(8, 10, KEY);
    fillRect(c, 1, 1, 6, 8, WHITE);
    fillEllipse(c, 4, 5, 2, 2, GRASS);
    c.set(4, 3, GOLD);
    outline(c, INK);
    return c;
}

Canvas plant(int stage) {
    Canvas c(24, 32, KEY);
    // Stem height above the soil at row 30. The leaves sit at 0.5 and 0.6 of it and so climb with
    // the stem: rows 24.5 and 23.4 at stage 1, rows 20 and 18 at stage 2.
    double h = stage == 0 ? 5 : stage == 1 ? 11 : stage == 2 ? 20 : 26;
    double base = 30;
    fillEllipse(c, 12, base, 6, 1.6, TAN);
    capsule(c, { 12, base }, { 12, base - h }, 0.8, GRASS);
    if (stage >= 0) {
        fillEllipse(c, 9.5, base - h * 0.5, 2.8, 1.4, GRASS);
        fillEllipse(c, 14.5, base - h * 0.6, 2.8, 1.4, LEAF);
    }
    if (stage == 2) ball(c, 12, base - h, 2.3, GRASS);
    if (stage == 3) {
        // Six petals, 60 degrees apart, around the tip of the stem. The gold centre has to follow
        // them, or they would cover it.
        for (int k = 0; k < 6; k++) {
            double a = k * M_PI / 3;
            fillEllipse(c, 12 + cos(a) * 4, base - h + sin(a) * 4, 3, 3, RED);
        }
        ball(c, 12, base - h, 2.2, GOLD);
    }
    outline(c, INK);
    return c;
}

Canvas fish(bool isTilted) {
    Canvas c(16, 12, KEY);
    // Rows count downward, so a negative angle lifts the tail on the right and lowers the head on
    // the left.
    double a = isTilted ? -0.6 : 0;
    P centre{ 7, 6 };
    auto rot = [&](double x, double y) {
        return P{ centre.x + x * cos(a) - y * sin(a), centre.y + x * sin(a) + y * cos(a) };
    };
    std::vector<P> body;
    for (int k = 0; k < 16; k++) {
        double t = k * 2 * M_PI / 16;
        body.push_back(rot(cos(t) * 5, sin(t) * 2.6));
    }
    fillPolygon(c, body, SKY);
    fillPolygon(c, { rot(4, 0), rot(8, -3), rot(8, 3) }, SHALLOW);
    // The eye goes through the same turn as body and tail, or it would slip off the head. It lands
    // on pixel (4, 5) when level and on (4, 7) when tilted.
    P eye = rot(-3, -0.6);
    c.set((int)eye.x, (int)eye.y, INK);
    outline(c, INK);
    return c;
}

Canvas boot() {
    Canvas c(14, 14, KEY);
    fillRect(c, 3, 1, 6, 9, WOOD);
    fillEllipse(c, 7, 10, 6, 3, WOOD);
    fillRect(c, 3, 1, 6, 2, TAN);
    c.set(4, 12, TAN), c.set(9, 12, TAN);
    outline(c, INK);
    return c;
}

Canvas bigFish(int frame) {
    Canvas c(56, 34, KEY);
    double bend = frame == 0 ? -0.35 : 0.35;
    std::vector<P> top, bottom;
    for (int k = 0; k <= 20; k++) {
        double t = k / 20.0, x = 4 + t * 40;
        // The bend is strongest halfway along, 5.6 rows up or down, and vanishes at both ends.
        // Head and tail therefore stay at row 17 in both frames while the middle swings.
        double mid = 17 + sin(t * M_PI) * 8 * bend * 2;
        // The power moves the thickest point toward the head: t is about 0.37 there, near column
        // 19, with a half height of 10. At the ends it is 1, so the body does not shrink to a
        // point.
        double half = sin(std::pow(t, 0.7) * M_PI) * 9 + 1;
        top.push_back({ x, mid - half });
        bottom.push_back({ x, mid + half });
    }
    std::vector<P> body = top;
    // Along the back from head to tail, then along the belly from tail to head, so the polygon
    // closes without crossing itself. The index is signed because the loop ends by going below 0.
    for (int k = (int)bottom.size() - 1; k >= 0; k--) body.push_back(bottom[(size_t)k]);
    fillPolygon(c, body, SHALLOW);
    // Recolours the body below a slanting line as the belly. This must come before the tail fin,
    // which has the same SHALLOW colour and would be partly whitened too.
    for (int x = 8; x < 44; x++)
        for (int y = 0; y < c.h; y++)
            if (c.get(x, y) == SHALLOW && y > 17 + (x - 24) * bend * 0.3) c.set(x, y, WHITE);
    fillPolygon(c, { { 43, 17 + 8 * bend * 0 }, { 54, 6 }, { 51, 17 }, { 54, 28 } }, SHALLOW);
    fillPolygon(c, { { 22, 9 }, { 30, 2 }, { 32, 10 } }, RED);
    c.set(9, 14, INK), c.set(10, 14, INK), c.set(9, 13, WHITE);
    line(c, { 5, 19 }, { 9, 19 }, INK);
    outline(c, INK);
    return c;
}

Canvas splash(int frame) {
    Canvas c(28, 18, KEY);
    // Scale of the spread: 0.5, 0.85 and 1.2. The pool at the bottom has a half width of 7, 10.5
    // and 14, and the last of these fills the canvas of 28.
    double s = 0.5 + frame * 0.35;
    fillEllipse(c, 14, 15, 10 * s + 2, 2.5, WHITE);
    for (int k = 0; k < 7; k++) {
        // From pi to two pi the sine is zero or negative, which is upward here, so the drops fly
        // above the water. Their greatest height grows more and more slowly: 6, 7.65 and 8.4 rows.
        double a = M_PI + k * M_PI / 6;
        double r = 6 + frame * 3.0;
        fillEllipse(c, 14 + cos(a) * r * s * 1.3, 14 + sin(a) * r * (1.0 - frame * 0.15), 1.3, 1.3,
                    k % 2 ? WHITE : SKY);
    }
    // The column of water in the middle reaches up to row 8, then to row 4, and is gone in the
    // last frame.
    if (frame < 2) capsule(c, { 14, 14 }, { 14, 14 - 6.0 - frame * 4 }, 1.6, WHITE);
    return c;
}

Canvas ripple(int frame) {
    Canvas c(24, 6, KEY);
    // The ring is 5 and then 10 pixels wide to each side. Its height is 0.22 of that, at most 2.2
    // rows around row 3, which fits the canvas of 6 rows.
    double rx = 5 + frame * 5;
    for (int k = 0; k < 40; k++) {
        double a = k * 2 * M_PI / 40;
        c.set((int)(12 + cos(a) * rx), (int)(3 + sin(a) * rx * 0.22), WHITE);
    }
    return c;
}

Canvas bobber() {
    Canvas c(6, 8, KEY);
    fillEllipse(c, 3, 3, 2, 2.5, RED);
    fillRect(c, 1, 4, 4, 2, WHITE);
    outline(c, INK);
    return c;
}

Canvas pelican(int frame) {
    Canvas c(40, 20, KEY);
    fillEllipse(c, 18, 11, 10, 4, WHITE);
    fillEllipse(c, 29, 8, 3, 3, WHITE);
    fillPolygon(c, { { 31, 7 }, { 39, 10 }, { 31, 11 } }, GOLD);
    fillPolygon(c, { { 31, 10 }, { 37, 10 }, { 32, 13 } }, RED);
    double wy = frame ? 19 : 1;
    fillPolygon(c, { { 12, 10 }, { 22, 10 }, { 8, wy } }, WHITE);
    // The dark wing tip shares the wing's end and root; its third corner lies three rows back
    // toward the body, at row 4 for the raised wing and row 16 for the lowered one.
    fillPolygon(c, { { 8, wy }, { 12, 10 }, { 5, wy + (frame ? -3 : 3) } }, INK);
    c.set(29, 7, INK);
    fillPolygon(c, { { 8, 11 }, { 2, 9 }, { 3, 14 } }, WHITE);
    outline(c, INK);
    return c;
}

Canvas pelicanStanding() {
    Canvas c(22, 26, KEY);
    fillEllipse(c, 9, 16, 7, 6, WHITE);
    capsule(c, { 13, 12 }, { 14, 5 }, 1.6, WHITE);
    fillEllipse(c, 15, 4, 3, 2.6, WHITE);
    fillPolygon(c, { { 17, 3 }, { 21, 7 }, { 17, 7 } }, GOLD);
    fillPolygon(c, { { 16, 6 }, { 21, 8 }, { 15, 11 } }, RED);
    fillEllipse(c, 7, 16, 4, 4, SKY);
    line(c, { 8, 21 }, { 8, 25 }, GOLD), line(c, { 11, 21 }, { 11, 25 }, GOLD);
    c.set(15, 3, INK);
    outline(c, INK);
    return c;
}

Canvas envelope() {
    Canvas c(14, 10, KEY);
    fillRect(c, 1, 1, 12, 8, WHITE);
    line(c, { 1, 1 }, { 7, 5 }, SKY), line(c, { 12, 1 }, { 7, 5 }, SKY);
    // The envelope spans columns 1 to 12, so its middle falls between two pixels and the seal
    // takes both.
    c.set(7, 5, RED), c.set(6, 5, RED);
    outline(c, INK);
    return c;
}

Canvas turtle(int frame) {
    Canvas c(30, 14, KEY);
    // The flippers move against each other: their centres are at columns 5 and 23 in frame 0 and
    // at 9 and 19 in frame 1. They are drawn before the shell, which covers their upper parts.
    double f = frame ? 2 : -2;
    fillEllipse(c, 7 + f, 11, 3.5, 1.6, TAN), fillEllipse(c, 21 - f, 11, 3.5, 1.6, TAN);
    fillEllipse(c, 26, 8, 3, 2.4, TAN);
    fillEllipse(c, 14, 7, 10, 5.5, GRASS);
    for (int k = 0; k < 3; k++) fillEllipse(c, 9 + k * 5, 6, 1.8, 1.5, LEAF);
    c.set(27, 7, INK);
    outline(c, INK);
    return c;
}

Canvas dolphin(int frame) {
    Canvas c(40, 24, KEY);
    // The nose is on the right, so the negative angle makes the dolphin rise, 0 is level and the
    // positive one makes it dive. Fins, snout, belly line and eye all go through rot and turn with
    // the body.
    double a = frame == 0 ? -0.7 : frame == 1 ? 0 : 0.7;
    auto rot = [&](double x, double y) {
        return P{ 20 + x * cos(a) - y * sin(a), 12 + x * sin(a) + y * cos(a) };
    };
    std::vector<P> body;
    for (int k = 0; k < 20; k++) {
        double t = k * 2 * M_PI / 20;
        // A positive sine is the lower half: the belly is 3.2 deep and the back 4.5 high.
        body.push_back(rot(cos(t) * 13, sin(t) * (sin(t) > 0 ? 3.2 : 4.5)));
    }
    fillPolygon(c, body, SEA);
    fillPolygon(c, { rot(-2, -4), rot(3, -9), rot(4, -3) }, SEA);
    fillPolygon(c, { rot(-12, 0), rot(-18, -4), rot(-16, 0), rot(-18, 4) }, SEA);
    fillPolygon(c, { rot(13, -0.5), rot(17, 0.5), rot(13, 1.5) }, SEA);
    for (int k = -9; k < 11; k++) {
        P p = rot(k, 2.6);
        c.set((int)p.x, (int)p.y, SKY);
    }
    P eye = rot(9, -1);
    c.set((int)eye.x, (int)eye.y, INK);
    outline(c, INK);
    return c;
}

Canvas farShip() {
    Canvas c(48, 18, KEY);
    fillPolygon(c, { { 2, 10 }, { 46, 10 }, { 42, 15 }, { 6, 15 } }, INK);
    fillRect(c, 14, 6, 18, 4, WHITE);
    fillRect(c, 30, 2, 4, 8, RED);
    fillEllipse(c, 38, 2, 4, 2, SKY);
    fillEllipse(c, 44, 1, 3, 1.5, SKY);
    return c;
}

Canvas logs(int count) {
    // Five more rows for each further log: one needs 8 rows, three need 18.
    Canvas c(48, 8 + 5 * (count - 1), KEY);
    for (int i = 0; i < count; i++) {
        // Stacked from the bottom up, so that an upper log overlaps the one under it. Three logs
        // lie at rows 14, 9 and 4, the middle one three pixels to the right and in the other
        // colour.
        double y = c.h - 4 - i * 5.0, x = 4 + (i % 2) * 3.0;
        inkCapsule(c, { x, y }, { x + 38, y }, 2.6, i % 2 ? TAN : WOOD);
        fillEllipse(c, x + 38, y, 2, 2.5, SAND);
        c.set((int)x + 38, (int)y, TAN);
    }
    return c;
}

Canvas sandBits(int frame) {
    Canvas c(16, 10, KEY);
    for (int k = 0; k < 6; k++) {
        double t = (k + 1) / 7.0;
        // The bits lie on an arc that is highest in the middle: the top ones are at row 4 in frame
        // 0 and at row 1 in frame 1.
        double x = 2 + t * 12, y = 8 - sin(t * M_PI) * (4 + frame * 3);
        c.set((int)x, (int)y, k % 2 ? SAND : TAN);
        c.set((int)x + 1, (int)y, k % 2 ? TAN : SAND);
    }
    return c;
}

Canvas fly(int frame) {
    Canvas c(6, 6, KEY);
    c.set(2, 3, INK), c.set(3, 3, INK);
    if (frame)
        c.set(1, 1, WHITE), c.set(4, 1, WHITE);
    else
        c.set(1, 2, WHITE), c.set(4, 2, WHITE);
    return c;
}

Canvas waterDrops() {
    Canvas c(6, 12, KEY);
    for (int k = 0; k < 3; k++) fillEllipse(c, 3, 2 + k * 4, 1.2, 1.6, SHALLOW);
    return c;
}

Canvas plank() {
    Canvas c(40, 8, KEY);
    fillRect(c, 2, 2, 36, 4, TAN);
    fillRect(c, 2, 3, 36, 1, WOOD);
    outline(c, INK);
    return c;
}

Canvas ropeCoil() {
    Canvas c(16, 8, KEY);
    // The widest turn goes first and the smaller ones are laid over it a row higher, which leaves
    // the edge of each lower turn in sight.
    for (int k = 0; k < 3; k++) fillEllipse(c, 8, 5 - k, 6 - k, 2.4 - k * 0.4, k % 2 ? TAN : GOLD);
    outline(c, INK);
    return c;
}

Canvas feather() {
    Canvas c(6, 14, KEY);
    fillEllipse(c, 3, 5, 1.8, 5, WHITE);
    line(c, { 3, 2 }, { 3, 13 }, INK);
    return c;
}

Canvas ukulele() {
    Canvas c(22, 12, KEY);
    fillEllipse(c, 6, 6, 5, 4.5, GOLD);
    fillEllipse(c, 10, 6, 3.5, 3.5, GOLD);
    c.set(7, 6, INK), c.set(8, 6, INK), c.set(7, 5, INK), c.set(8, 5, INK);
    capsule(c, { 12, 6 }, { 20, 5 }, 1.2, WOOD);
    fillRect(c, 18, 3, 3, 5, WOOD);
    outline(c, INK);
    return c;
}

// {===== extras: visitors, boats and the pictures of the scenes off the island

// A visitor's clothes; hair, skin and size are the islander's.
Look dressed(uint8_t shirt, uint8_t stripe, uint8_t trousers, uint8_t trousersFar, Hat hat) {
    // Fields not set here keep Look's defaults, which twoFriends uses unchanged for the islander.
    // A change to those defaults therefore shows in the visitors as well.
    Look l;
    l.shirt = shirt;
    l.stripe = stripe;
    l.trousers = trousers;
    l.trousersFar = trousersFar;
    l.hat = hat;
    return l;
}

// Used for drawing her and for finding her hands in penPalFigure; both need the same look. The
// skirt is set here because dressed has no parameter for it.
Look penPal() {
    Look l = dressed(WHITE, SKY, SEA, DEEP, Hat::SCARF);
    l.hasSkirt = true;
    return l;
}

Look fisherman() {
    // Shirt and stripe have the same colour, so no stripes can be seen; the trousers likewise do
    // not tell the near leg from the far one.
    return dressed(GOLD, GOLD, WOOD, WOOD, Hat::CAP);
}

// A rowing boat with a fisherman at the oars.
Canvas rowBoat(int frame) {
    Canvas c(64, 56, KEY);
    Pose p = standing(90);
    p.isSitting = true;
    p.legR = { 20, 6, 90 };
    p.legL = { 20, 6, 90 };
    p.armR = { frame ? 100.0 : 50.0, 6, 20 };
    p.armL = { frame ? 100.0 : 50.0, 6, 20 };
    p.face = Face::SMILE;
    drawFigure(c, p, fisherman(), 30, 44);
    inkCapsule(c, { 36, 34 }, { frame ? 58.0 : 50.0, frame ? 52.0 : 54.0 }, 0.8, WOOD);
    // The hull comes after the man and the oar and hides whatever of them lies behind it from row
    // 38 down. Arms and oar change with the same frame, so they must be altered together.
    fillPolygon(c, { { 2, 38 }, { 62, 38 }, { 54, 50 }, { 10, 50 } }, INK);
    fillPolygon(c, { { 4, 39 }, { 60, 39 }, { 53, 49 }, { 11, 49 } }, WOOD);
    fillRect(c, 6, 41, 52, 2, TAN);
    for (int x = 0; x < 64; x += 4) c.set(x + frame * 2, 52, WHITE);
    return c;
}

Canvas steamer() {
    Canvas c(160, 72, KEY);
    fillPolygon(c, { { 2, 44 }, { 158, 44 }, { 146, 66 }, { 14, 66 } }, INK);
    fillPolygon(c, { { 5, 45 }, { 155, 45 }, { 145, 64 }, { 15, 64 } }, RED);
    fillRect(c, 8, 46, 146, 5, WHITE);
    // Walls are an ink box with a white one inside that is a pixel smaller on each side, which
    // leaves a thin dark edge. The upper deck and the funnel are made the same way.
    fillRect(c, 30, 30, 100, 15, INK);
    fillRect(c, 31, 31, 98, 13, WHITE);
    // Windows are 4 wide and 8 apart; the last one starts at column 124 and ends at 127, just
    // inside the wall, which ends at 128.
    for (int x = 36; x < 126; x += 8) fillRect(c, x, 35, 4, 4, SEA);
    fillRect(c, 50, 20, 60, 11, INK);
    fillRect(c, 51, 21, 58, 9, WHITE);
    for (int x = 56; x < 106; x += 8) fillRect(c, x, 23, 4, 4, SEA);
    fillRect(c, 74, 4, 14, 17, INK);
    fillRect(c, 75, 5, 12, 15, RED);
    fillRect(c, 75, 5, 12, 3, INK);
    // The puffs drift to the left, 12 pixels apart, growing and rising slightly as they get
    // further from the funnel.
    for (int k = 0; k < 4; k++) fillEllipse(c, 70 - k * 12, 4 - k * 0.5, 6 + k, 3.5, k % 2 ? SKY : WHITE);
    return c;
}

// The pen pal's sailing boat, she waving from it.
Canvas penPalBoat(int frame) {
    Canvas c(72, 80, KEY);
    Pose p = standing(300);
    p.armL = { 0, 130, frame ? 40.0 : 50.0, frame ? 90.0 : -90.0 };
    p.face = Face::SMILE;
    drawFigure(c, p, penPal(), 24, 70);
    Canvas boat = sailBoat(SEA, GOLD);
    // The boat is laid over her, so the hull, whose top comes to row 30 + 36 = 66, stands before
    // her feet. Its 50 rows end exactly at the bottom of the canvas.
    blit(c, boat, 4, 30);
    return c;
}

Canvas penPalFigure(int what) {
    Canvas c(64, 88, KEY);
    Pose p = standing(what == 2 ? 30 : 0);
    p.face = Face::SMILE;
    if (what == 1) p.armR = { 0, 130, 50, -90 }; // waving
    if (what == 2) {                             // reading a letter
        p.armR = { 55, -14, 50 };
        p.armL = { 55, -14, 50 };
    }
    drawFigure(c, p, penPal(), 32, 82);
    if (what == 2) {
        // Must get the same pose and look that drawFigure got. The hand positions count from the
        // figure's own point, so (32, 82) is added again, and the letter then follows the hands if
        // the pose is changed.
        Landmarks m = landmarks(p, penPal());
        double x = 32 + (m.handR.x + m.handL.x) / 2, y = 82 + (m.handR.y + m.handL.y) / 2;
        // The letter is centred across the midpoint of the hands and lies mostly above it. For a
        // midpoint of (32, 50) the ink covers columns 26 to 38 and rows 41 to 51; the paper leaves
        // one pixel of it all round.
        fillRect(c, (int)x - 6, (int)y - 9, 13, 11, INK);
        fillRect(c, (int)x - 5, (int)y - 8, 11, 9, WHITE);
        fillRect(c, (int)x - 4, (int)y - 6, 7, 1, SEA);
    }
    return c;
}

// A framed picture for the scenes that play off the island: night sea, or a room.
Canvas framedPanel(int kind) {
    const int w = 320, h = 200;
    Canvas c(w, h, KEY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t colour;
            if (kind == 0) { // the sea at night, with a moon
                if (y < 90)
                    colour = dither(x, y, y / 120.0) ? DEEP : DUSK;
                else
                    colour = dither(x, y, (y - 90) / 140.0) ? DUSK : DEEP;
                // Dividing x by 4 gives four neighbouring pixels the same noise, so the glints are
                // dashes instead of single dots.
                if (y >= 90 && noise(x / 4, y, 3) < 0.05) colour = SKY;
                if (y < 90 && noise(x, y, 4) < 0.01) colour = WHITE;
            } else if (kind == 1) { // a room in the lighthouse: wood and a window
                // Boards 14 pixels wide, two of them the darker joint. Below row 150 the floor
                // takes over, with an ink line every 9 rows, the first at row 159.
                colour = x % 14 < 2 ? WOOD : TAN;
                if (y > 150) colour = (y - 150) % 9 == 0 ? INK : WOOD;
            } else { // the night sky over the sea, for fireworks
                colour = y < 150 ? DUSK : (dither(x, y, (y - 150) / 60.0) ? DEEP : DUSK);
                if (y < 150 && noise(x, y, 5) < 0.008) colour = WHITE;
            }
            c.set(x, y, colour);
        }
    if (kind == 0) {
        fillEllipse(c, 250, 40, 14, 14, GOLD);
        fillEllipse(c, 246, 37, 10, 10, WHITE);
        for (int y = 92; y < h; y += 4)
            for (int k = 0; k < 3; k++) {
                // The glints under the moon scatter further toward the viewer: at most 3 pixels
                // from column 240 at row 92, but 29 at row 196.
                int x = 240 + (int)((noise(k, y, 6) - 0.5) * (y - 80) * 0.5);
                fillRect(c, x, y, 5, 1, WHITE);
            }
    }
    if (kind == 1) {
        // The window starts as a solid ink block. The sky fills all but 4 pixels at each edge,
        // which become the frame, and the crossbars are laid over the sky afterwards.
        fillRect(c, 180, 30, 100, 80, INK);
        for (int y = 34; y < 106; y++)
            for (int x = 184; x < 276; x++) c.set(x, y, noise(x, y, 8) < 0.02 ? WHITE : DUSK);
        fillRect(c, 228, 30, 4, 80, INK), fillRect(c, 180, 68, 100, 4, INK);
        fillEllipse(c, 256, 50, 6, 6, GOLD);
        fillRect(c, 40, 140, 130, 10, WOOD); // a table
        fillRect(c, 40, 140, 130, 2, TAN);
        fillRect(c, 50, 150, 6, 40, WOOD), fillRect(c, 154, 150, 6, 40, WOOD);
        // The candle's 14 rows end at row 139, right on the table top at 140. It has no flame
        // here; candleFlame draws one as separate pictures.
        fillRect(c, 66, 126, 6, 14, WHITE); // a candle
    }
    // The frame.
    for (int k = 0; k < 6; k++) {
        uint8_t colour = k == 0 || k == 5 ? INK : k == 2 ? GOLD : WOOD;
        for (int x = k; x < w - k; x++) c.set(x, k, colour), c.set(x, h - 1 - k, colour);
        for (int y = k; y < h - k; y++) c.set(k, y, colour), c.set(w - 1 - k, y, colour);
    }
    return c;
}

Canvas lighthouse() {
    Canvas c(60, 110, KEY);
    fillEllipse(c, 30, 104, 28, 8, INK);
    fillEllipse(c, 30, 103, 26, 6, TAN);
    fillPolygon(c, { { 20, 100 }, { 40, 100 }, { 36, 24 }, { 24, 24 } }, WHITE);
    // Red bands of 9 rows, 20 apart. Recolouring WHITE pixels alone makes them follow the
    // narrowing tower and spares the ground. This must precede the gallery and lantern, which are
    // laid on top.
    for (int y = 34; y < 100; y += 20)
        for (int x = 0; x < 60; x++)
            for (int k = 0; k < 9; k++)
                if (c.get(x, y + k) == WHITE) c.set(x, y + k, RED);
    fillRect(c, 22, 14, 16, 10, INK);
    fillRect(c, 24, 16, 12, 7, GOLD);
    fillPolygon(c, { { 20, 14 }, { 40, 14 }, { 30, 4 } }, RED);
    fillRect(c, 19, 24, 22, 2, INK);
    outline(c, INK);
    return c;
}

Canvas beam(bool isRight) {
    Canvas c(90, 20, KEY);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 90; x++) {
            // Distance from the lamp, from 0 to nearly 1; the left beam has its narrow end at the
            // right. The beam widens and thins out with it: halfway, at 0.5, it reaches 6 rows to
            // each side with a dither level of 0.45.
            double t = isRight ? x / 90.0 : 1 - x / 90.0;
            double half = 2 + t * 8;
            if (std::fabs(y - 10) < half && dither(x, y, 0.7 - t * 0.5)) c.set(x, y, GOLD);
        }
    return c;
}

Canvas firework(int stage, uint8_t colour) {
    Canvas c(84, 84, KEY);
    int rays = 16;
    // The burst reaches 8, 21 and 34 pixels from the middle, so it stays within the 42 available.
    double r = 8 + stage * 13;
    for (int k = 0; k < rays; k++) {
        double a = k * 2 * M_PI / rays;
        for (int j = 0; j < 4; j++) {
            double rr = r - j * 4;
            // The trail follows 4 pixels apart toward the middle. At stage 0 the distances are 8,
            // 4, 0 and -4, and the last would otherwise land on the opposite ray.
            if (rr <= 0) continue;
            // The sparks sag a little as they spread.
            fillEllipse(c, 42 + cos(a) * rr, 42 + sin(a) * rr + stage * j * 0.8, j == 0 ? 1.4 : 1.0,
                        j == 0 ? 1.4 : 1.0, j == 0 ? WHITE : colour);
        }
    }
    if (stage == 0) fillEllipse(c, 42, 42, 3, 3, WHITE);
    return c;
}

Canvas candleFlame(int frame) {
    Canvas c(6, 10, KEY);
    // The second frame is one pixel shorter at top and bottom; the white core stays the same.
    fillEllipse(c, 3, 6, 2, 3.5 - frame, GOLD);
    fillEllipse(c, 3, 7, 1, 1.5, WHITE);
    return c;
}

// The islander and the pen pal side by side, for the last picture of the story.
Canvas twoFriends() {
    Canvas c(90, 90, KEY);
    Look islander;
    Pose a = standing(30);
    a.armL = { 30, 20, 40 };
    a.face = Face::SMILE;
    Pose b = standing(330);
    b.armR = { 30, 20, 40 };
    b.face = Face::SMILE;
    // She is drawn first, so where the two overlap the islander is in front. His one arm and her
    // other have the same angles, and both figures stand at row 84.
    drawFigure(c, b, penPal(), 58, 84);
    drawFigure(c, a, islander, 34, 84);
    return c;
}

} // namespace

void makeProps(const std::string &dir) {
    prop("COCONUT", coconut());
    prop("STAR1", star(false));
    prop("STAR2", star(true));
    prop("Z_SMALL", letterZ(5));
    prop("Z_BIG", letterZ(8));
    prop("NOTE1", musicNote(false));
    prop("NOTE2", musicNote(true));
    prop("HEART", heart(2.2));
    prop("HEART_BIG", heart(3.6));
    prop("EXCLAIM", mark(false));
    prop("QUESTION", mark(true));
    prop("DROP", drop());
    // The four stages take numbers 12 to 15, counting from 0, so a stage's number is 12 plus the
    // stage.
    for (int s = 0; s < 4; s++) prop("CASTLE", sandcastle(s));
    frames("CRAB", 2, crab);
    frames("GULL", 3, gull);
    prop("GULL_SIT", gullSitting());
    prop("BUTTERFLY1", butterfly(true));
    prop("BUTTERFLY2", butterfly(false));
    prop("KITE", kite());
    frames("WORM", 2, worm);
    frames("BOTTLE_FLOAT", 2, bottleFloating);
    prop("BOTTLE_FLY", bottleFlying());
    prop("PARCEL", parcel(false));
    prop("PARCEL_OPEN", parcel(true));
    prop("SEEDS", seedPacket());
    for (int s = 0; s < 4; s++) prop("PLANT", plant(s));
    prop("FISH1", fish(false));
    prop("FISH2", fish(true));
    prop("BOOT", boot());
    frames("BIGFISH", 2, bigFish);
    for (int f = 0; f < 3; f++) prop("SPLASH", splash(f));
    frames("RIPPLE", 2, ripple);
    prop("BOBBER", bobber());
    frames("PELICAN", 2, pelican);
    prop("PELICAN_SIT", pelicanStanding());
    prop("ENVELOPE", envelope());
    frames("TURTLE", 2, turtle);
    for (int f = 0; f < 3; f++) prop("DOLPHIN", dolphin(f));
    prop("SHIP_FAR", farShip());
    prop("LOG", logs(1));
    prop("LOGPILE", logs(3));
    frames("SAND", 2, sandBits);
    frames("FLY", 2, fly);
    prop("DROPS", waterDrops());
    prop("PLANK", plank());
    prop("ROPE", ropeCoil());
    prop("FEATHER", feather());
    prop("UKULELE", ukulele());
    writeSheet(dir + "/BMP", "PROPS.BMP", sheet);

    // Starts the second sheet's numbers at 0 again and keeps the props out of it.
    sheet.clear();
    frames("ROWBOAT", 2, rowBoat);
    prop("STEAMER", steamer());
    frames("PENPAL_BOAT", 2, penPalBoat);
    prop("PENPAL", penPalFigure(0));
    prop("PENPAL_WAVE", penPalFigure(1));
    prop("PENPAL_READ", penPalFigure(2));
    prop("PANEL_SEA", framedPanel(0));
    prop("PANEL_ROOM", framedPanel(1));
    prop("PANEL_SKY", framedPanel(2));
    prop("LIGHTHOUSE", lighthouse());
    prop("BEAM_LEFT", beam(false));
    prop("BEAM_RIGHT", beam(true));
    // The red stages are 14 to 16 and the gold ones 17 to 19, so the gold picture of a stage is
    // three after the red one.
    for (int s = 0; s < 3; s++) prop("FIREWORK_RED", firework(s, RED));
    for (int s = 0; s < 3; s++) prop("FIREWORK_GOLD", firework(s, GOLD));
    frames("FLAME", 2, candleFlame);
    prop("FRIENDS", twoFriends());
    writeSheet(dir + "/BMP", "EXTRAS.BMP", sheet);
}

} // namespace demo
