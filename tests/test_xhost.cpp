// The X host harness proved with the prototype hack (fake_hack): a window made by the test and
// handed over, a real xscreensaver and a real xsecurelock that run the hack, and the root window
// of a large screen.
#include "xhost.h"

#include <gtest/gtest.h>

#include <X11/X.h>

#include <csignal>
#include <cstdio>
#include <fstream>

namespace {

using namespace xhost;

const std::string fakeHack = FAKE_HACK;

#define SKIP_WITHOUT(program)                                                                                \
    if (findProgram(program).empty())                                                                        \
    GTEST_SKIP() << program " is not installed (tools/install-deps.sh --tests)"

// Polls what the window (or the root) shows until it is the test picture in where, up to 20 s.
// On failure the last screen is kept as a PPM file under /tmp for a look.
::testing::AssertionResult showsPicture(Client &client, WindowId window, const Rect &where) {
    Image image;
    PictureCheck check;
    bool grabbed = false;
    bool ok = waitFor(
        [&] {
            grabbed = client.grab(window, &image);
            check = grabbed ? checkPicture(image, where, testPicture()) : PictureCheck{};
            return grabbed && check.ok();
        },
        20, 0.05);
    if (ok) return ::testing::AssertionSuccess();
    if (!grabbed) return ::testing::AssertionFailure() << "the window cannot be read";
    char shot[64];
    snprintf(shot, sizeof(shot), "/tmp/velmora-xhost-%d-%dx%d.ppm", (int)getpid(), image.width, image.height);
    image.savePpm(shot);
    return ::testing::AssertionFailure()
           << image.width << " x " << image.height << ": " << check.wrongInside << " picture pixels and "
           << check.wrongOutside << " border pixels wrong, first " << check.firstWrong << " (" << shot << ")";
}

std::string hexId(WindowId window) {
    char text[32];
    snprintf(text, sizeof(text), "0x%lx", window);
    return text;
}

// ===== a window made by the test, handed over

struct Handover {
    const char *how;
    bool viaEnvironment; // else a word of the command line
    const char *word;    // the command line's word
    bool hex;
    int endSignal;
};

TEST(HandedOverWindow, PictureFollowsTwoResizesAndASignalEndsTheHack) {
    SKIP_WITHOUT("Xvfb");
    Xvfb server(1400, 1100);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());

    const Handover handovers[] = {
        { "XSCREENSAVER_WINDOW in hex", true, nullptr, true, SIGTERM },
        { "XSCREENSAVER_WINDOW in decimal", true, nullptr, false, SIGINT },
        { "-window-id in decimal", false, "-window-id", false, SIGHUP },
        { "--window-id in hex", false, "--window-id", true, SIGTERM },
    };
    // Sizes in turn, and where the picture must be: the window's own size, then twice as large
    // with room to spare (factor 2, centred), then smaller (the largest fit, nearest pixel).
    const struct {
        int width, height;
        Rect picture;
    } sizes[] = {
        { 640, 480, { 0, 0, 640, 480 } },
        { 1300, 1000, { 10, 20, 1280, 960 } },
        { 500, 300, { 50, 0, 400, 300 } },
    };
    for (const Handover &handover : handovers) {
        SCOPED_TRACE(handover.how);
        WindowId window = client.createWindow(sizes[0].width, sizes[0].height);
        std::string id = handover.hex ? hexId(window) : std::to_string(window);
        std::vector<std::string> argv = { fakeHack }, env = { "XSCREENSAVER_WINDOW" };
        if (handover.viaEnvironment)
            env = { "XSCREENSAVER_WINDOW=" + id };
        else
            argv.insert(argv.end(), { handover.word, id });
        Process hack(argv, server.display(), env);
        ASSERT_TRUE(hack.started());

        for (const auto &size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            if (size.width != sizes[0].width) client.resizeWindow(window, size.width, size.height);
            EXPECT_TRUE(showsPicture(client, window, size.picture));
        }
        // A hack's manners: no window of its own, no grab, no input selected on the host's window.
        EXPECT_EQ(client.topLevelWindows(), std::vector<WindowId>{ window });
        EXPECT_TRUE(client.inputIsFree());
        long masks = client.allEventMasks(window);
        EXPECT_NE(masks & StructureNotifyMask, 0) << "nobody follows the window's size";
        EXPECT_EQ(
            masks & (KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask),
            0)
            << std::hex << masks;

        double sent = nowSeconds();
        hack.signal(handover.endSignal);
        EXPECT_EQ(hack.wait(10), 0) << hack.output();
        double took = nowSeconds() - sent;
        printf("[ measure  ] %s: signal %d ended the hack after %.1f ms\n", handover.how, handover.endSignal,
               took * 1e3);
        EXPECT_EQ(hack.output(), "") << "a hack says nothing";
        EXPECT_TRUE(client.windowExists(window)) << "the host's window must outlive the hack";
        client.destroyWindow(window);
    }
}

TEST(HandedOverWindow, TheHackEndsQuietlyWhenTheWindowGoes) {
    SKIP_WITHOUT("Xvfb");
    Xvfb server(800, 600);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());
    WindowId window = client.createWindow(800, 500);
    Process hack({ fakeHack }, server.display(), { "XSCREENSAVER_WINDOW=" + hexId(window) });
    ASSERT_TRUE(showsPicture(client, window, { 67, 0, 666, 500 }));
    client.destroyWindow(window);
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
}

// What a process holds in /proc: its words or its environment, NUL-separated.
std::vector<std::string> procList(pid_t pid, const char *what) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    std::vector<std::string> list;
    std::string item;
    while (std::getline(f, item, '\0')) list.push_back(item);
    return list;
}

std::string environmentOf(pid_t pid, const std::string &name) {
    for (const std::string &e : procList(pid, "environ"))
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "";
}

// Where the picture goes in a window of that size, for windows whose size the test does not
// choose: an integer factor from twice the size on, else the largest fit; centred.
Rect fitted(int width, int height) {
    int w = 640, h = 480;
    if (width >= 1280 && height >= 960)
        for (int factor = 2; 640 * factor <= width && 480 * factor <= height; factor++)
            w = 640 * factor, h = 480 * factor;
    else if (width * 3 <= height * 4)
        w = width, h = width * 3 / 4;
    else
        w = height * 4 / 3, h = height;
    return { (width - w) / 2, (height - h) / 2, w, h };
}

// ===== a real xscreensaver

TEST(RealXscreensaver, ActivateRunsTheHackAndDeactivateEndsItWithNoObituary) {
    SKIP_WITHOUT("Xvfb");
    SKIP_WITHOUT("xscreensaver");
    SKIP_WITHOUT("xscreensaver-command");
    Xvfb server(1280, 720);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());
    Xscreensaver saver(server.display());
    std::string hack = saver.install(fakeHack);
    ASSERT_FALSE(hack.empty());
    ASSERT_TRUE(saver.start(hack)) << saver.log();

    ASSERT_TRUE(saver.command("-activate"));
    pid_t first = saver.waitForHack(20);
    ASSERT_GT(first, 0) << saver.log();
    // 1280 x 720 is less than twice 640 x 480: factor 1.5, centred left and right.
    EXPECT_TRUE(showsPicture(client, client.root(), { 160, 0, 960, 720 }));

    // Cycling kills the hack (SIGTERM) and starts another: xscreensaver's word for that death
    // is no obituary, as it caused it.
    ASSERT_TRUE(saver.command("-cycle"));
    EXPECT_EQ(saver.waitHackEnd(first, 10), 0);
    pid_t second = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            std::vector<pid_t> pids = saver.hackPids();
            second = pids.empty() || pids.front() == first ? -1 : pids.front();
            return second > 0;
        },
        20))
        << saver.log();
    EXPECT_TRUE(showsPicture(client, client.root(), { 160, 0, 960, 720 }));

    ASSERT_TRUE(saver.command("-deactivate"));
    EXPECT_EQ(saver.waitHackEnd(second, 10), 0) << saver.log();
    EXPECT_TRUE(saver.hackPids().empty());
    EXPECT_EQ(saver.obituaries(), std::vector<std::string>{}) << saver.log();
}

TEST(RealXscreensaver, AHackThatEndsByItselfLeavesAnObituary) {
    SKIP_WITHOUT("Xvfb");
    SKIP_WITHOUT("xscreensaver");
    SKIP_WITHOUT("xscreensaver-command");
    Xvfb server(640, 480);
    ASSERT_TRUE(server.running()) << server.error();
    Xscreensaver saver(server.display());
    std::string hack = saver.install(fakeHack);
    ASSERT_TRUE(saver.start(hack + " --no-such-word")) << saver.log();
    ASSERT_TRUE(saver.command("-activate"));
    ASSERT_TRUE(waitFor([&] { return !saver.obituaries().empty(); }, 20)) << saver.log();
    EXPECT_NE(saver.obituaries().front().find("status 2"), std::string::npos) << saver.obituaries().front();
    EXPECT_TRUE(saver.command("-deactivate"));
}

TEST(RealXscreensaver, TheSettingsPreviewShowsTheWholePictureScaledDown) {
    SKIP_WITHOUT("Xvfb");
    SKIP_WITHOUT("xscreensaver");
    SKIP_WITHOUT("xscreensaver-settings");
    Xvfb server(1024, 768);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());
    Xscreensaver saver(server.display());
    std::string hack = saver.install(fakeHack);
    ASSERT_TRUE(saver.start(hack)) << saver.log();
    ASSERT_TRUE(saver.openSettings());
    pid_t pid = saver.waitForHack(60);
    ASSERT_GT(pid, 0) << saver.log();
    // The preview hands its window over both ways: the variable, and "--window-id" added.
    std::string id = environmentOf(pid, "XSCREENSAVER_WINDOW");
    std::vector<std::string> words = procList(pid, "cmdline");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "--window-id");
    EXPECT_EQ(words[2], id);
    WindowId preview = strtoul(id.c_str(), nullptr, 16);
    Rect size = client.windowRect(preview);
    ASSERT_TRUE(size.w > 0 && size.w < 640 && size.h < 480) << size.w << " x " << size.h;
    EXPECT_TRUE(showsPicture(client, preview, fitted(size.w, size.h)));
}

// ===== a real xsecurelock

TEST(RealXsecurelock, TheSaverModuleDrawsOnItsWindowAndEndsWithTheLock) {
    SKIP_WITHOUT("Xvfb");
    SKIP_WITHOUT("xsecurelock");
    Xvfb server(1600, 900);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());
    Xsecurelock lock(server.display());
    std::string saver = lock.install(fakeHack);
    ASSERT_TRUE(lock.start(saver));
    pid_t pid = lock.waitForHack(20);
    ASSERT_GT(pid, 0) << lock.log();
    // The saver's window covers the monitor: 1600 x 900 gives factor 1.875, centred.
    EXPECT_TRUE(showsPicture(client, client.root(), { 200, 0, 1200, 900 }));
    // How the module was started: "-root", and the window in decimal.
    EXPECT_EQ(procList(pid, "cmdline"), (std::vector<std::string>{ saver, "-root" }));
    std::string window = environmentOf(pid, "XSCREENSAVER_WINDOW");
    EXPECT_FALSE(window.empty());
    EXPECT_EQ(window.find_first_not_of("0123456789"), std::string::npos) << window;

    EXPECT_TRUE(lock.stop(10)) << lock.log();
    EXPECT_EQ(lock.waitHackEnd(pid, 10), 0) << lock.log();
}

// ===== the root window of a large screen

TEST(RootWindow, FullHdScreenShowsThePictureTwiceAsLargeCentred) {
    SKIP_WITHOUT("Xvfb");
    Xvfb server(1920, 1080);
    ASSERT_TRUE(server.running()) << server.error();
    Client client(server.display());
    ASSERT_TRUE(client.connected());
    Process hack({ fakeHack, "-root" }, server.display(), { "XSCREENSAVER_WINDOW" });
    EXPECT_TRUE(showsPicture(client, client.root(), { 320, 60, 1280, 960 }));
    EXPECT_EQ(client.topLevelWindows(), std::vector<WindowId>{});
    hack.signal(SIGTERM);
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
}

} // namespace
