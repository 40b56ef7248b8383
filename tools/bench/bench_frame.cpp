// The cost of one composed frame for 1, 4 and 8 thread layers, against copying one
// 640 x 480 x 4 buffer with memcpy (the floor of one full layer), and the engine's own cost
// of one pass of ten running threads (everything but the compositing and the wait). Runs
// headless; prints figures.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench.h"
#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "scenes.h"
#include "ttm.h"
#include "utils.h"
#include "writer.h"

namespace {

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

struct Setup {
    Setup() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        char dir[] = "/tmp/velmora-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        writeArchive(dir);
        if (chdir(dir) != 0) abort();
        parseResourceFiles("RESOURCE.MAP");
        platformWindowed = 1;
        graphicsInit();
        eventsInit();
        sceneInit();
        ttmLoadScreen("OCEAN00.SCR");
        ttmLoadTtm(&sceneSlots[0], "BUSY.TTM");
        for (int k = 0; k < SCENE_MAX_THREADS; k++) {
            SceneThread &t = sceneThreads[k];
            t.cursor.ttmSlot = &sceneSlots[0];
            t.isRunning = SCENE_RUNNING;
            t.cursor.offset = 0;
            t.cursor.delay = 4;
            t.cursor.pen = GrPen{ grNewLayer(), 0, 0 };
            t.cursor.fgColor = t.cursor.bgColor = 15;
            ttmPlay(&t.cursor, false); // loads the sheet, then draws the first frame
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
BENCHMARK(BM_ComposeFrame)->ArgsProduct({ { 1, 4, 8 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);

// The bench mode's frame: each of n layers cleared and given one moving boat, then composed and
// presented. Second argument as above.
void BM_BenchModeFrame(benchmark::State &state) {
    setup();
    static bool isReady = false;
    if (!isReady) benchInit(&sceneSlots[1]);
    isReady = true;
    int n = (int)state.range(0);
    useLayers(n);
    TtmCursor cursors[SCENE_MAX_THREADS];
    for (int k = 0; k < n; k++) {
        cursors[k] = sceneThreads[k].cursor;
        cursors[k].ttmSlot = &sceneSlots[1];
        cursors[k].selectedBmpSlot = 0;
    }
    grUseCompositor(state.range(1) ? GR_COMPOSE_LITERAL : GR_COMPOSE_DAMAGE);
    for (auto _ : state) {
        for (int k = 0; k < n; k++) benchPlay(&cursors[k], k);
        sceneShowFrame(nullptr, 0);
    }
    state.counters["layers"] = (double)n;
    grUseCompositor(GR_COMPOSE_DAMAGE);
}
BENCHMARK(BM_BenchModeFrame)->ArgsProduct({ { 1, 4, 8 }, { 0, 1 } })->Unit(benchmark::kMicrosecond);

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

} // namespace

BENCHMARK_MAIN();
