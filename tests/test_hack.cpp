// Hack mode and frames at any size, under a virtual X server: the real velmora drawing into a
// window made by the test and handed over, under a real xscreensaver and xsecurelock, in full
// screen on a large screen, on the root and in full screen over monitors side by side (Xephyr);
// in process, the scaler against every kind of window size, sharp and nearest, the present of
// changed rectangles on one monitor and on several, and keys that must not end a hack.
#include <gtest/gtest.h>

#include <SDL.h>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "platform_hooks.h"
#include "play.h"
#include "sdl_hooks.h"
#include "support.h"
#include "ttmcode.h"
#include "xhost_checks.h"

// In a sanitizer build, the leak checker leaves out what SDL's start left in the D-Bus library
// (unloaded by the end): the system's memory, not the platform's.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// Presents the pixels as a frame changed in the rectangles given (all of it by default), staged
// under the ticket given (0: not staged).
void presentFrame(const uint32_t *pixels, const std::vector<FrameBox> &rects = { FRAME_ALL },
                  uint32_t staged = 0) {
    const Frame frame = { pixels, rects.data(), (int)rects.size(), staged };
    platformPresent(&frame);
}

using namespace xhost;
using writer::Bytes;

// ===== the fixture: a still frame of fine detail

// 15 colours of the test palette, never black (colour 0), changing every few pixels, with a
// checkerboard one pixel fine, so that a shift or a wrong factor shows.
uint8_t stillColour(int x, int y) {
    return (uint8_t)(1 + (x / 3 + (y / 2) * 5 + ((x + y) & 1) * 7) % 15);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes op(uint16_t word, std::initializer_list<uint16_t> args = {}) {
    writer::ByteWriter w;
    w.u16(word);
    for (uint16_t a : args) w.u16(a);
    return w.bytes;
}

// STILL.TTM shows the picture, then holds it for 65535 ticks (about 22 minutes).
writer::Archive stillArchive() {
    std::vector<uint8_t> colours;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) colours.push_back(stillColour(x, y));
    writer::Archive a;
    a.add("PAL.PAL", writer::palResource(support::testPalette()));
    a.add("STILL.SCR", writer::scrResource({ 640, 480, support::packPixels(colours) }));
    Bytes script = cat({ op(TTM_SET_DELAY, { 65535 }),
                         writer::ByteWriter().u16(TTM_LOAD_SCREEN).ttmString("STILL.SCR").bytes,
                         op(TTM_UPDATE), op(TTM_UPDATE) });
    a.add("STILL.TTM", writer::ttmResource(script, {}));
    return a;
}

const std::vector<std::string> kStillWords = { "nosound", "ttm", "STILL.TTM" };

// The still frame as velmora composes it, played in this process on SDL's dummy driver: what a
// window of 640 x 480 must show to the pixel.
const std::vector<uint32_t> &nativeStillFrame() {
    static std::vector<uint32_t> frame;
    if (!frame.empty()) return frame;
    support::TempDir dir;
    support::openArchive(stillArchive(), dir);
    EXPECT_TRUE(support::startMaximumSpeed());
    playSingleTtm("STILL.TTM");
    SDL_Surface *sfc = platformWindowSurface();
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            frame.push_back(((const uint32_t *)((const uint8_t *)sfc->pixels + y * sfc->pitch))[x] &
                            0xFFFFFF);
    support::closeArchive();
    return frame;
}

// velmora scales sharp unless told otherwise.
Picture framePicture(const std::vector<uint32_t> &frame) {
    return sharp({ 640, 480, [&frame](int x, int y) { return frame[(size_t)y * 640 + (size_t)x]; } });
}

// A folder with the fixture archive, the current folder while it lives: the programs started
// through the harness run where the test is.
struct StillFolder {
    support::TempDir dir;
    StillFolder() {
        stillArchive().write(dir.path());
        if (chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir.path();
    }
    ~StillFolder() {
        if (chdir("/") != 0) perror("chdir");
    }
};

// The still frame as velmora must show it, its folder, and a screen of that size.
struct StillPicture {
    Picture still = framePicture(nativeStillFrame());
};
struct StillScreen : StillPicture, StillFolder, Screen {
    StillScreen(int width, int height, const std::vector<Rect> &otherHeads = {})
        : Screen(width, height, otherHeads) {}
};

// The island of the story, whose frames the test cannot know: black all around where, and
// inside a picture that reaches each of its four edges and is hardly ever black.
struct IslandCheck {
    long blackInside = 0, notBlackOutside = 0;
    bool edges[4] = {}; // left, right, top, bottom rows of where hold colour
    bool ok(const Rect &where) const {
        return notBlackOutside == 0 && blackInside * 10 < (long)where.w * where.h && edges[0] && edges[1] &&
               edges[2] && edges[3];
    }
};

IslandCheck checkIsland(const Image &image, const Rect &where) {
    IslandCheck check;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            bool black = image.at(x, y) == 0;
            bool inside = x >= where.x && x < where.x + where.w && y >= where.y && y < where.y + where.h;
            if (!inside) {
                check.notBlackOutside += !black;
                continue;
            }
            check.blackInside += black;
            if (black) continue;
            if (x == where.x) check.edges[0] = true;
            if (x == where.x + where.w - 1) check.edges[1] = true;
            if (y == where.y) check.edges[2] = true;
            if (y == where.y + where.h - 1) check.edges[3] = true;
        }
    return check;
}

::testing::AssertionResult showsIsland(Client &client, WindowId window, const Rect &where) {
    Image image;
    IslandCheck check;
    bool grabbed = false;
    bool ok = waitFor(
        [&] {
            grabbed = client.grab(window, &image);
            check = grabbed ? checkIsland(image, where) : IslandCheck{};
            return grabbed && check.ok(where);
        },
        30, 0.05);
    if (ok) keepShot("island", image);
    if (ok) return ::testing::AssertionSuccess();
    if (!grabbed) return ::testing::AssertionFailure() << "the window cannot be read";
    return ::testing::AssertionFailure()
           << image.width << " x " << image.height << ": " << check.notBlackOutside
           << " border pixels not black, " << check.blackInside << " black inside, edges " << check.edges[0]
           << check.edges[1] << check.edges[2] << check.edges[3] << " (" << shotPath("island", image) << ")";
}

// Whether what the window shows changes within 20 s: velmora goes on presenting into it.
bool keepsChanging(Client &client, WindowId window) {
    Image first, now;
    if (!client.grab(window, &first)) return false;
    return waitFor([&] { return client.grab(window, &now) && now.pixels != first.pixels; }, 20, 0.1);
}

// The environment of velmora started by the test: no driver of the caller's, no sound device,
// and no window handed over unless windowVariable says which ("" leaves the variable out).
std::vector<std::string> hackEnvironment(const std::string &windowVariable = "XSCREENSAVER_WINDOW") {
    // velmora gets no leak suppression of the test's: in a sanitizer build it carries its own, for
    // what is not its own, and a leak of velmora's fails the run.
    std::vector<std::string> env = { "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy" };
    if (!windowVariable.empty()) env.push_back(windowVariable);
    return env;
}

// velmora with the words given, then those that play the still frame.
std::vector<std::string> stillCommand(std::vector<std::string> words = {}) {
    words.insert(words.begin(), support::velmoraPath());
    words.insert(words.end(), kStillWords.begin(), kStillWords.end());
    return words;
}

// ===== a window made by the test, handed over to the real velmora

// The picture follows the window through three sizes, the hack keeps a hack's manners, and
// the signal ends it with status 0.
void followTwoResizesThenEnd(const Handover &handover) {
    StillScreen screen(1400, 1100);
    ASSERT_TRUE(screen.ready());
    xhost::followTwoResizesThenEnd(screen.client(), screen.display(), handover,
                                   { support::velmoraPath(), kStillWords, hackEnvironment(""), true },
                                   screen.still);
}

TEST(HandedOverWindow, ThroughTheVariableInHexThePictureFollowsTwoResizesAndSigtermEndsIt) {
    SKIP_WITHOUT("Xvfb");
    followTwoResizesThenEnd({ "XSCREENSAVER_WINDOW in upper-case hex", nullptr, true, SIGTERM });
}

TEST(HandedOverWindow, ThroughTheVariableInDecimalThePictureFollowsTwoResizesAndSigintEndsIt) {
    SKIP_WITHOUT("Xvfb");
    followTwoResizesThenEnd({ "XSCREENSAVER_WINDOW in decimal", nullptr, false, SIGINT });
}

TEST(HandedOverWindow, SighupEndsItToo) {
    SKIP_WITHOUT("Xvfb");
    followTwoResizesThenEnd({ "XSCREENSAVER_WINDOW in hex, SIGHUP", nullptr, true, SIGHUP });
}

TEST(HandedOverWindow, ThroughMinusWindowIdInDecimal) {
    SKIP_WITHOUT("Xvfb");
    followTwoResizesThenEnd({ "-window-id in decimal", "-window-id", false, SIGHUP });
}

TEST(HandedOverWindow, ThroughDashDashWindowIdInHex) {
    SKIP_WITHOUT("Xvfb");
    followTwoResizesThenEnd({ "--window-id in hex", "--window-id", true, SIGTERM });
}

TEST(HandedOverWindow, VelmoraEndsQuietlyWhenTheWindowGoes) {
    SKIP_WITHOUT("Xvfb");
    StillScreen screen(800, 600);
    ASSERT_TRUE(screen.ready());
    xhost::endsQuietlyWhenTheWindowGoes(screen.client(), screen.display(),
                                        { support::velmoraPath(), kStillWords, hackEnvironment(""), false },
                                        screen.still);
}

// ===== window ids that are none

struct BadId {
    const char *value;
    const char *message; // after " Fatal error : "
};

TEST(BadWindowId, EndsWithAMessageNamingTheValue) {
    SKIP_WITHOUT("Xvfb");
    Screen screen(640, 480);
    ASSERT_TRUE(screen.ready());
    support::TempDir dir;
    stillArchive().write(dir.path());
    std::string noWindow = "names no window on the X display \"" + screen.display() + "\"";
    const BadId rows[] = {
        { "0x1", nullptr }, // a number, but no window of the server's
        { "zz", "is not a window id" },
        { "", "is not a window id" },
        { "0x", "is not a window id" },
        { "-5", "is not a window id" },
        { "+5", "is not a window id" },
        { " 5", "is not a window id" },
        { "12abc", "is not a window id" },
        { "0x1g", "is not a window id" },
        { "0", "is not a window id" },          // None
        { "0x20000000", "is not a window id" }, // beyond the 29 bits of X ids
        { "99999999999999999999", "is not a window id" },
    };
    for (const BadId &row : rows) {
        SCOPED_TRACE(std::string("\"") + row.value + "\"");
        std::string message = row.message ? row.message : noWindow;
        support::RunResult r = support::runVelmora(
            dir.path(), kStillWords,
            { "DISPLAY=" + screen.display(), std::string("XSCREENSAVER_WINDOW=") + row.value });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("\n\n Fatal error : XSCREENSAVER_WINDOW \"") + row.value + "\" " +
                             message + "\n\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(BadWindowId, AfterMinusWindowIdEndsWithAMessageNamingTheValue) {
    SKIP_WITHOUT("Xvfb");
    Screen screen(640, 480);
    ASSERT_TRUE(screen.ready());
    support::TempDir dir;
    stillArchive().write(dir.path());
    const BadId rows[] = {
        { "0x1", "names no window on the X display \"" },
        { "zz", "is not a window id" },
        { "", "is not a window id" },
    };
    for (const BadId &row : rows) {
        SCOPED_TRACE(row.value);
        std::vector<std::string> words = { "-window-id", row.value };
        words.insert(words.end(), kStillWords.begin(), kStillWords.end());
        // The word outranks the variable, even a good one.
        support::RunResult r = support::runVelmora(
            dir.path(), words, { "DISPLAY=" + screen.display(), "XSCREENSAVER_WINDOW=" + std::string("zz") });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err.rfind(std::string("\n\n Fatal error : -window-id \"") + row.value + "\" " + row.message, 0),
            0u)
            << r.err;
    }
}

// ===== full screen and the root window of a large screen

TEST(FullScreen, OnAFullHdScreenThePictureIsTwiceAsLargeCentred) {
    SKIP_WITHOUT("Xvfb");
    StillScreen screen(1920, 1080);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process velmora(stillCommand(), screen.display(), hackEnvironment());
    EXPECT_TRUE(showsPicture(client, client.root(), { 320, 60, 1280, 960 }, screen.still))
        << velmora.output();
    // Its own window, as large as the screen: the desktop's size, no change of mode.
    std::vector<WindowId> own = client.topLevelWindows();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(client.windowRect(own[0]), (Rect{ 0, 0, 1920, 1080 }));
    EXPECT_EQ(client.screen(), (Rect{ 0, 0, 1920, 1080 }));
}

TEST(FullScreen, WithRootTheRootWindowShowsThePictureTwiceAsLargeCentred) {
    SKIP_WITHOUT("Xvfb");
    StillScreen screen(1920, 1080);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process hack(stillCommand({ "--root" }), screen.display(), hackEnvironment());
    EXPECT_TRUE(showsPicture(client, client.root(), { 320, 60, 1280, 960 }, screen.still)) << hack.output();
    EXPECT_EQ(client.topLevelWindows(), std::vector<WindowId>{});
    hack.signal(SIGTERM);
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
}

// Asked for sound in a host's window where there is no sound device, velmora keeps the host's
// log free of the sound library's lines and of warnings: one debug line says it.
TEST(FullScreen, WithRootAndNoSoundDeviceTheLogHasNoLibraryLines) {
    SKIP_WITHOUT("Xvfb");
    support::TempDir config;
    std::vector<std::string> env = hackEnvironment();
    env.insert(env.end(), { "SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + config.file("no-such-alsa.conf") });
    for (bool isDebug : { true, false }) {
        // A screen of its own each time, that shows nothing of the run before.
        StillScreen screen(640, 480);
        ASSERT_TRUE(screen.ready());
        std::vector<std::string> words = { support::velmoraPath(), "--root", "--sound", "ttm", "STILL.TTM" };
        if (isDebug) words.push_back("debug");
        Process hack(words, screen.display(), env);
        EXPECT_TRUE(showsPicture(screen.client(), screen.client().root(), { 0, 0, 640, 480 }, screen.still))
            << hack.output();
        hack.signal(SIGTERM);
        EXPECT_EQ(hack.wait(10), 0) << hack.output();
        std::string out = hack.output();
        EXPECT_EQ(out.find("No sound device: playing without sound\n") != std::string::npos, isDebug) << out;
        EXPECT_EQ(out.find("ALSA lib"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    }
}

TEST(OwnWindow, ThePictureFollowsTheWindowWhenItIsResized) {
    SKIP_WITHOUT("Xvfb");
    // Room for the largest size around the window's place, the middle of the screen.
    StillScreen screen(2400, 1800);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process velmora(stillCommand({ "window" }), screen.display(), hackEnvironment());
    std::vector<WindowId> own;
    ASSERT_TRUE(waitFor(
        [&] {
            own = client.topLevelWindows();
            return own.size() == 1;
        },
        20))
        << velmora.output();
    const struct {
        int width, height;
    } sizes[] = { { 640, 480 }, { 1300, 1000 }, { 1000, 700 }, { 640, 480 } };
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        client.resizeWindow(own[0], size.width, size.height);
        EXPECT_TRUE(showsPicture(client, own[0], fitted(size.width, size.height), screen.still))
            << velmora.output();
    }
}

// ===== monitors side by side in one X screen

struct StillMonitors : StillPicture, StillFolder, MonitorScreen {
    explicit StillMonitors(const std::vector<Rect> &sizes) : MonitorScreen(sizes) {}
    // The picture fitted into the middle of each monitor.
    std::vector<Rect> eachMonitor(size_t numMonitors) const {
        std::vector<Rect> pictures;
        for (size_t i = 0; i < numMonitors; i++) {
            Rect m = monitor(i), f = fitted(m.w, m.h);
            pictures.push_back({ m.x + f.x, m.y + f.y, f.w, f.h });
        }
        return pictures;
    }
};

const std::vector<Rect> kTwoFullHd = { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } };

TEST(TwoMonitors, WithRootEachMonitorShowsThePictureAndTheSeamStaysBlack) {
    SKIP_WITHOUT("Xvfb", "Xephyr");
    StillMonitors screen(kTwoFullHd);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    ASSERT_EQ(client.screen(), (Rect{ 0, 0, 3840, 1080 }));
    Process hack(stillCommand({ "-root" }), screen.display(), hackEnvironment());
    // Twice as large in the middle of each: { 320, 60, 1280, 960 } and { 2240, 60, 1280, 960 }.
    EXPECT_TRUE(showsPictures(client, client.root(), screen.eachMonitor(2), screen.still)) << hack.output();
    hack.signal(SIGTERM);
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
}

TEST(TwoMonitors, FullScreenCoversBothWithAPictureOnEach) {
    SKIP_WITHOUT("Xvfb", "Xephyr");
    StillMonitors screen(kTwoFullHd);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process velmora(stillCommand(), screen.display(), hackEnvironment());
    EXPECT_TRUE(showsPictures(client, client.root(), screen.eachMonitor(2), screen.still))
        << velmora.output();
    std::vector<WindowId> own = client.topLevelWindows();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(client.windowRect(own[0]), (Rect{ 0, 0, 3840, 1080 }));
}

TEST(TwoMonitors, OfTwoSizesEachShowsThePictureAtItsOwnScale) {
    SKIP_WITHOUT("Xvfb", "Xephyr");
    // A monitor turned on its side beside a wide one: 1.25 and 1.875 times, both sharp, with
    // columns of their own.
    StillMonitors screen({ { 0, 0, 800, 900 }, { 0, 0, 1600, 900 } });
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process hack(stillCommand({ "-root" }), screen.display(), hackEnvironment());
    std::vector<Rect> pictures = screen.eachMonitor(2);
    ASSERT_EQ(pictures, (std::vector<Rect>{ { 0, 150, 800, 600 }, { 1000, 0, 1200, 900 } }));
    EXPECT_TRUE(showsPictures(client, client.root(), pictures, screen.still)) << hack.output();
}

TEST(TwoMonitors, AWindowHandedOverAcrossTheSeamShowsOnePicture) {
    SKIP_WITHOUT("Xvfb", "Xephyr");
    // A host's window for one monitor stays one picture, wherever it lies.
    StillMonitors screen(kTwoFullHd);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    WindowId window = client.createWindow(2400, 1000);
    Process hack(stillCommand(), screen.display(), hackEnvironment("XSCREENSAVER_WINDOW=" + hexId(window)));
    EXPECT_TRUE(showsPicture(client, window, fitted(2400, 1000), screen.still)) << hack.output();
}

TEST(TwoMonitors, ShowingTheSamePlaceTheyShowOnePictureForTheLarger) {
    SKIP_WITHOUT("Xvfb");
    // Both heads at (0, 0), as a mirrored one: no second picture over the first.
    StillScreen screen(1920, 1080, { { 0, 0, 1280, 1024 } });
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process hack(stillCommand({ "-root" }), screen.display(), hackEnvironment());
    EXPECT_TRUE(showsPicture(client, client.root(), { 320, 60, 1280, 960 }, screen.still)) << hack.output();
}

// ===== real hosts running the story of the demo island

std::string demoDir() {
    return std::filesystem::path(support::velmoraPath()).parent_path().string() + "/demo";
}

// Copies velmora and the demo island into the host's HOME, where the host runs it.
std::string installVelmora(Host &host) {
    for (const auto &entry : std::filesystem::directory_iterator(demoDir())) {
        std::string name = entry.path().filename().string();
        if (name == "RESOURCE.MAP" || name == "RESOURCE.001" || name.rfind("sound", 0) == 0)
            if (host.install(entry.path().string()).empty()) return "";
    }
    return host.install(support::velmoraPath());
}

TEST(RealXscreensaver, ActivateShowsTheIslandScaledAndDeactivateEndsVelmoraWithNoObituary) {
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-command");
    Screen screen(1280, 720);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, installVelmora(saver), { "SDL_AUDIODRIVER=dummy" }));

    ASSERT_TRUE(saver.command("-activate"));
    pid_t pid = saver.waitForHack(20);
    ASSERT_GT(pid, 0) << saver.log();
    // 1280 x 720 is less than twice 640 x 480: factor 1.5, centred left and right.
    EXPECT_TRUE(showsIsland(client, client.root(), { 160, 0, 960, 720 })) << saver.log();
    EXPECT_TRUE(keepsChanging(client, client.root()));
    EXPECT_TRUE(showsIsland(client, client.root(), { 160, 0, 960, 720 })) << saver.log();

    double sent = nowSeconds();
    ASSERT_TRUE(saver.command("-deactivate"));
    EXPECT_EQ(saver.waitHackEnd(pid, 10), 0) << saver.log();
    printf("[ measure  ] -deactivate ended velmora after %.1f ms (the command's own start included)\n",
           (nowSeconds() - sent) * 1e3);
    EXPECT_TRUE(saver.hackPids().empty());
    EXPECT_EQ(saver.obituaries(), std::vector<std::string>{}) << saver.log();
    EXPECT_EQ(saver.log().find("Fatal error"), std::string::npos) << saver.log();
    EXPECT_EQ(saver.log().find("Warning"), std::string::npos) << saver.log();
}

TEST(RealXscreensaver, TheSettingsPreviewShowsTheWholeIslandScaledDown) {
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-settings");
    Screen screen(1024, 768);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, installVelmora(saver), { "SDL_AUDIODRIVER=dummy" }));
    ASSERT_TRUE(saver.openSettings());
    pid_t pid = saver.waitForHack(60);
    ASSERT_GT(pid, 0) << saver.log();
    WindowId preview = strtoul(environmentOf(pid, "XSCREENSAVER_WINDOW").c_str(), nullptr, 16);
    Rect size = client.windowRect(preview);
    ASSERT_TRUE(size.w > 0 && size.w < 640 && size.h < 480) << size.w << " x " << size.h;
    EXPECT_TRUE(showsIsland(client, preview, fitted(size.w, size.h))) << saver.log();
}

// The settings program reads velmora's settings file (the tree's, in place of the one it looks
// for in its system folder) without a warning, and its preview starts velmora with the words the
// file gives, each one velmora takes.
TEST(RealXscreensaver, TheSettingsProgramReadsTheSettingsFileWithoutAWarning) {
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-settings");
    Screen screen(1024, 768);
    ASSERT_TRUE(screen.ready());
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, installVelmora(saver), { "SDL_AUDIODRIVER=dummy" }));
    std::string shim = saver.install(VELMORA_SETTINGS_SHIM), settings = saver.install(VELMORA_SETTINGS_XML);
    ASSERT_FALSE(shim.empty() || settings.empty());
    // A mark the host's user may make in its home.
    std::string mark = saver.home() + "/settings-read";
    ASSERT_TRUE(saver.openSettings(
        { "LD_PRELOAD=" + shim, "VELMORA_SETTINGS_FILE=" + settings, "VELMORA_SETTINGS_READ=" + mark }));
    // The preview starts once the settings are read.
    pid_t pid = saver.waitForHack(60);
    ASSERT_GT(pid, 0) << saver.log();
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(mark); }, 30))
        << "the settings file was never read\n"
        << saver.log();
    std::vector<std::string> words = procList(pid, "cmdline");
    EXPECT_EQ(saver.log().find("velmora.xml"), std::string::npos) << saver.log();
    EXPECT_EQ(saver.log().find("unknown option"), std::string::npos) << saver.log();
    // The words of the file's command, and the preview's window.
    EXPECT_EQ(words, (std::vector<std::string>{ saver.home() + "/velmora", "--root", "--window-id",
                                                environmentOf(pid, "XSCREENSAVER_WINDOW") }));
}

TEST(RealXsecurelock, VelmoraAsSaverModuleShowsTheIslandAndEndsWithTheLock) {
    SKIP_WITHOUT("Xvfb", "xsecurelock");
    Screen screen(1600, 900);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xsecurelock lock(screen.display());
    std::string velmora = installVelmora(lock);
    ASSERT_FALSE(velmora.empty());
    // xsecurelock starts its saver elsewhere than HOME, where the island is: the saver module
    // goes there and becomes velmora under its own name, so that the harness knows it.
    std::string saver = lock.home() + "/saver_velmora";
    {
        std::ofstream script(saver);
        script << "#!/bin/bash\ncd \"$HOME\" && exec -a \"$0\" \"$HOME/velmora\" \"$@\"\n";
    }
    ASSERT_EQ(chmod(saver.c_str(), 0755), 0);
    ASSERT_TRUE(lock.start(saver, { "SDL_AUDIODRIVER=dummy" }));
    pid_t pid = lock.waitForHack(20);
    ASSERT_GT(pid, 0) << lock.log();
    // The saver's window covers the monitor: 1600 x 900 gives factor 1.875, centred.
    EXPECT_TRUE(showsIsland(client, client.root(), { 200, 0, 1200, 900 })) << lock.log();
    EXPECT_TRUE(lock.stop(10)) << lock.log();
    EXPECT_EQ(lock.waitHackEnd(pid, 10), 0) << lock.log();
}

// ===== in process: the platform drawing into a window of the test's

// An X server, a window of the test's handed over through XSCREENSAVER_WINDOW, and the platform
// opened on it in this process.
class Hosted : public ::testing::Test {
  protected:
    // Connected before the platform starts: the harness's client sets the process's X error
    // handler.
    Screen screen{ 2000, 1500 };
    Client *client = nullptr;
    WindowId window = 0;
    std::vector<uint32_t> frame = std::vector<uint32_t>(640 * 480);

    void SetUp() override {
        if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(screen.ready());
        client = &screen.client();
        window = client->createWindow(640, 480);
        setenv("DISPLAY", screen.display().c_str(), 1);
        setenv("XSCREENSAVER_WINDOW", hexId(window).c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        platformInit();
        ASSERT_EQ(platformIsHosted(), 1);
        eventsInit();
        fill(testPattern);
        presentFrame(frame.data());
    }
    void TearDown() override {
        platformEnd();
        unsetenv("XSCREENSAVER_WINDOW");
    }
    void fill(uint32_t (*pixel)(int, int)) {
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) frame[(size_t)y * 640 + (size_t)x] = pixel(x, y);
    }
    // Resizes the host's window and lets the platform hear of it (a wait handles the events).
    ::testing::AssertionResult resizeAndShow(int width, int height, const Rect &where,
                                             const Picture &picture) {
        client->resizeWindow(window, width, height);
        return showsPicture(*client, window, where, picture, [] { eventsWaitTick(0); });
    }
};

// The test picture turned around, so that no pixel keeps its colour.
uint32_t otherPattern(int x, int y) {
    return testPattern(639 - x, 479 - y) ^ 0x00FF00;
}

TEST_F(Hosted, EveryWindowSizeShowsTheWholePictureKeepingItsShape) {
    const struct {
        int width, height;
        Rect picture;
    } rows[] = {
        { 640, 480, { 0, 0, 640, 480 } },        // its own size: the frame itself
        { 1280, 960, { 0, 0, 1280, 960 } },      // twice as large: factor 2
        { 1300, 1000, { 10, 20, 1280, 960 } },   // room to spare: factor 2, centred
        { 1920, 1440, { 0, 0, 1920, 1440 } },    // factor 3
        { 2000, 1200, { 360, 120, 1280, 960 } }, // three times as wide, twice as tall: factor 2
        { 1279, 959, { 0, 0, 1278, 959 } },      // just short of twice: the largest fit
        { 1366, 768, { 171, 0, 1024, 768 } },    // a laptop's screen: 1.6 times
        { 1600, 900, { 200, 0, 1200, 900 } },    // 1.875 times
        { 1000, 700, { 33, 0, 933, 700 } },      // wide: the height limits
        { 800, 600, { 0, 0, 800, 600 } },
        { 700, 1000, { 0, 237, 700, 525 } }, // tall: the width limits
        { 500, 300, { 50, 0, 400, 300 } },
        { 320, 240, { 0, 0, 320, 240 } }, // half
        { 200, 600, { 0, 225, 200, 150 } },
        { 3, 2, { 0, 0, 2, 2 } },
        { 1, 1, { 0, 0, 0, 0 } },         // no room for a pixel: black
        { 640, 480, { 0, 0, 640, 480 } }, // and back
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        EXPECT_TRUE(resizeAndShow(row.width, row.height, row.picture, sharp(testPicture())));
    }
}

TEST_F(Hosted, APresentOfSomeRectanglesChangesOnlyTheirParts) {
    const struct {
        int width, height;
        Rect picture;
        std::vector<Rect> changed; // in frame pixels
    } rows[] = {
        { 640, 480, { 0, 0, 640, 480 }, { { 100, 50, 200, 120 } } },
        { 1920, 1440, { 0, 0, 1920, 1440 }, { { 1, 2, 3, 4 } } },
        { 1000, 700, { 33, 0, 933, 700 }, { { 300, 200, 339, 279 } } }, // to the frame's corner
        { 500, 300, { 50, 0, 400, 300 }, { { 0, 0, 640, 1 } } },        // one row
        { 800, 600, { 0, 0, 800, 600 }, { { -20, -20, 60, 700 } } },    // partly outside the frame
        // Several apart, side by side and one above the other, with an empty one and one
        // wholly outside the frame among them. Each row is of another size than the one before:
        // the change makes the platform show the whole test picture first.
        { 640,
          480,
          { 0, 0, 640, 480 },
          { { 0, 0, 16, 8 }, { 16, 0, 5, 8 }, { 600, 470, 40, 10 }, { 5, 5, 0, 9 } } },
        { 1280, 960, { 0, 0, 1280, 960 }, { { 10, 10, 30, 20 }, { 400, 10, 30, 20 }, { 10, 400, 630, 80 } } },
        { 640, 480, { 0, 0, 640, 480 }, { { 300, 8, 40, 8 }, { 300, 16, 40, 30 }, { 700, 10, 5, 5 } } },
        { 1000, 700, { 33, 0, 933, 700 }, { { 7, 3, 11, 13 }, { 18, 3, 9, 13 }, { 101, 16, 33, 17 } } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + ", " +
                     std::to_string(row.changed.size()) + " rectangles");
        fill(testPattern);
        ASSERT_TRUE(resizeAndShow(row.width, row.height, row.picture, sharp(testPicture())));
        // The whole frame changes but for a ring of one pixel around the rectangles, and only the
        // rectangles are said to: a pixel of the window that straddles a rectangle's edge blends
        // a pixel inside with one of the ring, as it would with a frame changed only inside.
        const std::vector<Rect> &c = row.changed;
        auto isIn = [c](int x, int y, int ring) {
            for (const Rect &r : c)
                if (x >= r.x - ring && x < r.x + r.w + ring && y >= r.y - ring && y < r.y + r.h + ring)
                    return true;
            return false;
        };
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                frame[(size_t)y * 640 + (size_t)x] =
                    isIn(x, y, 0) || !isIn(x, y, 1) ? otherPattern(x, y) : testPattern(x, y);
        if (c.size() == 1)
            presentFrame(frame.data(), { FrameBox{ c[0].x, c[0].y, c[0].w, c[0].h } });
        else {
            std::vector<FrameBox> parts;
            for (const Rect &r : c) parts.push_back(FrameBox{ r.x, r.y, r.w, r.h });
            presentFrame(frame.data(), parts);
        }
        Picture mixed = sharp({ 640, 480, [isIn](int x, int y) {
                                   return isIn(x, y, 0) ? otherPattern(x, y) : testPattern(x, y);
                               } });
        Image image;
        ASSERT_TRUE(client->grab(window, &image));
        PictureCheck check = checkPicture(image, row.picture, mixed);
        EXPECT_TRUE(check.ok()) << check.wrongInside << " wrong, first " << check.firstWrong << " ("
                                << shotPath("rect", image) << ")";
    }
}

// Sharp unless the word nearest or VELMORA_SCALING=nearest says otherwise; a value it does not
// know gives a warning and sharp scaling.
TEST_F(Hosted, TheWordAndTheVariableChooseTheScaling) {
    const struct {
        int nearestWord;
        const char *variable; // nullptr: none
        Scaling scaling;
        const char *warning;
    } rows[] = {
        { 0, nullptr, Scaling::Sharp, "" },
        { 1, nullptr, Scaling::Nearest, "" },
        { 0, "nearest", Scaling::Nearest, "" },
        { 0, "sharp", Scaling::Sharp, "" },
        { 1, "sharp", Scaling::Nearest, "" },
        { 0, "smooth", Scaling::Sharp, "Warning: unknown VELMORA_SCALING \"smooth\": sharp\n" },
    };
    ASSERT_TRUE(resizeAndShow(1366, 768, { 171, 0, 1024, 768 }, sharp(testPicture())));
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.nearestWord ? "nearest, " : "") +
                     (row.variable ? row.variable : "no variable"));
        platformEnd();
        platformNearest = row.nearestWord;
        if (row.variable != nullptr)
            setenv("VELMORA_SCALING", row.variable, 1);
        else
            unsetenv("VELMORA_SCALING");
        testing::internal::CaptureStderr();
        platformInit();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.warning);
        presentFrame(frame.data());
        Picture picture = testPicture();
        picture.scaling = row.scaling;
        EXPECT_TRUE(showsPicture(*client, window, { 171, 0, 1024, 768 }, picture));
    }
    platformNearest = 0;
    unsetenv("VELMORA_SCALING");
}

TEST_F(Hosted, NoKeyNorQuitRequestEndsAHack) {
    evHotKeysEnabled = 0; // where any key would end the program
    SDL_Event events[3] = {};
    events[0].type = SDL_KEYDOWN;
    events[0].key.keysym.sym = SDLK_ESCAPE;
    events[1].type = SDL_KEYDOWN;
    events[1].key.keysym.sym = SDLK_a;
    events[2].type = SDL_QUIT;
    for (SDL_Event &e : events) SDL_PushEvent(&e);
    eventsWaitTick(1);
    eventsWaitTick(1);
    SUCCEED() << "still here";
    // And Alt+Return does not try to make the host's window full screen.
    evHotKeysEnabled = 1;
    SDL_Event toggle = {};
    toggle.type = SDL_KEYDOWN;
    toggle.key.keysym.sym = SDLK_RETURN;
    toggle.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&toggle);
    eventsWaitTick(1);
    evHotKeysEnabled = 0;
    EXPECT_EQ(client->windowRect(window), (Rect{ 0, 0, 640, 480 }));
    EXPECT_TRUE(showsPicture(*client, window, { 0, 0, 640, 480 }, testPicture()));
}

// In this process on the root of two monitors of two sizes: a present of some rectangles
// changes their parts on both, each at its own scale, and what is staged shows the same.
TEST(TwoMonitors, APresentOfSomeRectanglesChangesTheirPartsOnEach) {
    SKIP_WITHOUT("Xvfb", "Xephyr");
    MonitorScreen screen({ { 0, 0, 1366, 768 }, { 0, 0, 1366, 768 }, { 0, 0, 1920, 1080 } });
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    setenv("DISPLAY", screen.display().c_str(), 1);
    unsetenv("XSCREENSAVER_WINDOW");
    unsetenv("SDL_VIDEODRIVER");
    platformSetHost(nullptr, 1);
    platformInit();
    eventsInit();
    // The three monitors' pictures: 1.6 times, 1.6 times and twice as large. Below the two
    // smaller ones lies no monitor, which the server does not keep: only the monitors count.
    const std::vector<Rect> pictures = { { 171, 0, 1024, 768 },
                                         { 1537, 0, 1024, 768 },
                                         { 3052, 60, 1280, 960 } };
    std::vector<uint32_t> frame(640 * 480);
    auto showsOnEach = [&](const Picture &picture) {
        Image image, part;
        bool ok = waitFor(
            [&] {
                if (!client.grab(client.root(), &image)) return false;
                for (int i = 0; i < 3; i++) {
                    Rect m = screen.monitor((size_t)i);
                    part.width = m.w, part.height = m.h;
                    part.pixels.clear();
                    for (int y = 0; y < m.h; y++)
                        for (int x = 0; x < m.w; x++) part.pixels.push_back(image.at(m.x + x, y));
                    Rect where = pictures[(size_t)i];
                    where.x -= m.x;
                    if (!checkPicture(part, where, picture).ok()) return false;
                }
                return true;
            },
            20);
        return ok ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << shotPath("monitors", image);
    };
    const std::vector<Rect> changed = { { 7, 3, 11, 13 }, { 18, 3, 9, 13 }, { 300, 200, 339, 279 } };
    auto isIn = [changed](int x, int y, int ring) {
        for (const Rect &r : changed)
            if (x >= r.x - ring && x < r.x + r.w + ring && y >= r.y - ring && y < r.y + r.h + ring)
                return true;
        return false;
    };
    std::vector<FrameBox> parts;
    for (const Rect &r : changed) parts.push_back(FrameBox{ r.x, r.y, r.w, r.h });
    for (bool isStaged : { true, false }) {
        SCOPED_TRACE(isStaged ? "staged" : "not staged");
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) frame[(size_t)y * 640 + (size_t)x] = testPattern(x, y);
        presentFrame(frame.data());
        EXPECT_TRUE(showsOnEach(sharp(testPicture())));
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                frame[(size_t)y * 640 + (size_t)x] =
                    isIn(x, y, 0) || !isIn(x, y, 1) ? otherPattern(x, y) : testPattern(x, y);
        uint32_t ticket = 0;
        if (isStaged) {
            ticket = platformStageBegin(frame.data());
            EXPECT_NE(ticket, 0u);
            for (const FrameBox &r : parts) platformStageRect(r);
        }
        presentFrame(frame.data(), parts, ticket);
        EXPECT_TRUE(showsOnEach(sharp({ 640, 480, [isIn](int x, int y) {
                                           return isIn(x, y, 0) ? otherPattern(x, y) : testPattern(x, y);
                                       } })));
    }
    platformEnd();
    platformSetHost(nullptr, 0);
}

// Nobody sees the host's window while it is unmapped or covered whole by another: nothing is
// presented then, and once it shows again it shows the last frame whole, though the presents
// meanwhile said only a small part changed.
TEST_F(Hosted, NothingIsPresentedWhileTheWindowIsUnseen) {
    int numPresents = 0;
    support::onPresent = [&] { numPresents++; };
    // The window's events come in through the waits.
    auto becomes = [](int shown) {
        for (int i = 0; i < 200 && platformIsShown() != shown; i++) eventsWaitTick(1);
        return platformIsShown() == shown;
    };
    WindowId cover = 0;
    const struct {
        const char *what;
        std::function<void()> hide, show;
    } rows[] = {
        { "unmapped", [&] { client->unmapWindow(window); }, [&] { client->mapWindow(window); } },
        { "covered", [&] { cover = client->createWindow(700, 500, 0x00FF00); },
          [&] { client->destroyWindow(cover); } },
    };
    const Picture other = { 640, 480, otherPattern };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(becomes(1));
        fill(testPattern);
        presentFrame(frame.data());
        row.hide();
        ASSERT_TRUE(becomes(0));
        numPresents = 0;
        fill(otherPattern);
        presentFrame(frame.data(), { FrameBox{ 10, 10, 20, 20 } });
        presentFrame(frame.data());
        platformRefresh();
        EXPECT_EQ(numPresents, 0);
        row.show();
        ASSERT_TRUE(becomes(1));
        presentFrame(frame.data(), { FrameBox{ 10, 10, 20, 20 } });
        EXPECT_GT(numPresents, 0);
        EXPECT_TRUE(showsPicture(*client, window, { 0, 0, 640, 480 }, other, [] { eventsWaitTick(0); }));
    }
    support::onPresent = nullptr;
}

// ===== a host's signal while velmora starts

// velmora started in dir with the environment given, reading its archive from a FIFO: once the
// test's end of the FIFO opens, velmora is reading its data, past its command line. The signal
// comes then; the archive follows.
int statusWithSignalWhileLoading(const std::vector<std::string> &env, int signo) {
    support::TempDir dir, out;
    stillArchive().write(dir.path());
    const std::string archive = dir.read("RESOURCE.001");
    if (archive.empty() || unlink(dir.file("RESOURCE.001").c_str()) != 0 ||
        mkfifo(dir.file("RESOURCE.001").c_str(), 0600) != 0)
        return -1;
    std::string velmora = support::velmoraPath(), errPath = out.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || errFd < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(errFd, 2);
        for (const char *name : { "XSCREENSAVER_WINDOW", "DISPLAY", "VELMORA_DATA" }) unsetenv(name);
        setenv("HOME", dir.path().c_str(), 1);
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        alarm(120); // a hang ends it
        execl(velmora.c_str(), velmora.c_str(), "nosound", (char *)nullptr);
        _exit(127);
    }
    int fifo = open(dir.file("RESOURCE.001").c_str(), O_WRONLY);
    kill(pid, signo);
    if (fifo >= 0) {
        // A velmora that the signal ended may be gone before it read it all: the write then
        // fails (EPIPE) or stops short, which must not end the test with SIGPIPE. Its status says
        // what happened.
        void (*oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
        if (write(fifo, archive.data(), archive.size()) < 0 && errno != EPIPE)
            ADD_FAILURE() << strerror(errno);
        close(fifo);
        signal(SIGPIPE, oldPipe);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_EQ(out.read("err"), "");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HostSignals, OneSentWhileTheHackStartsEndsItWithStatusZero) {
    for (int signo : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(signo));
        EXPECT_EQ(statusWithSignalWhileLoading({ "XSCREENSAVER_WINDOW=0x200001" }, signo), 0);
    }
}

TEST(HostSignals, OutsideHackModeTheyKeepTheirDefault) {
    EXPECT_EQ(statusWithSignalWhileLoading({}, SIGTERM), 128 + SIGTERM);
}

} // namespace
