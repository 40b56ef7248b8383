// The island scenery: pictures, raft, clouds and island sprites drawn into the background for
// fixed random draws, the waves, the holiday layer, and the set-up and release entry points.
// Every sprite of the fixture sheets has its own size and colours, so the background is
// compared pixel by pixel with a model painted from the expected draw list.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ads.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "island.h"
#include "platform.h"
#include "platform_hooks.h"
#include "play.h"
#include "resource.h"
#include "support.h"
#include "utils.h"

using writer::Bytes;
using writer::ByteWriter;

// Random draws fed to the engine: each rand() takes the next fed value, or the C library's
// own when none is left. numDraws counts every call.
#include "fed_rand.h"

namespace {

// {===== fixture sheets and the model of the background

constexpr int W = 640, H = 480;
constexpr uint8_t kKey = 5; // colour 5 of the test palette is the transparent (168, 0, 168)

struct Sprite {
    int w, h;
    std::vector<uint8_t> px; // palette indices, row by row
};

// Width w, height h; the left column one colour, the rest another, and the top right pixel
// transparent, so that size, colours and mirroring all show.
Sprite makeSprite(int w, int h, int seed) {
    static const uint8_t opaque[] = { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    Sprite s{ w, h, {} };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            s.px.push_back(x == 0                   ? opaque[seed % 15]
                           : (x == w - 1 && y == 0) ? kKey
                                                    : opaque[(seed + 7) % 15]);
    return s;
}

std::vector<Sprite> makeSheet(int n, int w, int h0, int seed0) {
    std::vector<Sprite> v;
    for (int i = 0; i < n; i++) v.push_back(makeSprite(w, h0 + i, seed0 + i));
    return v;
}

const std::vector<Sprite> kBackground = makeSheet(42, 4, 2, 0);
const std::vector<Sprite> kRaft = makeSheet(5, 6, 3, 3);
const std::vector<Sprite> kHoliday = makeSheet(4, 8, 4, 9);
// OCEAN00, OCEAN01, OCEAN02 and NIGHT are plain pictures of these colours.
const uint8_t kOcean[] = { 1, 2, 3 };
const uint8_t kNight = 4;

Bytes sheetBody(const std::vector<Sprite> &sheet) {
    std::vector<writer::Image> images;
    for (const Sprite &s : sheet)
        images.push_back({ (uint16_t)s.w, (uint16_t)s.h, support::packPixels(s.px) });
    return writer::bmpResource(images);
}

Bytes pictureBody(uint8_t colour) {
    return writer::scrResource({ W, H, support::packPixels(std::vector<uint8_t>(W * H, colour)) });
}

// Palette indices of a 640 x 480 picture.
struct Canvas {
    std::vector<uint8_t> px;
    explicit Canvas(uint8_t colour = 0) : px(W * H, colour) {}
    void paint(const Sprite &s, int x, int y, bool flip = false) {
        for (int sy = 0; sy < s.h; sy++)
            for (int sx = 0; sx < s.w; sx++) {
                uint8_t c = s.px[sy * s.w + sx];
                int dx = x + (flip ? s.w - 1 - sx : sx), dy = y + sy;
                if (c != kKey && dx >= 0 && dx < W && dy >= 0 && dy < H) px[dy * W + dx] = c;
            }
    }
    void rect(int x, int y, int w, int h, uint8_t c) {
        for (int dy = y; dy < y + h; dy++)
            for (int dx = x; dx < x + w; dx++) px[dy * W + dx] = c;
    }
};

// Compares a surface with the canvas through the palette; reports the first difference.
void expectSurface(SDL_Surface *sfc, const Canvas &c, const char *what) {
    ASSERT_NE(sfc, nullptr) << what;
    ASSERT_EQ(sfc->w, W) << what;
    ASSERT_EQ(sfc->h, H) << what;
    const auto palette = support::testPalette();
    SDL_LockSurface(sfc);
    int numWrong = 0;
    std::string first;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t pixel = ((const uint32_t *)((const uint8_t *)sfc->pixels + y * sfc->pitch))[x];
            uint8_t r, g, b;
            SDL_GetRGB(pixel, sfc->format, &r, &g, &b);
            const auto &want = palette[c.px[y * W + x]];
            if (r == want[0] * 4 && g == want[1] * 4 && b == want[2] * 4) continue;
            if (numWrong++ == 0) {
                char text[96];
                snprintf(text, sizeof text, "(%d,%d) is %d,%d,%d, expected colour %d", x, y, r, g, b,
                         (int)c.px[y * W + x]);
                first = text;
            }
        }
    SDL_UnlockSurface(sfc);
    EXPECT_EQ(numWrong, 0) << what << ": " << first;
}

// The same for a layer of the program's, whose pixels are 0x00RRGGBB.
void expectSurface(Layer layer, const Canvas &c, const char *what) {
    ASSERT_NE(layer, nullptr) << what;
    ASSERT_EQ(grLayerWidth(layer), W) << what;
    ASSERT_EQ(grLayerHeight(layer), H) << what;
    int numWrong = 0;
    std::string first;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t pixel = grLayerPixels(layer)[y * W + x], want = grPaletteColor(c.px[y * W + x]);
            if (pixel == want) continue;
            if (numWrong++ == 0) {
                char text[96];
                snprintf(text, sizeof text, "(%d,%d) is %u, expected colour %d", x, y, pixel,
                         (int)c.px[y * W + x]);
                first = text;
            }
        }
    EXPECT_EQ(numWrong, 0) << what << ": " << first;
}

struct Spot {
    int sprite, x, y;
};
const Spot kWavesNormal[] = { { 3, 270, 306 }, { 6, 364, 319 }, { 9, 518, 303 } };
const Spot kWavesLow[] = { { 39, 129, 340 }, { 30, 233, 323 }, { 33, 367, 356 }, { 36, 558, 323 } };
const Spot kHolidays[] = { { 0, 410, 298 }, { 1, 333, 286 }, { 2, 404, 267 }, { 3, 361, 155 } };

// The wave counters never reset, so the model follows every wave step this process makes.
int modelSpot = 0, modelFrame = 0;

void modelWave(Canvas &c, const IslandState &s) {
    int numSpots = s.isLowTide ? 4 : 3;
    modelSpot = (modelSpot + 1) % numSpots;
    const Spot &spot = (s.isLowTide ? kWavesLow : kWavesNormal)[modelSpot];
    c.paint(kBackground[spot.sprite + modelFrame], spot.x + s.offsetX, spot.y + s.offsetY);
    if (modelSpot == 0) modelFrame = (modelFrame + 1) % 3;
}

struct Cloud {
    int kind, x, y;
};

// The scenery expected after the set-up: picture, raft, clouds, island, and four wave steps.
Canvas modelIsland(const IslandState &s, int ocean, bool flip, const std::vector<Cloud> &clouds) {
    Canvas c(s.isNight ? kNight : kOcean[ocean]);
    int ox = s.offsetX, oy = s.offsetY;
    if (s.raftStage >= 1 && s.raftStage <= 5)
        c.paint(kRaft[s.raftStage - 1], (s.isLowTide ? 529 : 512) + ox, (s.isLowTide ? 281 : 266) + oy);
    for (const Cloud &cl : clouds) c.paint(kBackground[15 + cl.kind], cl.x, cl.y, flip);
    c.paint(kBackground[0], 288 + ox, 279 + oy);
    c.paint(kBackground[13], 442 + ox, 148 + oy);
    c.paint(kBackground[12], 365 + ox, 122 + oy);
    c.paint(kBackground[14], 396 + ox, 279 + oy);
    if (s.isLowTide) {
        c.paint(kBackground[1], 249 + ox, 303 + oy);
        c.paint(kBackground[2], 150 + ox, 328 + oy);
    }
    for (int i = 0; i < 4; i++) modelWave(c, s);
    return c;
}

// }=====

// {===== the archive and the engine, set up once per process

enum : uint16_t { T_TAG = 0x1111, T_UPDATE = 0x0FF0, T_PURGE = 0x0110, T_DRAW_RECT = 0xA104 };

// The scene of tag 1 paints a white rectangle under every decoration's place.
constexpr int kRectX = 100, kRectY = 140, kRectW = 400, kRectH = 180;

writer::Archive islandArchive() {
    writer::Archive a;
    a.add("TEST.PAL", writer::palResource(support::testPalette()));
    a.add("OCEAN00.SCR", pictureBody(kOcean[0]));
    a.add("OCEAN01.SCR", pictureBody(kOcean[1]));
    a.add("OCEAN02.SCR", pictureBody(kOcean[2]));
    a.add("NIGHT.SCR", pictureBody(kNight));
    a.add("BACKGRND.BMP", sheetBody(kBackground));
    a.add("MRAFT.BMP", sheetBody(kRaft));
    a.add("HOLIDAY.BMP", sheetBody(kHoliday));
    ByteWriter ttm;
    ttm.words({ T_TAG, 1, T_DRAW_RECT, kRectX, kRectY, kRectW, kRectH, T_PURGE, T_UPDATE });
    ttm.words({ T_TAG, 2, T_UPDATE, T_UPDATE, T_UPDATE, T_UPDATE, T_UPDATE, T_UPDATE, T_PURGE, T_UPDATE });
    a.add("ONE.TTM", writer::ttmResource(ttm.bytes, { { 1, "rect" }, { 2, "seven frames" } }));
    for (uint16_t tag : { 1, 2 }) {
        Bytes script = ByteWriter().words({ 1, 0x2005, 1, tag, 0, 0, 0x1510 }).bytes;
        a.add(tag == 1 ? "RECT.ADS" : "LONG.ADS",
              writer::adsResource({ { 1, "ONE.TTM" } }, script, { { 1, "" } }));
    }
    return a;
}

[[maybe_unused]] const auto *const kEnvironment = support::addArchiveEnvironment(islandArchive);

using support::capture;
using support::Output;

// Sets up the island for state with the given draws, checks that exactly those were taken,
// and returns the background the set-up should have drawn.
Canvas initIsland(const IslandState &s, const std::vector<int> &draws, int ocean, bool flip,
                  const std::vector<Cloud> &clouds) {
    fedDraws.assign(draws.begin(), draws.end());
    numDraws = 0;
    Output o = capture([&s] { islandSetUp(&s); }, false);
    EXPECT_EQ(numDraws, (int)draws.size()) << "random draws taken";
    fedDraws.clear();
    EXPECT_EQ(o.err, "");
    // The island keeps a copy of the look it was given, not the caller's record.
    const IslandState *kept = islandCurrentState();
    EXPECT_NE(kept, &s);
    EXPECT_EQ(std::vector<int>({ kept->isLowTide, kept->isNight, kept->raftStage, kept->holidayKind,
                                 kept->offsetX, kept->offsetY }),
              std::vector<int>({ s.isLowTide, s.isNight, s.raftStage, s.holidayKind, s.offsetX, s.offsetY }));
    return modelIsland(s, ocean, flip, clouds);
}

// A day picture OCEAN0<ocean> without clouds.
Canvas initIsland(const IslandState &s, int ocean) {
    return initIsland(s, { ocean, 1, 0, 1 }, ocean, false, {});
}

// The play loop's pass lines of a debug trace: "#k", "bg" and the waits; "bg-row" when the
// thread table shows the background thread.
std::vector<std::string> passes(const std::string &out) {
    std::vector<std::string> v;
    for (const std::string &line : support::lines(out)) {
        int n;
        // Appended: "#" + a temporary string meets a false -Wrestrict of GCC 12 at -O3.
        if (sscanf(line.c_str(), "    ------> Thread #%d", &n) == 1)
            v.push_back(std::string("#").append(std::to_string(n)));
        else if (line == "    ------> Animate bg")
            v.push_back("bg");
        else if (line == "  | #bg:")
            v.push_back("bg-row");
        else if (sscanf(line.c_str(), " ******* WAIT: %d ticks *******", &n) == 1)
            v.push_back("wait " + std::to_string(n));
    }
    return v;
}

// The window after a scene of RECT.ADS: the background, the white rectangle, the decoration.
Canvas withRectAndHoliday(Canvas c, const IslandState &s) {
    c.rect(kRectX, kRectY, kRectW, kRectH, 15);
    if (s.holidayKind >= 1 && s.holidayKind <= 4) {
        const Spot &h = kHolidays[s.holidayKind - 1];
        c.paint(kHoliday[h.sprite], h.x + s.offsetX, h.y + s.offsetY);
    }
    return c;
}

// }=====

IslandState state(int isLowTide, int isNight, int raftStage, int holidayKind, int offsetX, int offsetY) {
    return { isLowTide, isNight, raftStage, holidayKind, offsetX, offsetY };
}

TEST(IslandScenery, BackgroundFollowsTheStateAndTheRandomDraws) {
    struct Case {
        const char *why;
        IslandState s;
        std::vector<int> draws;
        int ocean; // 0 to 2, unused at night
        bool flip;
        std::vector<Cloud> clouds;
    } cases[] = {
        { "the ads mode's state: a day picture, one cloud at the largest place of kind 0",
          state(0, 0, 0, 0, 0, 0),
          { 3, 1, 1, 0, 510, 98 },
          0,
          false,
          { { 0, 510, 98 } } },
        { "night and low tide: no draw for the picture, raft stage 5, two mirrored clouds",
          state(1, 1, 5, 0, 0, 0),
          { 2, 0, 0, 1, 1, 447, 77, 5, 375, 58 },
          0,
          true,
          { { 1, 447, 77 }, { 2, 375, 58 } } },
        { "offset (-272, 0) moves the island but not the clouds; five clouds, draws taken modulo",
          state(0, 0, 6, 0, -272, 0),
          { 5, 0, 0, 0, 0, 0, 0, 3, 511, 99, 4, 458, 83, 2, 100, 30, 0, 200, 50, 1, 300, 60 },
          2,
          true,
          { { 0, 0, 0 }, { 1, 10, 5 }, { 2, 100, 30 }, { 0, 200, 50 }, { 1, 300, 60 } } },
        { "raft stage 1 at (10, -5), no clouds", state(0, 0, 1, 0, 10, -5), { 1, 3, 0, 1 }, 1, false, {} },
        { "low tide by day, raft stage 3, three clouds",
          state(1, 0, 3, 0, 0, 0),
          { 4, 7, 0, 0, 4, 3, 0, 0, 0, 1, 1, 1, 2, 2, 2 },
          1,
          false,
          { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } } },
        { "four clouds",
          state(0, 0, 2, 0, 0, 0),
          { 0, 1, 0, 0, 0, 8, 2, 0, 9, 9, 0, 19, 19, 0, 29, 29, 0, 39, 39 },
          0,
          false,
          { { 0, 9, 9 }, { 0, 19, 19 }, { 0, 29, 29 }, { 0, 39, 39 } } },
        { "two clouds",
          state(0, 1, 4, 0, 0, 0),
          { 1, 0, 0, 9, 2, 50, 40, 1, 60, 50 },
          0,
          false,
          { { 2, 50, 40 }, { 1, 60, 50 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Canvas want = initIsland(c.s, c.draws, c.ocean, c.flip, c.clouds);
        expectSurface(grBackground(), want, "background");
        islandRelease();
    }
}

TEST(IslandWaves, OneSpotPerStepAndTheCountersCarryOver) {
    struct Phase {
        IslandState s;
        int steps;
    } phases[] = {
        { state(0, 0, 0, 0, 0, 0), 7 },    // normal tide: three spots
        { state(1, 0, 0, 0, -272, 0), 9 }, // low tide: four, one off the left edge
        { state(0, 0, 0, 0, 30, 20), 5 },  // back to normal: the cycle goes on from where it is
        { state(1, 0, 0, 0, 0, 0), 3 },
    };
    for (const Phase &p : phases) {
        // The island's sheet, then a black picture for the waves alone.
        initIsland(p.s, 0);
        islandSetUpBlack();
        Canvas want(0);
        for (int i = 0; i < p.steps; i++) {
            SCOPED_TRACE("low tide " + std::to_string(p.s.isLowTide) + ", step " + std::to_string(i));
            int spotBefore = modelSpot, frameBefore = modelFrame;
            islandAnimate();
            modelWave(want, p.s);
            expectSurface(grBackground(), want, "background");
            // The same rule spelled out: the next spot, and the frame moves on after spot 0.
            int numSpots = p.s.isLowTide ? 4 : 3;
            EXPECT_EQ(modelSpot, (spotBefore + 1) % numSpots);
            EXPECT_EQ(modelFrame, modelSpot == 0 ? (frameBefore + 1) % 3 : frameBefore);
        }
        islandRelease();
    }
}

TEST(IslandHoliday, DecorationLayerSitsAboveTheScene) {
    const IslandState cases[] = {
        state(0, 0, 0, 1, 0, 0),
        state(0, 0, 0, 2, 0, 0),
        state(1, 0, 0, 3, 0, 0),
        state(0, 0, 0, 4, 0, 0),
        state(0, 0, 0, 4, -272, 0),
        state(0, 0, 0, 2, 12, -8),
        state(0, 0, 0, 3, 0, 0),
        // After a decoration: none, so no layer, and the release frees nothing twice.
        state(0, 0, 0, 0, 0, 0),
        // An unknown kind: a layer with nothing in it.
        state(0, 0, 0, 5, 0, 0),
    };
    for (const IslandState &s : cases) {
        SCOPED_TRACE("kind " + std::to_string(s.holidayKind) + " at " + std::to_string(s.offsetX));
        Canvas background = initIsland(s, 0);
        expectSurface(grBackground(), background, "background");
        Output o = capture([] { playAds("RECT.ADS", 1); }, false);
        EXPECT_EQ(o.out + o.err, "");
        expectSurface(platformWindowSurface(), withRectAndHoliday(background, s), "window");
        islandRelease();
    }
}

TEST(IslandPlay, WavesAdvanceEveryEightTicksAndStopAfterRelease) {
    IslandState s = state(0, 0, 0, 1, 0, 0);
    Canvas want = initIsland(s, 1);
    Output o = capture([] { playAds("LONG.ADS", 1); }, true);
    std::vector<std::string> expected;
    for (int pass = 0; pass < 7; pass++) {
        if (pass % 2 == 0 && pass > 0) expected.push_back("bg"); // at ticks 8, 16, 24
        expected.insert(expected.end(), { "#0", "bg-row", "wait 4" });
    }
    EXPECT_EQ(passes(o.out), expected);
    for (int i = 0; i < 3; i++) modelWave(want, s);
    expectSurface(grBackground(), want, "background after three wave steps");

    // Released: the play loop has no background thread; the picture and the scene stay, the
    // decoration goes.
    islandRelease();
    o = capture([] { playAds("RECT.ADS", 1); }, true);
    EXPECT_EQ(passes(o.out), (std::vector<std::string>{ "#0", "wait 4" }));
    expectSurface(grBackground(), want, "background after the release");
    expectSurface(platformWindowSurface(), withRectAndHoliday(want, state(0, 0, 0, 0, 0, 0)), "window");
}

TEST(IslandSetup, NoIslandGivesABlackBackgroundAndLeavesTheThreads) {
    islandSetUpBlack();
    expectSurface(grBackground(), Canvas(0), "empty background");

    // Between the set-up and the release the threads stay active over a black background.
    IslandState s = state(0, 0, 0, 2, 0, 0);
    initIsland(s, 2);
    islandSetUpBlack();
    expectSurface(grBackground(), Canvas(0), "empty background");
    Output o = capture([] { playAds("RECT.ADS", 1); }, true);
    EXPECT_EQ(passes(o.out), (std::vector<std::string>{ "#0", "bg-row", "wait 4" }));
    expectSurface(platformWindowSurface(), withRectAndHoliday(Canvas(0), s), "window");
    islandRelease();
}

} // namespace
