// The recorder: frames written as an animated GIF and read back with giflib (and once with
// ImageMagick), pixel for pixel with their delays; the words record, seconds, seed and date;
// and the failures that end the program before anything plays.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "graphics.h"
#include "island.h"
#include "play.h"
#include "record.h"
#include "resource.h"
#include "story.h"
#include "support.h"
#include "utils.h"

using support::TempDir;

namespace {

constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;

// A palette as the display shows it: VGA components times 4.
struct Palette {
    uint32_t colors[RECORD_NUM_COLORS];
    explicit Palette(const std::vector<std::array<uint8_t, 3>> &vga = support::testPalette()) {
        for (int i = 0; i < RECORD_NUM_COLORS; i++)
            colors[i] = (uint32_t)(vga[(size_t)i][0] * 4) << 16 | (uint32_t)(vga[(size_t)i][1] * 4) << 8 |
                        (uint32_t)(vga[(size_t)i][2] * 4);
    }
};
const Palette gPalette;
uint32_t color(int index) {
    return gPalette.colors[index];
}

// The pixels of a frame as the compositor hands it over.
struct Picture {
    std::vector<uint32_t> pixels;
    uint32_t &at(int x, int y) { return pixels[(size_t)(y * W + x)]; }
    uint32_t at(int x, int y) const { return pixels[(size_t)(y * W + x)]; }
};

struct Box {
    int x, y, w, h;
    uint32_t pixel;
};

// A background colour and boxes drawn over it.
Picture frame(int background, const std::vector<Box> &boxes = {}) {
    Picture f{ std::vector<uint32_t>((size_t)(W * H)) };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) f.at(x, y) = color(background);
    for (const Box &b : boxes)
        for (int y = b.y; y < b.y + b.h; y++)
            for (int x = b.x; x < b.x + b.w; x++) f.at(x, y) = b.pixel;
    return f;
}
Box box(int x, int y, int w, int h, int index) {
    return { x, y, w, h, color(index) };
}

// A frame and the ticks waited before it was presented: the picture before stays that long.
struct Step {
    Picture frame;
    uint16_t ticks;
};

// One image of the file as giflib reads it, and the whole picture once it is drawn.
struct Image {
    int x, y, w, h;
    int delay;       // hundredths of a second
    int transparent; // the index of the pixels that keep what was there; -1 none
    std::vector<uint8_t> indices;
    std::vector<uint32_t> canvas;
};

struct Decoded {
    std::vector<Image> images;
    std::string error;
};

// Reads the file with giflib and draws every image over the previous picture, as a player
// does: transparent pixels keep what was there, nothing is disposed of.
Decoded decode(const std::string &path) {
    Decoded d;
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return { {}, std::string("open: ") + GifErrorString(error) };
    if (DGifSlurp(gif) == GIF_ERROR) {
        d.error = std::string("slurp: ") + GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return d;
    }
    auto fail = [&](const std::string &what) {
        if (d.error.empty()) d.error = what;
    };
    if (gif->SWidth != W || gif->SHeight != H) fail("screen size");
    // One table for every colour of the clip, the colours most images use first.
    const ColorMapObject *global = gif->SColorMap;
    if (global == nullptr) fail("no colour table");
    // The loop for ever comes before the first image.
    bool loops = false;
    if (gif->ImageCount > 0) {
        const SavedImage &first = gif->SavedImages[0];
        for (int i = 0; i + 1 < first.ExtensionBlockCount; i++) {
            const ExtensionBlock &a = first.ExtensionBlocks[i], &b = first.ExtensionBlocks[i + 1];
            loops =
                loops || (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
                          memcmp(a.Bytes, "NETSCAPE2.0", 11) == 0 && b.Function == CONTINUE_EXT_FUNC_CODE &&
                          b.ByteCount == 3 && b.Bytes[0] == 1 && b.Bytes[1] == 0 && b.Bytes[2] == 0);
        }
        if (!loops) fail("no NETSCAPE2.0 loop for ever");
    }
    std::vector<uint32_t> canvas((size_t)(W * H), 0);
    for (int k = 0; k < gif->ImageCount; k++) {
        const SavedImage &s = gif->SavedImages[k];
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, k, &control) == GIF_ERROR) fail("no graphics control");
        if (control.DisposalMode != DISPOSE_DO_NOT) fail("disposal");
        if (s.ImageDesc.Interlace || s.ImageDesc.ColorMap != nullptr) fail("interlace or a table of its own");
        const ColorMapObject *map = s.ImageDesc.ColorMap != nullptr ? s.ImageDesc.ColorMap : global;
        Image image{ s.ImageDesc.Left,
                     s.ImageDesc.Top,
                     s.ImageDesc.Width,
                     s.ImageDesc.Height,
                     control.DelayTime,
                     control.TransparentColor,
                     {},
                     {} };
        if (image.x < 0 || image.y < 0 || image.x + image.w > W || image.y + image.h > H) {
            fail("image outside the screen");
            break;
        }
        image.indices.assign(s.RasterBits, s.RasterBits + image.w * image.h);
        for (int y = 0; y < image.h; y++)
            for (int x = 0; x < image.w; x++) {
                uint8_t i = image.indices[(size_t)(y * image.w + x)];
                if (i == image.transparent) continue;
                if (map == nullptr || i >= map->ColorCount) {
                    fail("an index past the colour table");
                    continue;
                }
                const GifColorType &c = map->Colors[i];
                canvas[(size_t)((image.y + y) * W + image.x + x)] =
                    (uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue;
            }
        image.canvas = canvas;
        d.images.push_back(image);
    }
    DGifCloseFile(gif, &error);
    return d;
}

// The whole frame as changed.
Frame whole(const Picture &p) {
    return Frame{ p.pixels.data(), &FRAME_ALL, 1, 0 };
}

// How the frames say what changed: all of each, or only what differs from the frame before
// (all 32 bits), as the damage compositor does: the box of it in each band of 8 rows, and
// nothing for the first frame, which the recorder reads whole anyway.
enum class Changes { ALL, ONLY_CHANGED };

std::vector<FrameBox> changedRects(const Picture *before, const Picture &now) {
    std::vector<FrameBox> rects;
    if (before == nullptr) return rects;
    for (int band = 0; band < H; band += 8) {
        int x0 = W, x1 = 0, y0 = H, y1 = 0;
        for (int y = band; y < band + 8; y++)
            for (int x = 0; x < W; x++)
                if (before->at(x, y) != now.at(x, y)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                }
        if (x0 < x1) rects.push_back(FrameBox{ x0, y0, x1 - x0, y1 - y0 });
    }
    return rects;
}

// Records the steps into path, the last frame staying closeTicks; returns what recordFrame
// said of each.
std::vector<bool> record(const std::string &path, const std::vector<Step> &steps, uint16_t closeTicks,
                         Changes changes = Changes::ALL) {
    std::vector<bool> timeUp;
    recordOpen(path.c_str(), gPalette.colors);
    const Picture *before = nullptr;
    for (const Step &s : steps) {
        std::vector<FrameBox> rects = changedRects(before, s.frame);
        Frame f = changes == Changes::ALL
                      ? whole(s.frame)
                      : Frame{ s.frame.pixels.data(), rects.data(), (int)rects.size(), 0 };
        timeUp.push_back(recordFrame(&f, s.ticks));
        before = &s.frame;
    }
    recordClose(closeTicks);
    return timeUp;
}

// The picture as the screen shows it: bits 24 to 31 do not count.
std::vector<uint32_t> visible(const Picture &f) {
    std::vector<uint32_t> v((size_t)(W * H));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) v[(size_t)(y * W + x)] = f.at(x, y) & 0xFFFFFF;
    return v;
}

// Where two pictures differ, for the messages.
std::string firstDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) {
            char text[80];
            snprintf(text, sizeof(text), "(%zu, %zu): %06x, not %06x", i % W, i / W, a[i], b[i]);
            return text;
        }
    return a.size() == b.size() ? "none" : "sizes";
}

// What one image of the file must be: its rectangle, its delay, and the step whose frame the
// picture then shows.
struct Want {
    int x, y, w, h, delay, shows;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    uint16_t closeTicks; // how long the last frame stays
    std::vector<Want> images;
};

// Every image has the rectangle and delay wanted, the picture equals the frame it shows, and
// no pixel that changed is transparent.
void checkFile(const std::string &path, const Case &c) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(path);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), c.images.size());
    std::vector<uint32_t> before((size_t)(W * H), 0);
    for (size_t k = 0; k < c.images.size(); k++) {
        const Image &got = d.images[k];
        const Want &want = c.images[k];
        SCOPED_TRACE("image " + std::to_string(k));
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.w, want.w);
        EXPECT_EQ(got.h, want.h);
        EXPECT_EQ(got.delay, want.delay);
        std::vector<uint32_t> after = visible(c.steps[(size_t)want.shows].frame);
        EXPECT_TRUE(got.canvas == after) << firstDifference(got.canvas, after);
        bool isFirst = k == 0;
        int numWrong = 0;
        for (int y = 0; y < got.h; y++)
            for (int x = 0; x < got.w; x++) {
                size_t p = (size_t)((got.y + y) * W + got.x + x);
                bool isKept = got.indices[(size_t)(y * got.w + x)] == got.transparent;
                if (isKept && (isFirst || before[p] != after[p])) numWrong++;
            }
        // An unchanged pixel may be kept or stored in its colour, whichever codes shorter.
        EXPECT_EQ(numWrong, 0) << "pixels kept though changed";
        before = after;
    }
}

// A row of n colours that no palette holds, from x = 0 on row y.
Picture manyColours(int n, int y, uint32_t base) {
    Picture f = frame(3);
    for (int x = 0; x < n; x++) f.at(x, y) = base + (uint32_t)x * 0x000101;
    return f;
}

std::vector<Case> frameCases() {
    const Picture sea = frame(3), other = frame(2);
    Picture offPalette = frame(3, { { 10, 10, 4, 4, color(5) + 0x010203 }, // near colour 5
                                    { 20, 10, 4, 4, 0xFF000000 | color(12) },
                                    { 30, 10, 4, 4, 0x000054 },
                                    { 40, 10, 4, 4, 0x000000 } }); // black, which the palette lacks
    Picture offPaletteTop = offPalette;                            // the same but for bits 24 to 31
    for (uint32_t &p : offPaletteTop.pixels) p |= 0xAB000000;
    return {
        { "one frame stays for the wait after it; the wait before it is not in the clip",
          { { sea, 7 } },
          5,
          { { 0, 0, W, H, 10, 0 } } },
        { "the same frame again adds its wait",
          { { sea, 0 }, { sea, 4 }, { sea, 6 } },
          1,
          { { 0, 0, W, H, 22, 0 } } },
        { "a sprite moving stores the rectangle it touched",
          { { frame(3, { box(100, 100, 16, 16, 9) }), 0 },
            { frame(3, { box(104, 100, 16, 16, 9) }), 2 },
            { frame(3, { box(104, 108, 16, 16, 9) }), 2 } },
          3,
          { { 0, 0, W, H, 4, 0 }, { 100, 100, 20, 16, 4, 1 }, { 104, 100, 16, 24, 6, 2 } } },
        { "a whole new picture",
          { { sea, 0 }, { other, 1 }, { sea, 1 } },
          2,
          { { 0, 0, W, H, 2, 0 }, { 0, 0, W, H, 2, 1 }, { 0, 0, W, H, 4, 2 } } },
        { "two corners change",
          { { sea, 0 }, { frame(3, { box(0, 0, 1, 1, 4), box(639, 479, 1, 1, 4) }), 1 } },
          1,
          { { 0, 0, W, H, 2, 0 }, { 0, 0, W, H, 2, 1 } } },
        { "a frame replaced without a wait is never seen",
          { { frame(1), 0 },
            { other, 0 },
            { frame(5), 3 },
            { other, 0 },
            { frame(7, { box(0, 0, 8, 8, 9) }), 1 } },
          2,
          { { 0, 0, W, H, 8, 1 }, { 0, 0, W, H, 4, 4 } } },
        { "only frames without a wait: the last is the clip",
          { { frame(1), 0 }, { frame(2), 0 } },
          0,
          { { 0, 0, W, H, 0, 1 } } },
        { "a delay past 655.35 s goes on in images of one unchanged pixel",
          { { sea, 0 }, { other, 65535 } },
          1,
          { { 0, 0, W, H, 65535, 0 }, { 0, 0, 1, 1, 65535, 0 }, { 0, 0, W, H, 2, 1 } } },
        { "frames added up past 655.35 s",
          { { sea, 0 }, { sea, 40000 }, { sea, 40000 } },
          40000,
          { { 0, 0, W, H, 65535, 0 },
            { 0, 0, 1, 1, 65535, 0 },
            { 0, 0, 1, 1, 65535, 0 },
            { 0, 0, 1, 1, 43395, 0 } } },
        { "colours off the palette and black are recorded as they are; bits 24 to 31 do not count",
          { { offPalette, 0 }, { offPaletteTop, 1 }, { sea, 2 } },
          1,
          { { 0, 0, W, H, 6, 0 }, { 10, 10, 34, 4, 2, 2 } } },
        { "more colours than 32, up to 255",
          { { sea, 0 }, { manyColours(200, 20, 0x204060), 1 }, { manyColours(39, 21, 0x806040), 1 } },
          1,
          { { 0, 0, W, H, 2, 0 }, { 0, 20, 200, 1, 2, 1 }, { 0, 20, 200, 2, 2, 2 } } },
        { "a change in the last columns and rows",
          { { frame(3), 0 }, { frame(3, { box(600, 470, 40, 10, 11) }), 1 } },
          1,
          { { 0, 0, W, H, 2, 0 }, { 600, 470, 40, 10, 2, 1 } } },
    };
}

const Case &findCase(const std::vector<Case> &cases, const std::string &start) {
    for (const Case &c : cases)
        if (std::string(c.name).starts_with(start)) return c;
    abort();
}

TEST(Record, FramesReadBackPixelForPixelWithTheirDelays) {
    TempDir dir;
    for (const Case &c : frameCases()) {
        std::string path = dir.file("case.gif");
        for (bool timeUp : record(path, c.steps, c.closeTicks)) EXPECT_FALSE(timeUp) << c.name;
        checkFile(path, c);
    }
}

// The recorder reads only the rectangles a frame says changed: told only those, it writes the
// same bytes as when told that everything did.
TEST(Record, FramesThatSayOnlyWhatChangedMakeTheSameBytes) {
    TempDir dir;
    for (const Case &c : frameCases()) {
        SCOPED_TRACE(c.name);
        record(dir.file("all.gif"), c.steps, c.closeTicks, Changes::ALL);
        record(dir.file("changed.gif"), c.steps, c.closeTicks, Changes::ONLY_CHANGED);
        EXPECT_FALSE(dir.read("all.gif").empty());
        EXPECT_TRUE(dir.read("all.gif") == dir.read("changed.gif"));
    }
}

TEST(Record, TheSameFramesMakeTheSameBytes) {
    TempDir dir;
    std::vector<Case> cases = frameCases();
    const Case &sprite = findCase(cases, "a sprite moving");
    const Case &colours = findCase(cases, "more colours");
    record(dir.file("a.gif"), sprite.steps, sprite.closeTicks);
    record(dir.file("between.gif"), colours.steps, 1); // another recording in between changes nothing
    record(dir.file("b.gif"), sprite.steps, sprite.closeTicks);
    EXPECT_FALSE(dir.read("a.gif").empty());
    EXPECT_EQ(dir.read("a.gif"), dir.read("b.gif"));
}

TEST(Record, SecondsEndTheRecordingWithTheLastWaitCut) {
    TempDir dir;
    recordSeconds = 1;
    std::string path = dir.file("cut.gif");
    Picture a = frame(3), b = frame(4), c = frame(5);
    std::vector<bool> timeUp = record(path, { { a, 0 }, { b, 30 }, { b, 0 }, { c, 30 }, { a, 5 } }, 10);
    uint64_t playMs = recordPlayMs();
    recordSeconds = 0;
    EXPECT_EQ(timeUp, (std::vector<bool>{ false, false, false, true, true }));
    EXPECT_EQ(playMs, 1000u);
    checkFile(path,
              { "one second", { { a, 0 }, { b, 30 } }, 0, { { 0, 0, W, H, 60, 0 }, { 0, 0, W, H, 40, 1 } } });
}

// The file's table puts first the colours that most images use: a sprite of colour 14 moving on
// a sea of colour 3, and once a box of colour 9; every image but the first shows 3 and 14 only.
TEST(Record, TheColoursMostImagesUseComeFirst) {
    TempDir dir;
    std::vector<Step> steps;
    for (int i = 0; i < 6; i++) {
        std::vector<Box> boxes = { box(100 + 8 * i, 100, 16, 16, 14) };
        if (i == 0) boxes.push_back(box(300, 300, 8, 8, 9));
        steps.push_back({ frame(3, boxes), (uint16_t)(i == 0 ? 0 : 2) });
    }
    std::string path = dir.file("order.gif");
    record(path, steps, 2);
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_NE(gif->SColorMap, nullptr);
    std::vector<uint32_t> first;
    for (int i = 0; i < 2; i++) {
        const GifColorType &c = gif->SColorMap->Colors[i];
        first.push_back((uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue);
    }
    std::sort(first.begin(), first.end());
    std::vector<uint32_t> want = { color(3), color(14) };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(first, want);
    EXPECT_EQ(gif->ImageCount, 6);
    DGifCloseFile(gif, &error);
}

// The recorder's own LZW codes against giflib's decoder, over images whose dictionary fills
// and starts again many times, in every code size, with and without unchanged pixels: noise,
// and long runs of one colour (a run as long as a string of the dictionary is coded whole).
TEST(Record, LongImagesOfEveryCodeSizeReadBack) {
    TempDir dir;
    for (int numColours : { 2, 5, 16, 17, 40, 200 })
        for (bool isRuns : { false, true }) {
            SCOPED_TRACE(std::to_string(numColours) +
                         (isRuns ? " colours in long runs" : " colours of noise"));
            std::vector<uint32_t> colours;
            for (int i = 0; i < numColours; i++)
                colours.push_back(i < RECORD_NUM_COLORS ? color(i) : 0x102030 + (uint32_t)i * 0x030201);
            uint32_t state = 12345;
            auto random = [&state](uint32_t bound) {
                state = state * 1103515245u + 12345u;
                return (state >> 8) % bound;
            };
            Picture first = frame(0);
            // Runs from a pixel to thousands (over rows, and past the 4096 pixels that the
            // codings go on at a time), each in one colour.
            uint32_t runLeft = 0, runColour = 0;
            for (uint32_t &p : first.pixels) {
                if (isRuns) {
                    if (runLeft == 0) {
                        runLeft = 1 + random(random(2) ? 6000 : 8);
                        runColour = colours[random((uint32_t)numColours)];
                    }
                    p = runColour;
                    runLeft--;
                    continue;
                }
                // Runs and noise, so that long strings and short ones both fill the dictionary.
                state = state * 1103515245u + 12345u;
                p = colours[(state >> 16) % (uint32_t)((state >> 28) < 4 ? 1 : numColours)];
            }
            // Then about half the pixels again, so that unchanged ones lie everywhere among the
            // others: single pixels, or whole runs that keep their colour or take another.
            Picture more = first;
            bool isChanged = false;
            runLeft = 0;
            for (uint32_t &p : more.pixels) {
                if (isRuns) {
                    if (runLeft == 0) {
                        runLeft = 1 + random(random(2) ? 3000 : 8);
                        isChanged = random(2) != 0;
                        runColour = colours[random((uint32_t)numColours)];
                    }
                    if (isChanged) p = runColour;
                    runLeft--;
                    continue;
                }
                state = state * 1103515245u + 12345u;
                if ((state >> 20) & 1) p = colours[(state >> 8) % (uint32_t)numColours];
            }
            Case c{
                "long image", { { first, 0 }, { more, 1 } }, 1, { { 0, 0, W, H, 2, 0 }, { 0, 0, W, H, 2, 1 } }
            };
            std::string path = dir.file("long.gif");
            record(path, c.steps, c.closeTicks);
            checkFile(path, c);
        }
}

TEST(Record, HundredthsCarryTheRemainder) {
    struct Row {
        std::vector<uint64_t> ms;
        std::vector<uint64_t> hundredths;
    };
    const Row rows[] = {
        { { 20, 40, 1310700 }, { 2, 4, 131070 } }, // ticks: never a remainder
        { { 15, 15, 15, 15 }, { 1, 2, 1, 2 } },
        { { 4, 4, 4 }, { 0, 0, 1 } },
        { { 99, 1 }, { 9, 1 } },
        { { 0, 10 }, { 0, 1 } },
    };
    for (const Row &r : rows) {
        uint32_t carry = 0;
        uint64_t totalMs = 0, total = 0;
        for (size_t i = 0; i < r.ms.size(); i++) {
            uint64_t h = recordHundredths(r.ms[i], &carry);
            EXPECT_EQ(h, r.hundredths[i]) << "frame " << i;
            totalMs += r.ms[i];
            total += h;
            EXPECT_EQ(total * 10 + carry, totalMs);
            EXPECT_LT(carry, 10u);
        }
    }
}

// Finds a program on the PATH, as a shell would.
std::string onPath(const std::string &name) {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

TEST(Record, ImageMagickReadsTheSameFramesAndDelays) {
    std::string convert = onPath("convert"), identify = onPath("identify");
    ASSERT_NE(convert, "") << "ImageMagick is missing (tools/install-deps.sh --tests)";
    ASSERT_NE(identify, "") << "ImageMagick is missing (tools/install-deps.sh --tests)";
    TempDir dir;
    std::vector<Case> cases = frameCases();
    const Case &sprite = findCase(cases, "a sprite moving");
    record(dir.file("sprite.gif"), sprite.steps, sprite.closeTicks);

    // Delay in hundredths, then the stored rectangle and where it lies.
    support::RunResult r =
        support::runProgram(dir.path(), { identify, "-format", "%T %wx%h%X%Y;", "sprite.gif" });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 640x480+0+0;4 20x16+100+100;6 16x24+104+100;");

    r = support::runProgram(
        dir.path(), { convert, "sprite.gif", "-coalesce", "+adjoin", "-depth", "8", "rgb:frame-%d.rgb" });
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < sprite.steps.size(); k++) {
        std::string bytes = dir.read("frame-" + std::to_string(k) + ".rgb");
        ASSERT_EQ(bytes.size(), (size_t)(W * H * 3)) << "frame " << k;
        std::vector<uint32_t> pixels((size_t)(W * H));
        for (size_t p = 0; p < pixels.size(); p++)
            pixels[p] = (uint32_t)(uint8_t)bytes[3 * p] << 16 | (uint32_t)(uint8_t)bytes[3 * p + 1] << 8 |
                        (uint8_t)bytes[3 * p + 2];
        std::vector<uint32_t> composed = visible(sprite.steps[k].frame);
        EXPECT_TRUE(pixels == composed) << "frame " << k << ": " << firstDifference(pixels, composed);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures, in a forked copy of this process

std::string fatal(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}

// The message as a regular expression that matches only itself.
std::string exactly(const std::string &text) {
    std::string out = "^";
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out + "$";
}

TEST(RecordDeathTest, APathThatCannotBeWrittenIsFatalNamingIt) {
    TempDir dir;
    dir.write("plain", std::string("not a folder"));
    const std::pair<std::string, int> paths[] = {
        { "/nonexistent-velmora-folder/x.gif", ENOENT },
        { dir.path(), EISDIR },
        { dir.file("plain") + "/x.gif", ENOTDIR },
        { "", ENOENT },
    };
    for (const auto &[path, error] : paths) {
        std::string message = "Could not create " + path + " for recording: " + strerror(error);
        EXPECT_EXIT(
            {
                support::skipLeakCheck();
                recordOpen(path.c_str(), gPalette.colors);
            },
            testing::ExitedWithCode(1), exactly(fatal(message)))
            << path;
    }
    EXPECT_FALSE(recordIsOpen());
}

// ---------------------------------------------------------------------------------------------
// The option words

TEST(RecordWords, ValuesTakenAndRefused) {
    struct Row {
        const char *word;
        bool isSeconds, isSeed; // taken by seconds, by seed
        uint32_t value;
    };
    const Row rows[] = {
        { "1", true, true, 1 },
        { "60", true, true, 60 },
        { "007", true, true, 7 },
        { "2147483647", true, true, 2147483647u },
        { "2147483648", false, true, 2147483648u },
        { "4294967295", false, true, 4294967295u },
        { "4294967296", false, false, 0 },
        { "99999999999999999999999", false, false, 0 },
        { "0", false, true, 0 },
        { "", false, false, 0 },
        { "-1", false, false, 0 },
        { "+5", false, false, 0 },
        { " 5", false, false, 0 },
        { "5 ", false, false, 0 },
        { "1.5", false, false, 0 },
        { "0x10", false, false, 0 },
        { "ten", false, false, 0 },
    };
    for (const Row &r : rows) {
        int seconds = -7;
        uint32_t seed = 12345;
        EXPECT_EQ(recordParseSeconds(r.word, &seconds), r.isSeconds) << "'" << r.word << "'";
        EXPECT_EQ(seconds, r.isSeconds ? (int)r.value : -7) << "'" << r.word << "'";
        EXPECT_EQ(recordParseSeed(r.word, &seed), r.isSeed) << "'" << r.word << "'";
        EXPECT_EQ(seed, r.isSeed ? r.value : 12345u) << "'" << r.word << "'";
    }
}

// Runs body with the time zone set to tz, then puts the process's own back.
template <typename F> void inTimeZone(const char *tz, F body) {
    const char *was = getenv("TZ");
    std::string saved = was != nullptr ? was : "";
    setenv("TZ", tz, 1);
    tzset();
    body();
    if (was != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(RecordWords, DatesAreRealLocalMinutes) {
    // Central European rules, without the zone files: summer time from 02:00 on the last
    // Sunday of March (31 March 2024) to 03:00 on the last Sunday of October (27 October 2024).
    inTimeZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
        struct Row {
            const char *word;
            time_t date; // 0: refused
        };
        const Row rows[] = {
            { "2024-06-03-12:00", 1717408800 },
            { "2024-02-29-23:59", 1709247540 }, // a leap day
            { "2024-12-31-23:59", 1735685940 },
            { "2024-01-01-00:00", 1704063600 },
            { "2024-03-31-01:59", 1711846740 },
            { "2024-03-31-03:00", 1711846800 },
            { "2024-03-31-02:30", 0 }, // skipped when the clocks go forward
            { "2024-10-27-02:30", 0 }, // there twice: either one
            { "2023-02-29-12:00", 0 },
            { "2024-04-31-12:00", 0 },
            { "2024-13-01-12:00", 0 },
            { "2024-00-10-12:00", 0 },
            { "2024-06-00-12:00", 0 },
            { "2024-06-03-24:00", 0 },
            { "2024-06-03-12:60", 0 },
            { "2024-6-3-12:00", 0 },
            { "2024-06-03 12:00", 0 },
            { "2024-06-03-12-00", 0 },
            { "2024-06-03T12:00", 0 },
            { "2024-06-03-12:00:00", 0 },
            { "2024-06-03-1200", 0 },
            { "2024-06-03-12:0x", 0 },
            { "", 0 },
        };
        for (const Row &r : rows) {
            time_t date = 42;
            bool isTaken = recordParseDate(r.word, &date);
            if (std::string(r.word) == "2024-10-27-02:30") {
                EXPECT_TRUE(isTaken);
                EXPECT_TRUE(date == 1729989000 || date == 1729992600) << date;
                continue;
            }
            EXPECT_EQ(isTaken, r.date != 0) << r.word;
            EXPECT_EQ(date, r.date != 0 ? r.date : 42) << r.word;
            char text[RECORD_DATE_LENGTH + 1];
            if (isTaken) {
                recordFormatDate(date, text);
                EXPECT_STREQ(text, r.word);
            }
        }
    });
    // The epoch is taken one second later: 0 would give the clock back to the system.
    inTimeZone("UTC0", [] {
        time_t date = 42;
        EXPECT_TRUE(recordParseDate("1970-01-01-00:00", &date));
        EXPECT_EQ(date, 1);
        EXPECT_TRUE(recordParseDate("1969-12-31-23:59", &date));
        EXPECT_EQ(date, -60);
        // Every year from 0001 to 9999 in four digits, both ways.
        const std::pair<const char *, time_t> years[] = {
            { "0999-06-03-12:00", -30628497600 },
            { "0001-01-01-00:00", -62135596800 },
            { "9999-12-31-23:59", 253402300740 },
        };
        for (const auto &[word, t] : years) {
            EXPECT_TRUE(recordParseDate(word, &date)) << word;
            EXPECT_EQ(date, t) << word;
            char text[RECORD_DATE_LENGTH + 1];
            recordFormatDate(t, text);
            EXPECT_STREQ(text, word);
        }
        EXPECT_FALSE(recordParseDate("0000-06-03-12:00", &date));
        char text[RECORD_DATE_LENGTH + 1] = "x";
        recordFormatDate(253402300800, text); // the year 10000: no form for it
        EXPECT_STREQ(text, "");
    });
}

TEST(RecordWords, TheDatePinsTheClockTheStoryReads) {
    inTimeZone("UTC0", [] {
        recordSetOptions(nullptr, nullptr, nullptr, "2024-10-30-07:30");
        EXPECT_EQ(utilsGetHour(), 7);
        EXPECT_STREQ(utilsGetMonthAndDay(), "1030");
        EXPECT_EQ(utilsGetDayOfYear(), 303);
        EXPECT_EQ(recordHasDate, 1);
        recordSetOptions("x.gif", "90", "5", nullptr);
        EXPECT_STREQ(recordPath, "x.gif");
        EXPECT_EQ(recordSeconds, 90);
        EXPECT_EQ(recordHasSeed, 1);
        EXPECT_EQ(recordSeed, 5u);
        EXPECT_EQ(recordHasDate, 0);
        utilsSetTime(0);
        recordSetOptions(nullptr, nullptr, nullptr, nullptr);
        recordSeconds = 0;
        EXPECT_EQ(recordPath, nullptr);
        EXPECT_EQ(recordHasSeed, 0);
    });
}

TEST(RecordWordsDeathTest, ABadValueIsFatalNamingIt) {
    struct Row {
        const char *record, *seconds, *seed, *date;
        std::string message;
    };
    const Row rows[] = {
        { "", nullptr, nullptr, nullptr, "record takes the name of a file to write, not \"\"" },
        { nullptr, "0", nullptr, nullptr, "seconds takes a whole number of seconds above 0, not \"0\"" },
        { nullptr, "1.5", nullptr, nullptr, "seconds takes a whole number of seconds above 0, not \"1.5\"" },
        { nullptr, nullptr, "-1", nullptr, "seed takes a whole number from 0 to 4294967295, not \"-1\"" },
        { nullptr, nullptr, nullptr, "2024-02-30-12:00",
          "date takes a local time as YYYY-MM-DD-HH:MM, not \"2024-02-30-12:00\"" },
    };
    for (const Row &r : rows)
        EXPECT_EXIT(
            {
                support::skipLeakCheck();
                recordSetOptions(r.record, r.seconds, r.seed, r.date);
            },
            testing::ExitedWithCode(1), exactly(fatal(r.message)))
            << r.message;
}

// ---------------------------------------------------------------------------------------------
// The words on the command line of the binary

// A palette, an empty TTM script, and an ADS scene of six random blocks of four candidates
// each, whose choices the debug lines tell.
void writeFixture(const TempDir &dir) {
    writer::ByteWriter ads;
    ads.u16(1); // tag 1
    for (int block = 0; block < 6; block++) {
        ads.u16(0x3010);
        for (uint16_t tag = 1; tag <= 4; tag++)
            ads.words({ 0x2010, 1, tag, 1 }); // STOP_SCENE 1 tag, weight 1
        ads.u16(0x30FF);
    }
    ads.u16(0xFFFF);
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    a.add("S.ADS", writer::adsResource({ { 1, "T.TTM" } }, ads.bytes, { { 1, "start" } }));
    a.add("T.TTM", writer::ttmResource({}, {}));
    a.write(dir.path());
}

enum Kind { USAGE, FATAL, PLAYS };

struct CommandRun {
    std::vector<std::string> words;
    Kind kind;
    std::string text;    // FATAL: the message; PLAYS: a text standard output holds ("" none)
    bool hasData = true; // false: the folder has no data files, to show they are not opened
};

std::string joined(const std::vector<std::string> &words) {
    std::string s = "velmora";
    for (const std::string &w : words) s += " '" + w + "'";
    return s;
}

support::RunResult run(const TempDir &dir, const std::vector<std::string> &words) {
    return support::runVelmora(dir.path(), words, { "HOME=" + dir.path() });
}

TEST(RecordCommandLine, WordsAndTheirValues) {
    const std::string nowhere = "/nonexistent-velmora-folder/x.gif";
    const CommandRun runs[] = {
        // A word that lacks its value is a usage error, found before any value is looked at.
        { { "record" }, USAGE, "", false },
        { { "ttm", "T.TTM", "seconds" }, USAGE, "", false },
        { { "seed", "x", "ttm" }, USAGE, "", false },
        { { "seconds", "abc", "help" }, USAGE, "", false },
        { { "seed", "1", "dump", "bench" }, USAGE, "", false },
        // A bad value ends the program naming it, before the data files are opened.
        { { "seconds", "0", "ttm", "T.TTM" },
          FATAL,
          "seconds takes a whole number of seconds above 0, not \"0\"",
          false },
        { { "seconds", "-3" }, FATAL, "seconds takes a whole number of seconds above 0, not \"-3\"", false },
        { { "seed", "4294967296" },
          FATAL,
          "seed takes a whole number from 0 to 4294967295, not \"4294967296\"",
          false },
        { { "seed", "help" }, FATAL, "seed takes a whole number from 0 to 4294967295, not \"help\"", false },
        { { "date", "2024-13-01-12:00" },
          FATAL,
          "date takes a local time as YYYY-MM-DD-HH:MM, not \"2024-13-01-12:00\"",
          false },
        { { "record", "" }, FATAL, "record takes the name of a file to write, not \"\"", false },
        // A path that cannot be written: fatal before anything plays.
        { { "record", nowhere, "ttm", "T.TTM" },
          FATAL,
          "Could not create " + nowhere + " for recording: No such file or directory" },
        { { "record", nowhere, "ads", "S.ADS", "1" },
          FATAL,
          "Could not create " + nowhere + " for recording: No such file or directory" },
        // Values are taken as they are, and words before them take them as theirs.
        { { "ttm", "seed" }, FATAL, "TTM resource seed not found." },
        { { "debug", "seed", "5", "seed", "6", "ttm", "T.TTM" }, PLAYS, "Replay with: seed 6 date " },
        { { "debug", "seed", "4294967295", "date", "2024-02-29-23:59", "ttm", "T.TTM" },
          PLAYS,
          "Replay with: seed 4294967295 date 2024-02-29-23:59\n" },
        { { "debug", "seed", "1", "date", "0999-06-03-12:00", "ttm", "T.TTM" },
          PLAYS,
          "Replay with: seed 1 date 0999-06-03-12:00\n" },
        { { "seed", "5", "date", "2024-02-29-23:59", "ttm", "T.TTM" }, PLAYS, "" }, // no debug: nothing
        { { "seconds", "10", "ttm", "T.TTM" }, PLAYS, "" },
    };
    for (const CommandRun &r : runs) {
        std::string what = joined(r.words);
        TempDir dir;
        if (r.hasData) writeFixture(dir);
        support::RunResult got = run(dir, r.words);
        ASSERT_FALSE(got.timedOut) << what;
        switch (r.kind) {
        case USAGE:
            EXPECT_EQ(got.status, 1) << what;
            EXPECT_TRUE(got.out.starts_with("\n Usage :\n")) << what << ": " << got.out;
            EXPECT_EQ(got.err, "") << what;
            break;
        case FATAL:
            EXPECT_EQ(got.status, 1) << what;
            EXPECT_EQ(got.err, fatal(r.text)) << what;
            EXPECT_EQ(got.out, "") << what;
            break;
        case PLAYS:
            EXPECT_EQ(got.status, 0) << what;
            EXPECT_EQ(got.err, "") << what;
            if (r.text.empty())
                EXPECT_EQ(got.out, "") << what;
            else
                EXPECT_NE(got.out.find(r.text), std::string::npos) << what << ": " << got.out;
            break;
        }
    }
}

TEST(RecordCommandLine, DebugTellsTheSeedAndTheClockOfAnyRun) {
    TempDir dir;
    writeFixture(dir);
    support::RunResult r = run(dir, { "debug", "nosound", "ttm", "T.TTM" });
    EXPECT_EQ(r.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m, std::regex("\nReplay with: seed ([0-9]+) date ([0-9-]{10}-[0-9]{2}:[0-9]{2})\n")))
        << r.out;
    // The same words are a replay: they must be taken, and tell the same.
    time_t date = 0;
    EXPECT_TRUE(recordParseDate(m[2].str().c_str(), &date)) << m[2];
    support::RunResult again =
        run(dir, { "debug", "nosound", "seed", m[1].str(), "date", m[2].str(), "ttm", "T.TTM" });
    EXPECT_EQ(again.out, r.out);
}

// The seed picks the random candidates: the same seed the same, another seed others.
TEST(RecordCommandLine, TheSeedPinsEveryRandomChoice) {
    TempDir dir;
    writeFixture(dir);
    auto choices = [&](const std::string &seed) {
        support::RunResult r = run(dir, { "debug", "nosound", "seed", seed, "ads", "S.ADS", "1" });
        EXPECT_EQ(r.status, 0) << r.err;
        std::string chosen;
        std::regex line("RANDOM: chose [^\n]*\n");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator();
             ++it)
            chosen += it->str();
        return chosen;
    };
    std::string one = choices("1");
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 6) << one;
    EXPECT_EQ(choices("1"), one);
    EXPECT_NE(choices("2"), one);
    EXPECT_NE(choices("4294967295"), one);
}

TEST(RecordCommandLine, RecordingCreatesTheFileNamedAfterTheWord) {
    TempDir dir;
    writeFixture(dir);
    // After record even "help" is a file name.
    support::RunResult r = run(dir, { "record", "help", "nosound", "ttm", "T.TTM" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(dir.read("help").starts_with("GIF89a"));
}

} // namespace

// {===== a scene recorded by the program against the frames the compositor made

namespace {

// The test palette with no black: what the screen shows off the island is then no colour of it.
std::vector<std::array<uint8_t, 3>> paletteWithoutBlack() {
    std::vector<std::array<uint8_t, 3>> p = support::testPalette();
    p[0] = { 10, 20, 30 };
    return p;
}

// A scene of one thread that moves a box over ten frames, first at 4 ticks a frame, then at 6,
// and holds still for two frames (which the file keeps as one image of their summed delay),
// over the black of a scene off the island.
writer::Archive movingBoxArchive() {
    writer::ByteWriter ttm;
    ttm.words({ 0x1111, 1, 0x1021, 4, 0x2002, 12, 0 });
    for (uint16_t i = 0; i < 10; i++) {
        if (i == 5) ttm.words({ 0x1021, 6 });
        uint16_t x = (uint16_t)(10 + 20 * (i < 8 ? i : 8));
        ttm.words({ 0xA601, 0, 0xA104, x, 50, 30, 20, 0x0FF0 });
    }
    writer::ByteWriter ads;
    ads.words({ 1, 0x2005, 1, 1, 0, 0, 0x1510, 0xFFFF });
    writer::Archive a;
    a.add("P.PAL", writer::palResource(paletteWithoutBlack()));
    a.add("M.ADS", writer::adsResource({ { 1, "M.TTM" } }, ads.bytes, { { 1, "move" } }));
    a.add("M.TTM", writer::ttmResource(ttm.bytes, { { 1, "move" } }));
    return a;
}

// A picture by a hash of its pixels, so that a long play needs little memory.
uint64_t pictureHash(const uint32_t *pixels) {
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < (size_t)(W * H); i++) h = (h ^ (pixels[i] & 0xFFFFFF)) * 1099511628211u;
    return h;
}

struct ShownFrame {
    uint64_t hash;
    uint16_t ticks; // waited before it was presented
};
std::vector<ShownFrame> gShown;

void keepShownFrame(const Frame *frame, uint16_t ticks) {
    gShown.push_back({ pictureHash(frame->pixels), ticks });
}

// The frames presented, from the first one on, against the file's pictures at every moment
// where either changes, up to liveEnd (ms of play): "" when the file shows at each moment of the
// play what the screen showed then, and for as long.
std::string compareByPlayTime(const std::vector<ShownFrame> &shown, uint64_t liveEnd, const Decoded &d) {
    if (!d.error.empty()) return d.error;
    if (shown.empty() || d.images.empty()) return "nothing shown or recorded";
    std::vector<uint64_t> liveStart, fileStart, fileHash;
    uint64_t t = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        if (i > 0) t += shown[i].ticks * 20u;
        liveStart.push_back(t);
    }
    t = 0;
    for (const Image &image : d.images) {
        fileStart.push_back(t);
        fileHash.push_back(pictureHash(image.canvas.data()));
        t += (uint64_t)image.delay * 10;
    }
    if (t != liveEnd)
        return "the file lasts " + std::to_string(t) + " ms, the play " + std::to_string(liveEnd);
    // What each shows at time t: the last picture that began at t or before.
    auto at = [](const std::vector<uint64_t> &starts, uint64_t time) {
        return (size_t)(std::upper_bound(starts.begin(), starts.end(), time) - starts.begin()) - 1;
    };
    std::vector<uint64_t> moments = liveStart;
    moments.insert(moments.end(), fileStart.begin(), fileStart.end());
    std::sort(moments.begin(), moments.end());
    for (uint64_t m : moments) {
        if (m >= liveEnd) continue;
        size_t live = at(liveStart, m), file = at(fileStart, m);
        if (fileHash[file] != shown[live].hash)
            return "at " + std::to_string(m) + " ms, image " + std::to_string(file) + " is not frame " +
                   std::to_string(live);
    }
    return "";
}

// The play time of the frames kept, from the first one on, and the last one's ticks.
uint64_t playEnd(const std::vector<ShownFrame> &shown, uint16_t lastTicks) {
    uint64_t t = 0;
    for (size_t i = 1; i < shown.size(); i++) t += shown[i].ticks * 20u;
    return t + lastTicks * 20u;
}

// Records the words given in dir with the binary, then plays the same in a copy of this program
// and compares: the report is "same, N images" or what differs.
std::string recordAndPlay(const writer::Archive &archive, const std::vector<std::string> &words,
                          const std::function<uint16_t()> &play) {
    TempDir dir;
    archive.write(dir.path());
    support::RunResult r = support::runVelmora(dir.path(), words, { "HOME=" + dir.path() });
    if (r.status != 0 || !(r.out + r.err).empty())
        return "velmora: " + std::to_string(r.status) + " " + r.err;
    const std::string gif = dir.file("scene.gif");
    support::ChildRun child = support::inChild([&] {
        TempDir playDir;
        support::openArchive(archive, playDir);
        eventsSetFrameSink(keepShownFrame);
        uint16_t lastTicks = play();
        Decoded d = decode(gif);
        std::string report = compareByPlayTime(gShown, playEnd(gShown, lastTicks), d);
        support::reportFromChild(report.empty() ? "same, " + std::to_string(d.images.size()) + " images"
                                                : report);
        support::closeArchive();
    });
    if (child.status != 0) return "child: " + child.err;
    return child.report;
}

} // namespace

TEST(RecordScene, EveryPictureIsTheFramePresentedAtTheSamePlayTime) {
    writer::Archive archive = movingBoxArchive();
    std::string report = recordAndPlay(archive, { "record", "scene.gif", "ads", "M.ADS", "1" }, [] {
        islandSetUpBlack();
        return playAds("M.ADS", 1);
    });
    ASSERT_EQ(report.substr(0, 6), "same, ") << report;
    // Most of the box's ten frames are pictures of their own: the scene really was recorded.
    EXPECT_GE(atoi(report.c_str() + 6), 7) << report;
}

// The story of the demo for 30 s of play: intro, fade, walks and scenes, each picture the frame
// presented at the same play time.

static std::string gStoryGif;

static void keepAndRecordStoryFrame(const Frame *frame, uint16_t ticks) {
    if (!recordFrame(frame, ticks)) {
        keepShownFrame(frame, ticks);
        return;
    }
    recordClose(0);
    uint64_t end = (uint64_t)recordSeconds * 1000;
    std::string report = compareByPlayTime(gShown, end, decode(gStoryGif));
    support::reportFromChild(report.empty() ? "same, " + std::to_string(gShown.size()) + " frames" : report);
    exit(0);
}

TEST(RecordScene, TheStoryOfTheDemoIsRecordedAsItIsShown) {
    const std::string demo = VELMORA_DEMO_DIR;
    ASSERT_TRUE(std::filesystem::exists(demo + "/RESOURCE.MAP")) << "the demo is built with the project";
    TempDir dir;
    gStoryGif = dir.file("story.gif");
    support::ChildRun child = support::inChild([&] {
        support::skipLeakCheck();
        support::useDummyDrivers();
        setenv("HOME", dir.path().c_str(), 1);
        if (chdir(demo.c_str()) != 0) return;
        parseResourceFiles("RESOURCE.MAP");
        recordSetOptions(nullptr, "30", "7", "2024-06-03-12:00");
        graphicsInit();
        eventsInit();
        srand(recordSeedValue());
        uint32_t palette[RECORD_NUM_COLORS];
        for (int i = 0; i < RECORD_NUM_COLORS; i++) palette[i] = grPaletteColor((uint8_t)i);
        recordOpen(gStoryGif.c_str(), palette);
        eventsSetFrameSink(keepAndRecordStoryFrame);
        storyPlay();
    });
    EXPECT_EQ(child.status, 0) << child.err;
    ASSERT_EQ(child.report.substr(0, 6), "same, ") << child.report;
    EXPECT_GE(atoi(child.report.c_str() + 6), 200) << child.report;
}

TEST(RecordScene, TheSameWordsRecordTheSameBytes) {
    TempDir dir;
    movingBoxArchive().write(dir.path());
    std::string bytes[2];
    for (std::string &b : bytes) {
        support::RunResult r = support::runVelmora(dir.path(), { "record", "scene.gif", "ads", "M.ADS", "1" },
                                                   { "HOME=" + dir.path() });
        ASSERT_EQ(r.status, 0) << r.err;
        b = dir.read("scene.gif");
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_EQ(bytes[0], bytes[1]);
}

// Each picture lasts until the next one is presented: the wait before a frame belongs to the
// picture before it, and the last picture stays for the wait its frame asked for.
TEST(RecordScene, APictureLastsUntilTheNextIsPresented) {
    writer::ByteWriter ttm;
    ttm.words({ 0x1111, 1, 0x2002, 12, 0 });
    const uint16_t delays[] = { 50, 25, 10 }; // 1 s, 0.5 s, 0.2 s
    for (uint16_t i = 0; i < 3; i++)
        ttm.words({ 0x1021, delays[i], 0xA601, 0, 0xA104, (uint16_t)(100 + 100 * i), 100, 40, 40, 0x0FF0 });
    writer::Archive archive;
    archive.add("P.PAL", writer::palResource(paletteWithoutBlack()));
    archive.add("T.TTM", writer::ttmResource(ttm.bytes, { { 1, "three" } }));
    TempDir dir;
    archive.write(dir.path());
    support::RunResult r =
        support::runVelmora(dir.path(), { "record", "t.gif", "ttm", "T.TTM" }, { "HOME=" + dir.path() });
    ASSERT_EQ(r.status, 0) << r.err;
    Decoded d = decode(dir.file("t.gif"));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), 3u);
    const int x[] = { 100, 200, 300 };
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d.images[k].delay, 2 * delays[k]);
        // Frame k shows boxes 0 to k, in colour 12, and not yet the next one, on black.
        const std::vector<uint32_t> &p = d.images[k].canvas;
        for (size_t other = 0; other < 3; other++)
            EXPECT_EQ(p[(size_t)(120 * W + x[other] + 20)], other <= k ? color(12) : 0u) << other;
        EXPECT_EQ(p[0], 0u) << "black is recorded as black";
    }
    std::string report = recordAndPlay(archive, { "record", "scene.gif", "ttm", "T.TTM" },
                                       [] { return playSingleTtm("T.TTM"); });
    EXPECT_EQ(report, "same, 3 images");
}

// }=====

// {===== signals, failures while recording, and what the path may name

namespace {

// A scene that never ends: a box moving back and forth, started again each time it ends.
writer::Archive endlessArchive() {
    writer::ByteWriter ttm;
    ttm.words({ 0x1111, 1, 0x1021, 4, 0x2002, 12, 0 });
    for (uint16_t i = 0; i < 4; i++)
        ttm.words({ 0xA601, 0, 0xA104, (uint16_t)(10 + 20 * i), 50, 30, 20, 0x0FF0 });
    writer::ByteWriter ads;
    ads.words({ 1, 0x2005, 1, 1, 0, 0, 0x1510, 0x1350, 1, 1, 0x2005, 1, 1, 0, 0, 0x1510, 0xFFFF });
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    a.add("E.ADS", writer::adsResource({ { 1, "E.TTM" } }, ads.bytes, { { 1, "endless" } }));
    a.add("E.TTM", writer::ttmResource(ttm.bytes, { { 1, "moves" } }));
    return a;
}

// The names in the folder, but for the data files.
std::vector<std::string> clipFiles(const TempDir &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.path().c_str());
    for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "RESOURCE.MAP" && name != "RESOURCE.001")
            names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// velmora started in dir with the words, its output going into files of out; a hang ends it
// with SIGALRM after two minutes.
pid_t startVelmora(const TempDir &dir, const std::vector<std::string> &words, const TempDir &out) {
    std::vector<std::string> args = { support::velmoraPath() };
    args.insert(args.end(), words.begin(), words.end());
    std::string outPath = out.file("out"), errPath = out.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || outFd < 0 || errFd < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(devNull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("VELMORA_DATA", "", 1);
        setenv("XDG_DATA_HOME", "/nonexistent", 1);
        setenv("XDG_DATA_DIRS", "/nonexistent", 1);
        unsetenv("XSCREENSAVER_WINDOW");
        alarm(120);
        std::vector<char *> argp;
        for (std::string &a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        execv(argp[0], argp.data());
        _exit(127);
    }
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// The recording of a scene without end, ended by each of the signals once it has begun (its
// temporary file is there): status 0, a whole GIF of what was played, nothing else left.
TEST(RecordSignals, EachEndsTheRecordingWithAWholeFile) {
    for (int signo : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(signo));
        TempDir dir, out;
        endlessArchive().write(dir.path());
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        pid_t pid = startVelmora(dir, { "record", "x.gif", "ads", "E.ADS", "1" }, out);
        ASSERT_GT(pid, 0);
        // The temporary file is made before anything plays.
        bool isRecording = false;
        while (!isRecording) {
            pollfd p = { watch, POLLIN, 0 };
            ASSERT_EQ(poll(&p, 1, 60000), 1) << "no temporary file";
            alignas(inotify_event) char buffer[4096];
            ssize_t n = read(watch, buffer, sizeof(buffer));
            ASSERT_GT(n, 0);
            for (char *at = buffer; at < buffer + n;) {
                const inotify_event *e = (const inotify_event *)at;
                if (e->len > 0 && std::string(e->name).starts_with(".x.gif.")) isRecording = true;
                at += sizeof(inotify_event) + e->len;
            }
        }
        close(watch);
        kill(pid, signo);
        EXPECT_EQ(waitStatus(pid), 0) << out.read("err");
        EXPECT_EQ(out.read("err"), "");
        EXPECT_EQ(clipFiles(dir), std::vector<std::string>{ "x.gif" });
        Decoded d = decode(dir.file("x.gif"));
        EXPECT_EQ(d.error, "");
        EXPECT_GE(d.images.size(), 1u);
        std::string bytes = dir.read("x.gif");
        EXPECT_TRUE(bytes.ends_with(";")) << "the end marker";
    }
}

// In this process: the signal ends the recording at the next frame, which is not recorded.
TEST(RecordSignals, TheNextFrameEndsTheRecording) {
    TempDir dir;
    std::string path = dir.file("s.gif");
    Picture a = frame(3), b = frame(4);
    recordOpen(path.c_str(), gPalette.colors);
    const Frame fa = whole(a), fb = whole(b);
    EXPECT_FALSE(recordFrame(&fa, 0));
    raise(SIGTERM);
    EXPECT_TRUE(recordFrame(&fb, 5));
    recordClose(7);
    checkFile(path, { "signalled", { { a, 0 } }, 0, { { 0, 0, W, H, 10, 0 } } });
}

// A fatal error once the recording has begun leaves no clip, not even half of one, and the
// file that was there before stays as it was.
TEST(RecordFailures, AFatalErrorWhileRecordingLeavesTheFileAsItWas) {
    // A scene that plays three frames, then loads a picture the archive lacks.
    writer::ByteWriter ttm;
    ttm.words({ 0x1111, 1, 0x1021, 4, 0x2002, 12, 0 });
    for (uint16_t i = 0; i < 3; i++)
        ttm.words({ 0xA601, 0, 0xA104, (uint16_t)(10 + 20 * i), 50, 30, 20, 0x0FF0 });
    ttm.u16(0xF01F);
    ttm.text("NOPE.SC"); // with its zero, an even length
    ttm.u16(0x0FF0);
    writer::Archive archive;
    archive.add("P.PAL", writer::palResource(support::testPalette()));
    archive.add("T.TTM", writer::ttmResource(ttm.bytes, { { 1, "fails" } }));
    struct Row {
        const char *what;
        std::vector<std::string> words;
        std::string message;
    };
    const std::string velmora = support::velmoraPath();
    const Row rows[] = {
        { "a resource missing mid-scene",
          { velmora, "record", "x.gif", "ttm", "T.TTM" },
          "SCR resource NOPE.SC not found." },
        // A file size limit of 4 KB: the write fails as on a full disk.
        { "a write that fails",
          { "/bin/sh", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"", velmora, "record", "x.gif",
            "ads", "E.ADS", "1" },
          "Could not write x.gif: File too large" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        archive.write(dir.path());
        if (r.words.back() == "1") endlessArchive().write(dir.path());
        dir.write("x.gif", std::string("what was there"));
        support::RunResult got = support::runProgram(dir.path(), r.words, { "HOME=" + dir.path() });
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_EQ(got.err, fatal(r.message));
        EXPECT_EQ(clipFiles(dir), std::vector<std::string>{ "x.gif" });
        EXPECT_EQ(dir.read("x.gif"), "what was there");
    }
}

// Only a regular file, or a new one, is written: a FIFO (which would block with no reader), a
// device or a folder ends the program before anything plays. A link is replaced, not followed;
// the file keeps its permissions.
TEST(RecordFailures, OnlyARegularFileIsWritten) {
    TempDir dir;
    endlessArchive().write(dir.path());
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    const std::pair<std::string, std::string> refused[] = {
        { dir.file("fifo"), "not a regular file" },
        { "/dev/null", "not a regular file" },
        { dir.file("folder"), strerror(EISDIR) },
    };
    for (const auto &[path, why] : refused) {
        support::RunResult got = run(dir, { "record", path, "ttm", "E.TTM" });
        EXPECT_FALSE(got.timedOut) << path;
        EXPECT_EQ(got.status, 1) << path;
        EXPECT_EQ(got.err, fatal("Could not create " + path + " for recording: " + why)) << path;
    }
    dir.write("target", std::string("kept"));
    ASSERT_EQ(symlink("target", dir.file("link.gif").c_str()), 0);
    dir.write("old.gif", std::string("old"));
    ASSERT_EQ(chmod(dir.file("old.gif").c_str(), 0640), 0);
    for (const char *name : { "link.gif", "old.gif" }) {
        support::RunResult got = run(dir, { "record", name, "ttm", "E.TTM" });
        EXPECT_EQ(got.status, 0) << got.err;
        struct stat st;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_TRUE(dir.read(name).starts_with("GIF89a")) << name;
        if (std::string(name) == "old.gif") { EXPECT_EQ(st.st_mode & 0777, 0640u); }
    }
    EXPECT_EQ(dir.read("target"), "kept");
    EXPECT_EQ(clipFiles(dir),
              (std::vector<std::string>{ "fifo", "folder", "link.gif", "old.gif", "target" }));
}

// }=====
