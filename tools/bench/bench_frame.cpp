// The cost of one composed frame for 1, 4 and 8 thread layers, against copying one
// 640 x 480 x 4 buffer with memcpy (the floor of one full layer), and the engine's own cost
// of one pass of ten running threads (everything but the compositing and the wait). Both
// compositors run side by side; tables of their frames per second (medians of the runs, then
// the fastest runs, the least disturbed on a shared machine) and the ratios end the output,
// with the bench mode's frame beside its floor: a memcpy, row by row, of only the pixels that
// one frame of it changes, and its parts (drawing, a frame where nothing changes, the rest)
// in floors.
// Runs headless on SDL's dummy driver, or with --display :N in a 640 x 480 window on that X
// display:
//   bench_frame [--display :N] [--full-screen] [--data DIR] [benchmark options]
// 5 runs each, taking turns, unless --benchmark_repetitions says otherwise. --full-screen shows
// the frame scaled to the screen (1024 x 768 on the dummy driver), as the program does unless
// told "window". --data DIR times the bench mode's frame on that folder's archive (its sea and
// boat, the demo's or the user's) instead of the benchmark's own small boat.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench.h"
#include "bench_hooks.h"
#include "events.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "platform.h"
#include "resource.h"
#include "scenes.h"
#include "ttm.h"
#include "utils.h"
#include "writer.h"

namespace {

// The fastest of the runs: on a machine shared with others, the one least disturbed.
double fastestRun(const std::vector<double> &times) {
    return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

// A palette, a sea picture, a boat sheet and a script whose ten tags each draw a busy frame
// (clear, sprites, a line, a rectangle, a circle) into their own layer.
void writeArchive(const std::string &dir) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int i = 0; i < 16; i++)
        colours.push_back({ (uint8_t)(i * 4), (uint8_t)(63 - i * 4), (uint8_t)(i * 2) });
    colours[5] = { 42, 0, 42 }; // transparent
    writer::Image sea{ 640, 480, {} };
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x += 2)
            sea.pixels.push_back((uint8_t)(((y / 8 + x / 16) % 4) << 4 | ((y + x) % 3)));
    writer::Image boat{ 48, 32, {} };
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x += 2) {
            uint8_t c = (uint8_t)((x - 24) * (x - 24) / 16 + (y - 16) * (y - 16) / 4 < 40 ? 9 : 5);
            boat.pixels.push_back((uint8_t)(c << 4 | c));
        }
    writer::ByteWriter ttm;
    ttm.words({ 0x1051, 0, 0xF02F }).ttmString("BOAT.BMP");
    for (uint16_t tag = 1; tag <= 10; tag++) {
        uint16_t y = (uint16_t)(20 + tag * 40);
        ttm.words({ 0x1111, tag, 0x1021, 4, 0xA601, 0, 0x2002, 12, 3 });
        ttm.words({ 0xA504, 40, y, 0, 0, 0xA504, 200, y, 0, 0, 0xA524, 360, y, 0, 0 });
        ttm.words({ 0xA0A4, 0, y, 639, (uint16_t)(y + 20), 0xA104, 500, y, 60, 30, 0xA404, 580, y, 40, 40 });
        ttm.words({ 0x1201, tag, 0x0FF0 }); // loop on this tag
    }
    writer::Archive archive;
    archive.add("BENCH.PAL", writer::palResource(colours));
    archive.add("OCEAN00.SCR", writer::scrResource(sea));
    archive.add("BOAT.BMP", writer::bmpResource({ boat }));
    archive.add("BUSY.TTM", writer::ttmResource(ttm.bytes, {}));
    archive.write(dir);
}

const char *displayName = nullptr; // --display: an X display instead of the dummy driver
const char *dataDir = nullptr;     // --data: an archive folder of the user's
bool isFullScreen = false;         // --full-screen

struct Setup {
    Setup() {
        if (displayName != nullptr) {
            setenv("DISPLAY", displayName, 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
        } else
            setenv("SDL_VIDEODRIVER", "dummy", 1);
        char dir[] = "/tmp/velmora-bench-XXXXXX";
        const char *folder = dataDir;
        if (folder == nullptr) {
            if (mkdtemp(dir) == nullptr) abort();
            writeArchive(dir);
            folder = dir;
        }
        if (chdir(folder) != 0) {
            perror(folder);
            exit(1);
        }
        parseResourceFiles("RESOURCE.MAP");
        platformWindowed = isFullScreen ? 0 : 1;
        graphicsInit();
        eventsInit();
        sceneInit();
        ttmLoadScreen("OCEAN00.SCR");
        if (dataDir == nullptr) ttmLoadTtm(&sceneSlots[0], "BUSY.TTM");
        for (int k = 0; k < SCENE_MAX_THREADS; k++) {
            SceneThread &t = sceneThreads[k];
            t.cursor.ttmSlot = &sceneSlots[0];
            t.isRunning = SCENE_RUNNING;
            t.cursor.offset = 0;
            t.cursor.delay = 4;
            t.cursor.pen = GrPen{ grNewLayer(), 0, 0 };
            t.cursor.fgColor = t.cursor.bgColor = 15;
            if (dataDir != nullptr) continue; // the user's archive has no busy script
            ttmPlay(&t.cursor, false);        // loads the sheet, then draws the first frame
            t.cursor.offset = ttmFindTag(&sceneSlots[0], (uint16_t)(k + 1));
            ttmPlay(&t.cursor, false);
        }
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void useLayers(int n) {
    for (int k = 0; k < SCENE_MAX_THREADS; k++)
        sceneThreads[k].isRunning = k < n ? SCENE_RUNNING : SCENE_FREE;
}

void BM_MemcpyOneLayer(benchmark::State &state) {
    std::vector<uint8_t> src(640 * 480 * 4, 1), dst(640 * 480 * 4);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_MemcpyOneLayer);

// Background, then n keyed layers, the event poll of a 0-tick wait, and the present; nothing
// changes from one frame to the next. Second argument: 0 the damage compositor, 1 the literal one.
void BM_ComposeFrame(benchmark::State &state) {
    setup();
    useLayers((int)state.range(0));
    grUseCompositor(state.range(1) ? GR_COMPOSE_LITERAL : GR_COMPOSE_DAMAGE);
    for (auto _ : state) sceneShowFrame(nullptr, 0);
    state.counters["layers"] = (double)state.range(0);
    grUseCompositor(GR_COMPOSE_DAMAGE);
}
BENCHMARK(BM_ComposeFrame)
    ->ArgsProduct({ { 1, 4, 8 }, { 0, 1 } })
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastestRun);

// The bench mode's sea and boat, loaded once into TTM slot `slot`, and the first n threads'
// cursors drawing with them.
void benchModeCursors(int slot, int n, TtmCursor *cursors) {
    setup();
    static bool isReady[SCENE_MAX_SLOTS] = {};
    if (!isReady[slot]) benchInit(&sceneSlots[slot]);
    isReady[slot] = true;
    for (int k = 0; k < n; k++) {
        cursors[k] = sceneThreads[k].cursor;
        cursors[k].ttmSlot = &sceneSlots[slot];
        cursors[k].selectedBmpSlot = 0;
    }
}

// The bench mode's frame: each of n layers cleared and given one moving boat, then composed and
// presented. Second argument as above.
void BM_BenchModeFrame(benchmark::State &state) {
    int n = (int)state.range(0);
    useLayers(n);
    TtmCursor cursors[SCENE_MAX_THREADS];
    benchModeCursors(1, n, cursors);
    grUseCompositor(state.range(1) ? GR_COMPOSE_LITERAL : GR_COMPOSE_DAMAGE);
    for (auto _ : state) {
        for (int k = 0; k < n; k++) benchPlay(&cursors[k], k);
        sceneShowFrame(nullptr, 0);
    }
    state.counters["layers"] = (double)n;
    grUseCompositor(GR_COMPOSE_DAMAGE);
}
BENCHMARK(BM_BenchModeFrame)
    ->ArgsProduct({ { 1, 4, 8 }, { 0, 1 } })
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastestRun);

// The floor of the bench mode's frame: a memcpy, row by row, of only the pixels that one frame
// of it changes (in each row, from the first that differs from the frame before to the last).
// The boats sail on from frame to frame and round again, and a frame where one comes back round
// changes whole rows, from its old place at the right to its new one at the left: the frame
// timed is the median of a whole round (128 frames, after which every boat is back), by the
// pixels it changes, whatever place the boats are at when the benchmark starts.
void BM_ChangedPixelsFloor(benchmark::State &state) {
    enum { ROUND = 128 }; // 640 columns, 5 a turn of a boat: a round at any number of layers
    int n = (int)state.range(0);
    useLayers(n);
    TtmCursor cursors[SCENE_MAX_THREADS];
    benchModeCursors(3, n, cursors);
    grUseCompositor(GR_COMPOSE_DAMAGE);
    auto frame = [&] {
        for (int k = 0; k < n; k++) benchPlay(&cursors[k], k);
        sceneShowFrame(nullptr, 0);
        return std::vector<uint32_t>(grFramePixels(), grFramePixels() + 640 * 480);
    };
    struct Run {
        int at, n;
    };
    struct Changes {
        std::vector<Run> runs;
        long numPixels;
    };
    std::vector<Changes> round;
    std::vector<uint32_t> before = frame(), to(640 * 480);
    for (int f = 0; f < ROUND; f++) {
        std::vector<uint32_t> after = frame();
        Changes &changes = round.emplace_back(Changes{ {}, 0 });
        for (int y = 0; y < 480; y++) {
            int x0 = 640, x1 = 0;
            for (int x = 0; x < 640; x++)
                if (before[(size_t)(y * 640 + x)] != after[(size_t)(y * 640 + x)]) {
                    x0 = std::min(x0, x);
                    x1 = x + 1;
                }
            if (x0 >= x1) continue;
            changes.runs.push_back({ y * 640 + x0, x1 - x0 });
            changes.numPixels += x1 - x0;
        }
        before = std::move(after);
    }
    std::nth_element(round.begin(), round.begin() + ROUND / 2, round.end(),
                     [](const Changes &a, const Changes &b) { return a.numPixels < b.numPixels; });
    const Changes &median = round[ROUND / 2];
    for (auto _ : state) {
        for (const Run &r : median.runs) memcpy(to.data() + r.at, before.data() + r.at, (size_t)r.n * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["layers"] = (double)n;
    state.counters["pixels"] = (double)median.numPixels;
    state.counters["rows"] = (double)median.runs.size();
}
BENCHMARK(BM_ChangedPixelsFloor)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastestRun);

// The bench mode's drawing alone, each of n layers cleared and given its boat, with no frame
// composed: the part of the frame above that both compositors pay alike.
void BM_BenchModeDrawing(benchmark::State &state) {
    int n = (int)state.range(0);
    TtmCursor cursors[SCENE_MAX_THREADS];
    benchModeCursors(2, n, cursors);
    for (auto _ : state)
        for (int k = 0; k < n; k++) benchPlay(&cursors[k], k);
    state.counters["layers"] = (double)n;
}
BENCHMARK(BM_BenchModeDrawing)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastestRun);

// One pass of each of ten threads: the bytecode and its drawing into the layers.
void BM_EnginePassTenThreads(benchmark::State &state) {
    setup();
    useLayers(SCENE_MAX_THREADS);
    for (auto _ : state) {
        for (int k = 0; k < SCENE_MAX_THREADS; k++) {
            TtmCursor &c = sceneThreads[k].cursor;
            if (c.nextGotoOffset != 0) {
                c.offset = c.nextGotoOffset;
                c.nextGotoOffset = 0;
            }
            ttmPlay(&c, false);
        }
    }
}
BENCHMARK(BM_EnginePassTenThreads)->Unit(benchmark::kMicrosecond);

// The console's output, and the median and fastest real time of each benchmark kept for the
// tables.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> seconds[2]; // medians, fastest runs
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            int kind = run.aggregate_name == "median" ? 0 : run.aggregate_name == "min" ? 1 : -1;
            if (kind >= 0 && !run.error_occurred)
                seconds[kind][run.run_name.str()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printTable(const MedianReporter &reporter, int kind, const char *benchmarkName, const char *title) {
    static const int sizes[] = { 1, 4, 8 };
    const std::map<std::string, double> &times = reporter.seconds[kind];
    bool isHeaderDone = false;
    for (int n : sizes) {
        std::string name = benchmarkName;
        name += '/';
        name += std::to_string(n);
        auto damage = times.find(name + "/0"), literal = times.find(name + "/1");
        if (damage == times.end() || literal == times.end()) continue;
        if (!isHeaderDone)
            printf("\n%s, frames per second (%s):\n%8s %14s %14s %8s\n", title,
                   kind == 0 ? "medians" : "fastest runs", "layers", "literal", "damage", "ratio");
        isHeaderDone = true;
        printf("%8d %14.0f %14.0f %7.1fx\n", n, 1 / literal->second, 1 / damage->second,
               literal->second / damage->second);
    }
}

// The bench mode's frame (damage) beside its floor, the memcpy of only the pixels it changes,
// and what the frame's parts cost in floors: the drawing alone (clearing each layer and drawing
// its boat), a frame where nothing changes (gathering no damage, the event poll and the
// present: the least any frame costs), and the rest, composing and copying into the window.
void printFloorTable(const MedianReporter &reporter, int kind) {
    static const int sizes[] = { 1, 4, 8 };
    const std::map<std::string, double> &times = reporter.seconds[kind];
    bool isHeaderDone = false;
    for (int n : sizes) {
        auto frame = times.find("BM_BenchModeFrame/" + std::to_string(n) + "/0"),
             floor = times.find("BM_ChangedPixelsFloor/" + std::to_string(n)),
             drawing = times.find("BM_BenchModeDrawing/" + std::to_string(n)),
             still = times.find("BM_ComposeFrame/" + std::to_string(n) + "/0");
        if (frame == times.end() || floor == times.end()) continue;
        if (!isHeaderDone)
            printf("\nThe bench mode's frame (damage) against a memcpy of the pixels it changes, frames per "
                   "second (%s), and its parts in floors:\n%8s %14s %14s %8s %8s %10s %8s\n",
                   kind == 0 ? "medians" : "fastest runs", "layers", "damage", "floor", "ratio", "drawing",
                   "no change", "rest");
        isHeaderDone = true;
        printf("%8d %14.0f %14.0f %7.1fx", n, 1 / frame->second, 1 / floor->second,
               frame->second / floor->second);
        if (drawing != times.end() && still != times.end())
            printf(" %7.1fx %9.1fx %7.1fx", drawing->second / floor->second, still->second / floor->second,
                   (frame->second - drawing->second - still->second) / floor->second);
        printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    bool hasRepetitions = false, hasFilter = false;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            displayName = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            dataDir = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--full-screen") == 0) {
            isFullScreen = true;
            continue;
        }
        if (strncmp(argv[i], "--benchmark_repetitions", 23) == 0) hasRepetitions = true;
        if (strncmp(argv[i], "--benchmark_filter", 18) == 0) hasFilter = true;
        args.push_back(argv[i]);
    }
    // A user's archive has only what the bench mode draws.
    static char benchModeOnly[] = "--benchmark_filter=BM_BenchMode|BM_ChangedPixels";
    if (dataDir != nullptr && !hasFilter) args.push_back(benchModeOnly);
    // By default the runs of both compositors take turns, so that a busy moment of the machine
    // falls on both alike.
    static char fiveRuns[] = "--benchmark_repetitions=5";
    static char mediansOnly[] = "--benchmark_report_aggregates_only=true";
    static char takeTurns[] = "--benchmark_enable_random_interleaving=true";
    if (!hasRepetitions) {
        args.push_back(fiveRuns);
        args.push_back(mediansOnly);
        args.push_back(takeTurns);
    }
    int numArgs = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&numArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(numArgs, args.data())) return 1;
    printf("video: %s%s; archive: %s\n", displayName != nullptr ? displayName : "SDL's dummy driver",
           isFullScreen ? ", full screen" : "", dataDir != nullptr ? dataDir : "the benchmark's own");
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int kind = 0; kind < 2; kind++) {
        printTable(reporter, kind, "BM_BenchModeFrame", "The bench mode's frame (one moving boat a layer)");
        printTable(reporter, kind, "BM_ComposeFrame", "A frame where nothing changes");
        printFloorTable(reporter, kind);
    }
    benchmark::Shutdown();
    return 0;
}
