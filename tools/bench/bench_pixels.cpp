// The copy loops of the pixels module against SDL's equivalents: a fill, an unkeyed blit, a
// keyed blit and a mirrored sprite drawn as one keyed blit per column, on a whole 640 x 480
// layer, a 64 x 64 sprite and a 16 x 16 rectangle, each sprite or rectangle placed once on a
// 16-byte boundary and once off it, into a 640 x 480 surface. Software surfaces only: no video
// driver is needed. Then the present of a whole frame, and of a 64 x 64 part, into windows of
// laptop and desktop sizes, scaled sharp and to the nearest pixel, on SDL's dummy driver, in
// output pixels per second. Prints figures.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pixels.h"
#include "platform.h"
#include "platform_hooks.h"

namespace {

constexpr uint32_t kKey = 0x00A800A8;
constexpr int kWidth = 640, kHeight = 480;

enum Op { FILL, COPY, KEYED, MIRRORED };
const char *const opNames[] = { "fill", "copy", "keyed", "mirrored" };

// Where the rectangle goes in the destination, and which source it is read from.
struct Shape {
    const char *name;
    int w, h, x, y;
};
const Shape shapes[] = {
    { "layer640x480", 640, 480, 0, 0 },   { "sprite64x64_aligned", 64, 64, 16, 8 },
    { "sprite64x64_odd", 64, 64, 13, 7 }, { "rect16x16_aligned", 16, 16, 16, 8 },
    { "rect16x16_odd", 16, 16, 13, 7 },
};

// A source of the shape's size: the key around a few opaque discs, as in a layer holding some
// sprites or in a sprite (one disc filling most of its box).
SDL_Surface *newSource(int w, int h) {
    SDL_Surface *sfc = SDL_CreateRGBSurface(0, w, h, 32, 0, 0, 0, 0);
    uint32_t *pixels = (uint32_t *)sfc->pixels;
    int pitch = sfc->pitch / 4;
    int r = w < 64 ? w / 2 : 32;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int dx = x % 160 - r, dy = y % 120 - r;
            bool inDisc = dx * dx + dy * dy < r * r && (w < 160 || (x / 160 + y / 120) % 3 == 0);
            pixels[y * pitch + x] = inDisc ? (uint32_t)(x * 7 + y * 13) & 0x00FFFFFF : kKey;
        }
    SDL_SetColorKey(sfc, SDL_TRUE, kKey);
    return sfc;
}

SDL_Surface *destination() {
    static SDL_Surface *sfc = SDL_CreateRGBSurface(0, kWidth, kHeight, 32, 0, 0, 0, 0);
    return sfc;
}

void runSdl(benchmark::State &state, Op op, const Shape &shape) {
    SDL_Surface *dst = destination();
    SDL_Surface *src = newSource(shape.w, shape.h);
    if (op == COPY) SDL_SetColorKey(src, SDL_FALSE, 0);
    for (auto _ : state) {
        SDL_Rect at = { shape.x, shape.y, shape.w, shape.h };
        switch (op) {
        case FILL: SDL_FillRect(dst, &at, 0x00123456); break;
        case COPY:
        case KEYED: SDL_BlitSurface(src, nullptr, dst, &at); break;
        case MIRRORED:
            for (int i = 0; i < shape.w; i++) {
                SDL_Rect column = { i, 0, 1, shape.h };
                SDL_Rect to = { shape.x + shape.w - 1 - i, shape.y, 1, shape.h };
                SDL_BlitSurface(src, &column, dst, &to);
            }
            break;
        }
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(src);
}

void runPix(benchmark::State &state, Op op, const Shape &shape, PixPath path) {
    pixUsePath(path); // main registers only the paths this CPU has
    SDL_Surface *dstSfc = destination();
    SDL_Surface *srcSfc = newSource(shape.w, shape.h);
    int dstPitch = dstSfc->pitch / 4, srcPitch = srcSfc->pitch / 4;
    uint32_t *dst = (uint32_t *)dstSfc->pixels, *at = dst + shape.y * dstPitch + shape.x;
    const uint32_t *src = (const uint32_t *)srcSfc->pixels;
    for (auto _ : state) {
        switch (op) {
        case FILL: pixFill(dst, dstPitch, shape.x, shape.y, shape.w, shape.h, 0x00123456); break;
        case COPY: pixCopy(at, dstPitch, src, srcPitch, shape.w, shape.h); break;
        case KEYED: pixCopyKeyed(at, dstPitch, src, srcPitch, shape.w, shape.h, kKey); break;
        case MIRRORED: pixCopyKeyedMirrored(at, dstPitch, src, srcPitch, shape.w, shape.h, kKey); break;
        }
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(srcSfc);
}

// A window of that size on the dummy driver, the frame presented once: the tables are made.
struct Window {
    std::vector<uint32_t> frame = std::vector<uint32_t>(FRAME_WIDTH * FRAME_HEIGHT);
    bool ok = false;
    Window(int width, int height, bool nearest) {
        for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        platformWindowed = 1;
        platformNearest = nearest;
        platformInit();
        SDL_Window *window = SDL_GetWindowFromID(1); // the platform's, the only one
        if (window == nullptr) return;
        SDL_SetWindowSize(window, width, height);
        const Frame all = { frame.data(), &FRAME_ALL, 1, 0 };
        platformPresent(&all);
        SDL_Surface *sfc = platformWindowSurface();
        ok = sfc->w == width && sfc->h == height;
    }
    ~Window() { platformEnd(); }
};

struct Size {
    const char *name;
    int w, h, pictureW, pictureH;
};
const Size sizes[] = {
    { "1366x768", 1366, 768, 1024, 768 },
    { "1600x900", 1600, 900, 1200, 900 },
    { "1280x720", 1280, 720, 960, 720 },
    { "1920x1080_whole2x", 1920, 1080, 1280, 960 },
    { "2560x1440_whole3x", 2560, 1440, 1920, 1440 },
};

void runPresent(benchmark::State &state, const Size &size, bool nearest, bool isPart, PixPath path) {
    pixUsePath(path);
    Window window(size.w, size.h, nearest);
    if (!window.ok) {
        state.SkipWithError("no window of that size");
        return;
    }
    const FrameBox part = { 301, 203, 64, 64 };
    const Frame frame = { window.frame.data(), isPart ? &part : &FRAME_ALL, 1, 0 };
    for (auto _ : state) {
        platformPresent(&frame);
        benchmark::ClobberMemory();
    }
    double pixels = isPart
                        ? 64.0 * size.pictureW / (int)FRAME_WIDTH * 64.0 * size.pictureH / (int)FRAME_HEIGHT
                        : (double)size.pictureW * size.pictureH;
    state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (int op = FILL; op <= MIRRORED; op++)
        for (const Shape &shape : shapes) {
            std::string name = std::string(opNames[op]) + "/" + shape.name + "/";
            auto inMicroseconds = [](benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMicrosecond); };
            inMicroseconds(
                benchmark::RegisterBenchmark((name + "sdl").c_str(), [op, &shape](benchmark::State &state) {
                    runSdl(state, (Op)op, shape);
                }));
            for (int path = 0; path < PIX_NUM_PATHS; path++) {
                if (!pixHasPath((PixPath)path)) continue;
                inMicroseconds(benchmark::RegisterBenchmark((name + pixPathName((PixPath)path)).c_str(),
                                                            [op, &shape, path](benchmark::State &state) {
                                                                runPix(state, (Op)op, shape, (PixPath)path);
                                                            }));
            }
        }
    for (int isPart = 0; isPart <= 1; isPart++)
        for (const Size &size : sizes)
            for (int nearest = 0; nearest <= 1; nearest++)
                for (int path = 0; path < PIX_NUM_PATHS; path++) {
                    if (!pixHasPath((PixPath)path)) continue;
                    std::string name = std::string("present/") + (isPart ? "part64x64/" : "frame/") +
                                       size.name + (nearest ? "/nearest/" : "/sharp/") +
                                       pixPathName((PixPath)path);
                    benchmark::RegisterBenchmark(name.c_str(), [&size, nearest, isPart,
                                                                path](benchmark::State &state) {
                        runPresent(state, size, nearest, isPart, (PixPath)path);
                    })->Unit(benchmark::kMicrosecond);
                }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
