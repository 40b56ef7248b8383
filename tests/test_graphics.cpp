// The graphics module: every drawing primitive pixel for pixel, the palette, pictures and
// sprite banks as loaded, the compositor's order over the window, and one real X window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "events.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "platform.h"
#include "platform_hooks.h"
#include "resource.h"
#include "scenes.h"
#include "support.h"
#include "xhost.h"
#include "ttm.h"

using writer::Bytes;
using writer::Image;

namespace {

// Components are palette values times 4, so 42, 0, 42 gives 168, 0, 168. The fixture's colour 5
// has this value, which makes a pixel drawn in colour 5 indistinguishable from an untouched one in
// the helpers below.
constexpr uint32_t kKey = 0x00A800A8; // (168, 0, 168), the transparent colour

// The test palette with three changes: colour 0 is not black (so that a missing pixel and an
// untouched one differ), colour 14 has components above 63 (to show the products kept in 8
// bits), and a 17th colour that no index may reach.
std::vector<std::array<uint8_t, 3>> fixturePalette() {
    // Values are 6-bit style components that the module multiplies by 4 and cuts to 8 bits. Colour
    // 14 shows the cut: 65 x 4 = 260 becomes 4, 1 x 4 stays 4 and 127 x 4 = 508 becomes 252, so
    // the entry reads 0x0404FC. Entry 16 is a bright red, easy to spot if an index of 16 were not
    // reduced to 0.
    std::vector<std::array<uint8_t, 3>> p = support::testPalette();
    p.resize(17);
    p[0] = { 1, 2, 3 };
    p[14] = { 65, 1, 127 };
    p[16] = { 63, 0, 0 };
    return p;
}

// Colour of pixel (x, y) of the 640 x 480 background FULL.SCR.
uint8_t fullColour(int x, int y) {
    // Moving right adds 1 and moving down adds 3, so a picture with swapped axes or shifted rows
    // does not match: (1, 0) is 1 but (0, 1) is 3. On row 0 the first sixteen pixels have their
    // own x as colour, which the compositor cases rely on.
    return (uint8_t)((x + 3 * y) % 16);
}

// Packs the colours two to a byte. The number of colours is not checked against width x height,
// which lets ODD.SCR pass eight colours for nine pixels.
Image picture(uint16_t width, uint16_t height, const std::vector<uint8_t> &colours) {
    return Image{ width, height, support::packPixels(colours) };
}

Image filled(uint16_t width, uint16_t height, uint8_t colour) {
    return picture(width, height, std::vector<uint8_t>((size_t)width * height, colour));
}

support::TempDir *archiveDir = nullptr; // heap-held: a death test's exit must not remove it
// The archive is parsed once, before the first test, so its warnings have to be kept here for the
// test that looks for them later.
std::string loadWarnings;               // what the archive's loading wrote on standard error
// Shared by the drawing cases, which only draw from it. Their lambdas name this object when the
// table is built, but the bank is filled later, in the environment's SetUp, before a case runs.
TtmSlot sprites;                        // SPR.BMP in bank 1, for the drawing cases

// Builds one archive with every resource the tests name, good and malformed, then opens the window
// and loads the shared sprite bank. Tests share this state, including the working directory and
// the current background, so a test that needs a given background loads it itself.
class GraphicsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        archiveDir = new support::TempDir();
        writer::Archive a;
        a.add("TEST.PAL", writer::palResource(fixturePalette()));
        std::vector<uint8_t> full;
        // Rows on the outside, columns on the inside: the pixel data of a picture runs row by row
        // from the top left.
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++) full.push_back(fullColour(x, y));
        a.add("FULL.SCR", writer::scrResource(picture(640, 480, full)));
        a.add("SMALL.SCR", writer::scrResource(picture(4, 2, { 9, 10, 11, 12, 13, 14, 15, 1 })));
        // 3 x 3 pixels in 4 bytes: the ninth pixel has no nibble.
        a.add("ODD.SCR", writer::scrResource(picture(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8 })));
        // Built without picture() so that the size and the data can disagree: 4 x 2 pixels need 4
        // bytes and there are 2.
        a.add("SHORT.SCR", writer::scrResource(Image{ 4, 2, { 0x12, 0x34 } }));
        // 642 is even, so this picture is refused for its size alone; WIDEODD.SCR below, at 641,
        // is both odd and too wide and shows which check comes first.
        a.add("WIDE.SCR", writer::scrResource(filled(642, 480, 1)));
        a.add("TALL.SCR", writer::scrResource(filled(640, 482, 1)));
        a.add("WIDEODD.SCR", writer::scrResource(filled(641, 480, 1)));

        // The three images have different shapes, so a reader that loses its place in the shared
        // pixel data, or mixes up widths and heights, gives visibly wrong sprites.
        std::vector<Image> spr = {
            picture(4, 2, { 1, 2, 3, 4, 5, 6, 5, 7 }), // 5 is the transparent colour
            picture(2, 3, { 10, 11, 12, 13, 14, 15 }),
            picture(6, 1, { 8, 9, 10, 11, 12, 13 }),
        };
        a.add("SPR.BMP", writer::bmpResource(spr));
        a.add("TWO.BMP", writer::bmpResource({ filled(2, 2, 9), filled(4, 1, 10) }));
        a.add("EMPTY.BMP", writer::bmpResource({}));
        std::vector<Image> many;
        // Each image carries its own number as two colours, low digit first in base 16: image 17
        // is (1, 1) and image 119 is (7, 7). With 121 images the sheet is one over the limit of
        // 120.
        for (int i = 0; i < 121; i++) many.push_back(picture(2, 1, { (uint8_t)(i % 16), (uint8_t)(i / 16) }));
        a.add("MANY.BMP", writer::bmpResource(many));
        // Three 2 x 2 images over 3 bytes: the second gets half its pixels, the third none.
        Bytes shortSheet = writer::bmpResource(
            { Image{ 2, 2, { 0x12, 0x34 } }, Image{ 2, 2, { 0x67 } }, Image{ 2, 2, {} } });
        a.add("SHORT.BMP", shortSheet);
        // The first image is valid, so the refusal has to come from checking the second one, of
        // width 3.
        a.add("ODDW.BMP", writer::bmpResource({ filled(2, 1, 3), filled(3, 2, 4) }));
        // An image with pixels follows the three without any: it comes out right only if the empty
        // ones take nothing from the shared pixel data.
        a.add("ZERO.BMP", writer::bmpResource(
                              { Image{ 0, 0, {} }, Image{ 2, 0, {} }, Image{ 0, 2, {} }, filled(2, 1, 6) }));
        a.write(archiveDir->path());
        // The resource files are opened by bare name, so the process has to stand in their
        // directory. FAIL() also returns from SetUp, leaving the rest undone.
        if (chdir(archiveDir->path().c_str()) != 0) FAIL() << "cannot enter " << archiveDir->path();

        testing::internal::CaptureStderr();
        parseResourceFiles("RESOURCE.MAP");
        loadWarnings = testing::internal::GetCapturedStderr();

        support::openWindow();
        ttmInitSlot(&sprites);
        ttmLoadBmp(&sprites, 1, "SPR.BMP");
    }
    // Undoes SetUp in reverse: the sprites go before the graphics module ends, and the process
    // leaves the directory before the TempDir that owns it is deleted.
    void TearDown() override {
        ttmResetSlot(&sprites);
        graphicsEnd();
        if (chdir("/") != 0) ADD_FAILURE() << "cannot leave the archive's directory";
        delete archiveDir;
        archiveDir = nullptr;
    }
};

// The initialiser is what matters: it registers the environment before main runs the tests.
// GoogleTest owns the object from then on, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

// A pixel of a layer: 0x00RRGGBB.
uint32_t pixelAt(Layer layer, int x, int y) {
    // Rows lie one after the other without padding: in a layer 4 wide, (3, 1) is element 7. The
    // position is not checked, so callers stay inside the layer's width and height.
    return grLayerPixels(layer)[y * grLayerWidth(layer) + x];
}

using support::windowPixel;

using PixelMap = std::map<std::pair<int, int>, uint32_t>;

// Every pixel of a layer that is not the transparent colour.
PixelMap painted(Layer layer) {
    // The result depends on the colour alone. A pixel painted in colour 5 is missing from the map
    // just like one that was not touched, so expected maps must leave such pixels out as well.
    PixelMap map;
    for (int y = 0; y < grLayerHeight(layer); y++)
        for (int x = 0; x < grLayerWidth(layer); x++)
            if (uint32_t p = pixelAt(layer, x, y); p != kKey) map[{ x, y }] = p;
    return map;
}

// The smallest rectangle that holds every pixel of the map, "x,y wxh", or "empty".
std::string boundingBox(const PixelMap &map) {
    if (map.empty()) return "empty";
    // Starting from the opposite extremes lets the first pixel set all four edges. The edges are
    // inclusive, hence the + 1 in the size: pixels at (10, 10) and (13, 11) give "10,10 4x2".
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    for (const auto &[pos, value] : map) {
        x1 = std::min(x1, pos.first);
        y1 = std::min(y1, pos.second);
        x2 = std::max(x2, pos.first);
        y2 = std::max(y2, pos.second);
    }
    return std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x2 - x1 + 1) + "x" +
           std::to_string(y2 - y1 + 1);
}

// Uses the same text form as boundingBox so that the two can be compared as strings. A box without
// area reads "empty" wherever it lies, so its x and y do not matter.
std::string describeRect(FrameBox r) {
    if (r.w <= 0 || r.h <= 0) return "empty";
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

// Pixels drawn as rows of palette indices in hex with '.' for untouched, the top-left one at
// (x, y); those outside 640 x 480 are dropped.
PixelMap art(int x, int y, const std::vector<std::string> &rows) {
    // Builds an expected map to compare with painted(). A transparent pixel must be written '.',
    // not '5': a '5' would put the transparent colour in the map, and painted() leaves that out.
    PixelMap map;
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < rows[r].size(); c++) {
            char ch = rows[r][c];
            if (ch == '.') continue;
            int px = x + (int)c, py = y + (int)r;
            // Lets a shape that is cut by an edge be written whole. The circle of diameter 12 at
            // (634, 474) keeps its columns 0 to 5 and rows 0 to 5, since 639 and 479 are the last
            // visible ones.
            if (px < 0 || px >= FRAME_WIDTH || py < 0 || py >= FRAME_HEIGHT) continue;
            // Digits give 0 to 9 and lower-case letters 10 to 15, so 'f' is 102 - 97 + 10 = 15.
            // Capital letters are not handled.
            uint8_t colour = (uint8_t)(ch <= '9' ? ch - '0' : ch - 'a' + 10);
            map[{ px, py }] = grPaletteColor(colour);
        }
    return map;
}

// "x,y=c" per pixel, c being the palette index when the value is one, for readable failures.
std::string describe(const PixelMap &map) {
    // The map is ordered by x and then y, so the text lists pixels column by column. Two maps give
    // the same text when they hold the same pixels, which is what the comparisons rest on.
    std::ostringstream s;
    for (const auto &[pos, value] : map) {
        s << pos.first << ',' << pos.second << '=';
        int index = -1;
        // Stops at the first index whose colour matches, so palette entries of equal colour would
        // be shown under the lowest number. A value outside the palette is printed in full after
        // '#'.
        for (int i = 0; i < GR_NUM_COLORS && index < 0; i++)
            if (grPaletteColor((uint8_t)i) == value) index = i;
        if (index >= 0)
            s << std::hex << index << std::dec;
        else
            s << "#" << std::hex << value << std::dec;
        s << ' ';
    }
    return s.str();
}

// Layers made by a test are freed after it.
class Graphics : public ::testing::Test {
  protected:
    // Runs after the body of the test, so a layer from newLayer() must not be freed by the test
    // itself: it would be freed twice.
    void TearDown() override {
        for (Layer l : layers) grFreeLayer(l);
    }
    Layer newLayer() {
        layers.push_back(grNewLayer());
        return layers.back();
    }
    std::vector<Layer> layers;
};

// ===== drawing primitives

struct DrawCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold letters,
    // digits and underscores only.
    const char *name;
    std::function<void(GrPen &)> draw; // with a pen on a fresh layer, offset (0, 0)
    // Matters together with the art: a case that expects nothing drawn passes empty art, and its
    // position is then irrelevant.
    int x, y;                          // where the art's top-left pixel lies
    std::vector<std::string> art;      // the layer afterwards; everything else untouched
    std::string warning;               // standard error, exactly
    std::string drawn = "";            // the layer's drawn rectangle, when not the art's box
};

// Outline in colour 15, filling in colour 9. The art is shared by the cases that draw the circle
// plainly, cut by an edge or with a clip zone set, so all of them are held to the same shape.
const std::vector<std::string> kCircle8 = {
    "..ffff..", ".f9999f.", "f999999f", "f999999f", "f999999f", "f999999f", ".f9999f.", "..ffff..",
};
const std::vector<std::string> kCircle12 = {
    "...ffffff...", "..f999999f..", ".f99999999f.", "f9999999999f", "f9999999999f", "f9999999999f",
    "f9999999999f", "f9999999999f", "f9999999999f", ".f99999999f.", "..f999999f..", "...ffffff...",
};
const std::vector<std::string> kCircle24 = {
    "........ffffffff........", "......ff99999999ff......", ".....f999999999999f.....",
    "....f99999999999999f....", "...f9999999999999999f...", "..f999999999999999999f..",
    ".f99999999999999999999f.", ".f99999999999999999999f.", "f9999999999999999999999f",
    "f9999999999999999999999f", "f9999999999999999999999f", "f9999999999999999999999f",
    "f9999999999999999999999f", "f9999999999999999999999f", "f9999999999999999999999f",
    "f9999999999999999999999f", ".f99999999999999999999f.", ".f99999999999999999999f.",
    "..f999999999999999999f..", "...f9999999999999999f...", "....f99999999999999f....",
    ".....f999999999999f.....", "......ff99999999ff......", "........ffffffff........",
};

// Each entry is one test: a lambda draws on a fresh layer, then the layer's pixels, the text on
// standard error and the drawn box are compared with the entry. The art holds palette indices as
// text, so nothing here needs the palette when the table is initialised.
const DrawCase kDrawCases[] = {
    // Lines: max(dx, dy) pixels, the start drawn and the end not.
    { "LineXMajor", [](GrPen &p) { grDrawLine(&p, 0, 0, 4, 2, 15); }, 0, 0, { "ff", "..ff" }, "" },
    { "LineBackwards", [](GrPen &p) { grDrawLine(&p, 3, 0, 0, 0, 15); }, 0, 0, { ".fff" }, "" },
    { "LinePointToItself", [](GrPen &p) { grDrawLine(&p, 5, 5, 5, 5, 15); }, 0, 0, {}, "" },
    { "LineOfLengthOne", [](GrPen &p) { grDrawLine(&p, 7, 3, 8, 3, 15); }, 7, 3, { "f" }, "" },
    { "LineOddLengthRoundsUp", [](GrPen &p) { grDrawLine(&p, 0, 0, 3, 1, 15); }, 0, 0, { "ff", "..f" }, "" },
    { "LineYMajor", [](GrPen &p) { grDrawLine(&p, 0, 0, 1, 3, 15); }, 0, 0, { "f", "f", ".f" }, "" },
    { "LineDiagonalIsYMajor",
      [](GrPen &p) { grDrawLine(&p, 0, 0, 3, 3, 15); },
      0,
      0,
      { "f", ".f", "..f" },
      "" },
    { "LineUpwards", [](GrPen &p) { grDrawLine(&p, 2, 3, 2, 0, 15); }, 2, 1, { "f", "f", "f" }, "" },
    { "LineCutAtRightEdge", [](GrPen &p) { grDrawLine(&p, 637, 10, 645, 10, 15); }, 637, 10, { "fff" }, "" },
    { "LineFromNegativeX", [](GrPen &p) { grDrawLine(&p, -3, 10, 2, 10, 15); }, 0, 10, { "ff" }, "" },
    { "LineIgnoresClipZone",
      [](GrPen &p) {
          // The zone is the single pixel (0, 0), far from the line at (100, 100). Three pixels
          // still appear, so lines are cut by the layer and not by the zone.
          grSetClipZone(&p, 0, 0, 1, 1);
          grDrawLine(&p, 100, 100, 103, 100, 15);
      },
      100,
      100,
      { "fff" },
      "" },
    { "LineOffsetNearIntLimits",
      [](GrPen &p) {
          // Offsets count in their low 16 bits, read as signed: INT32_MAX is -1 and INT32_MIN is
          // 0. The line from (1, 2) to (3, 2) becomes (0, 2) to (2, 2), two pixels as the end is
          // not drawn.
          p.dx = INT32_MAX;
          p.dy = INT32_MIN;
          grDrawLine(&p, 1, 2, 3, 2, 12);
      },
      0,
      2,
      { "cc" },
      "" },
    { "LineWithOffset",
      [](GrPen &p) {
          p.dx = 10;
          p.dy = 20;
          grDrawLine(&p, 0, 0, 2, 0, 12);
      },
      10,
      20,
      { "cc" },
      "" },

    // Pixels.
    { "Pixel", [](GrPen &p) { grDrawPixel(&p, 3, 4, 9); }, 3, 4, { "9" }, "" },
    { "PixelAtLastCorner", [](GrPen &p) { grDrawPixel(&p, 639, 479, 9); }, 639, 479, { "9" }, "" },
    { "PixelsOutsideTheArea",
      [](GrPen &p) {
          grDrawPixel(&p, -1, 0, 9);
          // One past the right edge. In a buffer without row padding this would be the first pixel
          // of row 1, so a missing check on x would show up as a stray pixel and not as a crash.
          grDrawPixel(&p, 640, 0, 9);
          grDrawPixel(&p, 0, 480, 9);
          grDrawPixel(&p, 0, -1, 9);
      },
      0,
      0,
      {},
      "" },
    { "ColourAbove15TakesLowBits", [](GrPen &p) { grDrawPixel(&p, 1, 1, 0x19); }, 1, 1, { "9" }, "" },
    { "Colour16IsNotThePalettesSeventeenth", [](GrPen &p) { grDrawPixel(&p, 1, 1, 16); }, 1, 1, { "0" }, "" },
    { "PixelIgnoresClipZone",
      [](GrPen &p) {
          grSetClipZone(&p, 0, 0, 1, 1);
          grDrawPixel(&p, 50, 50, 9);
      },
      50,
      50,
      { "9" },
      "" },
    { "PixelOffsetIn16Bits",
      [](GrPen &p) {
          // The low 16 bits of 0x10005 are 5, so x is 1 + 5 = 6 and y is 3 - 1 = 2.
          p.dx = 0x10000 + 5;
          p.dy = 0x1FFFF; // -1 in 16 bits
          grDrawPixel(&p, 1, 3, 9);
      },
      6,
      2,
      { "9" },
      "" },

    { "PixelOffsetNearIntLimits",
      [](GrPen &p) {
          p.dx = INT32_MAX; // -1 in 16 bits
          p.dy = INT32_MIN; // 0 in 16 bits
          grDrawPixel(&p, 1, 2, 9);
      },
      0,
      2,
      { "9" },
      "" },

    // Rectangles: SDL fills, cut to the clip zone.
    { "Rect", [](GrPen &p) { grDrawRect(&p, 2, 3, 4, 2, 10); }, 2, 3, { "aaaa", "aaaa" }, "" },
    { "RectOfWidth0", [](GrPen &p) { grDrawRect(&p, 2, 3, 0, 5, 10); }, 0, 0, {}, "" },
    { "RectOfHeight0", [](GrPen &p) { grDrawRect(&p, 2, 3, 5, 0, 10); }, 0, 0, {}, "" },
    { "RectCutAtTheLayer", [](GrPen &p) { grDrawRect(&p, -2, -1, 4, 3, 10); }, 0, 0, { "aa", "aa" }, "" },
    { "RectInClipZone",
      [](GrPen &p) {
          // The second corner is exclusive: the zone covers x 1 to 3 and y 1 to 2, three columns
          // by two rows.
          grSetClipZone(&p, 1, 1, 4, 3); // (4, 3) lies outside the zone
          grDrawRect(&p, 0, 0, 10, 10, 10);
      },
      1,
      1,
      { "aaa", "aaa" },
      "" },
    { "RectClipZoneOfWidth0",
      [](GrPen &p) {
          // Equal left and right edges leave no column. The zone then lets nothing through; it
          // does not fall back to the whole layer.
          grSetClipZone(&p, 5, 5, 5, 9);
          grDrawRect(&p, 0, 0, 10, 10, 10);
      },
      0,
      0,
      {},
      "" },
    { "RectClipZoneOfNegativeWidth",
      [](GrPen &p) {
          // The right edge lies left of the left one, a width of -3. It has to behave like an
          // empty zone.
          grSetClipZone(&p, 5, 5, 2, 9);
          grDrawRect(&p, 0, 0, 10, 10, 10);
      },
      0,
      0,
      {},
      "" },
    { "RectClipZoneWithOffset",
      [](GrPen &p) {
          // The offset is added when the zone is set. Going back to 0 before the rectangle is
          // drawn shows that the zone stays where it was put, in layer coordinates.
          p.dx = 5;
          p.dy = 6;
          grSetClipZone(&p, 0, 0, 2, 1); // the zone (5, 6) to (7, 7)
          p.dx = 0;
          p.dy = 0;
          grDrawRect(&p, 0, 0, 20, 20, 10);
      },
      5,
      6,
      { "aa" },
      "" },
    { "RectOffsetIn16Bits",
      [](GrPen &p) {
          // The sum is 65536, one past what 16 bits hold, so the rectangle starts at x 0 again.
          p.dx = 32769;
          grDrawRect(&p, 32767, 0, 2, 1, 10); // 32767 + 32769 is 0 in 16 bits
      },
      0,
      0,
      { "aa" },
      "" },
    { "RectOffsetNearIntLimits",
      [](GrPen &p) {
          p.dx = INT32_MAX;
          p.dy = INT32_MIN;
          grDrawRect(&p, 1, 2, 2, 1, 10);
      },
      0,
      2,
      { "aa" },
      "" },
    { "Colour14ProductsKeptIn8Bits", [](GrPen &p) { grDrawRect(&p, 0, 0, 1, 1, 14); }, 0, 0, { "e" }, "" },

    // Circles.
    { "CircleOfDiameter2",
      [](GrPen &p) { grDrawCircle(&p, 10, 10, 2, 2, 15, 9); },
      10,
      10,
      { "ff", "ff" },
      "" },
    { "CircleOfDiameter2OneColour",
      [](GrPen &p) { grDrawCircle(&p, 10, 10, 2, 2, 9, 9); },
      10,
      10,
      { "99", "99" },
      "" },
    { "CircleOfDiameter4",
      [](GrPen &p) { grDrawCircle(&p, 20, 20, 4, 4, 15, 9); },
      20,
      20,
      { ".ff.", "f99f", "f99f", ".ff." },
      "" },
    { "CircleOfDiameter4OneColourIsADisc",
      [](GrPen &p) { grDrawCircle(&p, 20, 20, 4, 4, 9, 9); },
      20,
      20,
      { ".99.", "9999", "9999", ".99." },
      "" },
    { "CircleOfDiameter8", [](GrPen &p) { grDrawCircle(&p, 30, 40, 8, 8, 15, 9); }, 30, 40, kCircle8, "" },
    { "CircleOfDiameter12", [](GrPen &p) { grDrawCircle(&p, 0, 0, 12, 12, 15, 9); }, 0, 0, kCircle12, "" },
    { "CircleOfDiameter24", [](GrPen &p) { grDrawCircle(&p, 200, 100, 24, 24, 15, 9); }, 200, 100, kCircle24,
      "" },
    { "CircleCutAtBottomRight", [](GrPen &p) { grDrawCircle(&p, 634, 474, 12, 12, 15, 9); }, 634, 474,
      kCircle12, "" },
    { "CircleCutAtTopLeft", [](GrPen &p) { grDrawCircle(&p, -6, -5, 12, 12, 15, 9); }, -6, -5, kCircle12,
      "" },
    { "CircleIgnoresClipZone",
      [](GrPen &p) {
          grSetClipZone(&p, 0, 0, 1, 1);
          grDrawCircle(&p, 30, 40, 8, 8, 15, 9);
      },
      30, 40, kCircle8, "" },
    { "CircleWithOffset",
      [](GrPen &p) {
          p.dx = 100;
          p.dy = 50;
          grDrawCircle(&p, 1, 2, 2, 2, 15, 9);
      },
      101,
      52,
      { "ff", "ff" },
      "" },
    { "CircleOffsetNearIntLimits",
      [](GrPen &p) {
          p.dx = INT32_MAX;
          p.dy = INT32_MIN;
          grDrawCircle(&p, 1, 2, 2, 2, 15, 9);
      },
      0,
      2,
      { "ff", "ff" },
      "" },
    { "CircleOfDiameter0", [](GrPen &p) { grDrawCircle(&p, 10, 10, 0, 0, 15, 9); }, 0, 0, {}, "" },
    { "Ellipse",
      [](GrPen &p) { grDrawCircle(&p, 10, 10, 4, 6, 15, 9); },
      0,
      0,
      {},
      "Warning : grDrawCircle() : unable to draw ellipse\n" },
    { "OddDiameter",
      [](GrPen &p) { grDrawCircle(&p, 10, 10, 3, 3, 15, 9); },
      0,
      0,
      {},
      "Warning : grDrawCircle() : unable to process odd diameters\n" },
    { "OddEllipseWarnsOnlyOfTheEllipse",
      [](GrPen &p) { grDrawCircle(&p, 10, 10, 3, 5, 15, 9); },
      0,
      0,
      {},
      "Warning : grDrawCircle() : unable to draw ellipse\n" },

    // Sprites of SPR.BMP in bank 1: image 0 is "1234" over "5657", 5 being transparent.
    { "Sprite", [](GrPen &p) { ttmDrawSprite(&p, &sprites, 10, 20, 0, 1); }, 10, 20, { "1234", ".6.7" }, "" },
    { "SpriteDataRunsOn",
      [](GrPen &p) {
          // The pixel data of the sheet is one run: image 1 starts after the 4 bytes of image 0,
          // image 2 after the 3 bytes of image 1. The second sprite is drawn at y 10, which is why
          // the art has seven blank rows between them.
          ttmDrawSprite(&p, &sprites, 0, 0, 1, 1);
          ttmDrawSprite(&p, &sprites, 0, 10, 2, 1);
      },
      0,
      0,
      { "ab", "cd", "ef", "", "", "", "", "", "", "", "89abcd" },
      "" },
    { "SpriteKeepsWhatLiesUnderItsTransparentPixels",
      [](GrPen &p) {
          // The rectangle has to come first: the sprite's second row is 5, 6, 5, 7, so its first
          // and third pixels let colour 14 show through as "e6e7".
          grDrawRect(&p, 10, 20, 4, 2, 14);
          ttmDrawSprite(&p, &sprites, 10, 20, 0, 1);
      },
      10,
      20,
      { "1234", "e6e7" },
      "" },
    { "SpriteWithOffset",
      [](GrPen &p) {
          p.dx = 3;
          p.dy = 4;
          ttmDrawSprite(&p, &sprites, 10, 20, 0, 1);
      },
      13,
      24,
      { "1234", ".6.7" },
      "" },
    { "SpriteCutAtTheLayer",
      [](GrPen &p) { ttmDrawSprite(&p, &sprites, 638, 479, 0, 1); },
      638,
      479,
      { "12" },
      "" },
    { "SpriteInClipZone",
      [](GrPen &p) {
          // Columns 11 and 12 remain, the sprite's second and third: "23" above and "65" below,
          // where the 5 is transparent and reads '.'.
          grSetClipZone(&p, 11, 20, 13, 22);
          ttmDrawSprite(&p, &sprites, 10, 20, 0, 1);
      },
      11,
      20,
      { "23", "6." },
      "" },
    { "SpriteFlipped",
      [](GrPen &p) { ttmDrawSpriteFlip(&p, &sprites, 10, 20, 0, 1); },
      10,
      20,
      { "4321", "7.6." },
      "" },
    { "SpriteFlippedTaller",
      [](GrPen &p) { ttmDrawSpriteFlip(&p, &sprites, 0, 0, 1, 1); },
      0,
      0,
      { "ba", "dc", "fe" },
      "" },
    { "SpriteFlippedInClipZone",
      [](GrPen &p) {
          // The sprite is mirrored about its own width and then cut. Columns 10 and 11 show "43",
          // the start of "4321"; mirroring only the visible part would give "21".
          grSetClipZone(&p, 10, 20, 12, 22);
          ttmDrawSpriteFlip(&p, &sprites, 10, 20, 0, 1);
      },
      10,
      20,
      { "43", "7." },
      "" },
    { "SpriteFlippedAtLeftEdge",
      [](GrPen &p) { ttmDrawSpriteFlip(&p, &sprites, -2, 0, 0, 1); },
      0,
      0,
      { "21", "6." },
      "" },
    { "SpriteFlippedWithOffset",
      [](GrPen &p) {
          p.dx = 0x10000 + 7; // only the low 16 bits count
          p.dy = 1;
          ttmDrawSpriteFlip(&p, &sprites, 0, 0, 2, 1);
      },
      7,
      1,
      { "dcba98" },
      "" },
    { "SpritesAndClipZoneOffsetNearIntLimits",
      [](GrPen &p) {
          // With offsets of -1 and 0 the zone is one row high and eight wide, so just the top rows
          // remain. The plain sprite fills x 0 to 3 and the mirrored one, at 5 - 1 = 4, fills x 4
          // to 7.
          p.dx = INT32_MAX;
          p.dy = INT32_MIN;
          grSetClipZone(&p, 1, 0, 9, 1); // (0, 0) to (8, 1)
          ttmDrawSprite(&p, &sprites, 1, 0, 0, 1);
          ttmDrawSpriteFlip(&p, &sprites, 5, 0, 0, 1);
      },
      0,
      0,
      { "12344321" },
      "" },
    { "SpriteNumberAtCount",
      [](GrPen &p) { ttmDrawSprite(&p, &sprites, 0, 0, 3, 1); },
      0,
      0,
      {},
      "Warning : grDrawSprite(): less than 3 sprites loaded in slot 1\n" },
    { "SpriteOfEmptyBank",
      [](GrPen &p) { ttmDrawSprite(&p, &sprites, 0, 0, 0, 0); },
      0,
      0,
      {},
      "Warning : grDrawSprite(): less than 0 sprites loaded in slot 0\n" },
    { "SpriteOfBankAbove5",
      [](GrPen &p) { ttmDrawSprite(&p, &sprites, 0, 0, 0, 6); },
      0,
      0,
      {},
      "Warning : grDrawSprite(): less than 0 sprites loaded in slot 6\n" },
    { "SpriteOfLargestNumbers",
      [](GrPen &p) { ttmDrawSprite(&p, &sprites, 0, 0, 65535, 65535); },
      0,
      0,
      {},
      "Warning : grDrawSprite(): less than 65535 sprites loaded in slot 65535\n" },
    { "SpriteFlippedNumberAtCount",
      [](GrPen &p) { ttmDrawSpriteFlip(&p, &sprites, 0, 0, 3, 1); },
      0,
      0,
      {},
      "Warning : grDrawSpriteFlip(): less than 3 sprites loaded in slot 1\n" },
    { "SpriteFlippedOfBankAbove5",
      [](GrPen &p) { ttmDrawSpriteFlip(&p, &sprites, 0, 0, 1, 200); },
      0,
      0,
      {},
      "Warning : grDrawSpriteFlip(): less than 1 sprites loaded in slot 200\n" },
};

// GoogleTest finds this by argument lookup when it prints a parameter, so a failure shows the
// case's name instead of the bytes of the struct.
void PrintTo(const DrawCase &c, std::ostream *os) {
    *os << c.name;
}

// Graphics frees the layers and the second base supplies the parameter. TestWithParam cannot be
// used here, as it would bring in a second ::testing::Test base.
class Draw : public Graphics, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(Draw, PaintsExactlyTheExpectedPixels) {
    const DrawCase &c = GetParam();
    GrPen pen = { newLayer(), 0, 0 };
    // Capturing starts after the layer is made and stops right after the drawing, so the text
    // compared below comes from the primitive alone.
    testing::internal::CaptureStderr();
    c.draw(pen);
    std::string warning = testing::internal::GetCapturedStderr();
    // Compares the whole layer, not just the area of the art, so a stray pixel anywhere fails the
    // case and is listed by position and colour.
    EXPECT_EQ(describe(painted(pen.layer)), describe(art(c.x, c.y, c.art)));
    EXPECT_EQ(warning, c.warning);
    // What the next composition has to look at: the box of what was drawn.
    EXPECT_EQ(describeRect(grLayerDrawn(pen.layer)),
              c.drawn.empty() ? boundingBox(art(c.x, c.y, c.art)) : c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Primitives, Draw, ::testing::ValuesIn(kDrawCases),
                         [](const ::testing::TestParamInfo<DrawCase> &p) { return p.param.name; });

// The starting point the other tests rest on: no painted pixel, a clip zone of the full layer and
// nothing counted as drawn.
TEST_F(Graphics, NewLayerIsTransparentEverywhere) {
    Layer layer = newLayer();
    ASSERT_EQ(grLayerWidth(layer), FRAME_WIDTH);
    ASSERT_EQ(grLayerHeight(layer), FRAME_HEIGHT);
    EXPECT_TRUE(grLayerIsKeyed(layer));
    EXPECT_TRUE(painted(layer).empty());
    EXPECT_EQ(describeRect(grLayerClip(layer)), "0,0 640x480");
    EXPECT_EQ(describeRect(grLayerDrawn(layer)), "empty");
}

TEST_F(Graphics, MirroredSpriteOfWidth1LooksLikeThePlainOne) {
    // A width of 1 cannot come from a sheet (odd widths end the program): the sprite is made
    // here, its middle pixel transparent (colour 5).
    const uint8_t colours[3] = { 9, 5, 12 };
    // This sprite does not belong to a slot, so the test frees it itself at the end.
    GrSprite *column = grNewSprite(colours, 1, 3);
    GrPen plain = { newLayer(), 0, 0 }, flipped = { newLayer(), 0, 0 };
    grDrawSprite(&plain, column, 7, 8);
    grDrawSpriteFlip(&flipped, column, 7, 8);
    EXPECT_EQ(describe(painted(plain.layer)), describe(art(7, 8, { "9", ".", "c" })));
    EXPECT_EQ(describe(painted(flipped.layer)), describe(painted(plain.layer)));
    grFreeSprite(column);
}

// Sprites with transparent margins, rows and holes, drawn plain and mirrored, whole and cut by
// the clip zone and the layer's edges: the layer gets exactly the pixels a pixel-by-pixel keyed
// copy gives. What counts as drawn holds them all: exactly their box when no row has a hole (a
// row counts from its first pixel to its last). A clear afterwards leaves nothing.
TEST_F(Graphics, SpritesOfAnyShapeDrawTheirPixelsAndCountTheirBox) {
    struct Shape {
        const char *name;
        // All rows of a shape must be as long as the first, which gives the width. The digit 5 is
        // the transparent index too, so in the middle row of the shape with holes it is one more
        // hole.
        std::vector<std::string> rows; // palette indices in hex, '.' transparent
        bool hasHoles;
    };
    const Shape shapes[] = {
        { "margins all round", { "......", "..12..", ".3476.", "......" }, false },
        { "empty rows inside", { "9.....", "......", ".....a", "......", "b....." }, false },
        { "holes in its rows", { "1.2.3.4", "..5.6..", "7.....8" }, true },
        { "nothing but transparent", { "....", "...." }, false },
        { "a single pixel", { ".", "c", "." }, false },
    };
    struct Place {
        const char *name;
        int16_t x, y;
        // Given as position and size, while grSetClipZone takes two corners: { 22, 31, 3, 2 }
        // becomes (22, 31) to (25, 33), the far corner being exclusive.
        FrameBox clip; // of the layer
    };
    // The clip zone starts 2 columns and 1 row into the sprite. At (-3, -2) three columns and two
    // rows are lost on the near side; at (636, 478) four columns and two rows are left.
    const Place places[] = {
        { "whole", 20, 30, { 0, 0, 640, 480 } },
        { "cut by the clip zone", 20, 30, { 22, 31, 3, 2 } },
        { "cut by the left and top edges", -3, -2, { 0, 0, 640, 480 } },
        { "cut by the right and bottom edges", 636, 478, { 0, 0, 640, 480 } },
    };
    for (const Shape &shape : shapes) {
        int w = (int)shape.rows[0].size(), h = (int)shape.rows.size();
        std::vector<uint8_t> indices;
        // Turns the text into indices row by row, with '.' becoming 5, the index whose colour the
        // sprite code treats as transparent.
        for (const std::string &row : shape.rows)
            for (char c : row)
                indices.push_back(c == '.' ? 5 : (uint8_t)std::stoi(std::string(1, c), nullptr, 16));
        GrSprite *sprite = grNewSprite(indices.data(), (uint16_t)w, (uint16_t)h);
        for (const Place &place : places)
            for (bool isMirrored : { false, true }) {
                SCOPED_TRACE(std::string(shape.name) + ", " + place.name + (isMirrored ? ", mirrored" : ""));
                GrPen pen = { newLayer(), 0, 0 };
                grSetClipZone(&pen, (int16_t)place.clip.x, (int16_t)place.clip.y,
                              (int16_t)(place.clip.x + place.clip.w), (int16_t)(place.clip.y + place.clip.h));
                PixelMap expected;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        // A mirrored sprite shows source column w - 1 - x at x: for a width of 6,
                        // position 0 reads column 5. The clip test below uses the position on the
                        // layer, so it is the same for both directions.
                        uint8_t c = indices[(size_t)(y * w + (isMirrored ? w - 1 - x : x))];
                        int lx = place.x + x, ly = place.y + y;
                        bool isInClip = lx >= place.clip.x && lx < place.clip.x + place.clip.w &&
                                        ly >= place.clip.y && ly < place.clip.y + place.clip.h;
                        if (c != 5 && isInClip) expected[{ lx, ly }] = grPaletteColor(c);
                    }
                if (isMirrored)
                    grDrawSpriteFlip(&pen, sprite, place.x, place.y);
                else
                    grDrawSprite(&pen, sprite, place.x, place.y);
                EXPECT_EQ(describe(painted(pen.layer)), describe(expected));
                FrameBox drawn = grLayerDrawn(pen.layer);
                // With holes the counted box may be larger than the pixels' box: the row "7.....8"
                // cut to its columns 2 to 4 has no pixel left, yet these columns lie within the
                // row's run. For such shapes just the containment below is checked.
                if (!shape.hasHoles) { EXPECT_EQ(describeRect(drawn), boundingBox(expected)); }
                for (const auto &[at, colour] : expected)
                    EXPECT_TRUE(at.first >= drawn.x && at.first < drawn.x + drawn.w && at.second >= drawn.y &&
                                at.second < drawn.y + drawn.h)
                        << "(" << at.first << ", " << at.second << ") drawn outside " << describeRect(drawn);
                // Must come after the checks above, since it wipes the pixels they read. The layer
                // is then compared as a whole, so a pixel that the clearing overlooks fails here.
                grClearScreen(pen.layer);
                EXPECT_TRUE(painted(pen.layer).empty());
            }
        grFreeSprite(sprite);
    }
}

TEST_F(Graphics, ClearScreenClearsOutsideTheClipZoneAndKeepsIt) {
    GrPen pen = { newLayer(), 0, 0 };
    grDrawRect(&pen, 0, 0, 640, 480, 9);
    // A second pen on the same layer. The zone is stored with the layer, so setting it through
    // this pen also limits what the first pen draws below.
    GrPen shifted = { pen.layer, 2, 3 }; // the zone gets the offset, the clearing none
    grSetClipZone(&shifted, 10, 10, 20, 30);
    grClearScreen(pen.layer);
    EXPECT_TRUE(painted(pen.layer).empty());
    EXPECT_EQ(describeRect(grLayerClip(pen.layer)), "12,13 10x20");
    grDrawRect(&pen, 0, 0, 640, 480, 9);
    // The zone of 10 x 20 pixels is still in force after the clearing: 200 pixels are painted out
    // of the 307200 asked for.
    EXPECT_EQ(painted(pen.layer).size(), 200u);
    EXPECT_EQ(pixelAt(pen.layer, 12, 13), grPaletteColor(9));
    // The last pixel inside the zone (12, 13) to (22, 33); the next one to the right, at x 22, is
    // the first outside it.
    EXPECT_EQ(pixelAt(pen.layer, 21, 32), grPaletteColor(9));
    EXPECT_EQ(pixelAt(pen.layer, 22, 32), kKey);
}

TEST_F(Graphics, ClearScreenKeepsAnEmptyClipZone) {
    GrPen pen = { newLayer(), 0, 0 };
    grDrawPixel(&pen, 3, 3, 9);
    // Set after the pixel was drawn, so the clearing has something to remove that lies outside the
    // zone. The full-size rectangle afterwards paints nothing, which shows that the empty zone was
    // not replaced by the whole layer.
    grSetClipZone(&pen, 5, 5, 5, 5);
    grClearScreen(pen.layer);
    EXPECT_TRUE(painted(pen.layer).empty());
    grDrawRect(&pen, 0, 0, 640, 480, 9);
    EXPECT_TRUE(painted(pen.layer).empty());
}

// ===== saved zones

class SavedZones : public Graphics {
  protected:
    // The saved zones are state of the graphics module and outlive a test, so they are dropped on
    // both sides: a test can rely on grSavedZones() being null at its start.
    void SetUp() override {
        Graphics::SetUp();
        grDropSavedZones();
    }
    void TearDown() override {
        grDropSavedZones();
        Graphics::TearDown();
    }
    // Makes a new layer at each call, so two pens from here do not share pixels. The fixture frees
    // those layers.
    GrPen pen(int dx = 0, int dy = 0) { return GrPen{ newLayer(), dx, dy }; }
};

TEST_F(SavedZones, CopyTakesTwoColumnsMoreThanAsked) {
    GrPen p = pen();
    grDrawRect(&p, 0, 0, 16, 2, 10);
    EXPECT_EQ(grSavedZones(), nullptr);
    // Asked for 10 columns from x 1, it copies 12, x 1 to 12. The source is 16 wide, so the end
    // comes from the copy and not from a lack of pixels.
    grCopyZoneToBg(&p, 1, 0, 10, 1);
    ASSERT_NE(grSavedZones(), nullptr);
    EXPECT_EQ(describe(painted(grSavedZones())), describe(art(1, 0, { "aaaaaaaaaaaa" })));
}

TEST_F(SavedZones, CopyWithOffsetAndZeroWidth) {
    GrPen p = pen();
    grDrawRect(&p, 100, 0, 4, 3, 10);
    p.dx = 100;
    p.dy = 1;
    // A width of 0 still copies the two extra columns. The offset moves the zone to (100, 1), and
    // the same position is used in the saved layer.
    grCopyZoneToBg(&p, 0, 0, 0, 1);
    ASSERT_NE(grSavedZones(), nullptr);
    EXPECT_EQ(describe(painted(grSavedZones())), describe(art(100, 1, { "aa" })));
}

TEST_F(SavedZones, CopyWithOffsetNearIntLimits) {
    GrPen p = pen();
    grDrawRect(&p, 0, 0, 4, 3, 10);
    // The offsets are -1 and 0 in 16 bits, so the zone asked for at (1, 1) is read and saved at
    // (0, 1).
    p.dx = INT32_MAX;
    p.dy = INT32_MIN;
    grCopyZoneToBg(&p, 1, 1, 0, 1);
    ASSERT_NE(grSavedZones(), nullptr);
    EXPECT_EQ(describe(painted(grSavedZones())), describe(art(0, 1, { "aa" })));
}

TEST_F(SavedZones, TransparentSourcePixelsLeaveTheSavedZoneUnchanged) {
    GrPen first = pen(), second = pen();
    grDrawRect(&first, 0, 0, 12, 1, 10);
    grCopyZoneToBg(&first, 0, 0, 10, 1);
    grDrawPixel(&second, 3, 0, 11);
    grDrawPixel(&second, 20, 0, 11);
    // Covers 32 columns, x 0 to 31, but only two of them hold a pixel. These two are written over
    // the saved zone and the rest of the first copy, x 0 to 11, stays.
    grCopyZoneToBg(&second, 0, 0, 30, 1);
    EXPECT_EQ(describe(painted(grSavedZones())), describe(art(0, 0, { "aaabaaaaaaaa........b" })));
    // What counts as drawn is the whole area copied, not the box of its painted pixels, which ends
    // at x 20.
    EXPECT_EQ(describeRect(grLayerDrawn(grSavedZones())), "0,0 32x1");
}

TEST_F(SavedZones, DropIsHarmlessWithNone) {
    GrPen p = pen();
    grDrawRect(&p, 0, 0, 4, 4, 10);
    grCopyZoneToBg(&p, 0, 0, 2, 4);
    ASSERT_NE(grSavedZones(), nullptr);
    grDropSavedZones();
    EXPECT_EQ(grSavedZones(), nullptr);
    // Dropping again with nothing saved has to leave the pointer null and not free the old layer a
    // second time.
    grDropSavedZones();
    EXPECT_EQ(grSavedZones(), nullptr);
    // The next copy starts a fresh layer: nothing of the first zone is left.
    GrPen other = pen();
    grDrawPixel(&other, 50, 50, 11);
    grCopyZoneToBg(&other, 50, 50, 0, 1);
    EXPECT_EQ(describe(painted(grSavedZones())), describe(art(50, 50, { "b" })));
}

TEST_F(SavedZones, LoadingAnyPictureDropsThem) {
    const std::vector<std::pair<const char *, std::function<void()>>> loads = {
        { "grLoadScreen", [] { ttmLoadScreen("SMALL.SCR"); } },
        { "grInitEmptyBackground", [] { grInitEmptyBackground(); } },
    };
    GrPen p = pen();
    grDrawRect(&p, 0, 0, 4, 4, 10);
    for (const auto &[name, load] : loads) {
        SCOPED_TRACE(name);
        // Saved anew in each round because the load of the round before dropped it. The source
        // layer keeps its rectangle, so the same copy works again.
        grCopyZoneToBg(&p, 0, 0, 2, 4);
        ASSERT_NE(grSavedZones(), nullptr);
        load();
        EXPECT_EQ(grSavedZones(), nullptr);
    }
}

// ===== compositor

// Frames shown the way the play loops show them, from the scene threads' layers.
class Compositor : public SavedZones {
  protected:
    void SetUp() override {
        SavedZones::SetUp();
        // The scene threads are global. Each is reset, which leaves it free, and gets a fresh
        // layer of its own; a test sets isRunning on those it wants to see.
        for (SceneThread &t : sceneThreads) {
            t = SceneThread{};
            t.cursor.pen = GrPen{ newLayer(), 0, 0 };
        }
        holiday = newLayer();
    }
    void TearDown() override {
        // Has to come before the base class frees the layers: otherwise the global threads would
        // keep pointing at freed memory.
        for (SceneThread &t : sceneThreads) t = SceneThread{};
        SavedZones::TearDown();
    }
    static GrPen *penOf(int k) { return &sceneThreads[k].cursor.pen; }
    // The window's pixels that differ from the full background with the changes given, and
    // what was expected there; empty when they all agree.
    static std::string windowDifferences(const PixelMap &changes) {
        // Reads back the whole window. Outside the given changes it expects FULL.SCR, so that
        // picture must have been shown before, in this frame or an earlier one.
        SDL_Surface *sfc = platformWindowSurface();
        PixelMap actual, expected;
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++) {
                auto it = changes.find({ x, y });
                uint32_t want = it != changes.end() ? it->second : grPaletteColor(fullColour(x, y));
                if (uint32_t got = windowPixel(sfc, x, y); got != want) {
                    actual[{ x, y }] = got;
                    expected[{ x, y }] = want;
                }
            }
        return actual.empty() ? "" : describe(actual) + "instead of " + describe(expected);
    }
    Layer holiday = nullptr;
};

TEST_F(Compositor, StacksBackgroundSavedZonesThreadsThenHoliday) {
    ttmLoadScreen("FULL.SCR");
    GrPen zone = pen();
    grDrawRect(&zone, 1, 0, 2, 1, 11);
    grCopyZoneToBg(&zone, 1, 0, 0, 1); // (1, 0) and (2, 0)
    // Each column from x 2 to 9 tests one rule. At x 3 thread 9 covers thread 0 and at x 9 thread
    // 1 does, so higher numbers lie on top; x 2 shows a thread over the saved zone and x 4 the
    // holiday layer over thread 9.
    const struct {
        int thread, isRunning, x;
        uint8_t colour;
    } drawn[] = {
        { 0, SCENE_RUNNING, 2, 12 },
        { 0, SCENE_RUNNING, 3, 12 },
        { 9, SCENE_RUNNING, 3, 13 },
        { 9, SCENE_RUNNING, 4, 13 },
        { 3, SCENE_ENDED, 5, 15 },
        { 4, SCENE_FREE, 6, 7 },
        { 5, 3, 7, 9 },             // any state but free shows the layer
        { 6, SCENE_RUNNING, 8, 5 }, // the transparent colour
        { 0, SCENE_RUNNING, 9, 12 },
        { 1, SCENE_RUNNING, 9, 10 },
    };
    // Running is the default for the threads not in the table; the loop below then sets the state
    // of those that are. Empty layers in the stack must not change anything.
    for (SceneThread &t : sceneThreads) t.isRunning = SCENE_RUNNING;
    for (const auto &d : drawn) {
        sceneThreads[d.thread].isRunning = d.isRunning;
        grDrawPixel(penOf(d.thread), (int16_t)d.x, 0, d.colour);
    }
    GrPen decoration = { holiday, 0, 0 };
    grDrawPixel(&decoration, 4, 0, 14);

    sceneShowFrame(holiday, 0);
    // Colour x lies at (x, 0) of the background: every colour drawn there differs from it.
    PixelMap changes = art(1, 0, { "bcdef.9.a" });
    EXPECT_EQ(windowDifferences(changes), "");

    // Without the holiday layer, x 4 shows thread 9's pixel again, colour 13. The layers keep
    // their pixels after a composition, so nothing has to be drawn anew.
    sceneShowFrame(nullptr, 0);
    changes[{ 4, 0 }] = grPaletteColor(13);
    EXPECT_EQ(windowDifferences(changes), "");
}

// The damage compositor copies what it composed into the window at once, and the present after
// it only shows it; the frame drawn on before that present (as a fade does) is copied again.
TEST_F(Compositor, TheFrameDrawnOnAfterACompositionIsPresentedAsItIsThen) {
    ttmLoadScreen("FULL.SCR");
    // Shows the plain background first, so that the next composition has just the small rectangle
    // to deal with and can be expected to report a single one.
    sceneShowFrame(nullptr, 0);
    sceneThreads[0].isRunning = SCENE_RUNNING;
    grDrawRect(penOf(0), 10, 10, 4, 2, 1);
    const Frame *composed = grComposeFrame(&penOf(0)->layer, 1);
    ASSERT_EQ(composed->numRects, 1);
    EXPECT_EQ(describeRect(composed->rects[0]), "10,10 4x2");
    EXPECT_NE(composed->staged, 0u) << "copied into the window as it was composed";
    // Draws straight on the composed frame. This has to reset staged in the Frame returned
    // earlier: if it stayed set, the present would show the window's older copy without colour 3.
    const GrPen onFrame = { grFrame(), 0, 0 };
    grDrawRect(&onFrame, 11, 10, 2, 1, 3);
    EXPECT_EQ(composed->staged, 0u) << "the window no longer has the frame";
    platformPresent(composed);
    EXPECT_EQ(windowDifferences(art(10, 10, { "1331", "1111" })), "");
}

TEST_F(Compositor, WindowIsNeverCleared) {
    ttmLoadScreen("FULL.SCR");
    sceneThreads[0].isRunning = SCENE_RUNNING;
    grDrawPixel(penOf(0), 100, 100, 1);
    sceneShowFrame(nullptr, 0);

    // A 4 x 2 background and no thread: the rest keeps what the first frame left.
    ttmLoadScreen("SMALL.SCR");
    // With the thread free and a background of 4 x 2, nothing covers (100, 100) any more. Its
    // pixel stays in the window, because a frame does not start from an empty one.
    sceneThreads[0].isRunning = SCENE_FREE;
    sceneShowFrame(nullptr, 0);
    PixelMap changes = art(0, 0, { "9abc", "def1" });
    changes[{ 100, 100 }] = grPaletteColor(1);
    EXPECT_EQ(windowDifferences(changes), "");
}

// Each layer knows what was drawn in it since it was last composed; the frame, what the last
// composition and the drawing since wrote.
TEST_F(Compositor, ComposingTakesWhatWasDrawnInTheLayersComposed) {
    ttmLoadScreen("SMALL.SCR");
    EXPECT_EQ(describeRect(grLayerDrawn(grBackground())), "0,0 4x2") << "a new picture is drawn whole";
    sceneShowFrame(nullptr, 0);
    sceneThreads[0].isRunning = SCENE_RUNNING;
    grDrawPixel(penOf(0), 100, 100, 1);
    // Together with the pixel at (100, 100) the box runs from x 10 to 100 and y 20 to 100, so 91 x
    // 81. One box is kept per layer, not a list of what was drawn.
    grDrawRect(penOf(0), 10, 20, 5, 5, 2);
    grDrawPixel(penOf(1), 7, 7, 3); // thread 1 is free: its layer is not composed
    EXPECT_EQ(describeRect(grLayerDrawn(penOf(0)->layer)), "10,20 91x81");
    sceneShowFrame(nullptr, 0);
    EXPECT_EQ(describeRect(grLayerDrawn(penOf(0)->layer)), "empty");
    EXPECT_EQ(describeRect(grLayerDrawn(grBackground())), "empty");
    EXPECT_EQ(describeRect(grLayerDrawn(penOf(1)->layer)), "7,7 1x1");
    EXPECT_EQ(describeRect(grLayerDrawn(grFrame())), "10,20 91x81") << "what changed, composed again";
    // The layer counted as undrawn after the composition, but its pixels are still on the frame.
    // The clearing has to report their old area, or the next composition would leave them there.
    grClearScreen(penOf(0)->layer);
    EXPECT_EQ(describeRect(grLayerDrawn(penOf(0)->layer)), "10,20 91x81") << "where it held something";
}

// ===== palette and pictures

TEST(Palette, EntriesAreTheColoursTimesFourIn8Bits) {
    // Layout 0x00RRGGBB, each component times 4: 42 gives A8, 21 gives 54 and 63 gives FC. Entry 0
    // is { 1, 2, 3 }, hence 04080C.
    const uint32_t expected[GR_NUM_COLORS] = {
        0x04080C, 0x0000A8, 0x00A800, 0x00A8A8, 0xA80000, 0xA800A8, 0xA85400, 0xA8A8A8,
        0x545454, 0x5454FC, 0x54FC54, 0x54FCFC, 0xFC5454, 0xFC54FC, 0x0404FC, 0xFCFCFC,
    };
    for (int i = 0; i < GR_NUM_COLORS; i++)
        EXPECT_EQ(grPaletteColor((uint8_t)i), expected[i]) << "colour " << i;
    // The low 4 bits select the entry: 16 is 0, 0x9E is 14 and 255 is 15. The 17th colour of the
    // fixture is therefore out of reach.
    EXPECT_EQ(grPaletteColor(16), expected[0]);
    EXPECT_EQ(grPaletteColor(0x9E), expected[14]);
    EXPECT_EQ(grPaletteColor(255), expected[15]);
}

// The fixture's colour 5, the fade colour, is the transparent one: the disc, copied from a layer
// of its own, leaves the frame as it was; the four other patterns paint all of it.
TEST(Fades, ADiscOfTheTransparentColourLeavesTheFrame) {
    // The test means nothing without this: with another colour 5 the disc would be visible and no
    // pattern would leave the frame alone.
    ASSERT_EQ(grPaletteColor(5), kKey);
    const GrPen frame = { grFrame(), 0, 0 };
    int numUnchanged = 0;
    // Relies on five fades in a row going through five different patterns. Colour 9 is laid down
    // before each one so that every painted pixel differs from the start.
    for (int fade = 0; fade < 5; fade++) {
        grDrawRect(&frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 9);
        // Read once and used again after the fade, so the frame must keep the same pixel memory
        // throughout.
        const uint32_t *pixels = grLayerPixels(grFrame());
        std::vector<uint32_t> before(pixels, pixels + FRAME_WIDTH * FRAME_HEIGHT);
        int numSteps = grFadeOutBegin();
        for (int step = 0; step < numSteps; step++) grFadeOutStep(step);
        grFadeOutEnd();
        std::vector<uint32_t> after(pixels, pixels + FRAME_WIDTH * FRAME_HEIGHT);
        if (after == before)
            numUnchanged++;
        else
            EXPECT_EQ(std::count(after.begin(), after.end(), kKey), (long)after.size()) << "fade " << fade;
    }
    // Exactly one pattern may leave the frame alone. Drawing the disc directly on the frame would
    // give 0 here.
    EXPECT_EQ(numUnchanged, 1);
}

TEST(PaletteDeathTest, NoPaletteEndsTheProgram) {
    EXPECT_EXIT(grLoadPalette(nullptr), ::testing::ExitedWithCode(1), "Fatal error : NULL palette\n");
}

TEST(Pictures, LoadWarnsOfShortPixelData) {
    // 4 x 2 pixels at two to a byte are 4 bytes, of which 2 are there. The message is searched for
    // instead of compared, as the same text holds the warnings of other resources.
    EXPECT_NE(loadWarnings.find("Warning : SCR resource SHORT.SCR: its picture needs 4 bytes of pixels, "
                                "it holds 2\n"),
              std::string::npos)
        << loadWarnings;
    // Three images of 2 x 2 pixels need 2 bytes each, 6 together. The shortage is counted over the
    // whole sheet, not per image.
    EXPECT_NE(loadWarnings.find("Warning : BMP resource SHORT.BMP: its images need 6 bytes of pixels, "
                                "it holds 3\n"),
              std::string::npos)
        << loadWarnings;
}

TEST(Pictures, FullSizeBackground) {
    testing::internal::CaptureStderr();
    ttmLoadScreen("FULL.SCR");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Layer bg = grBackground();
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(grLayerWidth(bg), 640);
    ASSERT_EQ(grLayerHeight(bg), 480);
    EXPECT_FALSE(grLayerIsKeyed(bg));
    // Counts every pixel that differs but reports just the first five: wrong++ runs only for a
    // mismatch and yields the count before it. The check after the loop then gives the total.
    int wrong = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (pixelAt(bg, x, y) != grPaletteColor(fullColour(x, y)) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
}

TEST(Pictures, OddWidthWarnsAtEveryLoadAndShearsItsRows) {
    // The second load shows that the warning belongs to the loading of a screen, not to a one-time
    // step such as parsing the archive.
    for (int load = 0; load < 2; load++) {
        testing::internal::CaptureStderr();
        ttmLoadScreen("ODD.SCR");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Warning: grLoadScreen(): can't manage odd widths\n");
    }
    Layer bg = grBackground();
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(grLayerWidth(bg), 3);
    ASSERT_EQ(grLayerHeight(bg), 3);
    // One continuous run of nibbles; the ninth pixel has none and gets colour 0.
    const uint8_t expected[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 0 };
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(pixelAt(bg, i % 3, i / 3), grPaletteColor(expected[i])) << "pixel " << i;
}

TEST(Pictures, MissingPixelsOfAShortPictureGetColour0) {
    // Two bytes hold four pixels, so the first row is complete and the second is missing. Missing
    // pixels take palette entry 0, which is 0x04080C in this fixture and so differs from plain
    // black.
    ttmLoadScreen("SHORT.SCR");
    Layer bg = grBackground();
    ASSERT_NE(bg, nullptr);
    const uint8_t expected[8] = { 1, 2, 3, 4, 0, 0, 0, 0 };
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(pixelAt(bg, i % 4, i / 4), grPaletteColor(expected[i])) << "pixel " << i;
}

TEST(Pictures, EmptyBackgroundIsBlack) {
    grInitEmptyBackground();
    Layer bg = grBackground();
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(grLayerWidth(bg), 640);
    ASSERT_EQ(grLayerHeight(bg), 480);
    EXPECT_FALSE(grLayerIsKeyed(bg));
    // Steps from one edge straight to the other, so it looks at the four corners. Here 0 is real
    // black, not palette entry 0, which the fixture made a different colour.
    for (int y = 0; y < 480; y += 479)
        for (int x = 0; x < 640; x += 639) EXPECT_EQ(pixelAt(bg, x, y), 0u);
}

struct FatalCase {
    const char *name;
    std::function<void()> load;
    const char *message; // regular expression over standard error
};

// Initialises the slot at each call, so the bank is empty before the load. The cases run in a
// child process that is expected to end inside ttmLoadBmp, so nothing releases the slot.
void loadIntoFreshSlot(const char *name, uint16_t bank) {
    static TtmSlot slot;
    ttmInitSlot(&slot);
    ttmLoadBmp(&slot, bank, name);
}

// Most patterns match a part of the output. WiderAndOdd is anchored at both ends, so it also fixes
// the order, the warning before the fatal error, and that nothing else is written.
const FatalCase kFatalCases[] = {
    { "Wider", [] { ttmLoadScreen("WIDE.SCR"); },
      "Fatal error : grLoadScreen\\(\\): can't manage more than 640x480 resolutions" },
    { "Higher", [] { ttmLoadScreen("TALL.SCR"); },
      "Fatal error : grLoadScreen\\(\\): can't manage more than 640x480 resolutions" },
    { "WiderAndOdd", [] { ttmLoadScreen("WIDEODD.SCR"); },
      "^Warning: grLoadScreen\\(\\): can't manage odd widths\n\n\n Fatal error : grLoadScreen\\(\\): can't "
      "manage more than "
      "640x480 resolutions\n\n$" },
    { "UnknownScreen", [] { ttmLoadScreen("NOPE.SCR"); }, "Fatal error : SCR resource NOPE.SCR not found" },
    { "OddSpriteWidth", [] { loadIntoFreshSlot("ODDW.BMP", 0); },
      "Fatal error : grLoadBmp\\(\\): can't manage odd widths" },
    { "UnknownSheet", [] { loadIntoFreshSlot("NOPE.BMP", 0); },
      "Fatal error : BMP resource NOPE.BMP not found" },
};

void PrintTo(const FatalCase &c, std::ostream *os) {
    *os << c.name;
}

class PictureDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(PictureDeathTest, EndsTheProgram) {
    // The load runs in a child process, so ending the program there leaves the window and the
    // background of this process as they were.
    EXPECT_EXIT(GetParam().load(), ::testing::ExitedWithCode(1), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Fatal, PictureDeathTest, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase> &p) { return p.param.name; });

// ===== sprite banks

class SpriteBanks : public ::testing::Test {
  protected:
    void SetUp() override { ttmInitSlot(&slot); }
    void TearDown() override { ttmResetSlot(&slot); }
    // The pixels of sprite n of bank b, row by row.
    std::vector<uint32_t> spritePixels(int b, int n) {
        // Goes straight to the slot's arrays, so n must be below the number of sprites in bank b.
        // The tests assert that number before they call this.
        const GrSprite *s = slot.sprites[b][n];
        std::vector<uint32_t> pixels;
        for (int y = 0; y < grSpriteHeight(s); y++)
            for (int x = 0; x < grSpriteWidth(s); x++) pixels.push_back(grSpritePixel(s, x, y));
        return pixels;
    }
    static std::vector<uint32_t> colours(const std::vector<uint8_t> &indices) {
        std::vector<uint32_t> out;
        for (uint8_t i : indices) out.push_back(grPaletteColor(i));
        return out;
    }
    TtmSlot slot;
};

TEST_F(SpriteBanks, SheetIsUnpackedIntoSprites) {
    ttmLoadBmp(&slot, 2, "SPR.BMP");
    ASSERT_EQ(slot.numSprites[2], 3);
    for (int b = 0; b < TTM_NUM_BANKS; b++)
        if (b != 2) { EXPECT_EQ(slot.numSprites[b], 0) << "bank " << b; }
    const int sizes[3][2] = { { 4, 2 }, { 2, 3 }, { 6, 1 } };
    for (int i = 0; i < 3; i++) {
        const GrSprite *s = slot.sprites[2][i];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(grSpriteWidth(s), sizes[i][0]);
        EXPECT_EQ(grSpriteHeight(s), sizes[i][1]);
    }
    EXPECT_EQ(spritePixels(2, 0), colours({ 1, 2, 3, 4, 5, 6, 5, 7 }));
    EXPECT_EQ(spritePixels(2, 1), colours({ 10, 11, 12, 13, 14, 15 }));
    EXPECT_EQ(spritePixels(2, 2), colours({ 8, 9, 10, 11, 12, 13 }));
}

TEST_F(SpriteBanks, LoadingTwiceIsLikeLoadingOnceAndReplacingFreesTheOld) {
    ttmLoadBmp(&slot, 0, "SPR.BMP");
    // The bank is full when this load starts. It must end with 3 sprites, not 6: a load replaces
    // what the bank held.
    ttmLoadBmp(&slot, 0, "SPR.BMP");
    ASSERT_EQ(slot.numSprites[0], 3);
    EXPECT_EQ(spritePixels(0, 1), colours({ 10, 11, 12, 13, 14, 15 }));
    ttmLoadBmp(&slot, 0, "TWO.BMP"); // the sanitizer build reports the old sprites if they leak
    ASSERT_EQ(slot.numSprites[0], 2);
    EXPECT_EQ(spritePixels(0, 0), colours({ 9, 9, 9, 9 }));
    EXPECT_EQ(spritePixels(0, 1), colours({ 10, 10, 10, 10 }));
    // A sheet without images still replaces the bank, so it ends up empty and does not keep the
    // two sprites of TWO.BMP.
    ttmLoadBmp(&slot, 0, "EMPTY.BMP");
    EXPECT_EQ(slot.numSprites[0], 0);
}

TEST_F(SpriteBanks, BanksAreIndependent) {
    ttmLoadBmp(&slot, 0, "SPR.BMP");
    ttmLoadBmp(&slot, 5, "TWO.BMP");
    // Releases a bank other than the one checked next: the sprites of bank 5 must still be there
    // and readable.
    ttmReleaseBmp(&slot, 0);
    EXPECT_EQ(slot.numSprites[0], 0);
    ASSERT_EQ(slot.numSprites[5], 2);
    EXPECT_EQ(spritePixels(5, 1), colours({ 10, 10, 10, 10 }));
    ttmReleaseBmp(&slot, 0); // already empty
    EXPECT_EQ(slot.numSprites[0], 0);
}

TEST_F(SpriteBanks, BankAbove5LoadsNothing) {
    ttmLoadBmp(&slot, 0, "TWO.BMP");
    // 6 is the first number past the banks 0 to 5 and 65535 the largest the parameter can hold.
    for (uint16_t bank : { 6, 65535 }) {
        testing::internal::CaptureStderr();
        ttmLoadBmp(&slot, bank, "SPR.BMP");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : ttmLoadBmp(): there is no sprite bank " +
                                                              std::to_string(bank) +
                                                              ", SPR.BMP not loaded\n");
        // Releasing a bank that does not exist has to do nothing; the counts checked after the
        // loop would show a neighbour being hit.
        ttmReleaseBmp(&slot, bank);
    }
    EXPECT_EQ(slot.numSprites[0], 2);
    for (int b = 1; b < TTM_NUM_BANKS; b++) EXPECT_EQ(slot.numSprites[b], 0);
}

TEST_F(SpriteBanks, SheetOfMoreThan120ImagesKeepsTheFirst120) {
    testing::internal::CaptureStderr();
    ttmLoadBmp(&slot, 3, "MANY.BMP");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : ttmLoadBmp(): MANY.BMP holds 121 images, only the first 120 are kept\n");
    ASSERT_EQ(slot.numSprites[3], TTM_MAX_SPRITES);
    // Samples where the two digits differ: 1 is (1, 0), 17 is (1, 1) and 119, the last one kept,
    // is (7, 7).
    for (int i : { 0, 1, 17, 119 })
        EXPECT_EQ(spritePixels(3, i), colours({ (uint8_t)(i % 16), (uint8_t)(i / 16) })) << "sprite " << i;
    GrPen pen = { grNewLayer(), 0, 0 };
    testing::internal::CaptureStderr();
    // Number 120 is the first image that was dropped. It has to be refused like any number at the
    // count, without reading past the end of the bank.
    ttmDrawSprite(&pen, &slot, 0, 0, 120, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : grDrawSprite(): less than 120 sprites loaded in slot 3\n");
    EXPECT_TRUE(painted(pen.layer).empty());
    grFreeLayer(pen.layer);
}

TEST_F(SpriteBanks, MissingPixelsOfAShortSheetGetColour0) {
    // The 3 bytes hold 1, 2, 3, 4, 6, 7. Image 0 takes four of them, image 1 gets 6 and 7 and then
    // colour 0, and image 2 is colour 0 throughout. The count stays at 3, so no image is dropped.
    ttmLoadBmp(&slot, 0, "SHORT.BMP");
    ASSERT_EQ(slot.numSprites[0], 3);
    EXPECT_EQ(spritePixels(0, 0), colours({ 1, 2, 3, 4 }));
    EXPECT_EQ(spritePixels(0, 1), colours({ 6, 7, 0, 0 }));
    EXPECT_EQ(spritePixels(0, 2), colours({ 0, 0, 0, 0 }));
}

TEST_F(SpriteBanks, ImagesWithoutPixels) {
    ttmLoadBmp(&slot, 0, "ZERO.BMP");
    ASSERT_EQ(slot.numSprites[0], 4);
    const int sizes[3][2] = { { 0, 0 }, { 2, 0 }, { 0, 2 } };
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(grSpriteWidth(slot.sprites[0][i]), sizes[i][0]) << "sprite " << i;
        EXPECT_EQ(grSpriteHeight(slot.sprites[0][i]), sizes[i][1]) << "sprite " << i;
    }
    EXPECT_EQ(spritePixels(0, 3), colours({ 6, 6 }));
    GrPen pen = { grNewLayer(), 0, 0 };
    // Draws the three sprites without area both ways. They must also leave the drawn box empty,
    // since a box of size 0 merged into it could make later compositions redo an area for nothing.
    for (uint16_t i = 0; i < 3; i++) {
        ttmDrawSprite(&pen, &slot, 0, 0, i, 0);
        ttmDrawSpriteFlip(&pen, &slot, 0, 0, i, 0);
    }
    EXPECT_TRUE(painted(pen.layer).empty());
    EXPECT_EQ(describeRect(grLayerDrawn(pen.layer)), "empty");
    grFreeLayer(pen.layer);
}

// ===== the window

// Exits 0 when the cursor's visibility and platformWindowed agree with windowed, 1 otherwise.
void checkCursor(const char *when, int windowed) {
    int shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    // Returns when both agree, so that several checks can follow one another in the same child;
    // the first mismatch ends it with status 1 and says which step failed.
    if (platformWindowed == windowed && shown == windowed) return;
    fprintf(stderr, "%s: platformWindowed %d, cursor shown %d\n", when, platformWindowed, shown);
    fflush(stderr);
    _exit(1);
}

TEST(WindowDeathTest, CursorIsVisibleExactlyWhenWindowed) {
    auto run = [] {
        // Runs in the death test's child: the window of this process is not affected.
        // platformWindowed is set between the end and the new start, because the window is created
        // in the mode it gives.
        graphicsEnd();
        platformWindowed = 0;
        graphicsInit();
        eventsInit();
        checkCursor("full screen", 0);
        platformToggleFullScreen();
        checkCursor("first toggle", 1);
        platformToggleFullScreen();
        checkCursor("second toggle", 0);
        // Reached when no check has ended the child with status 1, so status 0 means that all
        // three states were right.
        _exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// ===== a real window

using support::findProgram;

// Ends the death test's child without the exit handlers (the leak check of the sanitizer
// build would judge the X libraries' memory).
[[noreturn]] void finish(int status) {
    // _exit does not write out buffered streams, so this has to come first or messages could be
    // lost.
    fflush(nullptr);
    _exit(status);
}

// Runs in the death test's child: opens the program's window on the X server, shows one
// frame with FULL.SCR as background, and exits 0 when the screen shows it.
[[noreturn]] void showFirstFrame(const std::string &display, const std::string &import,
                                 const std::string &shot) {
    graphicsEnd(); // the dummy window of the environment
    // Both variables have to be set before graphicsInit starts SDL's video again, which is when
    // the driver is chosen, and after the dummy window is closed.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", display.c_str(), 1);
    platformWindowed = 1;
    graphicsInit();
    eventsInit();
    ttmLoadScreen("FULL.SCR");
    sceneShowFrame(nullptr, 0);

    // Takes any function that gives the colour at (x, y), so the window surface and the screenshot
    // are held to the same background.
    auto wrongPixels = [](auto pixel) {
        int wrong = 0;
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++)
                if (pixel(x, y) != grPaletteColor(fullColour(x, y))) wrong++;
        return wrong;
    };
    SDL_Surface *sfc = platformWindowSurface();
    // Checked before the pixels are read, as the loops assume 640 x 480. Each step that can fail
    // has its own exit status, 2, 3 or 4.
    if (sfc->w != FRAME_WIDTH || sfc->h != FRAME_HEIGHT) {
        fprintf(stderr, "window surface of %d x %d\n", sfc->w, sfc->h);
        finish(2);
    }
    if (int wrong = wrongPixels([sfc](int x, int y) { return windowPixel(sfc, x, y); }); wrong != 0) {
        fprintf(stderr, "%d pixels of the window surface differ\n", wrong);
        finish(3);
    }
    // Without the screenshot program the test ends here, having checked the window surface but not
    // what the server shows.
    if (import.empty()) finish(0);
    // What the X server shows: the root window, which the window covers exactly.
    int wrong = -1;
    // The server may show the frame a little later, so it is tried up to 50 times, 100 ms apart,
    // about 5 seconds of pauses. The count starts at -1 and changes only when a full screenshot
    // was compared, so 0 cannot come from a failed attempt.
    for (int attempt = 0; attempt < 50 && wrong != 0; attempt++) {
        if (attempt > 0) SDL_Delay(100);
        platformRefresh();
        std::string command = import + " -silent -window root -depth 8 rgb:" + shot;
        if (system(command.c_str()) != 0) continue;
        FILE *f = fopen(shot.c_str(), "rb");
        if (f == nullptr) continue;
        std::vector<uint8_t> rgb(FRAME_WIDTH * FRAME_HEIGHT * 3);
        size_t got = fread(rgb.data(), 1, rgb.size(), f);
        fclose(f);
        // The file has no header, just 3 bytes per pixel: 640 x 480 x 3 = 921600. A shorter one
        // counts as a failed attempt and is taken again.
        if (got != rgb.size()) continue;
        wrong = wrongPixels([&rgb](int x, int y) {
            const uint8_t *p = &rgb[(size_t)(y * FRAME_WIDTH + x) * 3];
            // Puts red, green and blue into the 0x00RRGGBB layout that grPaletteColor returns.
            return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        });
    }
    if (wrong != 0) {
        fprintf(stderr, "the screenshot differs from the background (%d pixels)\n", wrong);
        finish(4);
    }
    finish(0);
}

TEST(RealWindowDeathTest, FirstFrameShowsTheBackground) {
    if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    // The screen has exactly the size of the program's window, which is what allows a picture of
    // the root window to be compared pixel by pixel.
    xhost::Xvfb server(640, 480);
    ASSERT_TRUE(server.running()) << server.error();
    std::string import = findProgram("import");
    // Placed in the archive's directory so that it is removed together with it.
    std::string shot = archiveDir->file("shot.rgb");
    EXPECT_EXIT(showFirstFrame(server.display(), import, shot), ::testing::ExitedWithCode(0), "");
}

} // namespace
