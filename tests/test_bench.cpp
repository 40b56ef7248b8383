// The bench mode. Through the binary: the three result lines and status 0, and the fatal errors
// of a missing resource. In-process, with a millisecond clock that advances 15 ms whenever a
// frame is presented: the exact frame counts, and the boats of every frame on the window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ads.h"
#include "bench.h"
#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "support.h"

namespace {

enum {
    kOcean = 1,
    kBoat = 12,
    kBoatWidth = 6,
    kBoatHeight = 4,
    kFrameMs = 15,
};

struct Clock {
    bool enabled = false;
    uint32_t now = 0;
    bool recording = false;
    std::vector<std::vector<int>> boats; // per presented frame, per row: left x of the boat or -1
    bool boatsWhole = true;              // every boat found is drawn in full over the ocean
    size_t quitAtFrame = 0;              // push SDL_QUIT when this frame is presented (0: never)
};
Clock clk;

template <class F> F realSdl(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

uint32_t pixel(const SDL_Surface *s, int x, int y) {
    uint32_t p;
    memcpy(&p, (const uint8_t *)s->pixels + y * s->pitch + x * 4, 4);
    return p & 0xFFFFFF;
}

void recordFrame(SDL_Window *window) {
    SDL_Surface *s = SDL_GetWindowSurface(window);
    const uint32_t boat = SDL_MapRGB(s->format, 252, 84, 84) & 0xFFFFFF;
    const uint32_t ocean = SDL_MapRGB(s->format, 0, 0, 168) & 0xFFFFFF;
    std::vector<int> xs;
    for (int k = 0; k < 8; k++) {
        int y = 180 + 25 * k, found = -1;
        for (int x = 0; x < 640 && found < 0; x++)
            if (pixel(s, x, y) == boat) found = x;
        if (found >= 0) {
            for (int dy = 0; dy < kBoatHeight; dy++)
                for (int x = found; x < found + kBoatWidth && x < 640; x++)
                    if (pixel(s, x, y + dy) != boat) clk.boatsWhole = false;
            if (found + kBoatWidth < 640 && pixel(s, found + kBoatWidth, y) != ocean) clk.boatsWhole = false;
        }
        xs.push_back(found);
    }
    clk.boats.push_back(xs);
}

} // namespace

extern "C" Uint32 SDLCALL SDL_GetTicks(void) {
    static auto real = realSdl<Uint32 (*)()>("SDL_GetTicks");
    return clk.enabled ? clk.now : real();
}

extern "C" void SDLCALL SDL_Delay(Uint32 ms) {
    static auto real = realSdl<void (*)(Uint32)>("SDL_Delay");
    if (!clk.enabled) return real(ms);
    clk.now += ms;
}

extern "C" int SDLCALL SDL_UpdateWindowSurface(SDL_Window *window) {
    static auto real = realSdl<int (*)(SDL_Window *)>("SDL_UpdateWindowSurface");
    if (clk.recording) {
        recordFrame(window);
        clk.now += kFrameMs;
        if (clk.boats.size() == clk.quitAtFrame) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    }
    return real(window);
}

namespace {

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
    auto start = std::chrono::steady_clock::now();
    // An unknown word is ignored; window and hot keys change nothing here.
    support::RunResult r =
        support::runVelmora(dir.path(), { "window", "hotkeys", "frobnicate", "bench" }, {}, 120);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Three lines of the form " <n>-layers test --> <fps> fps", nothing else.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    const int layers[] = { 1, 4, 8 };
    for (int i = 0; i < 3; i++) {
        std::string prefix = " " + std::to_string(layers[i]) + "-layers test --> ";
        const std::string &line = lines[i];
        ASSERT_GT(line.size(), prefix.size() + 4) << line;
        std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 4);
        EXPECT_EQ(line, prefix + number + " fps");
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
        EXPECT_GT(atoi(number.c_str()), 0) << line;
    }
    // Each test runs for more than 3 s.
    EXPECT_GT(seconds, 9.0);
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
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The archive is read into memory at once, so its directory can go right away.
        support::TempDir dir;
        benchArchive(true, true, true).write(dir.path());
        std::string oldCwd = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        parseResourceFiles("RESOURCE.MAP");
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        platformWindowed = 1;
        clk.enabled = true;
        clk.now = 5000;
        graphicsInit();
        eventsInit();
    }
    void SetUp() override {
        clk.boats.clear();
        clk.boatsWhole = true;
        clk.quitAtFrame = 0;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
};

// Standard output of adsPlayBench, through a file.
std::string runBench() {
    std::string path =
        std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/velmora-bench-out-XXXXXX";
    int fd = mkstemp(path.data());
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    clk.recording = true;
    benchRun();
    clk.recording = false;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, (size_t)n);
    close(fd);
    unlink(path.c_str());
    return out;
}

TEST_F(Bench, CountsFramesAndDrawsOneBoatPerLayer) {
    // At 15 ms a frame, the loop sees 15, 30, ... 3000 ms and stops after 3015: 201 frames,
    // taken as frames per 3 s (67), not per the 3.015 s measured (66).
    EXPECT_EQ(runBench(), " 1-layers test --> 67 fps\n"
                          " 4-layers test --> 67 fps\n"
                          " 8-layers test --> 67 fps\n");
    ASSERT_EQ(clk.boats.size(), 3u * 201);
    EXPECT_TRUE(clk.boatsWhole);
    // One shared position, 10 at first, 5 more at every boat drawn, kept from test to test.
    int drawn = 0;
    for (size_t f = 0; f < clk.boats.size(); f++) {
        int layers = f < 201 ? 1 : f < 402 ? 4 : 8;
        std::vector<int> expected(8, -1);
        for (int k = 0; k < layers; k++) expected[k] = (10 + 5 * drawn++) % 640;
        ASSERT_EQ(clk.boats[f], expected) << "frame " << f;
    }
    // The eight layers were freed and the slot reset; a second run starts from where x is.
    clk.boats.clear();
    runBench();
    ASSERT_EQ(clk.boats.size(), 3u * 201);
    EXPECT_EQ(clk.boats[0][0], (10 + 5 * drawn) % 640);
}

using BenchDeathTest = Bench;

TEST_F(BenchDeathTest, ClosingTheWindowEndsTheProgramWithinATest) {
    // Closed while the 4-layers test runs: that test prints nothing.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            clk.quitAtFrame = 201 + 10;
            clk.recording = true;
            benchRun();
            exit(0);
        },
        ::testing::ExitedWithCode(255), "^ 1-layers test --> 67 fps\n$");
}

} // namespace
