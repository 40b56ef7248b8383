// Checks that the tests under the X host share.
#include "xhost_checks.h"

#include <X11/X.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace xhost {

// Programs are looked up in the order given and the search stops at the first one not found, so a
// skip message names one program even if several are absent.
std::string firstMissing(std::initializer_list<const char *> programs) {
    for (const char *program : programs)
        if (findProgram(program).empty()) return program;
    return "";
}

::testing::AssertionResult started(Xscreensaver &saver, const std::string &hack,
                                   const std::vector<std::string> &env, const std::string &words) {
    // Checked first because an empty path would leave words alone as the command line.
    if (hack.empty()) return ::testing::AssertionFailure() << "the hack cannot be installed";
    // The two strings are joined with nothing between them, so words must bring its own leading
    // space.
    if (!saver.start(hack + words, env)) return ::testing::AssertionFailure() << saver.log();
    return ::testing::AssertionSuccess();
}

Screen::Screen(int width, int height, const std::vector<Rect> &otherHeads)
    : server(width, height, otherHeads) {
    // Without a running server the connection stays null, and client() dereferences it, so a test
    // has to check ready() first.
    if (server.running()) connection = std::make_unique<Client>(server.display());
}

::testing::AssertionResult Screen::ready() const {
    // This test must come before the next one: connection is null when the server did not start.
    if (!server.running()) return ::testing::AssertionFailure() << server.error();
    if (!connection->connected()) return ::testing::AssertionFailure() << "cannot connect to " << display();
    return ::testing::AssertionSuccess();
}

// Only w and h of each size are read; x is the sum of the widths before it. Sizes 800 x 600 and
// 640 x 480 give places (0, 0) and (800, 0).
static std::vector<Rect> sideBySide(const std::vector<Rect> &sizes) {
    std::vector<Rect> places;
    int x = 0;
    for (const Rect &size : sizes) {
        places.push_back({ x, 0, size.w, size.h });
        x += size.w;
    }
    return places;
}

MonitorScreen::MonitorScreen(const std::vector<Rect> &sizes) : server(sizes), places(sideBySide(sizes)) {
    if (server.running()) connection = std::make_unique<Client>(server.display());
}

::testing::AssertionResult MonitorScreen::ready() const {
    if (!server.running()) return ::testing::AssertionFailure() << server.error();
    if (!connection->connected()) return ::testing::AssertionFailure() << "cannot connect to " << display();
    return ::testing::AssertionSuccess();
}

std::string hexId(WindowId window, bool upper) {
    char text[32];
    snprintf(text, sizeof(text), upper ? "0x%lX" : "0x%lx", window);
    return text;
}

// Gives 1300 x 1000 a factor of 2, so 1280 x 960 at (10, 20), and 500 x 300 the height-bound fit,
// 400 x 300 at (50, 0). An odd remainder puts the spare pixel at the right or bottom.
Rect fitted(int width, int height) {
    int w = 640, h = 480;
    // Both sides must reach twice the picture: 1920 x 900 fails on height and becomes 1200 x 900
    // below.
    if (width >= 1280 && height >= 960) {
        int factor = std::min(width / 640, height / 480);
        w = 640 * factor, h = 480 * factor;
    } else if (width * 3 <= height * 4) {
        // The width is the limit here; the condition is width / height <= 4 / 3 multiplied out to
        // stay in whole numbers. 300 x 400 gives 300 x 225.
        w = width, h = width * 3 / 4;
    } else {
        w = height * 4 / 3, h = height;
    }
    return { (width - w) / 2, (height - h) / 2, w, h };
}

// Empty items between two NULs are kept, while the NUL that ends the last item adds none. A
// process that is gone gives an empty list.
std::vector<std::string> procList(pid_t pid, const char *what) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    std::vector<std::string> list;
    std::string item;
    while (std::getline(f, item, '\0')) list.push_back(item);
    return list;
}

std::string environmentOf(pid_t pid, const std::string &name) {
    // The "=" is part of the match, so a longer name that merely starts with this one is passed
    // over.
    for (const std::string &e : procList(pid, "environ"))
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "";
}

std::string shotPath(const char *what, const Image &image, const char *folder) {
    char path[512];
    // Process id, label and image size make up the name, so a second shot with the same three in
    // one folder gets the same path.
    snprintf(path, sizeof(path), "%s/velmora-xhost-%d-%s-%dx%d.ppm", folder, (int)getpid(), what, image.width,
             image.height);
    image.savePpm(path);
    return path;
}

void keepShot(const char *what, const Image &image) {
    const char *folder = getenv("VELMORA_HACK_SHOTS");
    if (folder != nullptr && folder[0] != 0) shotPath(what, image, folder);
}

// Polls what the window shows until check passes on it, calling between before each look.
static ::testing::AssertionResult showsChecked(Client &client, WindowId window,
                                               const std::function<PictureCheck(const Image &)> &checkImage,
                                               const std::function<void()> &between) {
    // These live outside the lambda so that the last look is still there for the failure message.
    Image image;
    PictureCheck check;
    bool grabbed = false;
    bool ok = waitFor(
        [&] {
            if (between) between();
            grabbed = client.grab(window, &image);
            // A default PictureCheck counts as ok(), which is why the result below also requires
            // grabbed.
            check = grabbed ? checkImage(image) : PictureCheck{};
            return grabbed && check.ok();
        },
        20, 0.02);
    if (ok) keepShot("picture", image);
    if (ok) return ::testing::AssertionSuccess();
    if (!grabbed) return ::testing::AssertionFailure() << "the window cannot be read";
    return ::testing::AssertionFailure()
           << image.width << " x " << image.height << ": " << check.wrongInside << " picture pixels and "
           << check.wrongOutside << " border pixels wrong, first " << check.firstWrong << " ("
           << shotPath("picture", image) << ")";
}

::testing::AssertionResult showsPicture(Client &client, WindowId window, const Rect &where,
                                        const Picture &picture, const std::function<void()> &between) {
    return showsChecked(
        client, window, [&](const Image &image) { return checkPicture(image, where, picture); }, between);
}

::testing::AssertionResult showsPictures(Client &client, WindowId window, const std::vector<Rect> &places,
                                         const Picture &picture) {
    return showsChecked(
        client, window, [&](const Image &image) { return checkPictures(image, places, picture); }, nullptr);
}

void followTwoResizesThenEnd(Client &client, const std::string &display, const Handover &handover,
                             const HackCommand &command, const Picture &picture) {
    SCOPED_TRACE(handover.how);
    // The expected places are written out rather than taken from fitted(), so the two do not share
    // a mistake.
    const struct {
        int width, height;
        Rect picture;
    } sizes[] = {
        { 640, 480, { 0, 0, 640, 480 } },
        { 1300, 1000, { 10, 20, 1280, 960 } },
        { 500, 300, { 50, 0, 400, 300 } },
    };
    WindowId window = client.createWindow(sizes[0].width, sizes[0].height);
    std::string id = handover.hex ? hexId(window, command.upperHex) : std::to_string(window);
    std::vector<std::string> argv = { command.program }, env = command.env;
    if (handover.word != nullptr) argv.insert(argv.end(), { handover.word, id });
    argv.insert(argv.end(), command.words.begin(), command.words.end());
    // The bare name removes an inherited variable, leaving the command line as the only way the id
    // reaches the hack.
    env.push_back(handover.word != nullptr ? "XSCREENSAVER_WINDOW" : "XSCREENSAVER_WINDOW=" + id);
    Process hack(argv, display, env);
    // A failed ASSERT returns from this function only; the caller runs on.
    ASSERT_TRUE(hack.started());

    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        if (size.width != sizes[0].width) client.resizeWindow(window, size.width, size.height);
        // Waits for the picture to settle before the next resize, and a failure here still lets
        // the later sizes run.
        EXPECT_TRUE(showsPicture(client, window, size.picture, picture)) << hack.output();
    }
    // The root may hold no other window, so the caller must not keep one of its own open
    // meanwhile.
    EXPECT_EQ(client.topLevelWindows(), std::vector<WindowId>{ window }) << "a window of its own";
    EXPECT_TRUE(client.inputIsFree());
    // The mask is the union over all clients, and the test selects nothing on this window, so the
    // bits come from others.
    long masks = client.allEventMasks(window);
    EXPECT_NE(masks & StructureNotifyMask, 0) << "nobody follows the window's size";
    EXPECT_EQ(
        masks & (KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask), 0)
        << std::hex << masks;

    double sent = nowSeconds();
    hack.signal(handover.endSignal);
    // Death by the signal itself would give 128 + its number, such as 143 for SIGTERM, so 0 means
    // the hack caught it and exited. The 10 s wait exceeds the 2 s limit below so that a slow end
    // is still measured.
    EXPECT_EQ(hack.wait(10), 0) << hack.output();
    double took = nowSeconds() - sent;
    printf("[ measure  ] %s: signal %d ended %s after %.1f ms\n", handover.how, handover.endSignal,
           std::filesystem::path(command.program).filename().c_str(), took * 1e3);
    EXPECT_LT(took, 2.0) << "far beyond the 0.2 s a host grants";
    EXPECT_EQ(hack.output(), "") << "a hack says nothing";
    EXPECT_TRUE(client.windowExists(window)) << "the host's window must outlive the hack";
    // Clears the root for the next handover, whose check of the top-level windows expects only its
    // own.
    client.destroyWindow(window);
}

} // namespace xhost
