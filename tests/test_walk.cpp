// The path search between the walk spots, the walking table, the walk frame by frame, and the
// walk played on the island with the waves. Frames are read from the walk's debug lines and
// from the pixels of the walker's layer; routes from the path search's debug block.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "calcpath.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "island.h"
#include "platform.h"
#include "platform_hooks.h"
#include "resource.h"
#include "scenes.h"
#include "support.h"
#include "utils.h"
#include "walk.h"

// Random draws fed to the engine: each rand() takes the next fed value, or the C library's
// own when none is left. numDraws counts every call.
#include "fed_rand.h"

namespace {

// The walking table itself, to tell which record a frame is.
const WalkFrame kWalkData[] = {
#include "walkdata.inc"
};

// {===== what the walking table holds, found from its blocks and the places of its poses

// The poses of the turning blocks, the same at every spot: the sprite and mirror of each heading.
struct Pose {
    uint16_t sprite;
    bool isMirrored;
};
constexpr Pose kTurning[8] = { { 10, false }, { 9, true },  { 3, true },  { 23, false },
                               { 12, false }, { 23, true }, { 3, false }, { 9, false } };
constexpr Pose kStanding[8] = { { 16, false }, { 17, true }, { 0, true },  { 18, false },
                                { 15, false }, { 18, true }, { 0, false }, { 17, false } };

bool isEnd(const WalkFrame &f) {
    return f.flip == 0 && f.x == 0 && f.y == 0 && f.spriteNo == 0;
}

// The blocks of the table, each closed by an end record: a spot's turning block is the first
// pair of eight-frame blocks after the segments that leave it (no segment has eight frames), and
// a segment goes to the spot whose poses stand nearest its last frame.
struct Block {
    int first, count;
};
struct Layout {
    std::vector<Block> blocks;
    std::vector<int> turns;       // first record of each spot's turning block
    double placeX[6], placeY[6];  // a spot's place: the middle of the box around its 16 poses
    int first[6][6], count[6][6]; // each segment's first record and frames; -1 and 0 where none
    std::vector<Block> segmentsOf[6];
};

Layout findLayout() {
    Layout l;
    for (int i = 0, start = 0; i < (int)std::size(kWalkData); i++)
        if (isEnd(kWalkData[i])) {
            l.blocks.push_back({ start, i - start });
            start = i + 1;
        }
    std::vector<int> spotOfBlock(l.blocks.size(), -1);
    for (size_t b = 0; b + 1 < l.blocks.size(); b++)
        if (l.blocks[b].count == 8 && l.blocks[b + 1].count == 8) {
            spotOfBlock[b] = spotOfBlock[b + 1] = (int)l.turns.size();
            l.turns.push_back(l.blocks[b].first);
            b++;
        }
    for (int spot = 0; spot < 6; spot++) {
        int left = 65535, right = 0, top = 65535, bottom = 0;
        for (int i = 0; spot < (int)l.turns.size() && i < 17; i++) {
            const WalkFrame &f = kWalkData[l.turns[(size_t)spot] + i];
            if (isEnd(f)) continue;
            left = std::min(left, (int)f.x), right = std::max(right, (int)f.x);
            top = std::min(top, (int)f.y), bottom = std::max(bottom, (int)f.y);
        }
        l.placeX[spot] = (left + right) / 2.0, l.placeY[spot] = (top + bottom) / 2.0;
        for (int to = 0; to < 6; to++) l.first[spot][to] = -1, l.count[spot][to] = 0;
    }
    int from = 0;
    for (size_t b = 0; b < l.blocks.size(); b++) {
        if (spotOfBlock[b] >= 0) {
            from = spotOfBlock[b] + 1;
            continue;
        }
        const Block &block = l.blocks[b];
        if (from > 5 || block.count == 0) continue;
        l.segmentsOf[from].push_back(block);
        const WalkFrame &last = kWalkData[block.first + block.count - 1];
        int to = 0;
        for (int spot = 1; spot < 6; spot++)
            if (std::hypot(last.x - l.placeX[spot], last.y - l.placeY[spot]) <
                std::hypot(last.x - l.placeX[to], last.y - l.placeY[to]))
                to = spot;
        l.first[from][to] = block.first, l.count[from][to] = block.count;
    }
    return l;
}

const Layout &layout() {
    static const Layout l = findLayout();
    return l;
}

int turning(int spot, int hdg) {
    return layout().turns.at((size_t)spot) + (hdg & 7);
}
int standing(int spot, int hdg) {
    return layout().turns.at((size_t)spot) + 9 + (hdg & 7);
}
bool isConnected(int from, int to) {
    return layout().first[from][to] >= 0;
}

// Every route of every pair of spots, in the order they are found.
struct RouteCase {
    int from, to;
    const char *routes;
};
const RouteCase kRoutes[] = {
    { 0, 0, "A" },
    { 0, 1, "AB AEDCB" },
    { 0, 2, "ABC AC AEDC" },
    { 0, 3, "ABCD ACD AED AEFD" },
    { 0, 4, "ABCDE ACDE AE" },
    { 0, 5, "AEDCF AEF AF" },
    { 1, 0, "BA BCDEA" },
    { 1, 1, "B" },
    { 1, 2, "BAEDC BC" },
    { 1, 3, "BAED BAEFD BCD" },
    { 1, 4, "BAE BCDE" },
    { 1, 5, "BAEDCF BAEF" },
    { 2, 0, "CA CBA CDEA" },
    { 2, 1, "CB CDEAB" },
    { 2, 2, "C" },
    { 2, 3, "CAED CAEFD CBAED CBAEFD CD" },
    { 2, 4, "CAE CBAE CDE CE" },
    { 2, 5, "CAEF CBAEF CF" },
    { 3, 0, "DCA DCBA DEA DFEA" },
    { 3, 1, "DCB DEAB DFEAB" },
    { 3, 2, "DC DEABC DEAC DFEABC DFEAC" },
    { 3, 3, "D" },
    { 3, 4, "DCAE DCBAE DE DFE" },
    { 3, 5, "DCAEF DCBAEF DCF DF" },
    { 4, 0, "EA EDCA EDCBA" },
    { 4, 1, "EAB EDCB" },
    { 4, 2, "EABC EAC EC EDC" },
    { 4, 3, "EABCD EACD ED EFD" },
    { 4, 4, "E" },
    { 4, 5, "EDCF EF" },
    { 5, 0, "FA FCDEA FEA" },
    { 5, 1, "FCDEAB FEAB" },
    { 5, 2, "FC FEABC FEAC" },
    { 5, 3, "FCD FD FEABCD FEACD" },
    { 5, 4, "FCDE FE" },
    { 5, 5, "F" },
};

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> routesOf(int from, int to) {
    for (const RouteCase &c : kRoutes)
        if (c.from == from && c.to == to) return words(c.routes);
    return {};
}

// The draw that makes the path search take the route given.
int drawFor(const std::string &route) {
    std::vector<std::string> all = routesOf(route[0] - 'A', route.back() - 'A');
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == route) return (int)i;
    ADD_FAILURE() << "no route " << route;
    return 0;
}

// }=====

// {===== the archive and the engine, set up once per process

// Walking sheet: 33 sprites of two pixels, colour 1 then 2, so that a mirrored one shows 2 then 1.
constexpr uint8_t kLeft = 1, kRight = 2;
// The palm tree of BACKGRND.BMP: sprite 12 big enough to hide the islander on the way from spot
// 3 to spot 4, sprite 13 partly under it, so that the order of the two shows.
constexpr uint8_t kTree12 = 10, kTree13 = 12;
constexpr int kTree12X = 365, kTree12Y = 122, kTree12W = 100, kTree12H = 110;
constexpr int kTree13X = 442, kTree13Y = 148, kTree13W = 30, kTree13H = 4;

using support::solidImage;

writer::Bytes sheet(int numSprites) {
    std::vector<writer::Image> images;
    for (int i = 0; i < numSprites; i++) images.push_back(solidImage(2, 1, 7));
    return writer::bmpResource(images);
}

writer::Archive walkArchive() {
    writer::Archive a;
    a.add("TEST.PAL", writer::palResource(support::testPalette()));
    for (const char *name : { "OCEAN00.SCR", "OCEAN01.SCR", "OCEAN02.SCR", "NIGHT.SCR" })
        a.add(name, writer::scrResource(solidImage(2, 2, 8)));
    std::vector<writer::Image> background;
    for (int i = 0; i < 42; i++) background.push_back(solidImage(2, 1, 7));
    background[12] = solidImage(kTree12W, kTree12H, kTree12);
    background[13] = solidImage(kTree13W, kTree13H, kTree13);
    a.add("BACKGRND.BMP", writer::bmpResource(background));
    a.add("MRAFT.BMP", sheet(5));
    a.add("HOLIDAY.BMP", sheet(4));
    std::vector<writer::Image> walking;
    for (int i = 0; i < 33; i++) walking.push_back({ 2, 1, support::packPixels({ kLeft, kRight }) });
    a.add("TAVIWALK.BMP", writer::bmpResource(walking));
    return a;
}

[[maybe_unused]] const auto *const kEnvironment =
    support::addArchiveEnvironment(walkArchive, [] { srand(7); });

// }=====

// {===== the path search

// The debug block of a search, as printed for the routes found and the one chosen.
std::string debugBlock(int from, int to, const std::vector<std::string> &routes, const std::string &chosen) {
    std::string s = "\n +-- CALCULATE PATH --\n |\n |  . walking from ";
    s += (char)('A' + from);
    s += " to ";
    s += (char)('A' + to);
    s += ":\n |  . possible paths: ";
    for (const std::string &r : routes) s += " " + r;
    s += "\n |  . chosen path: " + chosen + "\n +--------------------\n\n";
    return s;
}

std::string routeLetters(const int *route) {
    std::string s;
    for (int i = 0; i < CALC_PATH_SIZE && route[i] != WALK_NO_SPOT; i++) s += (char)('A' + route[i]);
    return s;
}

TEST(WalkPath, EveryRouteInLexicographicOrderWithTheDebugBlock) {
    for (const RouteCase &c : kRoutes) {
        std::vector<std::string> routes = words(c.routes);
        // The last route, so that a draw not taken modulo the count would show.
        int draw = (int)routes.size() - 1;
        fedDraws = { draw };
        int before = numDraws;
        debugMode = 1;
        testing::internal::CaptureStdout();
        const int *route = calcPath(c.from, c.to);
        std::string out = testing::internal::GetCapturedStdout();
        debugMode = 0;
        EXPECT_EQ(out, debugBlock(c.from, c.to, routes, routes.back())) << c.from << " to " << c.to;
        EXPECT_EQ(routeLetters(route), routes.back()) << c.from << " to " << c.to;
        EXPECT_EQ(route[routes.back().size()], WALK_NO_SPOT);
        EXPECT_EQ(numDraws - before, 1) << "one draw a search";
    }
}

TEST(WalkPath, ChoiceIsTheDrawModuloTheNumberOfRoutes) {
    const std::vector<std::string> routes = routesOf(0, 3); // ABCD ACD AED AEFD
    for (int draw : { 0, 1, 2, 3, 4, 7, 1000001, 2147483647 }) {
        fedDraws = { draw };
        EXPECT_EQ(routeLetters(calcPath(0, 3)), routes[(size_t)draw % routes.size()]) << "draw " << draw;
    }
    // Outside debug mode nothing is printed.
    fedDraws = { 0 };
    testing::internal::CaptureStdout();
    calcPath(2, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(WalkPath, SpotOutsideTheIslandEndsTheProgram) {
    for (auto [from, to] : { std::pair{ 6, 0 }, std::pair{ 0, 6 }, std::pair{ -1, 2 } }) {
        EXPECT_EXIT(
            {
                support::skipLeakCheck();
                calcPath(from, to);
            },
            testing::ExitedWithCode(1), "calcPath\\(\\): no walk from spot -?[0-9] to spot [0-9]")
            << from << " to " << to;
    }
}

// }=====

// {===== the walking table

// The table as the walk needs it: one turning block of poses for each spot, and one segment for
// each move that a route of the path search can make, both ways, and no other.
TEST(WalkData, OneTurningBlockForEachSpotAndOneSegmentForEachMoveOfARoute) {
    ASSERT_EQ(std::size(kWalkData), (size_t)WALK_NUM_FRAMES);
    EXPECT_TRUE(isEnd(kWalkData[WALK_NUM_FRAMES - 1])) << "the last block is closed";
    const Layout &l = layout();
    ASSERT_EQ(l.turns.size(), 6u) << "one turning block for each spot";
    for (int spot = 0; spot < 6; spot++) {
        std::string what = "turning block of spot " + std::to_string(spot);
        for (int h = 0; h < 8; h++) {
            const WalkFrame &turn = kWalkData[turning(spot, h)], &stand = kWalkData[standing(spot, h)];
            EXPECT_EQ(turn.spriteNo, kTurning[h].sprite) << what << " turning heading " << h;
            EXPECT_EQ(turn.flip != 0, kTurning[h].isMirrored) << what << " turning heading " << h;
            EXPECT_EQ(stand.spriteNo, kStanding[h].sprite) << what << " standing heading " << h;
            EXPECT_EQ(stand.flip != 0, kStanding[h].isMirrored) << what << " standing heading " << h;
        }
        // The segments leaving a spot lie before its turning block, each going somewhere else.
        std::set<int> destinations;
        for (int to = 0; to < 6; to++)
            if (isConnected(spot, to)) destinations.insert(to);
        EXPECT_EQ(destinations.size(), l.segmentsOf[spot].size())
            << "two segments of spot " << spot << " go to one spot";
        EXPECT_FALSE(isConnected(spot, spot)) << "a segment of spot " << spot << " goes back to it";
        for (const Block &b : l.segmentsOf[spot]) {
            EXPECT_GE(b.count, 5) << "segment at " << b.first;
            EXPECT_LE(b.count, 32) << "segment at " << b.first;
            EXPECT_LT(b.first, l.turns[(size_t)spot]) << "segment at " << b.first;
        }
    }
    // Every block is a segment or half a turning block.
    size_t numSegments = 0;
    for (const std::vector<Block> &segments : l.segmentsOf) numSegments += segments.size();
    EXPECT_EQ(l.blocks.size(), numSegments + 2 * l.turns.size());
    // The moves of the routes are the segments, and a segment goes both ways.
    std::set<std::pair<int, int>> moves;
    for (const RouteCase &c : kRoutes)
        for (const std::string &route : words(c.routes))
            for (size_t i = 1; i < route.size(); i++) moves.insert({ route[i - 1] - 'A', route[i] - 'A' });
    for (int from = 0; from < 6; from++)
        for (int to = 0; to < 6; to++) {
            EXPECT_EQ(isConnected(from, to), moves.count({ from, to }) == 1)
                << "segment " << from << " to " << to;
            EXPECT_EQ(isConnected(from, to), isConnected(to, from)) << "segment " << from << " to " << to;
        }
    EXPECT_EQ(numSegments, 22u);
    // Every sprite is one of the walking sheet's 33.
    for (size_t i = 0; i < std::size(kWalkData); i++) EXPECT_LE(kWalkData[i].spriteNo, 32) << "record " << i;
}

// The frames must make a walk: the poses of a spot stand together at its place, every segment
// starts at the place of the spot it leaves and ends at the place of the spot it reaches, and
// the islander moves a few pixels from one frame to the next.
TEST(WalkData, SegmentsRunInSmallStepsFromSpotToSpot) {
    constexpr int kPoseSlackX = 12, kPoseSlackY = 4; // around a spot's place, for its 16 poses
    constexpr int kEndSlackX = 20, kEndSlackY = 6;   // for the first and last frames of a segment
    constexpr int kStepX = 20, kStepY = 6;           // from one frame to the next
    const Layout &l = layout();
    ASSERT_EQ(l.turns.size(), 6u);
    for (int spot = 0; spot < 6; spot++)
        for (int h = 0; h < 8; h++)
            for (int i : { turning(spot, h), standing(spot, h) }) {
                EXPECT_LE(std::abs(kWalkData[i].x - l.placeX[spot]), kPoseSlackX)
                    << "spot " << spot << " record " << i;
                EXPECT_LE(std::abs(kWalkData[i].y - l.placeY[spot]), kPoseSlackY)
                    << "spot " << spot << " record " << i;
            }
    auto nearest = [&l](const WalkFrame &f) {
        int best = 0;
        double bestDistance = 1e9;
        for (int spot = 0; spot < 6; spot++) {
            double dx = f.x - l.placeX[spot], dy = f.y - l.placeY[spot];
            if (dx * dx + dy * dy < bestDistance) best = spot, bestDistance = dx * dx + dy * dy;
        }
        return best;
    };
    auto expectAt = [&](const WalkFrame &f, int spot, const std::string &what) {
        EXPECT_EQ(nearest(f), spot) << what;
        EXPECT_LE(std::abs(f.x - l.placeX[spot]), kEndSlackX) << what;
        EXPECT_LE(std::abs(f.y - l.placeY[spot]), kEndSlackY) << what;
    };
    for (int from = 0; from < 6; from++)
        for (int to = 0; to < 6; to++) {
            int first = l.first[from][to], n = l.count[from][to];
            if (first < 0) continue;
            std::string what = "segment " + std::to_string(from) + " to " + std::to_string(to);
            expectAt(kWalkData[first], from, what + ", first frame");
            expectAt(kWalkData[first + n - 1], to, what + ", last frame");
            for (int i = first + 1; i < first + n; i++) {
                EXPECT_LE(std::abs(kWalkData[i].x - kWalkData[i - 1].x), kStepX) << what << ": record " << i;
                EXPECT_LE(std::abs(kWalkData[i].y - kWalkData[i - 1].y), kStepY) << what << ": record " << i;
            }
        }
}

// }=====

// {===== the walk frame by frame

uint32_t pixelAt(Layer layer, int x, int y) {
    return grLayerPixels(layer)[y * grLayerWidth(layer) + x];
}

using support::windowPixel;

constexpr uint32_t kTransparent = 0xA800A8;

bool inside(int x, int y, int left, int top, int w, int h) {
    return x >= left && x < left + w && y >= top && y < top + h;
}

// One call of walkAnimate: its debug line's values and its result.
struct Step {
    int spot = 0, hdg = 0, next = 0;
    WalkFrame frame{};
    int ticks = 0;
};

std::string describe(int spot, int hdg, int next, const WalkFrame &f, int ticks) {
    char s[96];
    snprintf(s, sizeof(s), "spot=%d hdg=%d next=%d | %d %d %d %d | %d", spot, hdg, next, f.flip, f.x, f.y,
             f.spriteNo, ticks);
    return s;
}

// The expected step showing record index.
std::string step(int spot, int hdg, int next, int index, int ticks) {
    return describe(spot, hdg & 7, next, kWalkData[index], ticks);
}

// The frames of a whole segment, walked while the heading is hdg.
std::vector<std::string> segment(int from, int to, int hdg) {
    std::vector<std::string> out;
    for (int i = 0; i < layout().count[from][to]; i++)
        out.push_back(step(from, hdg, -1, layout().first[from][to] + i, 6));
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        ttmInitSlot(&walkSlot);
        ttmInitSlot(&bgSlot);
        ttmLoadBmp(&walkSlot, 0, "TAVIWALK.BMP");
        ttmLoadBmp(&bgSlot, 0, "BACKGRND.BMP");
        walker = TtmCursor{};
        walker.ttmSlot = &walkSlot;
        walker.pen = GrPen{ grNewLayer(), 0, 0 };
    }
    void TearDown() override {
        grFreeLayer(walker.pen.layer);
        ttmResetSlot(&walkSlot);
        ttmResetSlot(&bgSlot);
        fedDraws.clear();
    }

    // One call, with its debug line read back. Returns false once the walk is over.
    bool animate(Step *s) {
        debugMode = 1;
        testing::internal::CaptureStdout();
        s->ticks = walkAnimate(&walker, &bgSlot);
        std::string out = testing::internal::GetCapturedStdout();
        debugMode = 0;
        if (s->ticks == 0) {
            EXPECT_EQ(out, "WALKING: end walk\n\n");
            return false;
        }
        int flip, x, y, sprite;
        EXPECT_EQ(sscanf(out.c_str(), "WALKING:  spot=%d hdg=%d next=%d  -  data %d %d %d %d", &s->spot,
                         &s->hdg, &s->next, &flip, &x, &y, &sprite),
                  7)
            << out;
        s->frame = WalkFrame{ (uint16_t)flip, (uint16_t)x, (uint16_t)y, (uint16_t)sprite };
        char line[128];
        snprintf(line, sizeof(line), "WALKING:  spot=%d hdg=%d next=%d  -  data %d %d %d %d\n\n", s->spot,
                 s->hdg, s->next, flip, x, y, sprite);
        EXPECT_EQ(out, line);
        return true;
    }

    // walkInit with the route draw given, then every call up to the end of the walk; each is
    // also handed to check with the layer as it drew it.
    std::vector<std::string> walk(int from, int fromHdg, int to, int toHdg, int routeDraw = 0,
                                  const std::function<void(int, const Step &)> &check = {}) {
        fedDraws = { routeDraw };
        walkInit(from, fromHdg, to, toHdg);
        EXPECT_TRUE(fedDraws.empty()) << "the path search draws once";
        std::vector<std::string> out;
        for (int i = 0; i < 200; i++) {
            Step s;
            if (!animate(&s)) {
                out.push_back("end");
                break;
            }
            out.push_back(describe(s.spot, s.hdg, s.next, s.frame, s.ticks));
            if (check) check(i, s);
        }
        return out;
    }

    // The islander's two pixels at (x - 1, y), mirrored or not, and the palm tree over him
    // (sprite 13, then sprite 12 over it) when hasTree.
    void expectDrawn(const Step &s, bool hasTree, const std::string &what) {
        int x = s.frame.x - 1, y = s.frame.y;
        uint8_t colours[2] = { kLeft, kRight };
        if (s.frame.flip) std::swap(colours[0], colours[1]);
        for (int i = 0; i < 2; i++) {
            uint32_t want = grPaletteColor(colours[i]);
            if (hasTree && inside(x + i, y, kTree12X, kTree12Y, kTree12W, kTree12H))
                want = grPaletteColor(kTree12);
            EXPECT_EQ(pixelAt(walker.pen.layer, x + i, y), want) << what << ", islander pixel " << i;
        }
        // Where sprite 12 covers sprite 13, and where 13 shows beside it.
        EXPECT_EQ(pixelAt(walker.pen.layer, kTree13X + 1, kTree13Y + 1),
                  hasTree ? grPaletteColor(kTree12) : kTransparent)
            << what;
        EXPECT_EQ(pixelAt(walker.pen.layer, kTree13X + kTree13W - 2, kTree13Y + 1),
                  hasTree ? grPaletteColor(kTree13) : kTransparent)
            << what;
    }

    int countPainted() const {
        int n = 0;
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++) n += pixelAt(walker.pen.layer, x, y) != kTransparent;
        return n;
    }

    TtmSlot walkSlot{}, bgSlot{};
    TtmCursor walker{};
};

TEST_F(Walk, TurningAndArrivalFrameByFrame) {
    struct Case {
        const char *what;
        int from, fromHdg, to, toHdg;
        std::string route;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        { "same spot, heading 0 to 3: standing frames for 1 and 2, then 3",
          0,
          0,
          0,
          3,
          "A",
          { step(0, 1, 3, standing(0, 1), 6), step(0, 2, 3, standing(0, 2), 6),
            step(0, 2, 3, standing(0, 3), 80), "end" } },
        { "same spot and heading: the final pose at once",
          2,
          6,
          2,
          6,
          "C",
          { step(2, 6, 6, standing(2, 6), 80), "end" } },
        { "same spot, one step short of the heading",
          4,
          2,
          4,
          3,
          "E",
          { step(4, 2, 3, standing(4, 3), 80), "end" } },
        { "same spot, one step past the heading",
          4,
          4,
          4,
          3,
          "E",
          { step(4, 4, 3, standing(4, 3), 80), "end" } },
        { "about-turn: by -1 steps",
          0,
          0,
          0,
          4,
          "A",
          { step(0, 7, 4, standing(0, 7), 6), step(0, 6, 4, standing(0, 6), 6),
            step(0, 5, 4, standing(0, 5), 6), step(0, 5, 4, standing(0, 4), 80), "end" } },
        { "about-turn the other way round",
          1,
          4,
          1,
          0,
          "B",
          { step(1, 3, 0, standing(1, 3), 6), step(1, 2, 0, standing(1, 2), 6),
            step(1, 1, 0, standing(1, 1), 6), step(1, 1, 0, standing(1, 0), 80), "end" } },
        { "the segment starts one step off its heading; its end record is never drawn", 0, 5, 1, 7, "AB",
          segment(0, 1, 5) + std::vector<std::string>{ step(1, 7, 7, standing(1, 7), 80), "end" } },
        { "turning frames toward the segment's heading", 0, 2, 1, 7, "AB",
          std::vector<std::string>{ step(0, 1, 6, turning(0, 1), 6), step(0, 0, 6, turning(0, 0), 6),
                                    step(0, 7, 6, turning(0, 7), 6) } +
              segment(0, 1, 7) + std::vector<std::string>{ step(1, 7, 7, standing(1, 7), 80), "end" } },
        { "arrival with the end heading two steps from the final one", 0, 6, 1, 1, "AB",
          segment(0, 1, 6) + std::vector<std::string>{ step(1, 0, 1, standing(1, 0), 6),
                                                       step(1, 0, 1, standing(1, 1), 80), "end" } },
        { "a turn at a spot on the way shows a turning frame", 0, 6, 2, 5, "ABC",
          segment(0, 1, 6) + std::vector<std::string>{ step(1, 6, 5, turning(1, 6), 6) } + segment(1, 2, 6) +
              std::vector<std::string>{ step(2, 5, 5, standing(2, 5), 80), "end" } },
        { "the one segment that ends in heading 4, whose walking sprites no other segment shows", 2, 3, 3, 6,
          "CD",
          segment(2, 3, 3) + std::vector<std::string>{ step(3, 5, 6, standing(3, 5), 6),
                                                       step(3, 5, 6, standing(3, 6), 80), "end" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(walk(c.from, c.fromHdg, c.to, c.toHdg, drawFor(c.route)), c.frames) << c.what;
}

// The heading a segment starts from and the one it ends in, as the walk shows them: the headings
// from which the islander sets off at once are three neighbours, the middle one the segment's;
// so are the final headings in which he stands at once on arrival. He faces the way he walks:
// the first and last frames are mirrored as the poses of those headings, headings 1 to 3 walk
// to the left, 5 to 7 to the right, and a walking sprite next to the ends of segments is seen in
// one pair of headings only (h and 8 - h, one the other's mirror).
//
// Then each of the 22 segments, walked alone: started two steps off its start heading and ended
// two steps off its end heading, which pins its first frame and its length and the turns at both
// ends. The palm tree is drawn over the islander from the first frame of a segment between spots
// 3 and 4 to the final pose, and on no other segment.
TEST_F(Walk, EverySegmentWithItsHeadingsFramesAndTree) {
    // The middle of three neighbouring headings, or -1.
    auto middleOfThree = [](std::vector<int> headings) {
        std::sort(headings.begin(), headings.end());
        for (int h = 0; h < 8; h++) {
            std::vector<int> three = { h, (h + 1) & 7, (h + 7) & 7 };
            std::sort(three.begin(), three.end());
            if (headings == three) return h;
        }
        return -1;
    };
    std::map<int, std::set<int>> pairsOfSprite;
    for (int from = 0; from < 6; from++)
        for (int to = 0; to < 6; to++) {
            if (!isConnected(from, to)) continue;
            std::string route = { (char)('A' + from), (char)('A' + to) };
            const int first = layout().first[from][to], n = layout().count[from][to];
            std::vector<int> setsOff, standsAtOnce;
            for (int h = 0; h < 8; h++) {
                std::vector<Step> steps;
                walk(from, h, to, 0, drawFor(route), [&](int, const Step &st) { steps.push_back(st); });
                if (!steps.empty() && steps[0].frame.x == kWalkData[first].x &&
                    steps[0].frame.y == kWalkData[first].y && steps[0].next == -1)
                    setsOff.push_back(h);
            }
            int s = middleOfThree(setsOff);
            ASSERT_GE(s, 0) << route << ": sets off at once from " << testing::PrintToString(setsOff);
            for (int h = 0; h < 8; h++) {
                std::vector<Step> steps;
                walk(from, s, to, h, drawFor(route), [&](int, const Step &st) { steps.push_back(st); });
                const WalkFrame &pose = kWalkData[standing(to, h)];
                if (steps.size() == (size_t)n + 1 && steps[(size_t)n].ticks == 80 &&
                    steps[(size_t)n].frame.x == pose.x && steps[(size_t)n].frame.y == pose.y &&
                    steps[(size_t)n].frame.spriteNo == pose.spriteNo)
                    standsAtOnce.push_back(h);
            }
            int e = middleOfThree(standsAtOnce);
            ASSERT_GE(e, 0) << route << ": stands at once in " << testing::PrintToString(standsAtOnce);

            const WalkFrame &start = kWalkData[first], &end = kWalkData[first + n - 1];
            const WalkFrame &afterStart = kWalkData[first + std::min(4, n - 1)];
            const WalkFrame &beforeEnd = kWalkData[first + n - 1 - std::min(4, n - 1)];
            EXPECT_EQ(start.flip != 0, kTurning[s].isMirrored) << route << " starts from heading " << s;
            EXPECT_EQ(end.flip != 0, kTurning[e].isMirrored) << route << " ends in heading " << e;
            for (int k = 0; k < 2; k++) {
                pairsOfSprite[kWalkData[first + k].spriteNo].insert(std::min(s, 8 - s) & 7);
                pairsOfSprite[kWalkData[first + n - 1 - k].spriteNo].insert(std::min(e, 8 - e) & 7);
            }
            if (s % 4 != 0) {
                EXPECT_EQ(afterStart.x < start.x, s < 4) << route << " starts from heading " << s;
            }
            if (e % 4 != 0) { EXPECT_EQ(end.x < beforeEnd.x, e < 4) << route << " ends in heading " << e; }

            std::vector<std::string> frames =
                std::vector<std::string>{ step(from, s + 1, s, turning(from, s + 1), 6) } +
                segment(from, to, (s + 1) & 7) +
                std::vector<std::string>{ step(to, e + 1, (e + 2) & 7, standing(to, e + 1), 6),
                                          step(to, e + 1, (e + 2) & 7, standing(to, e + 2), 80), "end" };
            bool isTreeSegment = (from == 3 && to == 4) || (from == 4 && to == 3);
            auto check = [&](int i, const Step &st) {
                expectDrawn(st, isTreeSegment && i > 0, route + " frame " + std::to_string(i));
            };
            EXPECT_EQ(walk(from, (s + 2) & 7, to, (e + 2) & 7, drawFor(route), check), frames) << route;
        }
    for (const auto &[sprite, pairs] : pairsOfSprite)
        EXPECT_EQ(pairs.size(), 1u) << "sprite " << sprite << " starts or ends segments in headings "
                                    << testing::PrintToString(pairs) << " and their mirrors";
}

// Whatever the spots, headings and route: the walk goes through the route's spots in order, turns
// one step a frame on a spot showing its turning frames (its standing frames on the last spot),
// walks each segment whole, and ends in the standing pose of the spot and heading asked for, the
// only frame that stays 80 ticks.
TEST_F(Walk, EveryWalkEndsStandingWhereAsked) {
    auto same = [](const WalkFrame &a, const WalkFrame &b) {
        return a.flip == b.flip && a.x == b.x && a.y == b.y && a.spriteNo == b.spriteNo;
    };
    for (const RouteCase &c : kRoutes)
        for (const std::string &route : words(c.routes))
            for (int toHdg = 0; toHdg < 8; toHdg++) {
                const int fromHdg = (toHdg * 3 + (int)route.size()) & 7;
                const std::string what =
                    route + " from heading " + std::to_string(fromHdg) + " to " + std::to_string(toHdg);
                std::vector<Step> steps;
                std::vector<std::string> frames = walk(c.from, fromHdg, c.to, toHdg, drawFor(route),
                                                       [&](int, const Step &s) { steps.push_back(s); });
                ASSERT_FALSE(steps.empty()) << what;
                EXPECT_EQ(frames.back(), "end") << what;
                const Step &last = steps.back();
                EXPECT_EQ(last.spot, c.to) << what;
                EXPECT_TRUE(same(last.frame, kWalkData[standing(c.to, toHdg)])) << what;
                EXPECT_EQ(last.ticks, 80) << what;
                size_t leg = 0; // the route's spot the islander is on, or leaves
                for (size_t i = 0; i < steps.size(); i++) {
                    const Step &s = steps[i];
                    const std::string at = what + ", frame " + std::to_string(i);
                    if (i + 1 < steps.size()) { EXPECT_EQ(s.ticks, 6) << at; }
                    if (s.spot != route[leg] - 'A') leg++;
                    ASSERT_LT(leg, route.size()) << at;
                    ASSERT_EQ(s.spot, route[leg] - 'A') << at << ": off the route";
                    if (s.next == -1) {
                        // A segment, walked whole from its first frame.
                        ASSERT_LT(leg + 1, route.size()) << at;
                        int from = s.spot, to = route[leg + 1] - 'A';
                        int first = layout().first[from][to], n = layout().count[from][to];
                        ASSERT_GE(first, 0) << at;
                        for (int k = 0; k < n; k++)
                            ASSERT_TRUE(i + (size_t)k < steps.size() && steps[i + (size_t)k].next == -1 &&
                                        same(steps[i + (size_t)k].frame, kWalkData[first + k]))
                                << at << ": segment " << from << " to " << to << " frame " << k;
                        i += (size_t)n - 1;
                        continue;
                    }
                    // The pose of the heading shown, but for the last (one step off it, at most).
                    bool isLastSpot = leg + 1 == route.size();
                    if (&s != &last) {
                        EXPECT_TRUE(
                            same(s.frame,
                                 kWalkData[isLastSpot ? standing(s.spot, s.hdg) : turning(s.spot, s.hdg)]))
                            << at << ": the pose of heading " << s.hdg;
                    } else {
                        int off = (toHdg - s.hdg) & 7;
                        EXPECT_TRUE(off == 0 || off == 1 || off == 7) << at << ": shows heading " << s.hdg;
                    }
                    if (i > 0 && steps[i - 1].spot == s.spot && steps[i - 1].next != -1) {
                        int turn = (s.hdg - steps[i - 1].hdg) & 7;
                        EXPECT_TRUE(turn == 1 || turn == 7 || (turn == 0 && &s == &last))
                            << at << ": turns by " << turn;
                    }
                }
                EXPECT_EQ(leg + 1, route.size()) << what << ": the route not walked to its end";
            }
}

TEST_F(Walk, TreeStaysUntilTheNextSegmentOrWalk) {
    // D to E to A: the tree from the first frame of D-E through the turn at E, gone with E-A.
    std::vector<std::string> frames = walk(3, 2, 0, 1, drawFor("DEA"), [&](int i, const Step &s) {
        expectDrawn(s, i <= layout().count[3][4], "DEA frame " + std::to_string(i));
    });
    std::vector<std::string> expected =
        segment(3, 4, 2) + std::vector<std::string>{ step(4, 1, 1, turning(4, 1), 6) } + segment(4, 0, 1) +
        std::vector<std::string>{ step(0, 1, 1, standing(0, 1), 80), "end" };
    EXPECT_EQ(frames, expected);
    // A walk that ends behind the tree, then a new walk on the spot: walkInit clears it.
    walk(3, 2, 4, 2, drawFor("DE"),
         [&](int i, const Step &s) { expectDrawn(s, true, "DE frame " + std::to_string(i)); });
    walk(4, 2, 4, 2, 0, [&](int, const Step &s) { expectDrawn(s, false, "E alone"); });
}

TEST_F(Walk, EachFrameClearsTheLayerAndTheEndDrawsNothing) {
    Step last;
    walk(0, 0, 0, 3, 0, [&](int i, const Step &s) {
        EXPECT_EQ(countPainted(), 2) << "frame " << i << ": the islander alone";
        last = s;
    });
    // The walk is over: the calls that follow draw nothing and keep saying so.
    grDrawRect(&walker.pen, 0, 0, 640, 480, 9);
    Step s;
    EXPECT_FALSE(animate(&s));
    EXPECT_EQ(pixelAt(walker.pen.layer, 0, 0), grPaletteColor(9));
    // The final pose drawn with the walker's pen, at its offset.
    walker.pen.dx = -40;
    walker.pen.dy = 25;
    walk(5, 0, 5, 0, 0, [&](int, const Step &st) {
        int x = st.frame.x - 1 - 40, y = st.frame.y + 25;
        EXPECT_EQ(pixelAt(walker.pen.layer, x, y), grPaletteColor(st.frame.flip ? kRight : kLeft));
        EXPECT_EQ(pixelAt(walker.pen.layer, x + 1, y), grPaletteColor(st.frame.flip ? kLeft : kRight));
        EXPECT_EQ(countPainted(), 2);
    });
}

// }=====

// {===== the walk on the island

struct WalkTrace {
    std::vector<int> walkTimes, bgTimes, waits;
    int numFrames = 0; // walk debug lines with a frame
    bool hasEnd = false;
};

// The ticks at which the walker and the waves are animated, read from walkPlay's trace.
WalkTrace readWalkTrace(const std::string &out) {
    WalkTrace t;
    int now = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int w;
        if (line == "    ------> Animate bg")
            t.bgTimes.push_back(now);
        else if (line == "    ------> Animate walking")
            t.walkTimes.push_back(now);
        else if (sscanf(line.c_str(), " ******* WAIT: %d ticks *******", &w) == 1) {
            t.waits.push_back(w);
            now += w;
        } else if (line.rfind("WALKING:  spot=", 0) == 0)
            t.numFrames++;
        else if (line == "WALKING: end walk")
            t.hasEnd = true;
    }
    return t;
}

TEST(WalkOnIsland, FramesEverySixTicksThePoseEightyAndTheWavesEveryEight) {
    struct Case {
        const char *what;
        int from, fromHdg, to, toHdg;
        std::string route;
        int numFrames; // frames drawn, the final pose included
        int offsetX, offsetY;
    };
    const Case cases[] = {
        { "arrives on the first frame: that pose stays 6 ticks", 0, 5, 0, 5, "A", 1, 0, 0 },
        { "turns on the spot", 0, 0, 0, 3, "A", 3, -100, 20 },
        { "one segment", 0, 6, 1, 7, "AB", 23, 30, -12 },
        { "two segments and a turn between", 3, 2, 0, 1, "DEA", 12 + 1 + 23 + 1, -272, 0 },
    };
    for (const Case &c : cases) {
        sceneInit();
        const IslandState look = { 0, 0, 1, 0, c.offsetX, c.offsetY };
        islandSetUp(&look);
        fedDraws = { drawFor(c.route) };
        debugMode = 1;
        testing::internal::CaptureStdout();
        uint16_t lastWait = walkPlay(c.from, c.fromHdg, c.to, c.toHdg, 0);
        std::string out = testing::internal::GetCapturedStdout();
        debugMode = 0;
        WalkTrace t = readWalkTrace(out);

        // Frame k (from 1) is drawn at 6 (k - 1) ticks; the walk ends 80 ticks after the final
        // pose, or 6 when that pose was the first frame.
        std::vector<int> walkTimes;
        for (int k = 1; k < c.numFrames; k++) walkTimes.push_back(6 * k);
        walkTimes.push_back(c.numFrames == 1 ? 6 : 6 * (c.numFrames - 1) + 80);
        std::vector<int> bgTimes;
        for (int tick = 8; tick <= walkTimes.back(); tick += 8) bgTimes.push_back(tick);
        EXPECT_EQ(t.numFrames, c.numFrames) << c.what;
        EXPECT_TRUE(t.hasEnd) << c.what;
        EXPECT_EQ(t.walkTimes, walkTimes) << c.what;
        EXPECT_EQ(t.bgTimes, bgTimes) << c.what;
        ASSERT_FALSE(t.waits.empty()) << c.what;
        EXPECT_EQ(t.waits.back(), 0) << c.what << ": the last pass waits 0";
        EXPECT_EQ(lastWait, 0) << c.what;

        // The walker's thread is stopped, and the last frame shown is the final pose at the
        // island's offset.
        EXPECT_EQ(sceneThreads[0].isRunning, SCENE_FREE) << c.what;
        const WalkFrame &pose = kWalkData[standing(c.to, c.toHdg)];
        int x = pose.x - 1 + c.offsetX, y = pose.y + c.offsetY;
        SDL_Surface *window = platformWindowSurface();
        EXPECT_EQ(windowPixel(window, x, y), grPaletteColor(pose.flip ? kRight : kLeft)) << c.what;
        EXPECT_EQ(windowPixel(window, x + 1, y), grPaletteColor(pose.flip ? kLeft : kRight)) << c.what;
        islandRelease();
        ttmResetSlot(&sceneSlots[0]);
    }
}

// }=====

} // namespace
