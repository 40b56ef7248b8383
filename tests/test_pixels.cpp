// The copy loops of the pixels module on every path this CPU has, pixel for pixel against SDL's
// own fills and blits on the same buffers, and the choice of path.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pixel_cases.h"
#include "pixels.h"

namespace {

using pixel_cases::Case;
using pixel_cases::cases;
using pixel_cases::kKey;
using pixel_cases::Place;
using pixel_cases::randomPixels;

// A buffer borrowed by an SDL surface of the same pixels.
struct Buffer {
    Place place;
    std::vector<uint32_t> pixels;
    SDL_Surface *sfc = nullptr;

    Buffer(const Place &p, const std::vector<uint32_t> &from) : place(p), pixels(from) {
        sfc = SDL_CreateRGBSurfaceFrom(pixels.data(), p.pitch, p.rows, 32, p.pitch * 4, 0, 0, 0, 0);
        if (sfc == nullptr) ADD_FAILURE() << SDL_GetError();
    }
    ~Buffer() { SDL_FreeSurface(sfc); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint32_t *corner() { return pixels.data() + place.y * place.pitch + place.x; }
};

enum class Op { Fill, Copy, Keyed, Mirrored };

// SDL's way, as the engine draws today: a fill, a blit without or with the colour key, or one
// keyed blit per column for a mirrored sprite.
void drawWithSdl(Op op, const Case &c, Buffer &dst, Buffer &src, uint32_t fillValue) {
    SDL_Rect to = { c.dst.x, c.dst.y, c.w, c.h };
    SDL_Rect from = { c.src.x, c.src.y, c.w, c.h };
    switch (op) {
    case Op::Fill: SDL_FillRect(dst.sfc, &to, fillValue); break;
    case Op::Copy: SDL_BlitSurface(src.sfc, &from, dst.sfc, &to); break;
    case Op::Keyed:
        SDL_SetColorKey(src.sfc, SDL_TRUE, kKey);
        SDL_BlitSurface(src.sfc, &from, dst.sfc, &to);
        break;
    case Op::Mirrored:
        SDL_SetColorKey(src.sfc, SDL_TRUE, kKey);
        for (int i = 0; i < c.w; i++) {
            SDL_Rect column = { c.src.x + i, c.src.y, 1, c.h };
            SDL_Rect at = { c.dst.x + c.w - 1 - i, c.dst.y, 1, c.h };
            SDL_BlitSurface(src.sfc, &column, dst.sfc, &at);
        }
        break;
    }
}

void drawWithPix(Op op, const Case &c, Buffer &dst, Buffer &src, uint32_t fillValue) {
    switch (op) {
    case Op::Fill: pixFill(dst.pixels.data(), c.dst.pitch, c.dst.x, c.dst.y, c.w, c.h, fillValue); break;
    case Op::Copy: pixCopy(dst.corner(), c.dst.pitch, src.corner(), c.src.pitch, c.w, c.h); break;
    case Op::Keyed: pixCopyKeyed(dst.corner(), c.dst.pitch, src.corner(), c.src.pitch, c.w, c.h, kKey); break;
    case Op::Mirrored:
        pixCopyKeyedMirrored(dst.corner(), c.dst.pitch, src.corner(), c.src.pitch, c.w, c.h, kKey);
        break;
    }
}

// Draws the case both ways over the same random buffers, on every path, and compares the
// whole destination buffer: the rectangle and everything around it.
void expectSameAsSdl(Op op, const Case &c) {
    std::mt19937 rng(1234u + (unsigned)c.w * 31u + (unsigned)c.h);
    std::vector<uint32_t> dstPixels = randomPixels(c.dst.pitch * c.dst.rows, rng);
    std::vector<uint32_t> srcPixels = randomPixels(c.src.pitch * c.src.rows, rng);
    const uint32_t fillValue = 0xC35A1B2C; // a top byte too: a fill writes all 32 bits

    Buffer sdlSrc(c.src, srcPixels), sdlDst(c.dst, dstPixels);
    drawWithSdl(op, c, sdlDst, sdlSrc, fillValue);
    for (int path = 0; path < PIX_NUM_PATHS; path++) {
        if (!pixUsePath((PixPath)path)) continue;
        SCOPED_TRACE(pixPathName((PixPath)path));
        Buffer src(c.src, srcPixels), dst(c.dst, dstPixels);
        drawWithPix(op, c, dst, src, fillValue);
        ASSERT_EQ(src.pixels, srcPixels) << "the source changed";
        for (size_t i = 0; i < dst.pixels.size(); i++)
            ASSERT_EQ(dst.pixels[i], sdlDst.pixels[i])
                << "pixel (" << i % c.dst.pitch << ", " << i / c.dst.pitch << ") of the destination";
    }
}

class PixRect : public testing::TestWithParam<Case> {};

TEST_P(PixRect, FillIsSdlFillRect) {
    expectSameAsSdl(Op::Fill, GetParam());
}

TEST_P(PixRect, CopyIsUnkeyedBlit) {
    expectSameAsSdl(Op::Copy, GetParam());
}

TEST_P(PixRect, CopyKeyedIsKeyedBlit) {
    expectSameAsSdl(Op::Keyed, GetParam());
}

TEST_P(PixRect, CopyKeyedMirroredIsOneKeyedBlitPerColumn) {
    expectSameAsSdl(Op::Mirrored, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rects, PixRect, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &row) { return row.param.name; });

// The span loops, on every path against their definition: row i of the rectangle only in its
// span, cut for the copies to a range [lo, hi) of the source's columns, whose column lo lands at
// the destination's corner. The whole destination buffer is compared, around the rectangle too.
TEST(PixSpans, EveryPathDrawsEachRowOnlyInItsSpan) {
    using pixel_cases::randomSpans;
    const uint32_t fillValue = 0xC35A1B2C;
    for (const Case &c : cases()) {
        if (c.w <= 0 || c.h <= 0) continue;
        SCOPED_TRACE(c.name);
        std::mt19937 rng(4321u + (unsigned)c.w * 17u + (unsigned)c.h);
        const std::vector<uint32_t> dstPixels = randomPixels(c.dst.pitch * c.dst.rows, rng);
        const std::vector<uint32_t> srcPixels = randomPixels(c.src.pitch * c.src.rows, rng);
        const std::vector<PixSpan> cut = randomSpans(c.w, c.h, false, rng),
                                   inside = randomSpans(c.w, c.h, true, rng);
        auto at = [&](std::vector<uint32_t> &pixels, const Place &p, int row) {
            return pixels.data() + (p.y + row) * p.pitch + p.x;
        };
        std::vector<uint32_t> filled = dstPixels, src = srcPixels;
        for (int i = 0; i < c.h; i++)
            for (int x = inside[(size_t)i].x0; x < inside[(size_t)i].x1; x++)
                at(filled, c.dst, i)[x] = fillValue;
        const std::pair<int, int> ranges[] = { { 0, c.w }, { c.w / 3, c.w - c.w / 4 } };
        for (auto [lo, hi] : ranges) {
            if (lo >= hi) continue;
            SCOPED_TRACE("columns " + std::to_string(lo) + " to " + std::to_string(hi));
            std::vector<uint32_t> keyed = dstPixels;
            for (int i = 0; i < c.h; i++) {
                const PixSpan s = cut[(size_t)i];
                for (int x = std::max(s.x0, lo); x < std::min(s.x1, hi); x++) {
                    uint32_t pixel = at(src, c.src, i)[x];
                    if (pixel != kKey) at(keyed, c.dst, i)[x - lo] = pixel & PIX_RGB_MASK;
                }
            }
            for (int path = 0; path < PIX_NUM_PATHS; path++) {
                if (!pixUsePath((PixPath)path)) continue;
                SCOPED_TRACE(pixPathName((PixPath)path));
                std::vector<uint32_t> dst = dstPixels;
                pixCopyKeyedSpans(at(dst, c.dst, 0), c.dst.pitch, at(src, c.src, 0), c.src.pitch, cut.data(),
                                  c.h, lo, hi, kKey);
                ASSERT_EQ(src, srcPixels) << "the source changed";
                ASSERT_EQ(dst, keyed) << "the keyed copy";
            }
        }
        for (int path = 0; path < PIX_NUM_PATHS; path++) {
            if (!pixUsePath((PixPath)path)) continue;
            std::vector<uint32_t> dst = dstPixels;
            pixFillSpans(at(dst, c.dst, 0), c.dst.pitch, inside.data(), c.h, fillValue);
            ASSERT_EQ(dst, filled) << "the fill, " << pixPathName((PixPath)path);
        }
    }
}

// A row of pixels whose last one ends where an unreadable page starts: a loop that reads past
// the row faults on every build, not only under the sanitizer.
class GuardedRow {
  public:
    explicit GuardedRow(int n) {
        page = (size_t)sysconf(_SC_PAGESIZE);
        bytes = ((size_t)n * 4 + page - 1) / page * page;
        void *at = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) abort();
        base = (uint8_t *)at;
        if (mprotect(base + bytes, page, PROT_NONE) != 0) abort();
        row = (uint32_t *)(base + bytes) - n;
    }
    ~GuardedRow() { munmap(base, bytes + page); }
    GuardedRow(const GuardedRow &) = delete;
    GuardedRow &operator=(const GuardedRow &) = delete;
    uint32_t *row = nullptr;

  private:
    uint8_t *base = nullptr;
    size_t page = 0, bytes = 0;
};

// The scaled rows the window's scaler draws, on every path against the plain definition:
// columns as the scaler makes them for pictures scaled up and down, parts of them starting
// anywhere (a changed rectangle), and tables no scaler makes, whose blocks go backwards or
// jump far.
TEST(PixScaleRow, EveryPathTakesTheColumnsItIsGiven) {
    struct Row {
        const char *what;
        int srcWidth, scaledWidth; // columns d * srcWidth / scaledWidth; 0: random columns
    };
    const Row rows[] = {
        { "the frame's own width", 640, 640 },      { "scaled up 1.6 times", 640, 1024 },
        { "scaled up 2 times", 640, 1280 },         { "scaled up 2.25 times", 640, 1440 },
        { "scaled up 6 times", 640, 3840 },         { "scaled down to 0.8", 640, 512 },
        { "scaled down to half", 640, 320 },        { "scaled down to a third", 640, 213 },
        { "a row of 5 pixels made 37", 5, 37 },     { "a row of 1 pixel", 1, 23 },
        { "random columns of a row of 40", 40, 0 },
    };
    std::mt19937 rng(77);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        GuardedRow src(row.srcWidth);
        for (int i = 0; i < row.srcWidth; i++) src.row[i] = (uint32_t)rng();
        int width = row.scaledWidth > 0 ? row.scaledWidth : 300;
        std::vector<uint16_t> columns((size_t)width);
        for (int d = 0; d < width; d++)
            columns[(size_t)d] = row.scaledWidth > 0 ? (uint16_t)((int64_t)d * row.srcWidth / row.scaledWidth)
                                                     : (uint16_t)(rng() % (unsigned)row.srcWidth);
        // The whole row, and parts of it that start and end anywhere, the row's end included.
        std::vector<std::pair<int, int>> parts = { { 0, width }, { 1, width }, { width - 1, width } };
        for (int k = 0; k < 40; k++) {
            int a = (int)(rng() % (unsigned)width), b = a + 1 + (int)(rng() % (unsigned)(width - a));
            parts.push_back({ a, b });
        }
        for (auto [a, b] : parts) {
            std::vector<uint32_t> expected((size_t)width + 32, 0xDEADBEEF);
            for (int d = a; d < b; d++) expected[(size_t)d + 16] = src.row[columns[(size_t)d]];
            for (int path = 0; path < PIX_NUM_PATHS; path++) {
                if (!pixUsePath((PixPath)path)) continue;
                std::vector<uint32_t> out((size_t)width + 32, 0xDEADBEEF);
                pixScaleRow(out.data() + 16 + a, src.row, row.srcWidth, columns.data() + a, b - a);
                ASSERT_EQ(out, expected) << pixPathName((PixPath)path) << ", columns " << a << " to " << b;
            }
        }
    }
}

// The blend against its definition in whole numbers: each colour takes weight / 256 of b and the
// rest of a, rounded to the nearest (halves up), with no carry into the colour beside it.
TEST(PixBlend, EachColourIsRoundedOnItsOwn) {
    std::mt19937 rng(5);
    for (uint32_t weight : { 0u, 1u, 64u, 102u, 128u, 160u, 224u, 255u })
        for (int shift = 0; shift < 24; shift += 8)
            for (uint32_t x = 0; x < 256; x++)
                for (uint32_t y = 0; y < 256; y += 5) {
                    uint32_t others = (uint32_t)rng() & ~(0xFFu << shift);
                    uint32_t a = (others & 0xFFFFFF) | x << shift,
                             b = ((uint32_t)rng() & ~(0xFFu << shift)) | y << shift;
                    uint32_t got = pixBlend(a, b, weight) >> shift & 0xFF;
                    uint32_t expected = (x * (256 - weight) + y * weight + 128) / 256;
                    ASSERT_EQ(got, expected) << "weight " << weight << ", " << x << " and " << y;
                    ASSERT_EQ(pixBlend(a, b, weight) >> 24, 0u);
                }
    // A weight of 0 is a's colour.
    EXPECT_EQ(pixBlend(0xFF123456, 0x00ABCDEF, 0), 0x00123456u);
}

// The blended rows of sharp scaling, on every path against their definition: the columns and
// weights that scaling up 1.6, 1.875 and 2.25 times gives, a row of one pixel, and random tables,
// over source rows that end where an unreadable page starts (a weight of 0 on the last column
// must not read past it), the whole row and parts that start anywhere.
TEST(PixScaleRowBlended, EveryPathBlendsWhereTheWeightIsNotZero) {
    struct Row {
        const char *what;
        int srcWidth, scaledWidth; // 0: random columns and weights
    };
    const Row rows[] = {
        { "scaled up 1.6 times", 640, 1024 },  { "scaled up 1.875 times", 640, 1200 },
        { "scaled up 2.25 times", 640, 1440 }, { "a row of 1 pixel", 1, 23 },
        { "random, a row of 40", 40, 0 },      { "random, a row of 9", 9, 0 },
    };
    std::mt19937 rng(78);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        GuardedRow src(row.srcWidth);
        for (int i = 0; i < row.srcWidth; i++) src.row[i] = (uint32_t)rng();
        int width = row.scaledWidth > 0 ? row.scaledWidth : 300;
        std::vector<uint16_t> columns((size_t)width);
        std::vector<uint8_t> weights((size_t)width);
        for (int d = 0; d < width; d++) {
            if (row.scaledWidth > 0) {
                // The pixel's right edge past the source pixel's: it straddles the next one.
                int64_t s = (int64_t)d * row.srcWidth / width;
                int64_t over = (int64_t)(d + 1) * row.srcWidth - (s + 1) * width;
                columns[(size_t)d] = (uint16_t)s;
                weights[(size_t)d] =
                    over > 0 && s + 1 < row.srcWidth ? (uint8_t)(1 + over * 254 / row.srcWidth) : 0;
            } else {
                columns[(size_t)d] = (uint16_t)(rng() % (unsigned)row.srcWidth);
                bool last = columns[(size_t)d] + 1 == row.srcWidth;
                weights[(size_t)d] = last || rng() % 3 == 0 ? 0 : (uint8_t)(1 + rng() % 255);
            }
        }
        std::vector<std::pair<int, int>> parts = { { 0, width }, { 1, width }, { width - 1, width } };
        for (int k = 0; k < 40; k++) {
            int a = (int)(rng() % (unsigned)width), b = a + 1 + (int)(rng() % (unsigned)(width - a));
            parts.push_back({ a, b });
        }
        for (auto [a, b] : parts) {
            std::vector<uint32_t> expected((size_t)width + 32, 0xDEADBEEF);
            for (int d = a; d < b; d++) {
                const uint32_t *s = src.row + columns[(size_t)d];
                uint8_t w = weights[(size_t)d];
                expected[(size_t)d + 16] = w == 0 ? s[0] & PIX_RGB_MASK : pixBlend(s[0], s[1], w);
            }
            for (int path = 0; path < PIX_NUM_PATHS; path++) {
                if (!pixUsePath((PixPath)path)) continue;
                std::vector<uint32_t> out((size_t)width + 32, 0xDEADBEEF);
                pixScaleRowBlended(out.data() + 16 + a, src.row, row.srcWidth, columns.data() + a,
                                   weights.data() + a, b - a);
                ASSERT_EQ(out, expected) << pixPathName((PixPath)path) << ", columns " << a << " to " << b;
            }
        }
    }
}

TEST(PixBlendRows, EveryPathBlendsEachPixelOfTheTwoRows) {
    std::mt19937 rng(79);
    for (int n : { 0, 1, 7, 8, 9, 31, 1024, 1201 }) {
        GuardedRow a(n > 0 ? n : 1), b(n > 0 ? n : 1);
        for (int i = 0; i < n; i++) a.row[i] = (uint32_t)rng(), b.row[i] = (uint32_t)rng();
        for (int weight : { 1, 77, 128, 255 }) {
            std::vector<uint32_t> expected((size_t)n + 32, 0xDEADBEEF);
            for (int i = 0; i < n; i++)
                expected[(size_t)i + 16] = pixBlend(a.row[i], b.row[i], (uint32_t)weight);
            for (int path = 0; path < PIX_NUM_PATHS; path++) {
                if (!pixUsePath((PixPath)path)) continue;
                std::vector<uint32_t> out((size_t)n + 32, 0xDEADBEEF);
                pixBlendRows(out.data() + 16, a.row, b.row, weight, n);
                ASSERT_EQ(out, expected)
                    << pixPathName((PixPath)path) << ", " << n << " pixels, weight " << weight;
            }
        }
    }
}

// The path taken on first use, in a fresh process: what VELMORA_PIXELS names when this CPU has
// it, the fastest otherwise, with a warning for a name that is not a path here.
TEST(PixPathChoice, FollowsTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a new process, where no path is chosen yet
    PixPath fastest = PIX_PATH_PLAIN;
    for (int path = 0; path < PIX_NUM_PATHS; path++)
        if (pixHasPath((PixPath)path)) fastest = (PixPath)path;
    struct Row {
        const char *value;
        PixPath expected;
        const char *warning;
    };
    std::vector<Row> rows = { { "", fastest, "^$" },
                              { "plain", PIX_PATH_PLAIN, "^$" },
                              { "sse9", fastest,
                                "Warning : VELMORA_PIXELS=sse9 : no such copy loops here" } };
    for (int path = PIX_PATH_AVX2; path < PIX_NUM_PATHS; path++) {
        const char *name = pixPathName((PixPath)path);
        if (pixHasPath((PixPath)path))
            rows.push_back({ name, (PixPath)path, "^$" });
        else
            rows.push_back({ name, fastest, "no such copy loops here" });
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EXIT(
            {
                setenv("VELMORA_PIXELS", row.value, 1);
                exit(pixActivePath());
            },
            testing::ExitedWithCode(row.expected), row.warning);
    }
}

} // namespace
