// The recorder's cost per frame: a 32 x 32 sprite that moves over a still picture (the usual
// frame of a scene), a whole new picture every frame (the worst case: a cut or a fade), and a
// frame equal to the one before (a pause). Frames go to a GIF file in a temporary folder;
// prints figures and the bytes written per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "record.h"

namespace {

// Sixteen colours as the display would show them.
struct Palette {
    uint32_t colors[RECORD_NUM_COLORS];
    Palette() {
        for (int i = 0; i < RECORD_NUM_COLORS; i++)
            colors[i] = (uint32_t)(i * 16) << 16 | (uint32_t)(255 - i * 16) << 8 | (uint32_t)(i * 8);
    }
};
const Palette palette;

// A busy picture: stripes and checks in every colour, as a sea and an island would be.
std::vector<uint32_t> picture(int shift) {
    std::vector<uint32_t> f(RECORD_WIDTH * RECORD_HEIGHT);
    for (int y = 0; y < RECORD_HEIGHT; y++)
        for (int x = 0; x < RECORD_WIDTH; x++)
            f[(size_t)(y * RECORD_WIDTH + x)] =
                palette.colors[((y + shift) / 8 + (x + shift) / 16 + x * y % 3) % 16];
    return f;
}

struct File {
    std::string dir, path;
    File() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr) abort();
        dir = name.data();
        path = dir + "/bench.gif";
    }
    ~File() {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    long size() const {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
    }
};

void report(benchmark::State &state, const File &file) {
    state.counters["bytes/frame"] = benchmark::Counter((double)file.size() / (double)state.iterations());
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SpriteMoves(benchmark::State &state) {
    File file;
    std::vector<uint32_t> frame = picture(0), background = frame;
    recordOpen(file.path.c_str(), palette.colors);
    int step = 0;
    for (auto _ : state) {
        // Put back what the sprite covered, then draw it 2 pixels further on.
        int x = 40 + (step * 2) % 560, y = 200 + (step / 280) % 200;
        for (int row = 0; row < 32; row++)
            for (int col = 0; col < 34; col++) {
                size_t at = (size_t)((y + row) * RECORD_WIDTH + x - 2 + col);
                frame[at] = col < 2 ? background[at] : palette.colors[(row / 4 + col / 4) % 16];
            }
        recordFrame(frame.data(), RECORD_WIDTH, 4);
        step++;
    }
    recordClose(0);
    report(state, file);
}
BENCHMARK(BM_SpriteMoves);

void BM_WholeNewPicture(benchmark::State &state) {
    File file;
    std::vector<uint32_t> frames[2] = { picture(0), picture(5) };
    recordOpen(file.path.c_str(), palette.colors);
    int step = 0;
    for (auto _ : state) recordFrame(frames[step++ % 2].data(), RECORD_WIDTH, 1);
    recordClose(0);
    report(state, file);
}
BENCHMARK(BM_WholeNewPicture);

void BM_SameFrame(benchmark::State &state) {
    File file;
    std::vector<uint32_t> frame = picture(0);
    recordOpen(file.path.c_str(), palette.colors);
    for (auto _ : state) recordFrame(frame.data(), RECORD_WIDTH, 1);
    recordClose(0);
    report(state, file);
}
BENCHMARK(BM_SameFrame);

} // namespace

BENCHMARK_MAIN();
