// bench_load: times the start-up load of a realistic archive of about 1.5 MB and, side by side,
// ncompress decoding the same content packed with `compress -b 12` (compress -d).
//
// The archive is generated here, deterministically, with the writer: full-screen pictures,
// sprite sheets and script bytecode, most blocks LZW and some RLE. Every repetition loads in a
// fresh child process (this program re-executed), as at a real start-up, with a cold heap, and
// reports its time through a pipe. Figures are medians; MB means 10^6 bytes.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "resource.h"
#include "writer.h"

using writer::Bytes;
using writer::Image;
using writer::Method;

namespace {

// ---------------------------------------------------------------------------------------------
// Deterministic content

struct Rng {
    // Xorshift state. It must not be 0, since the shifts and XORs would then return 0 forever. The
    // multiplier is odd, so two different seeds cannot start from the same state; each generator
    // below adds its index to a base of its own (1000, 5000, 9000, 20000, 30000) to get a separate
    // stream.
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Returns bits 16 to 47 of the new state. The sequence depends on the order and the sizes of
    // the three shifts, so changing any of them changes all the generated content.
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 16);
    }
    // Needs lo <= hi: with hi == lo - 1 the modulus would be 0. Each call uses up one number, so
    // adding, dropping or moving a call changes everything drawn after it from the same Rng.
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); } // lo..hi
    // Uses up one number whatever the outcome; chance(40) holds for remainders 0 to 39.
    bool chance(int percent) { return (int)(next() % 100) < percent; }
};

// A 4-bit canvas, packed only at the end.
struct Canvas {
    int width, height;
    // One colour per byte, row by row from the top left. Values must stay within 0..15, because
    // pack() keeps four bits for each.
    std::vector<uint8_t> px;
    Canvas(int w, int h, uint8_t fill) : width(w), height(h), px((size_t)w * h, fill) {}
    // Does no bounds check, unlike set(): the caller must already know that x and y are inside the
    // canvas.
    uint8_t &at(int x, int y) { return px[(size_t)y * width + x]; }
    // Drops pixels outside the canvas, so that shapes may hang over an edge.
    void set(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height) at(x, y) = c;
    }
    // Tests each pixel of the bounding box against the ellipse equation. The radii must not be 0:
    // the division would give NaN at the centre and nothing would be drawn.
    void fillEllipse(int cx, int cy, int rx, int ry, uint8_t c) {
        for (int y = cy - ry; y <= cy + ry; y++)
            for (int x = cx - rx; x <= cx + rx; x++) {
                double dx = (double)(x - cx) / rx, dy = (double)(y - cy) / ry;
                if (dx * dx + dy * dy <= 1.0) set(x, y, c);
            }
    }
    void fillRect(int x0, int y0, int w, int h, uint8_t c) {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) set(x, y, c);
    }
    // Two neighbouring pixels share a byte, the left one in the high half: colours 5 and 12 become
    // 0x5C. The loop reads px[i + 1], so the number of pixels must be even, and an even width also
    // makes each row start on a byte of its own.
    Image pack() const {
        Image im{ (uint16_t)width, (uint16_t)height, {} };
        im.pixels.reserve(px.size() / 2);
        for (size_t i = 0; i < px.size(); i += 2) im.pixels.push_back((uint8_t)(px[i] << 4 | px[i + 1]));
        return im;
    }
};

// The thresholds 0..15, each once, spread so that neighbouring pixels switch colour at different
// values of t.
const int bayer4[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };

// Ordered dithering between two colours: t in [0, 1] is the share of b.
uint8_t dither(int x, int y, double t, uint8_t a, uint8_t b) {
    // The 0.5 puts the steps between the thresholds: t = 0 gives all a, t = 1 gives all b (16 >
    // 15.5), and t = 0.5 gives b where the threshold is 0 to 7, half of each 4 x 4 cell.
    return t * 16.0 > bayer4[y & 3][x & 3] + 0.5 ? b : a;
}

// A full-screen island scene: dithered sky, clouds, sun or moon, sea with waves, an island
// with a palm tree and some texture.
Image makeIslandPicture(int index, bool isNight) {
    Rng rng(1000 + (uint64_t)index);
    Canvas c(640, 480, 0);
    // Lies in 150..219, which leaves room for the sun and clouds above and for the whole island
    // below.
    int horizon = 150 + (index * 37) % 70;
    const uint8_t daySky[] = { 1, 9, 11, 15 };
    const uint8_t nightSky[] = { 0, 1, 8 };
    const uint8_t *sky = isNight ? nightSky : daySky;
    int numSky = isNight ? 3 : 4;
    for (int y = 0; y < horizon; y++) {
        // The integer part of t picks a pair of neighbouring sky colours and the fraction mixes
        // them. By day with horizon 150, row 75 gives t = 1.5: band 1, an even mix of colours 9
        // and 11.
        double t = (double)y / horizon * (numSky - 1);
        // The clamp keeps band + 1 inside the colour table.
        int band = std::min((int)t, numSky - 2);
        for (int x = 0; x < 640; x++) c.at(x, y) = dither(x, y, t - band, sky[band], sky[band + 1]);
    }
    if (isNight)
        for (int i = 0; i < 120; i++) c.set(rng.range(0, 639), rng.range(0, horizon - 1), 15);
    // Sun or moon.
    c.fillEllipse(rng.range(60, 580), rng.range(30, horizon - 40), 28, 28, isNight ? 7 : 14);
    // Clouds: clusters of ellipses, edges dithered.
    for (int k = 0; k < (isNight ? 2 : 5); k++) {
        int cx = rng.range(0, 640), cy = rng.range(20, horizon - 30);
        for (int j = 0; j < 5; j++) {
            int ex = cx + rng.range(-50, 50), ey = cy + rng.range(-8, 8);
            int rx = rng.range(20, 45), ry = rng.range(8, 16);
            for (int y = ey - ry; y <= ey + ry; y++)
                for (int x = ex - rx; x <= ex + rx; x++) {
                    double dx = (double)(x - ex) / rx, dy = (double)(y - ey) / ry;
                    double d = dx * dx + dy * dy;
                    // The limits are tested here because at() does not check them; stopping at the
                    // horizon also keeps clouds off the sea.
                    if (d <= 1.0 && y >= 0 && y < horizon && x >= 0 && x < 640)
                        c.at(x, y) = d < 0.7 ? 15 : dither(x, y, (1.0 - d) / 0.3, c.at(x, y), 7);
                }
        }
    }
    // Sea: deep colour with dithered depth bands, wave crests and sparkles.
    uint8_t seaTop = isNight ? 1 : 3, seaDeep = isNight ? 0 : 1;
    for (int y = horizon; y < 480; y++) {
        // The depth mix is complete 120 rows below the horizon; the rows under that are plain
        // seaDeep apart from the waves.
        double t = std::min(1.0, (double)(y - horizon) / 120.0);
        // Shifts the waves from row to row and from picture to picture, so that crests do not line
        // up in columns.
        double phase = y * 0.37 + index;
        for (int x = 0; x < 640; x++) {
            uint8_t v = dither(x, y, t, seaTop, seaDeep);
            // Two sines of different length, with a sum between -1.6 and 1.6; the limits 1.15 and
            // 1.45 below therefore pick out only the peaks.
            double wave = std::sin(x * 0.045 + phase) + 0.6 * std::sin(x * 0.11 - phase * 1.7);
            if (y % 6 < 2 && wave > 1.15) v = isNight ? 8 : 9;
            // Must come after the line above: its pixels are a subset of those, and the brighter
            // colour has to replace the crest colour.
            if (y % 6 == 0 && wave > 1.45) v = isNight ? 7 : 11;
            c.at(x, y) = v;
        }
    }
    // The island: sand with dithered shading, a rim of foam, texture and a palm tree.
    int ix = 200 + (index * 53) % 240, iy = horizon + 90 + (index * 17) % 80;
    // rx is 110, 130 or 150 and ry is 34, 38, 42 or 46, so the outline varies with the index
    // without using up random numbers.
    int rx = 110 + (index % 3) * 20, ry = 34 + (index % 4) * 4;
    for (int y = iy - ry - 6; y <= iy + ry + 6; y++)
        for (int x = ix - rx - 10; x <= ix + rx + 10; x++) {
            // With the present ranges the box stays within x 40..599 and y 188..440. The test
            // matters once those numbers change, since at() below is unchecked.
            if (x < 0 || x >= 640 || y < 0 || y >= 480) continue;
            double dx = (double)(x - ix) / rx, dy = (double)(y - iy) / ry;
            double d = dx * dx + dy * dy;
            if (d <= 1.0) {
                // Only the lower half is shaded: dy is negative above the centre, where max()
                // gives 0 and so plain 14. At the bottom edge the share of colour 6 reaches 0.9.
                uint8_t v = dither(x, y, std::max(0.0, dy) * 0.9, 14, 6);
                if (rng.chance(4)) v = rng.chance(50) ? 7 : 8; // pebbles and shells
                c.at(x, y) = v;
            } else if (d <= 1.25 && ((x + y) & 1)) {
                // Foam goes on every other pixel, as on a chessboard, and lets the sea show
                // through between.
                c.at(x, y) = 15;
            }
        }
    int trunkX = ix + rng.range(-30, 30), trunkTop = iy - ry - 110;
    for (int y = trunkTop; y < iy - 4; y++) {
        // Bends the trunk by up to 11 pixels to the right: 55 rows below the top the angle is 0.8
        // and the shift is 8.
        int bend = (int)(12.0 * std::sin((double)(y - trunkTop) / 110.0 * 1.6));
        // Adding w to y / 3 makes the dark marks run diagonally across the six-pixel trunk.
        for (int w = 0; w < 6; w++) c.set(trunkX + bend + w, y, (y / 3 + w) % 4 == 0 ? 0 : 6);
    }
    for (int leaf = 0; leaf < 6; leaf++) {
        // Leaves are about 36 degrees apart, and the sign in the x formula mirrors the
        // even-numbered ones to the other side.
        double angle = leaf * 3.14159 / 5.0 + 0.3;
        for (int r = 0; r < 70; r++) {
            int x = trunkX + (int)(std::cos(angle) * r * 1.2) * (leaf % 2 ? 1 : -1);
            // The squared term makes the tip droop: at r = 69 it adds 34 rows, while the sine term
            // lifts the leaf a little in proportion to r.
            int y = trunkTop + (int)(r * r / 140.0) - (int)(std::sin(angle) * r * 0.2);
            for (int t = -3; t <= 3; t++) c.set(x, y + t, std::abs(t) == 3 ? 2 : 10);
        }
    }
    return c.pack();
}

// A mostly flat picture (a title card or an interior): wide single-colour areas, frames and
// blocks of "text"; this is what RLE suits.
Image makeFlatPicture(int index) {
    Rng rng(5000 + (uint64_t)index);
    Canvas c(640, 480, (uint8_t)(index % 2 ? 0 : 1));
    c.fillRect(40, 40, 560, 400, 8);
    // Drawn inside the rectangle of colour 8, this leaves a frame 8 pixels wide.
    c.fillRect(48, 48, 544, 384, (uint8_t)(index % 2 ? 1 : 0));
    for (int line = 0; line < 14; line++) {
        int x = 80;
        while (x < 540) {
            int w = rng.range(6, 40);
            // A "word" starts before x = 540 and is at most 40 wide, so it ends before the frame
            // at 592. Rows are 24 apart and 12 high; the last one ends at y = 403.
            c.fillRect(x, 80 + line * 24, w, 12, 15);
            x += w + rng.range(6, 14);
        }
    }
    c.fillEllipse(rng.range(150, 490), 400, 60, 20, 14);
    return c.pack();
}

// A sprite: a figure or an object on the transparent colour 5, with an outline, shading and
// a frame-dependent pose.
Image makeSprite(Rng &rng, int frame) {
    // The width is doubled to be even, 16 to 72, as Canvas::pack() needs.
    int w = 2 * rng.range(8, 36), h = rng.range(16, 72);
    Canvas c(w, h, 5);
    int kind = rng.range(0, 2);
    if (kind == 0) {
        // A figure: head, body, swinging arms and legs.
        int cx = w / 2, headR = std::max(3, w / 8);
        // The head is drawn twice, first in 0 and then one pixel smaller in 12, which leaves an
        // outline.
        c.fillEllipse(cx, headR + 1, headR, headR, 0);
        c.fillEllipse(cx, headR + 1, headR - 1, headR - 1, 12);
        // In a wide, low sprite the body can be empty: w = 72 and h = 16 give a top of 20 and a
        // bottom of 10. fillRect() and the arm loop then draw nothing.
        int bodyTop = 2 * headR + 2, bodyBottom = h * 2 / 3;
        c.fillRect(cx - w / 6, bodyTop, w / 3, bodyBottom - bodyTop, 4);
        // The pose repeats every 8 frames. For w = 48 the swing runs from -8 at frame 0 through 0
        // at frame 4 to 6 at frame 7.
        int swing = (frame % 8 - 4) * w / 24;
        for (int y = bodyBottom; y < h - 1; y++) {
            // The offset grows from 0 at the hip to nearly the full swing at the foot, and the two
            // legs take it with opposite signs. With swing -8, h = 60 and the hip at 40, row 50 is
            // shifted by -4.
            int s = swing * (y - bodyBottom) / std::max(1, h - bodyBottom);
            c.set(cx - 2 + s, y, 12);
            c.set(cx - 3 + s, y, 0);
            c.set(cx + 2 - s, y, 12);
            c.set(cx + 3 - s, y, 0);
        }
        for (int y = bodyTop; y < bodyBottom; y++) {
            int s = swing * (y - bodyTop) / std::max(1, bodyBottom - bodyTop);
            // The absolute value makes both arms spread outwards whichever way the legs swing.
            c.set(cx - w / 6 - 1 - std::abs(s), y, 12);
            c.set(cx + w / 6 + std::abs(s), y, 12);
        }
    } else if (kind == 1) {
        // An object: a shaded ellipse with an outline and a highlight.
        uint8_t fill = (uint8_t)rng.range(2, 14);
        // The black ellipse comes first; the shaded one drawn over it has slightly smaller radii,
        // so a thin rim stays as the outline.
        c.fillEllipse(w / 2, h / 2, w / 2 - 1, h / 2 - 1, 0);
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                double dx = (x - w / 2.0) / (w / 2.0 - 2), dy = (y - h / 2.0) / (h / 2.0 - 2);
                // dx + dy rises from the top left to the bottom right, so the share of colour 8
                // grows that way, from about 0.15 to 0.85.
                if (dx * dx + dy * dy <= 1.0) c.at(x, y) = dither(x, y, (dx + dy + 2) / 4, fill, 8);
            }
        c.fillEllipse(w / 3, h / 3, std::max(1, w / 10), std::max(1, h / 10), 15);
    } else {
        // Water splashes and sparkles: scattered pixels.
        for (int i = 0; i < w * h / 6; i++)
            c.set(rng.range(0, w - 1), rng.range(0, h - 1), rng.chance(70) ? 15 : 11);
    }
    return c.pack();
}

// One Rng serves the whole sheet, so each sprite depends on all those before it. Size and kind are
// drawn afresh for every sprite; the index i only sets the pose.
std::vector<Image> makeSpriteSheet(int index) {
    Rng rng(9000 + (uint64_t)index);
    int n = rng.range(8, 40);
    std::vector<Image> images;
    for (int i = 0; i < n; i++) images.push_back(makeSprite(rng, i));
    return images;
}

// Used both to name the resource in the archive and to refer to it from the TTM scripts, so the
// two always agree. The same holds for bmpName(), and for ttmName() with the references of the ADS
// resources.
std::string scrName(int i) {
    char b[16];
    snprintf(b, sizeof b, "ISLE%02d.SCR", i);
    return b;
}
std::string bmpName(int i) {
    char b[16];
    snprintf(b, sizeof b, "SPRT%03d.BMP", i);
    return b;
}
std::string ttmName(int i) {
    char b[16];
    snprintf(b, sizeof b, "SCENE%02d.TTM", i);
    return b;
}

// TTM bytecode: tagged scenes that load a screen and sprite sheets, then frames of sprite
// draws, zone saves and delays ended by UPDATE.
Bytes makeTtmScript(int index, int numScr, int numBmp, std::vector<writer::Ref> &tags) {
    // Appends to tags one entry for each scene, with the same number as is written into the
    // bytecode; the caller hands both to ttmResource().
    Rng rng(20000 + (uint64_t)index);
    writer::ByteWriter w;
    int numScenes = rng.range(3, 12);
    for (int s = 1; s <= numScenes; s++) {
        // In the groups written in this function the lowest hex digit of the first word is the
        // number of words that follow (0x1111 one, 0xA504 four, 0x0FF0 none), and F means that a
        // string follows. Keep the two in step when changing a group.
        w.words({ 0x1111, (uint16_t)s });
        tags.push_back({ (uint16_t)s, "scene " + std::to_string(index) + "." + std::to_string(s) });
        if (rng.chance(40)) w.words({ 0xF01F }).ttmString(scrName(rng.range(0, numScr - 1)));
        // The limit is drawn again at each test, so this is not an even choice of 1 to 3: the
        // first sheet is certain, a second follows with chance 2/3, and a third after that with
        // chance 1/3. Drawing the limit once before the loop would change all the content after
        // it.
        for (int b = 0; b < rng.range(1, 3); b++) {
            w.words({ 0x1051, (uint16_t)b, 0xF02F }).ttmString(bmpName(rng.range(0, numBmp - 1)));
        }
        w.words({ 0x1021, (uint16_t)rng.range(2, 12), 0x2002, (uint16_t)rng.range(0, 15),
                  (uint16_t)rng.range(0, 15) });
        int x = rng.range(0, 600), y = rng.range(100, 400);
        int numFrames = rng.range(10, 60);
        for (int f = 0; f < numFrames; f++) {
            // Written before x and y move, so this area belongs to the sprite's previous place and
            // the draw below to the new one. Positions may go negative; the cast then wraps, x = 0
            // giving 65528 for x - 8.
            w.words({ 0xA064, (uint16_t)(x - 8), (uint16_t)(y - 8), 64, 72 });
            // The steps average +1, so sprites drift to the right over a scene.
            x += rng.range(-4, 6);
            y += rng.range(-2, 2);
            w.words({ 0xA504, (uint16_t)x, (uint16_t)y, (uint16_t)(f % 12), (uint16_t)rng.range(0, 2) });
            if (rng.chance(20))
                w.words({ 0xA524, (uint16_t)(x + 20), (uint16_t)y, (uint16_t)rng.range(0, 20), 1 });
            if (rng.chance(10))
                w.words({ 0xA0A4, (uint16_t)x, (uint16_t)y, (uint16_t)(x + 30), (uint16_t)(y + 5) });
            if (rng.chance(5)) w.words({ 0xC051, (uint16_t)rng.range(0, 24) });
            if (rng.chance(15)) w.words({ 0x1021, (uint16_t)rng.range(1, 8) });
            w.words({ 0x0FF0 });
        }
        if (rng.chance(30)) w.words({ 0x1201, (uint16_t)rng.range(1, numScenes) });
        w.words({ 0x0110 });
    }
    return w.bytes;
}

// ADS bytecode: tags whose chunks add, chain and randomly pick scenes of the TTM scripts.
Bytes makeAdsScript(int index, int numSlots, std::vector<writer::Ref> &tags) {
    // The counterpart of makeTtmScript(): slots run from 1 to numSlots and must match the
    // references that the caller stores in the same resource.
    Rng rng(30000 + (uint64_t)index);
    writer::ByteWriter w;
    int numTags = rng.range(2, 8);
    for (int t = 1; t <= numTags; t++) {
        w.words({ (uint16_t)t });
        tags.push_back({ (uint16_t)t, "act " + std::to_string(t) });
        w.words({ 0x2005, (uint16_t)rng.range(1, numSlots), (uint16_t)rng.range(1, 6), 0, 1, 0x1510 });
        // Here too the limit is drawn anew at each test. Two chunks are certain and ten the most
        // possible, but long runs are rare, because each further chunk has to beat a new draw.
        for (int k = 0; k < rng.range(2, 10); k++) {
            uint16_t slot = (uint16_t)rng.range(1, numSlots), tag = (uint16_t)rng.range(1, 6);
            w.words({ 0x1350, slot, tag });
            if (rng.chance(40)) w.words({ 0x1420, 0x1360, (uint16_t)rng.range(1, numSlots), 1 });
            if (rng.chance(30)) {
                w.words({ 0x3010 });
                // Two picks are certain; a third follows with chance 2/3 and a fourth after that
                // with chance 1/3. They must all stay between the 0x3010 above and the 0x30FF
                // below.
                for (int r = 0; r < rng.range(2, 4); r++)
                    w.words(
                        { 0x2005, slot, (uint16_t)rng.range(1, 6), 0, (uint16_t)rng.range(1, 3), 0x3020, 1 });
                w.words({ 0x30FF });
            } else {
                w.words({ 0x2005, slot, (uint16_t)rng.range(1, 6), (uint16_t)rng.range(0, 40), 1 });
            }
            if (rng.chance(20)) w.words({ 0x2010, slot, tag, 0 });
            w.words({ 0x1510, 0xFFF0 });
        }
    }
    // Written once, after the last tag, while 0xFFF0 ends each chunk.
    w.words({ 0xFFFF });
    return w.bytes;
}

struct Content {
    writer::Archive archive;
    // The order has to be the one in which loadChild() hashes: SCR, BMP, TTM, ADS. The palette is
    // in neither.
    Bytes decoded;            // every decoded block, in map order
    // This and archiveBytes have no initial value of their own: makeContent() gets zeros from the
    // braces in "Content ct{}", and a plain "Content c;" holds garbage until it is assigned.
    uint64_t compressedBytes; // the compressed data of every block
    uint64_t archiveBytes;
    int numLzw = 0, numRle = 0;
    int numScr = 0, numBmp = 0, numTtm = 0, numAds = 0;
    uint64_t lzwIn = 0, lzwOut = 0, rleIn = 0, rleOut = 0;
};

// Counts a block's compressed size by encoding it once more; only generation time pays for it.
void account(Content &ct, const Bytes &data, Method m) {
    Bytes block = writer::compressedBlock(data, m);
    // Leaves out the 9 bytes of the block that are not counted as compressed data.
    uint64_t packed = block.size() - 9;
    ct.compressedBytes += packed;
    // Since this appends, account() must be called in the same order as the resources are added.
    ct.decoded.insert(ct.decoded.end(), data.begin(), data.end());
    // Any method other than LZW is counted as RLE.
    if (m == writer::METHOD_LZW) {
        ct.numLzw++;
        ct.lzwIn += packed;
        ct.lzwOut += data.size();
    } else {
        ct.numRle++;
        ct.rleIn += packed;
        ct.rleOut += data.size();
    }
}

// allLzw: every block LZW, for a like-for-like comparison of the LZW decoders.
Content makeContent(bool allLzw) {
    Content ct{};
    const int numScr = 18, numBmp = 150, numTtm = 80, numAds = 30;
    std::vector<std::array<uint8_t, 3>> colors = {
        { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
        { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
        { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
    };
    // Not passed to account(), because loadChild() does not hash the palette either.
    ct.archive.add("ISLAND.PAL", writer::palResource(colors));
    for (int i = 0; i < numScr; i++) {
        // Every sixth picture is a flat card stored as RLE; the scenes are LZW, a few at night.
        bool isFlat = i % 6 == 5;
        // Neither generator looks at allLzw, so both archives hold the same pixels; main() checks
        // this. Night falls on i = 3, 7 and 15, as 11 is a flat card.
        Image im = isFlat ? makeFlatPicture(i) : makeIslandPicture(i, i % 4 == 3);
        Method m = isFlat && !allLzw ? writer::METHOD_RLE : writer::METHOD_LZW;
        ct.archive.add(scrName(i), writer::scrResource(im, m));
        account(ct, im.pixels, m);
        ct.numScr++;
    }
    for (int i = 0; i < numBmp; i++) {
        std::vector<Image> sheet = makeSpriteSheet(i);
        // One sheet in five is RLE, so that both decoders take part.
        Method m = i % 5 == 2 && !allLzw ? writer::METHOD_RLE : writer::METHOD_LZW;
        ct.archive.add(bmpName(i), writer::bmpResource(sheet, m));
        // All images of a sheet count as one block, one after another, which is how the bytes from
        // resDecodeBmp() are hashed in the child.
        Bytes pixels;
        for (const Image &im : sheet) pixels.insert(pixels.end(), im.pixels.begin(), im.pixels.end());
        account(ct, pixels, m);
        ct.numBmp++;
    }
    for (int i = 0; i < numTtm; i++) {
        std::vector<writer::Ref> tags;
        Bytes script = makeTtmScript(i, numScr, numBmp, tags);
        ct.archive.add(ttmName(i), writer::ttmResource(script, tags, writer::METHOD_LZW));
        account(ct, script, writer::METHOD_LZW);
        ct.numTtm++;
    }
    for (int i = 0; i < numAds; i++) {
        std::vector<writer::Ref> tags, res;
        // Six references in a row, wrapping at the last script: i = 11 gives scripts 78, 79, 0, 1,
        // 2 and 3. Their numbers 1 to 6 are the slots that makeAdsScript() is told of in the next
        // line.
        for (int s = 1; s <= 6; s++) res.push_back({ (uint16_t)s, ttmName((i * 7 + s) % numTtm) });
        Bytes script = makeAdsScript(i, 6, tags);
        char name[16];
        snprintf(name, sizeof name, "ACT%02d.ADS", i);
        ct.archive.add(name, writer::adsResource(res, script, tags, writer::METHOD_LZW));
        account(ct, script, writer::METHOD_LZW);
        ct.numAds++;
    }
    ct.archiveBytes = ct.archive.archiveBytes().size();
    return ct;
}

// ---------------------------------------------------------------------------------------------
// Measurement

double now() {
    // The monotonic clock does not jump when the system time is set; only differences between two
    // readings mean anything.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// FNV-1a with the running hash passed in, so hashing blocks one by one gives the same value as
// hashing them joined together. That lets the child's block-wise result be compared with the
// parent's single pass over the decoded content.
uint64_t fnv(uint64_t h, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Sent through the pipe as raw bytes. Both ends are the same program, so the layout agrees; the
// members must stay plain values, as a pointer would mean nothing to the parent.
struct LoadReport {
    double seconds;
    uint64_t decodedBytes;
    uint64_t hash; // of every decoded block, in map order
};

// The child mode (bench_load --load-child DIR), a fresh process as at a real start-up: load
// the archive in DIR, then hash what was decoded (outside the timing) and write the report on
// standard output. The generator adds the kinds in the order hashed here.
int loadChild(const char *dir) {
    // The return values 3 and 4 become the exit status, which timeLoad() treats as failure like
    // any other status but 0.
    if (chdir(dir) != 0) return 3;
    double t0 = now();
    parseResourceFiles("RESOURCE.MAP");
    double t1 = now();
    // Starts from the same constant as expectedHash in main(); the two must be changed together.
    LoadReport r{ t1 - t0, 0, 0xCBF29CE484222325ull };
    auto add = [&](const uint8_t *data, uint32_t size) {
        r.hash = fnv(r.hash, data, size);
        r.decodedBytes += size;
    };
    // Pictures and sheets keep their blocks: decoded here again, as a script loading them does.
    for (int i = 0; i < numScrResources; i++) {
        // The decoded buffer belongs to the caller, who has to free it.
        uint8_t *data = resDecodeScr(scrResources[i]);
        add(data, scrResources[i]->dataSize);
        free(data);
    }
    for (int i = 0; i < numBmpResources; i++) {
        uint8_t *data = resDecodeBmp(bmpResources[i]);
        add(data, bmpResources[i]->dataSize);
        free(data);
    }
    // The scripts' bytes are at hand once the archive is parsed, so they are hashed in place and
    // not freed.
    for (int i = 0; i < numTtmResources; i++) add(ttmResources[i]->data, ttmResources[i]->dataSize);
    for (int i = 0; i < numAdsResources; i++) add(adsResources[i]->data, adsResources[i]->dataSize);
    // The parent takes the first bytes on the pipe as the report, so nothing may be written to
    // descriptor 1 before this.
    if (write(1, &r, sizeof r) != (ssize_t)sizeof r) return 4;
    return 0;
}

// Runs one load in a child and fills out; its contents count only when the result is true.
bool timeLoad(const std::string &dir, LoadReport &out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], 1) < 0) _exit(126);
        // /proc/self/exe is this very program, wherever it was started from. The two arguments
        // after the name make argc 3, which main() looks for.
        execl("/proc/self/exe", "bench_load", "--load-child", dir.c_str(), (char *)nullptr);
        // Reached only when execl() failed. _exit() ends the child without running the parent's
        // exit handlers or flushing its copied buffers.
        _exit(127);
    }
    // The parent must close its own writing end, or the read below would never see the end of the
    // pipe if the child died without a report.
    close(fds[1]);
    ssize_t n = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A full report is not enough: the child must also have ended normally with status 0.
    return n == (ssize_t)sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall time of `prog args...` with standard output thrown away; false if it failed.
bool timeCommand(const std::vector<std::string> &argv, double &seconds) {
    // The pointers lead into the strings of argv, which outlive the call. execv() does not search
    // PATH, so the first word must be a path.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    fflush(stdout);
    // Taken before fork(), so the figure includes starting and ending the process; main() uses the
    // one-byte file to estimate that share.
    double t0 = now();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    seconds = now() - t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// compress -b 12 -c in > out
bool compressFile(const std::string &compress, const std::string &in, const std::string &out) {
    // Only the child's standard output is redirected to the file; the parent keeps its own.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        execl(compress.c_str(), compress.c_str(), "-b", "12", "-c", in.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes a copy, as it sorts. The list must not be empty: n / 2 - 1 would wrap round. For 1, 2, 3,
// 10 the result is 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

uint64_t fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
}

void usage() {
    fprintf(stderr,
            "usage: bench_load [-n REPETITIONS] [-d DIR] [--keep] [--uncompress PATH] [--compress PATH]\n"
            "  PATH -d -c FILE decodes (default /usr/bin/compress, ncompress); PATH -b 12 -c FILE encodes.\n"
            "  Builds a ~1.5 MB archive in DIR (default: a new temporary directory) and times\n"
            "  its whole load against ncompress decoding the same content.\n");
}

} // namespace

int main(int argc, char **argv) {
    // Comes before all option handling, so that the child neither builds an archive nor prints
    // anything ahead of its report.
    if (argc == 3 && strcmp(argv[1], "--load-child") == 0) return loadChild(argv[2]);
    int reps = 15;
    std::string dir;
    bool keep = false;
    // ncompress's own decoder. /usr/bin/uncompress on Debian is gzip's script, which runs gzip -d
    // instead, so the default is compress -d.
    std::string uncompressPath = "/usr/bin/compress", compressPath = "/usr/bin/compress";
    // An option that lacks its value fails the i + 1 < argc test and ends up in the last branch,
    // with the usage text.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            reps = std::max(1, atoi(argv[++i]));
        else if (a == "-d" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--uncompress" && i + 1 < argc)
            uncompressPath = argv[++i];
        else if (a == "--compress" && i + 1 < argc)
            compressPath = argv[++i];
        else {
            usage();
            return 1;
        }
    }
    bool isTempDir = dir.empty();
    if (isTempDir) {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/bench_load.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("bench_load: mkdtemp");
            return 1;
        }
        dir = tmpl;
    } else if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        perror("bench_load: mkdir");
        return 1;
    }

    // The archive as measured (mixed methods) and the same content with every block LZW.
    Content ct, lzw;
    // A folder of its own, because both archives use the same file names. It lies inside dir,
    // which must exist first.
    std::string lzwDir = dir + "/lzw";
    try {
        double g0 = now();
        ct = makeContent(false);
        ct.archive.write(dir);
        lzw = makeContent(true);
        if (mkdir(lzwDir.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + lzwDir);
        lzw.archive.write(lzwDir);
        printf("generated the archives in %.2f s\n", now() - g0);
    } catch (const std::exception &e) {
        fprintf(stderr, "bench_load: %s\n", e.what());
        return 1;
    }
    // One hash serves for both archives, which is why their content is compared just below.
    uint64_t expectedHash = fnv(0xCBF29CE484222325ull, ct.decoded.data(), ct.decoded.size());
    if (lzw.decoded != ct.decoded) {
        fprintf(stderr, "bench_load: the two archives hold different content\n");
        return 1;
    }

    std::string rawPath = dir + "/content.raw", zPath = dir + "/content.Z";
    std::string tinyPath = dir + "/tiny.raw", tinyZPath = dir + "/tiny.Z";
    if (!writer::writeFileAtomic(rawPath, ct.decoded) || !writer::writeFileAtomic(tinyPath, Bytes{ 'a' })) {
        perror("bench_load: write");
        return 1;
    }
    if (!compressFile(compressPath, rawPath, zPath) || !compressFile(compressPath, tinyPath, tinyZPath)) {
        fprintf(stderr, "bench_load: %s -b 12 -c failed\n", compressPath.c_str());
        return 1;
    }
    // fileSize() gives 0 when the file cannot be read; the value is used only for the printed
    // sizes and the input rate.
    uint64_t zBytes = fileSize(zPath);

    auto loadOnce = [&](const std::string &where, double &seconds) {
        LoadReport rep{};
        if (!timeLoad(where, rep)) {
            fprintf(stderr, "bench_load: the load in %s failed\n", where.c_str());
            return false;
        }
        // Checked on every load, the timed ones too, so a fast but wrong decoder yields no
        // figures.
        if (rep.hash != expectedHash || rep.decodedBytes != ct.decoded.size()) {
            fprintf(stderr, "bench_load: the load in %s decoded other content than was written\n",
                    where.c_str());
            return false;
        }
        seconds = rep.seconds;
        return true;
    };
    auto uncompressOnce = [&](const std::string &file, double &seconds) {
        if (timeCommand({ uncompressPath, "-d", "-c", file }, seconds)) return true;
        fprintf(stderr, "bench_load: %s -d -c %s failed\n", uncompressPath.c_str(), file.c_str());
        return false;
    };

    // One untimed round of each warms the page cache and the dynamic loader.
    double s = 0;
    if (!loadOnce(dir, s) || !loadOnce(lzwDir, s) || !uncompressOnce(zPath, s) ||
        !uncompressOnce(tinyZPath, s))
        return 1;

    // Interleaved, so that a change of machine load hits every side alike.
    std::vector<double> load, loadLzw, unc, uncTiny;
    for (int r = 0; r < reps; r++) {
        if (!loadOnce(dir, s)) return 1;
        load.push_back(s);
        if (!loadOnce(lzwDir, s)) return 1;
        loadLzw.push_back(s);
        if (!uncompressOnce(zPath, s)) return 1;
        unc.push_back(s);
        if (!uncompressOnce(tinyZPath, s)) return 1;
        uncTiny.push_back(s);
    }

    double mb = 1e6;
    double decodedMb = (double)ct.decoded.size() / mb;
    double loadS = median(load), loadLzwS = median(loadLzw), uncS = median(unc), tinyS = median(uncTiny);
    // Takes away the cost of starting and ending the process, as measured on the one-byte file: 30
    // ms less 1 ms leaves 29 ms. The lower limit keeps the divisions below from meeting zero or a
    // negative time when the two medians are close.
    double uncPureS = std::max(1e-9, uncS - tinyS);
    printf("\ncontent (MB = 10^6 bytes)\n");
    printf("  resources            %d SCR, %d BMP, %d TTM, %d ADS, 1 PAL\n", ct.numScr, ct.numBmp, ct.numTtm,
           ct.numAds);
    printf("  blocks               %d LZW (%llu -> %llu bytes), %d RLE (%llu -> %llu bytes)\n", ct.numLzw,
           (unsigned long long)ct.lzwIn, (unsigned long long)ct.lzwOut, ct.numRle,
           (unsigned long long)ct.rleIn, (unsigned long long)ct.rleOut);
    printf("  archive file         %10llu bytes (%.3f MB)\n", (unsigned long long)ct.archiveBytes,
           (double)ct.archiveBytes / mb);
    printf("  its compressed data  %10llu bytes (%.3f MB)\n", (unsigned long long)ct.compressedBytes,
           (double)ct.compressedBytes / mb);
    printf("  all-LZW archive file %10llu bytes (%.3f MB)\n", (unsigned long long)lzw.archiveBytes,
           (double)lzw.archiveBytes / mb);
    printf("  decoded content      %10llu bytes (%.3f MB)\n", (unsigned long long)ct.decoded.size(),
           decodedMb);
    printf("  compress -b 12       %10llu bytes (%.3f MB)\n", (unsigned long long)zBytes,
           (double)zBytes / mb);
    printf("\ntimings, median of %d runs\n", reps);
    printf("  %-36s %9s %10s %10s\n", "", "ms", "MB/s in", "MB/s out");
    // The output rate uses the same decodedMb in every row, since all sides decode the same
    // content; only the input size differs.
    auto row = [&](const char *what, double seconds, uint64_t inBytes) {
        printf("  %-36s %9.2f %10.1f %10.1f\n", what, seconds * 1e3, (double)inBytes / mb / seconds,
               decodedMb / seconds);
    };
    row("velmora load, mixed LZW and RLE", loadS, ct.archiveBytes);
    row("velmora load, all blocks LZW", loadLzwS, lzw.archiveBytes);
    row("compress -d -c, whole process", uncS, zBytes);
    printf("  %-36s %9.2f\n", "compress -d -c, 1-byte file", tinyS * 1e3);
    row("compress -d, decode only", uncPureS, zBytes);
    printf("\nratio of decoded MB/s, velmora / ncompress (goal: >= 2)\n");
    // With equal output the ratio of speeds is the inverse ratio of times: 30 ms against 10 ms
    // gives 3.00, in favour of velmora.
    printf("  mixed archive against the whole process  %6.2f\n", uncS / loadS);
    printf("  mixed archive against decode only        %6.2f\n", uncPureS / loadS);
    printf("  all-LZW archive against decode only      %6.2f\n", uncPureS / loadLzwS);
    printf("\n(MB/s in: of the archive file for velmora, of the .Z file for ncompress; velmora's time is\n"
           " parseResourceFiles in a fresh child process, ncompress's the wall time from fork to exit)\n");

    // A folder named with -d is kept even without --keep; only the temporary one is removed.
    if (keep || !isTempDir) {
        printf("files kept in %s\n", dir.c_str());
    } else {
        for (const char *f : { "RESOURCE.MAP", "RESOURCE.001", "lzw/RESOURCE.MAP", "lzw/RESOURCE.001",
                               "content.raw", "content.Z", "tiny.raw", "tiny.Z" })
            unlink((dir + "/" + f).c_str());
        // rmdir() removes only an empty folder, so the files go first, then the inner folder, then
        // the outer. Any new output file has to join the list above, or the folders stay behind.
        rmdir(lzwDir.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
