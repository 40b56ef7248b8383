// Checks that the tests under the X host share: an X server with the test's connection, what a
// window must show, and a window handed over to a hack from its start to its end.
#pragma once

#include <gtest/gtest.h>

#include "xhost.h"

namespace xhost {

// Skips the test unless every program named is installed.
#define SKIP_WITHOUT(...)                                                                                    \
    if (std::string missing = xhost::firstMissing({ __VA_ARGS__ }); !missing.empty())                        \
    GTEST_SKIP() << missing << " is not installed (tools/install-deps.sh --tests)"
std::string firstMissing(std::initializer_list<const char *> programs); // "" when all are there

// An Xvfb server (with other heads, Xvfb's) and the test's connection to it; ready() says whether
// both are there, or why not.
class Screen {
  public:
    Screen(int width, int height, const std::vector<Rect> &otherHeads = {});
    ::testing::AssertionResult ready() const;
    const std::string &display() const { return server.display(); }
    Client &client() { return *connection; }

  private:
    Xvfb server;
    std::unique_ptr<Client> connection;
};

// An Xephyr screen over monitors side by side, each of the size given, and the test's connection
// to it; monitor(i) is where monitor i lies on the screen.
class MonitorScreen {
  public:
    explicit MonitorScreen(const std::vector<Rect> &sizes);
    ::testing::AssertionResult ready() const;
    const std::string &display() const { return server.display(); }
    Client &client() { return *connection; }
    Rect monitor(size_t i) const { return places[i]; }

  private:
    Xephyr server;
    std::unique_ptr<Client> connection;
    std::vector<Rect> places;
};

// Starts the daemon on the hack installed at that path ("" when the copy failed), with words
// after it and env added; says why not.
::testing::AssertionResult started(Xscreensaver &saver, const std::string &hack,
                                   const std::vector<std::string> &env = {}, const std::string &words = "");

// A window id as hosts write it: "0x" and hex digits, in upper case if asked.
std::string hexId(WindowId window, bool upper = false);

// Where the picture goes in a window of that size: an integer factor from twice the size on,
// else the largest fit; centred.
Rect fitted(int width, int height);

// What a process holds in /proc: its words or its environment, NUL-separated.
std::vector<std::string> procList(pid_t pid, const char *what);
std::string environmentOf(pid_t pid, const std::string &name); // "" if it has no such variable

// Writes image as a PPM file in folder for a look, and returns its path.
std::string shotPath(const char *what, const Image &image, const char *folder = "/tmp");
// With VELMORA_HACK_SHOTS naming a folder, every screen a check passed on is kept there too,
// for a look at what the tests saw.
void keepShot(const char *what, const Image &image);

// Polls what the window (or the root) shows until it is the picture in where, up to 20 s,
// calling between before each look; on failure the last screen is kept as a PPM file under /tmp.
::testing::AssertionResult showsPicture(Client &client, WindowId window, const Rect &where,
                                        const Picture &picture = testPicture(),
                                        const std::function<void()> &between = nullptr);

// As showsPicture, for the picture shown in each of the places.
::testing::AssertionResult showsPictures(Client &client, WindowId window, const std::vector<Rect> &places,
                                         const Picture &picture);

// How a window reaches a hack: through XSCREENSAVER_WINDOW (word nullptr) or the command line's
// word before the id; the id in hex or decimal; the signal that ends the hack.
struct Handover {
    const char *how;
    const char *word;
    bool hex;
    int endSignal;
};

// A hack's program, the words after the window's id, its environment (as Process takes it, with
// XSCREENSAVER_WINDOW left to the handover), and whether it is given hex ids in upper case.
struct HackCommand {
    std::string program;
    std::vector<std::string> words, env;
    bool upperHex = false;
};

// Makes a window of 640 x 480 and hands it over to the hack. The picture follows the window
// through three sizes (its own; 1300 x 1000, factor 2 centred; 500 x 300, the largest fit), the
// hack keeps a hack's manners (no window of its own, no grab, no input selected on the window),
// and the signal ends it at once with status 0, quietly, the window still there. The window is
// destroyed at the end.
void followTwoResizesThenEnd(Client &client, const std::string &display, const Handover &handover,
                             const HackCommand &hack, const Picture &picture);

} // namespace xhost
