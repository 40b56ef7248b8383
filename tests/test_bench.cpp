// The bench mode. Through the binary, with short tests: the three result lines and status 0,
// and the fatal errors of a missing resource. In-process, with the fake millisecond clock
// advanced 15 ms whenever a frame is presented: the exact frame counts, and the boats of every
// frame on the window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench.h"
#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "platform_hooks.h"
#include "resource.h"
#include "scenes.h"
#include "sdl_hooks.h"
#include "support.h"

namespace {

enum {
    kOcean = 1,
    kBoat = 12,
    kBoatWidth = 6,
    kBoatHeight = 4,
    kFrameMs = 15,
};

support::FakeClock &clk = support::fakeClock;

// What the presents of the window saw while recording.
struct Frames {
    bool recording = false;
    std::vector<std::vector<int>> boats; // per presented frame, per row: left x of the boat or -1
    bool boatsWhole = true;              // every boat found is drawn in full over the ocean
    size_t quitAtFrame = 0;              // push SDL_QUIT when this frame is presented (0: never)
};
Frames frames;

void recordFrame() {
    SDL_Surface *s = platformWindowSurface();
    const uint32_t boat = 0xFC5454, ocean = 0x0000A8;
    std::vector<int> xs;
    for (int k = 0; k < 8; k++) {
        int y = 180 + 25 * k, found = -1;
        for (int x = 0; x < 640 && found < 0; x++)
            if (support::windowPixel(s, x, y) == boat) found = x;
        if (found >= 0) {
            for (int dy = 0; dy < kBoatHeight; dy++)
                for (int x = found; x < found + kBoatWidth && x < 640; x++)
                    if (support::windowPixel(s, x, y + dy) != boat) frames.boatsWhole = false;
            if (found + kBoatWidth < 640 && support::windowPixel(s, found + kBoatWidth, y) != ocean)
                frames.boatsWhole = false;
        }
        xs.push_back(found);
    }
    frames.boats.push_back(xs);
}

// Each frame presented takes 15 ms of the fake clock.
void onPresent() {
    if (!frames.recording) return;
    recordFrame();
    clk.now += kFrameMs;
    if (frames.boats.size() == frames.quitAtFrame) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
}

writer::Archive benchArchive(bool withPalette, bool withOcean, bool withBoat) {
    writer::Archive archive;
    if (withPalette) archive.add("TEST.PAL", writer::palResource(support::testPalette()));
    if (withOcean)
        archive.add(
            "OCEAN00.SCR",
            writer::scrResource({ 640, 480, support::packPixels(std::vector<uint8_t>(640 * 480, kOcean)) }));
    if (withBoat)
        archive.add("BOAT.BMP",
                    writer::bmpResource(
                        { { kBoatWidth, kBoatHeight,
                            support::packPixels(std::vector<uint8_t>(kBoatWidth * kBoatHeight, kBoat)) } }));
    return archive;
}

TEST(BenchBinary, PrintsTheThreeTestsAndEnds) {
    support::TempDir dir;
    benchArchive(true, true, true).write(dir.path());
    // An unknown word is ignored; window and hot keys change nothing here. Tests of 100 ms
    // instead of 3 s: the frame counts over a period are checked in process.
    support::RunResult r = support::runVelmora(dir.path(), { "window", "hotkeys", "frobnicate", "bench" },
                                               { "VELMORA_BENCH_MS=100" }, 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Three lines of the form " <n>-layers test --> <fps> fps", nothing else.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    const std::string prefixes[] = { " 1-layers test --> ", " 4-layers test --> ", " 8-layers test --> " };
    for (int i = 0; i < 3; i++) {
        const std::string &prefix = prefixes[i];
        const std::string &line = lines[i];
        ASSERT_GT(line.size(), prefix.size() + 4) << line;
        std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 4);
        EXPECT_EQ(line, prefix + number + " fps");
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
        EXPECT_GT(atoi(number.c_str()), 0) << line;
    }
}

TEST(BenchBinary, MissingResourceIsFatal) {
    struct Row {
        bool palette, ocean, boat;
        const char *message;
    };
    const Row rows[] = {
        { true, false, true, "SCR resource OCEAN00.SCR not found." },
        { true, true, false, "BMP resource BOAT.BMP not found." },
        { false, true, true, "NULL palette\n" },
    };
    for (const Row &row : rows) {
        support::TempDir dir;
        benchArchive(row.palette, row.ocean, row.boat).write(dir.path());
        support::RunResult r = support::runVelmora(dir.path(), { "window", "bench" });
        EXPECT_EQ(r.status, 1) << row.message;
        EXPECT_EQ(r.err, std::string("\n\n Fatal error : ") + row.message + "\n\n");
        EXPECT_EQ(r.out, "") << row.message;
    }
}

class Bench : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool ready = false;
        if (ready) return;
        ready = true;
        support::loadArchive(benchArchive(true, true, true));
        clk.enabled = true;
        clk.now = 5000;
        support::onPresent = onPresent;
        support::openWindow();
    }
    void SetUp() override {
        frames.boats.clear();
        frames.boatsWhole = true;
        frames.quitAtFrame = 0;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
};

// Standard output of benchRun.
std::string runBench() {
    frames.recording = true;
    std::string out = support::capture(benchRun, false).out;
    frames.recording = false;
    return out;
}

TEST_F(Bench, CountsFramesAndDrawsOneBoatPerLayer) {
    // At 15 ms a frame, the loop sees 15, 30, ... 3000 ms and stops after 3015: 201 frames,
    // taken as frames per 3 s (67), not per the 3.015 s measured (66).
    EXPECT_EQ(runBench(), " 1-layers test --> 67 fps\n"
                          " 4-layers test --> 67 fps\n"
                          " 8-layers test --> 67 fps\n");
    ASSERT_EQ(frames.boats.size(), 3u * 201);
    EXPECT_TRUE(frames.boatsWhole);
    // One shared position, 10 at first, 5 more at every boat drawn, kept from test to test.
    int drawn = 0;
    for (size_t f = 0; f < frames.boats.size(); f++) {
        int layers = f < 201 ? 1 : f < 402 ? 4 : 8;
        std::vector<int> expected(8, -1);
        for (int k = 0; k < layers; k++) expected[k] = (10 + 5 * drawn++) % 640;
        ASSERT_EQ(frames.boats[f], expected) << "frame " << f;
    }
    // The eight threads were started as scenes and stopped: none is counted or in use.
    EXPECT_EQ(numSceneThreads, 0);
    for (const SceneThread &t : sceneThreads) EXPECT_EQ(t.isRunning, SCENE_FREE);
    // The eight layers were freed and the slot reset; a second run starts from where x is.
    frames.boats.clear();
    runBench();
    ASSERT_EQ(frames.boats.size(), 3u * 201);
    EXPECT_EQ(frames.boats[0][0], (10 + 5 * drawn) % 640);
}

TEST_F(Bench, ThePeriodCanBeShortened) {
    // At 15 ms a frame, 300 ms take 21 frames: 70 frames per second.
    setenv("VELMORA_BENCH_MS", "300", 1);
    std::string out = runBench();
    unsetenv("VELMORA_BENCH_MS");
    EXPECT_EQ(out, " 1-layers test --> 70 fps\n"
                   " 4-layers test --> 70 fps\n"
                   " 8-layers test --> 70 fps\n");
    EXPECT_EQ(frames.boats.size(), 3u * 21);
}

using BenchDeathTest = Bench;

TEST_F(BenchDeathTest, ClosingTheWindowEndsTheProgramWithinATest) {
    // Closed while the 4-layers test runs: that test prints nothing.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            frames.quitAtFrame = 201 + 10;
            frames.recording = true;
            benchRun();
            exit(0);
        },
        ::testing::ExitedWithCode(255), "^ 1-layers test --> 67 fps\n$");
}

} // namespace
