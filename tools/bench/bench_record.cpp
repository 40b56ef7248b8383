// The recorder on a real clip first: velmora records 120 s of the demo story (seed 7, noon of
// 3 June 2024) runs times (5 unless told), and the bench prints the clip's size and how much
// faster than real time it was made (the median run, and the fastest: on a shared machine the
// least disturbed), side by side with what gifsicle -O3 (when installed) makes of the same clip:
// the floor the recorder's size is held to. Every run must make the same bytes.
//   bench_record [--data DIR] [--seconds N] [--runs N] [benchmark options]
// Then the cost per frame: a 32 x 32 sprite that moves over a still picture (the usual frame of
// a scene), a whole new picture every frame (the worst case: a cut or a fade), and a frame
// equal to the one before (a pause). Frames go to a GIF file in a temporary folder; prints
// figures and the bytes written per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
    std::vector<uint32_t> f(FRAME_WIDTH * FRAME_HEIGHT);
    for (int y = 0; y < FRAME_HEIGHT; y++)
        for (int x = 0; x < FRAME_WIDTH; x++)
            f[(size_t)(y * FRAME_WIDTH + x)] =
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
    std::string bytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
                size_t at = (size_t)((y + row) * FRAME_WIDTH + x - 2 + col);
                frame[at] = col < 2 ? background[at] : palette.colors[(row / 4 + col / 4) % 16];
            }
        const FrameBox changed = { x - 2, y, 34, 32 };
        const Frame f = { frame.data(), &changed, 1, 0 };
        recordFrame(&f, 4);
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
    for (auto _ : state) {
        const Frame f = { frames[step++ % 2].data(), &FRAME_ALL, 1, 0 };
        recordFrame(&f, 1);
    }
    recordClose(0);
    report(state, file);
}
BENCHMARK(BM_WholeNewPicture);

void BM_SameFrame(benchmark::State &state) {
    File file;
    std::vector<uint32_t> frame = picture(0);
    recordOpen(file.path.c_str(), palette.colors);
    // The compositor finds that nothing changed.
    const Frame f = { frame.data(), nullptr, 0, 0 };
    for (auto _ : state) recordFrame(&f, 1);
    recordClose(0);
    report(state, file);
}
BENCHMARK(BM_SameFrame);

// Runs argv (argv[0] a path) in folder dir with no output; its exit status, -1 when it did not run.
int runQuietly(const std::string &dir, const std::vector<std::string> &argv) {
    fflush(stdout); // or the child writes it again
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void clipFigures(const std::string &dataDir, int seconds, int runs) {
    File clip, floor;
    std::vector<double> times;
    std::string first;
    bool isSame = true;
    for (int run = 0; run < runs; run++) {
        auto start = std::chrono::steady_clock::now();
        int status =
            runQuietly(dataDir, { VELMORA_BINARY, "record", clip.path, "seconds", std::to_string(seconds),
                                  "seed", "7", "date", "2024-06-03-12:00" });
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) {
            printf("velmora record in %s failed (status %d)\n\n", dataDir.c_str(), status);
            return;
        }
        std::string bytes = clip.bytes();
        if (run == 0) first = bytes;
        isSame = isSame && bytes == first;
    }
    std::sort(times.begin(), times.end());
    double median = times.size() % 2 ? times[times.size() / 2]
                                     : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    printf("A clip of %d s of the story in %s (seed 7, date 2024-06-03-12:00), %d runs:\n", seconds,
           dataDir.c_str(), runs);
    printf("  velmora record   %9ld bytes, made in %.3f s: %.0fx real time (the fastest run %.3f s: %.0fx)\n",
           clip.size(), median, median > 0 ? seconds / median : 0.0, times[0],
           times[0] > 0 ? seconds / times[0] : 0.0);
    if (!isSame) printf("  the runs made different files: the clip is not the same for the same words\n");
    if (runQuietly(dataDir, { "gifsicle", "-O3", clip.path, "-o", floor.path }) == 0)
        printf("  gifsicle -O3     %9ld bytes (of the same clip): velmora's is %.2f%% of it\n", floor.size(),
               floor.size() > 0 ? 100.0 * (double)clip.size() / (double)floor.size() : 0.0);
    else
        printf("  gifsicle -O3     not run (apt-get install gifsicle for the floor)\n");
    printf("\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    std::string dataDir = VELMORA_DEMO_DIR;
    int seconds = 120, runs = 5;
    std::vector<char *> args = { argv[0] };
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            dataDir = argv[++i];
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    clipFigures(dataDir, seconds > 0 ? seconds : 120, runs > 0 ? runs : 5);
    int numArgs = (int)args.size();
    benchmark::Initialize(&numArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(numArgs, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
