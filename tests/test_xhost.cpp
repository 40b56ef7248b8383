// The X host harness proved with the prototype hack (fake_hack): a window made by the test and
// handed over, a real xscreensaver and a real xsecurelock that run the hack, and the root window
// of a large screen.
#include "xhost_checks.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace xhost;

const std::string fakeHack = FAKE_HACK;

// ===== a window made by the test, handed over

TEST(HandedOverWindow, PictureFollowsTwoResizesAndASignalEndsTheHack) {
    SKIP_WITHOUT("Xvfb");
    Screen screen(1400, 1100);
    ASSERT_TRUE(screen.ready());
    const Handover handovers[] = {
        { "XSCREENSAVER_WINDOW in hex", nullptr, true, SIGTERM },
        { "XSCREENSAVER_WINDOW in decimal", nullptr, false, SIGINT },
        { "-window-id in decimal", "-window-id", false, SIGHUP },
        { "--window-id in hex", "--window-id", true, SIGTERM },
    };
    for (const Handover &handover : handovers)
        followTwoResizesThenEnd(screen.client(), screen.display(), handover, { fakeHack, {}, {}, false },
                                testPicture());
}

TEST(HandedOverWindow, TheHackEndsQuietlyWhenTheWindowGoes) {
    SKIP_WITHOUT("Xvfb");
    Screen screen(800, 600);
    ASSERT_TRUE(screen.ready());
    endsQuietlyWhenTheWindowGoes(screen.client(), screen.display(), { fakeHack, {}, {}, false },
                                 testPicture());
}

// ===== a real xscreensaver

TEST(RealXscreensaver, ActivateRunsTheHackAndDeactivateEndsItWithNoObituary) {
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-command");
    Screen screen(1280, 720);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, saver.install(fakeHack)));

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
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-command");
    Screen screen(640, 480);
    ASSERT_TRUE(screen.ready());
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, saver.install(fakeHack), {}, " --no-such-word"));
    ASSERT_TRUE(saver.command("-activate"));
    ASSERT_TRUE(waitFor([&] { return !saver.obituaries().empty(); }, 20)) << saver.log();
    EXPECT_NE(saver.obituaries().front().find("status 2"), std::string::npos) << saver.obituaries().front();
    EXPECT_TRUE(saver.command("-deactivate"));
}

TEST(RealXscreensaver, TheSettingsPreviewShowsTheWholePictureScaledDown) {
    SKIP_WITHOUT("Xvfb", "xscreensaver", "xscreensaver-settings");
    Screen screen(1024, 768);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xscreensaver saver(screen.display());
    ASSERT_TRUE(started(saver, saver.install(fakeHack)));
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
    SKIP_WITHOUT("Xvfb", "xsecurelock");
    Screen screen(1600, 900);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Xsecurelock lock(screen.display());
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
    Screen screen(1920, 1080);
    ASSERT_TRUE(screen.ready());
    Client &client = screen.client();
    Process hack({ fakeHack, "-root" }, screen.display(), { "XSCREENSAVER_WINDOW" });
    EXPECT_TRUE(showsPicture(client, client.root(), { 320, 60, 1280, 960 }));
    EXPECT_EQ(client.topLevelWindows(), std::vector<WindowId>{});
    hack.signal(SIGTERM);
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
}

} // namespace
