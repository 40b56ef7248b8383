// The damage compositor against the literal one: random scenes drawn straight through graphics,
// every frame composed both ways and compared pixel for pixel.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graphics.h"
#include "graphics_hooks.h"
#include "support.h"

namespace {

// What the last composition of a test handed down.
const Frame *composed = nullptr;

// kThreads sizes the layer array and, with one more place for the holiday layer, the list that
// compose() hands over.
enum { kThreads = 10, kSprites = 4 };

class DamageVsLiteral : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::array<uint8_t, 3>> colours = support::testPalette();
        // newSprites() writes index 5 for its see-through pixels, so this entry and that index
        // have to change together.
        colours[5] = { 42, 0, 42 }; // the transparent colour
        writer::Archive a;
        a.add("TEST.PAL", writer::palResource(colours));
        static bool isLoaded = false; // the resource tables hold one archive a process
        if (!isLoaded) support::loadArchive(a);
        isLoaded = true;
        support::openWindow();
        grUseCompositor(GR_COMPOSE_DAMAGE);
    }
    // Slots that were never filled are still null here and are passed on as they are. Layers and
    // sprites go before graphicsEnd() closes the graphics.
    void TearDown() override {
        for (Layer &l : layers) grFreeLayer(l);
        grFreeLayer(holiday);
        for (GrSprite *&s : sprites) grFreeSprite(s);
        grDropSavedZones();
        graphicsEnd();
    }

    std::mt19937 rng;
    Layer layers[kThreads] = {};
    bool isShown[kThreads] = {}; // a layer may live on without being composed
    Layer holiday = nullptr;
    GrSprite *sprites[kSprites] = {};

    // Gives 0 to n - 1. n has to be positive, since it is the divisor.
    int draw(int n) { return (int)(rng() % (unsigned)n); }
    // Gives -60 to 699 for both axes, so shapes also start off the left and top edges or past the
    // right and bottom ones of the 640 by 480 frame.
    int16_t coord() { return (int16_t)(draw(760) - 60); }

    void newPicture(int width, int height, bool isSolid) {
        std::vector<uint8_t> indices((size_t)width * height);
        // b is the width in pixels of the pattern's steps and stays at 1 to 7 because it divides.
        // With a = 3 and b = 4, the top row has index 3 in columns 0 to 3 and 4 in columns 4 to 7,
        // and the row below starts at 4, which gives slanting bands. A solid picture uses a alone.
        int a = draw(16), b = draw(7) + 1;
        for (size_t i = 0; i < indices.size(); i++)
            indices[i] =
                (uint8_t)(isSolid ? a : (a + (int)(i % (size_t)width) / b + (int)(i / (size_t)width)) % 16);
        grLoadScreen(indices.data(), (uint16_t)width, (uint16_t)height);
    }

    void newSprites() {
        for (GrSprite *&s : sprites) {
            grFreeSprite(s);
            int w = draw(60) + 1, h = draw(40) + 1;
            std::vector<uint8_t> indices((size_t)w * h);
            // A third of the pixels are made transparent outright, and one in sixteen of the
            // others draws index 5 by chance, which comes to 3 in 8.
            for (uint8_t &c : indices) c = (uint8_t)(draw(3) == 0 ? 5 : draw(16));
            // Half of them shaped as scenes' sprites are: transparent margins of their own
            // widths on each side, and some rows transparent all through.
            if (draw(2) == 0) {
                // For w = 20 each side margin is 0 to 10, so the two can meet and leave a sprite
                // with nothing to see. Top and bottom take at most a third of the height each, so
                // at least one row lies between them.
                int left = draw(w / 2 + 1), right = draw(w / 2 + 1), top = draw(h / 3 + 1),
                    bottom = draw(h / 3 + 1);
                for (int y = 0; y < h; y++) {
                    bool isEmptyRow = y < top || y >= h - bottom || draw(8) == 0;
                    for (int x = 0; x < w; x++)
                        if (isEmptyRow || x < left || x >= w - right) indices[(size_t)(y * w + x)] = 5;
                }
            }
            s = grNewSprite(indices.data(), (uint16_t)w, (uint16_t)h);
        }
    }

    // One random change to the scene.
    void change() {
        // An empty slot uses up the whole change: one time in three it gets a layer, otherwise
        // nothing happens. The cases below can therefore count on layers[k] not being null.
        int k = draw(kThreads);
        if (layers[k] == nullptr) {
            if (draw(3) == 0) {
                layers[k] = grNewLayer();
                isShown[k] = true;
            }
            return;
        }
        // Each offset is zero four times in five, otherwise -100 to 99, on top of the range that
        // coord() already gives.
        GrPen pen = { layers[k], draw(5) == 0 ? draw(200) - 100 : 0, draw(5) == 0 ? draw(200) - 100 : 0 };
        uint8_t colour = (uint8_t)draw(16);
        // Repeated labels give a case more weight: sprites get 3 of the 24 draws and flipped ones
        // 2. The value 23 has no label and falls to the default.
        switch (draw(24)) {
        case 0:
        case 1: grDrawPixel(&pen, coord(), coord(), colour); break;
        case 2: grDrawLine(&pen, coord(), coord(), coord(), coord(), colour); break;
        case 3:
        case 4: grDrawRect(&pen, coord(), coord(), (uint16_t)draw(200), (uint16_t)draw(200), colour); break;
        case 5: {
            // Even diameters from 0 to 118, so a circle without any size comes up too.
            uint16_t d = (uint16_t)(2 * draw(60));
            grDrawCircle(&pen, coord(), coord(), d, d, colour, (uint8_t)draw(16));
            break;
        }
        case 6:
        case 7:
        case 8: grDrawSprite(&pen, sprites[draw(kSprites)], coord(), coord()); break;
        case 9:
        case 10: grDrawSpriteFlip(&pen, sprites[draw(kSprites)], coord(), coord()); break;
        case 11:
        case 12: grClearScreen(layers[k]); break;
        // The four values are drawn independently, so they can be negative, out of order or beyond
        // the frame. The next case sets the zone to the whole frame again.
        case 13: grSetClipZone(&pen, coord(), coord(), coord(), coord()); break;
        case 14: grSetClipZone(&pen, 0, 0, 640, 480); break;
        case 15:
            // The corner is inside the frame, but the size of 0 to 99 can carry the zone over the
            // right or bottom edge, or leave it empty.
            grCopyZoneToBg(&pen, (uint16_t)draw(640), (uint16_t)draw(480), (uint16_t)draw(100),
                           (uint16_t)draw(100));
            break;
        case 16:
            if (draw(4) == 0) grDropSavedZones();
            break;
        case 17: // the thread stops
            grFreeLayer(layers[k]);
            // The null makes the slot free for a later change to fill, and keeps compose() and
            // TearDown() from using the freed layer.
            layers[k] = nullptr;
            break;
        case 18: isShown[k] = !isShown[k]; break;
        case 19: { // the waves: drawn into the background
            if (grBackground() == nullptr) break;
            GrPen bg = { grBackground(), 0, 0 };
            grDrawRect(&bg, coord(), coord(), (uint16_t)draw(80), (uint16_t)draw(20), colour);
            grDrawSprite(&bg, sprites[draw(kSprites)], coord(), coord());
            break;
        }
        case 20:
            if (draw(8) != 0) break;
            switch (draw(4)) {
            case 0: grInitEmptyBackground(); break;
            case 1: newPicture(640, 480, false); break;
            // The width is even, from 2 to 640, and the height 1 to 480, so most of these pictures
            // are smaller than the frame.
            default: newPicture(2 * (draw(320) + 1), draw(480) + 1, draw(2) == 0); break;
            }
            break;
        case 21: { // the holiday layer comes or goes
            if (draw(6) != 0) break;
            if (holiday != nullptr) {
                grFreeLayer(holiday);
                holiday = nullptr;
            } else {
                holiday = grNewLayer();
                GrPen h = { holiday, 0, 0 };
                // This layer is drawn into once, when it is made. Later changes only touch the
                // numbered layers and the background.
                grDrawSprite(&h, sprites[0], coord(), coord());
            }
            break;
        }
        case 22: { // a fade-out, drawn on the frame
            if (draw(10) != 0) break;
            // Runs between 1 and n steps, so a fade may also end before its last step. The step
            // number stays below n.
            int n = grFadeOutBegin(), steps = draw(n) + 1;
            for (int i = 0; i < steps; i++) grFadeOutStep(i);
            grFadeOutEnd();
            break;
        }
        default:
            if (draw(10) == 0) newSprites();
            break;
        }
    }

    void compose() {
        Layer list[kThreads + 1];
        int n = 0;
        for (int k = 0; k < kThreads; k++)
            if (layers[k] != nullptr && isShown[k]) list[n++] = layers[k];
        if (holiday != nullptr) list[n++] = holiday;
        composed = grComposeFrame(list, n);
    }
};

std::string describe(const GrShadowReport &r) {
    char text[160];
    snprintf(text, sizeof text,
             "%ld frames compared; frame %ld differs first at (%d, %d): literal %06X, damage %06X",
             r.numFrames, r.firstBad, r.x, r.y, r.literal, r.damage);
    return text;
}

TEST_F(DamageVsLiteral, RandomScenesComposeTheSamePixelsEveryFrame) {
    // The seeds run one after another on the same fixture. Layers, their visibility and the
    // background carry over, and only the sprites are made anew, so a seed run alone does not
    // repeat the scene it has in this list.
    static const unsigned seeds[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    for (unsigned seed : seeds) {
        rng.seed(seed);
        newSprites();
        if (seed % 2 == 0) newPicture(640, 480, false);
        grShadowBegin();
        for (int frame = 0; frame < 600; frame++) {
            // At least a quarter of the frames get no change, so a frame that follows an identical
            // scene is compared as well.
            int changes = draw(4) == 0 ? 0 : draw(8);
            for (int i = 0; i < changes; i++) change();
            compose();
        }
        GrShadowReport r = grShadowEnd();
        EXPECT_EQ(r.firstBad, -1) << "seed " << seed << ": " << describe(r);
        EXPECT_EQ(r.numFrames, 600);
    }
}

// Frames that nobody sees are not composed (a hidden screensaver's): what changed meanwhile,
// layers that came and went included, goes into the next composition, which is whole.
TEST_F(DamageVsLiteral, FramesSkippedUnseenLeaveNothingBehind) {
    static const unsigned seeds[] = { 11, 12, 13 };
    for (unsigned seed : seeds) {
        rng.seed(seed);
        newSprites();
        newPicture(640, 480, false);
        grShadowBegin();
        long numComposed = 0;
        bool wasSkipped = false;
        for (int frame = 0; frame < 400; frame++) {
            for (int i = 0, n = draw(6); i < n; i++) change();
            // Runs of unseen frames, as while a window is covered.
            if (draw(4) == 0 || (wasSkipped && draw(2) == 0)) {
                grSkipComposition();
                wasSkipped = true;
                continue;
            }
            compose();
            numComposed++;
            if (wasSkipped) {
                const FrameBox *rects = composed->rects;
                ASSERT_EQ(composed->numRects, 1) << "seed " << seed << ", frame " << frame;
                EXPECT_TRUE(rects[0].x == 0 && rects[0].y == 0 && rects[0].w == 640 && rects[0].h == 480)
                    << "seed " << seed << ", frame " << frame;
            }
            wasSkipped = false;
        }
        GrShadowReport r = grShadowEnd();
        EXPECT_EQ(r.firstBad, -1) << "seed " << seed << ": " << describe(r);
        EXPECT_EQ(r.numFrames, numComposed);
    }
}

// Where rectangles of damage gather: many small pieces in many layers, near one another and
// near the edges of bands of rows, so that pieces merge, bands fill, and rectangles grow
// down from band to band.
void expectRectsApartInsideTheFrame(long frame) {
    const FrameBox *rects = composed->rects;
    int n = composed->numRects;
    ASSERT_LE(n, (int)FRAME_MAX_RECTS);
    for (int i = 0; i < n; i++) {
        const FrameBox &a = rects[i];
        ASSERT_TRUE(a.w > 0 && a.h > 0 && a.x >= 0 && a.y >= 0 && a.x + a.w <= 640 && a.y + a.h <= 480)
            << "frame " << frame << ": rectangle " << i;
        for (int j = 0; j < i; j++) {
            const FrameBox &b = rects[j];
            bool isApart = a.x >= b.x + b.w || b.x >= a.x + a.w || a.y >= b.y + b.h || b.y >= a.y + a.h;
            ASSERT_TRUE(isApart) << "frame " << frame << ": rectangles " << j << " and " << i << " overlap";
        }
    }
}

TEST_F(DamageVsLiteral, ManySmallPiecesComposeTheSamePixelsEveryFrame) {
    static const unsigned seeds[] = { 11, 12, 13, 14 };
    for (unsigned seed : seeds) {
        rng.seed(seed);
        newSprites();
        newPicture(640, 480, false);
        for (int k = 0; k < kThreads; k++) {
            grFreeLayer(layers[k]); // the seed before's
            layers[k] = grNewLayer();
            isShown[k] = true;
        }
        grShadowBegin();
        for (int frame = 0; frame < 400; frame++) {
            for (int k = 0; k < kThreads; k++) {
                // A layer is cleared in about one frame in three, so pieces from several frames
                // pile up in it between clears.
                if (draw(3) == 0) grClearScreen(layers[k]);
                // Around a spot of its own: pieces a few columns apart, on band edges.
                int cx = draw(40) * 16 - 8 + draw(3) - 1, cy = draw(60) * 8 + draw(3) - 1;
                GrPen pen = { layers[k], 0, 0 };
                for (int i = draw(4); i > 0; i--) {
                    // Keeps the pieces within -16 to +31 columns and -12 to +11 rows of the spot.
                    // Spots near the frame's edges push some of them outside.
                    int16_t x = (int16_t)(cx + draw(48) - 16), y = (int16_t)(cy + draw(24) - 12);
                    switch (draw(3)) {
                    case 0: grDrawPixel(&pen, x, y, (uint8_t)draw(16)); break;
                    case 1:
                        grDrawRect(&pen, x, y, (uint16_t)(draw(20) + 1), (uint16_t)(draw(20) + 1),
                                   (uint8_t)draw(16));
                        break;
                    default: grDrawSprite(&pen, sprites[draw(kSprites)], x, y); break;
                    }
                }
            }
            if (draw(4) == 0) { // the waves, here and there on the background
                GrPen bg = { grBackground(), 0, 0 };
                for (int i = draw(6); i > 0; i--)
                    grDrawRect(&bg, (int16_t)draw(640), (int16_t)draw(480), (uint16_t)(draw(12) + 1),
                               (uint16_t)(draw(12) + 1), (uint8_t)draw(16));
            }
            if (draw(20) == 0) isShown[draw(kThreads)] ^= true;
            compose();
            expectRectsApartInsideTheFrame(frame);
        }
        GrShadowReport r = grShadowEnd();
        EXPECT_EQ(r.firstBad, -1) << "seed " << seed << ": " << describe(r);
        EXPECT_EQ(r.numFrames, 400);
    }
}

// Sprites far apart cost their own pixels, not the box around them all.
TEST_F(DamageVsLiteral, FarApartChangesAreComposedApart) {
    rng.seed(3);
    newPicture(640, 480, false);
    for (int k = 0; k < 2; k++) {
        layers[k] = grNewLayer();
        isShown[k] = true;
    }
    compose();
    std::vector<uint8_t> indices(20 * 10, 9);
    GrSprite *sprite = grNewSprite(indices.data(), 20, 10);
    GrPen first = { layers[0], 0, 0 }, second = { layers[1], 0, 0 };
    grDrawSprite(&first, sprite, 4, 3);
    grDrawSprite(&second, sprite, 600, 460);
    compose();
    auto expectSprites = [](int count, const char *what) {
        const FrameBox *rects = composed->rects;
        int n = composed->numRects;
        long area = 0;
        for (int i = 0; i < n; i++) area += (long)rects[i].w * rects[i].h;
        EXPECT_EQ(n, count) << what;
        EXPECT_EQ(area, count * 20 * 10) << what;
    };
    expectSprites(2, "two layers");
    // A sprite that jumps across its layer (where it was and where it is now), and one cleared.
    grClearScreen(layers[1]);
    grDrawSprite(&second, sprite, 300, 0);
    grClearScreen(layers[0]);
    compose();
    expectSprites(3, "a jump and a clear");
    grFreeSprite(sprite);
}

// The oracle itself catches a frame that differs.
TEST_F(DamageVsLiteral, AChangeNotTakenIntoAccountIsCaught) {
    rng.seed(1);
    newSprites();
    newPicture(640, 480, false);
    layers[0] = grNewLayer();
    isShown[0] = true;
    grShadowBegin();
    compose();
    // Pixels changed behind the compositor's back: the damage one does not see them.
    const_cast<uint32_t *>(grLayerPixels(layers[0]))[10 * 640 + 20] = 0x123456;
    compose();
    GrShadowReport r = grShadowEnd();
    EXPECT_EQ(r.numFrames, 2);
    // Frames count from 0: the first compose() comes before the pixel is written, the second after
    // it. The index 10 * 640 + 20 is row 10, column 20, which the next two checks expect back.
    EXPECT_EQ(r.firstBad, 1);
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.literal, 0x123456u);
    EXPECT_NE(r.damage, 0x123456u);
}

} // namespace
