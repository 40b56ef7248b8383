// An X host for tests: a virtual X server of a chosen size, plain windows made by the test,
// what the screen shows, programs run against it, and a real xscreensaver that runs a hack as
// an unprivileged user. Everything started is stopped again when its object goes away, also
// when a test fails half-way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xhost {

using WindowId = unsigned long; // an X window id (Xlib's Window)

// The first program of that name on PATH or in the usual system folders, or "" (as the other
// tests find theirs).
std::string findProgram(const std::string &name);

// Polls condition every step seconds until it holds or seconds have passed; says whether it held.
bool waitFor(const std::function<bool()> &condition, double seconds, double step = 0.02);

double nowSeconds(); // a monotonic clock

// A rectangle of pixels.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect &) const = default;
};

// Pixels read back from the X server, as 0x00RRGGBB, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
    bool savePpm(const std::string &path) const; // for looking at a failure
};

// How a picture is scaled up by a factor that is not whole: each pixel shows the source pixel
// under it (nearest), or, where it straddles two source pixels, their blend by the share of each
// in it (sharp).
enum class Scaling { Nearest, Sharp };

// A source picture as a function of its pixel, 0x00RRGGBB, and how it is scaled.
struct Picture {
    int width = 0, height = 0;
    std::function<uint32_t(int x, int y)> pixel;
    Scaling scaling = Scaling::Nearest;
};
inline Picture sharp(Picture picture) {
    picture.scaling = Scaling::Sharp;
    return picture;
}

// How an image matches a picture shown scaled in a rectangle of it with black around it.
struct PictureCheck {
    long wrongInside = 0;   // picture pixels that show another colour
    long wrongOutside = 0;  // border pixels that are not black
    std::string firstWrong; // where the first wrong pixel is, and what it shows
    bool ok() const { return wrongInside == 0 && wrongOutside == 0; }
};

// Compares image with picture scaled into where. When where is an integer multiple of the
// picture, every pixel must be exactly its source pixel (crisp pixels); otherwise a pixel may
// show its source pixel or a neighbour of it, as nearest-pixel scalers round either way, or,
// scaled up sharp, must show the colour the source pixels under it give by their shares of it
// (to 2 in each colour's 255). Every pixel outside where must be black.
PictureCheck checkPicture(const Image &image, const Rect &where, const Picture &picture);
// As checkPicture, for the picture shown in each of the places, apart from one another.
PictureCheck checkPictures(const Image &image, const std::vector<Rect> &places, const Picture &picture);

// The 640 x 480 test picture that the prototype hack draws: 80 x 80 blocks of distinct colours,
// a white frame one pixel wide, and a 1-pixel checkerboard in the corner of each block, so that
// a shift, a wrong factor or smoothing by one pixel shows. No pixel of it is black.
inline uint32_t testPattern(int x, int y) {
    if (x == 0 || y == 0 || x == 639 || y == 479) return 0xFFFFFF;
    int bx = x / 80, by = y / 80;
    if (x % 80 < 8 && y % 80 < 8 && (x + y) % 2 == 0) return 0x101010;
    return (uint32_t)(40 + bx * 25) << 16 | (uint32_t)(40 + by * 35) << 8 | ((bx + by) % 2 ? 200u : 90u);
}
inline Picture testPicture() {
    return { 640, 480, testPattern };
}

// An Xvfb server with one screen of width x height at 24 bits, on a display number that no
// other server holds (Xvfb picks it and says which), stopped by the destructor. With other heads,
// screens of their sizes too, joined by Xinerama, which puts every head at (0, 0).
class Xvfb {
  public:
    Xvfb(int width, int height, const std::vector<Rect> &otherHeads = {});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool running() const { return !displayName.empty(); }
    const std::string &display() const { return displayName; } // ":N", empty when it did not start
    const std::string &error() const { return why; }           // why it did not start

  private:
    pid_t pid = -1;
    std::string displayName, why;
};

// An Xephyr server inside an Xvfb of its own: one X screen over monitors side by side, each of
// the size given (their places are left to Xephyr, which puts each to the right of the one
// before), which Xinerama knows as heads while RandR knows only one. Stopped by the destructor.
class Xephyr {
  public:
    explicit Xephyr(const std::vector<Rect> &monitors);
    ~Xephyr();
    Xephyr(const Xephyr &) = delete;
    Xephyr &operator=(const Xephyr &) = delete;
    bool running() const { return !displayName.empty(); }
    const std::string &display() const { return displayName; }
    const std::string &error() const { return why; }

  private:
    Xvfb host;
    pid_t pid = -1;
    std::string displayName, why;
};

// The test's own connection to an X server: windows made by the test and what the screen
// shows. Windows it made are destroyed with it (the server does that when it disconnects).
class Client {
  public:
    explicit Client(const std::string &display);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool connected() const { return handle != nullptr; }

    WindowId root() const;
    Rect screen() const; // the root window's size
    // A mapped top-level window at (0, 0) whose background is the given colour, so that what
    // the hack leaves unpainted shows. The test selects no events on it.
    WindowId createWindow(int width, int height, uint32_t background = 0xFF00FF);
    void resizeWindow(WindowId window, int width, int height);
    void destroyWindow(WindowId window);
    bool windowExists(WindowId window);
    Rect windowRect(WindowId window); // position in its parent and size; all 0 if it is gone
    // Reads back the window's pixels (of the screen for the root); false if it is gone.
    bool grab(WindowId window, Image *image);
    // The events that some client selected on the window (the union over all of them).
    long allEventMasks(WindowId window);
    // The children of the root, bottom to top.
    std::vector<WindowId> topLevelWindows();
    // Whether keyboard and pointer are free, that is nobody else holds a grab on them: the test
    // grabs both for a moment and lets go.
    bool inputIsFree();

  private:
    void *handle = nullptr; // Display *
};

// A program started with its standard input on /dev/null and both output streams in a file,
// killed (SIGKILL) by the destructor if it still runs.
class Process {
  public:
    // env: "NAME=value" entries added to (or replacing in) this process's environment, "NAME"
    // alone removes that variable; DISPLAY is set to display when display is not empty.
    Process(const std::vector<std::string> &argv, const std::string &display,
            const std::vector<std::string> &env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    pid_t pid() const { return child; }
    bool started() const { return child > 0; }
    bool running(); // not yet ended (a zombie counts as ended)
    void signal(int signo);
    // Waits up to seconds for the end; returns the exit status, 128 + signal number when a
    // signal ended it, or -1 when it still runs.
    int wait(double seconds);
    std::string output() const; // both streams so far

  private:
    pid_t child = -1;
    int status = -1;
    std::string outputPath;
};

// What a screensaver host shares: a HOME of its own, the user it runs as (nobody when the test
// runs as root: xscreensaver launches no hacks as root; else the test's user), its log, and the
// hacks it runs, found among its descendants. The destructor ends the host and every hack seen,
// and removes HOME.
class Host {
  public:
    explicit Host(const std::string &display);
    virtual ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Copies a file into HOME, readable and runnable by the host's user, and returns its path:
    // the build folder may be closed to that user.
    std::string install(const std::string &file);
    const std::string &home() const { return homeDir; }
    // What the host runs as: "" for the test's own user, else the user's name.
    const std::string &userName() const { return user; }
    bool running();          // the host process, started and not ended
    std::string log() const; // the host's output (and its helpers') so far

    // The hack processes running now: the descendants of the host (and of its helper programs)
    // whose argv[0] is the hack's path.
    std::vector<pid_t> hackPids();
    // Waits for a hack to run; its pid, or -1.
    pid_t waitForHack(double seconds);
    // Waits for that hack's end; its exit status (128 + signal), -2 when it ended without its
    // status being known, or -1 when it still runs. A hack whose parent went away first (after
    // -deactivate xscreensaver-gfx signals the hack and exits at once) becomes a child of the
    // test process (a sub-reaper), which then reaps it itself; a hack its parent reaped may have
    // its status in the log.
    int waitHackEnd(pid_t pid, double seconds);

  protected:
    std::string homeDir, logPath, hackPath, user, displayName;
    std::string dataDirs; // XDG_DATA_DIRS of the host and its hacks
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    pid_t hostPid = -1;
    std::vector<pid_t> helpers; // other programs of the host that run hacks, stopped at the end
    std::vector<pid_t> seen;    // every hack seen, killed at the end if still there
    // A clean environment for the host: HOME, DISPLAY, PATH, LANG, the user's name, the
    // sanitizers' settings (for a hack built with them), then env.
    std::vector<std::string> hostEnvironment(const std::vector<std::string> &env) const;
    // Runs a program as the host's user in HOME, its output appended to outPath.
    pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &outPath);
    virtual int statusFromLog(pid_t) const { return -2; }
};

// A real xscreensaver daemon whose ~/.xscreensaver runs one hack command line, never by itself
// (the idle timeout is hours) and with no fading, locking or splash; its log is verbose, which is
// where obituaries show.
class Xscreensaver : public Host {
  public:
    explicit Xscreensaver(const std::string &display) : Host(display) {}
    // Writes ~/.xscreensaver naming the hack command line (one sh command, no ';' or '&'),
    // starts the daemon, and waits until it answers.
    bool start(const std::string &hackCommandLine, const std::vector<std::string> &env = {});
    // xscreensaver-command with that word ("-activate", "-deactivate", "-cycle", ...);
    // whether it succeeded.
    bool command(const std::string &word);
    // Opens xscreensaver-settings, whose preview (a small window in its dialog) runs the hack at
    // once; its output goes to the log too. env adds to the host's environment.
    bool openSettings(const std::vector<std::string> &env = {});
    // The log's lines that report a hack's death that xscreensaver did not cause itself (a crash,
    // an exit of its own, even with status 0): such a death also paints its obituary ("... crashed
    // with status N") on the screen. A hack xscreensaver killed and that then ended is no obituary.
    std::vector<std::string> obituaries() const;

  protected:
    int statusFromLog(pid_t pid) const override; // xscreensaver-gfx's line when it reaped the hack
};

// A real xsecurelock locking the display at once, with the saver module given (its
// XSECURELOCK_SAVER; xsecurelock's saver_multiplex runs it with "-root" on a window of each
// monitor named in XSCREENSAVER_WINDOW, in decimal). Nothing unlocks it but stop(): the test types
// no password, and xsecurelock ends, signalling its saver, on SIGTERM.
class Xsecurelock : public Host {
  public:
    explicit Xsecurelock(const std::string &display) : Host(display) {}
    bool start(const std::string &saverPath, const std::vector<std::string> &env = {});
    // SIGTERM to xsecurelock; whether it ended within seconds.
    bool stop(double seconds);
};

} // namespace xhost
