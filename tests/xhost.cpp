// An X host for tests.
#include "xhost.h"

#include "support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts X servers, screensaver hosts and other programs for tests, then reads back what they drew
// and how they ended. A server is forked first and reports its display name, which clients, plain
// processes and hosts then use to reach it. A host gets a private home folder and an environment
// of its own, launches its program through one shared spawn step, and finds the hacks below it by
// matching argv[0] in /proc. Waiting is mainly done by testing a condition repeatedly against a
// monotonic deadline, and destructors end and reap what was started. Window queries share one
// process-wide X error code, which they clear before asking.
extern char **environ;

namespace xhost {

namespace {

// Xlib's error handler is one for the whole process: it records the last error instead of
// ending the program, as the default handler would when a window of the test has gone.
int lastXError = 0;
// The code stays set until someone clears it, so a query sets lastXError to 0 first and reads it
// only after a reply or an XSync. Xlib ignores the returned value.
int recordXError(Display *, XErrorEvent *event) {
    lastXError = event->error_code;
    return 0;
}

// Folders the test's user can write and, when the daemon runs as another user, that user can
// enter: /tmp then, as TMPDIR may be closed to it.
std::string makeTempDir(bool forOtherUser) {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(!forOtherUser && base && *base ? base : "/tmp") + "/velmora-xhost-XXXXXX";
    // mkdtemp rewrites the six X in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // The empty string means failure; Host keeps it as homeDir, and the start methods refuse to
    // run then.
    if (mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

// An empty path is what a failed makeTempDir leaves behind. The error code overload keeps
// filesystem errors from being thrown out of Host's destructor.
void removeTree(const std::string &path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Reads to the end of the stream instead of asking for a size, because files in /proc report a
// size of 0. A file that cannot be opened gives an empty string, which the /proc readers take as a
// process that has gone.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The environment of this process with entries replaced or added ("NAME=value").
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &base,
                                           const std::vector<std::string> &extra) {
    // Entries of extra are applied in order, so the last one for a name wins.
    std::vector<std::string> env = base;
    for (const std::string &e : extra) {
        if (e.find('=') == std::string::npos) { // a name alone: that variable goes
            // Comparing one character more than the name includes the '=': "FOO" removes "FOO=1"
            // but leaves "FOOBAR=1".
            std::erase_if(
                env, [&e](const std::string &old) { return old.compare(0, e.size() + 1, e + "=") == 0; });
            continue;
        }
        // The '=' stays part of the name, so "A=2" replaces "A=1" and leaves "AB=1" alone.
        std::string name = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (std::string &old : env)
            if (old.compare(0, name.size(), name) == 0) {
                old = e;
                replaced = true;
            }
        if (!replaced) env.push_back(e);
    }
    return env;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) env.emplace_back(*e);
    return env;
}

// The pointers lead into the strings of words, so words must stay alive and unchanged until the
// exec. The closing null is how exec finds the end of the list.
std::vector<char *> pointers(std::vector<std::string> &words) {
    std::vector<char *> p;
    for (std::string &w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// In a forked child before exec: the standard streams, and death with the test process, so
// that nothing outlives a test that crashed.
void prepareChild(int outFd) {
    // A negative outFd leaves standard output and error as inherited; input comes from /dev/null
    // in either case, so a child that reads gets end of file instead of the test's terminal.
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    if (outFd >= 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
    }
    // The setting survives an ordinary execve but is not passed on to the child's own children,
    // and Linux ties it to the thread that forked, not only to the process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Folds both kinds of ending into one number as shells do: exit code 3 gives 3, death by SIGSEGV
// (11) gives 139. Xscreensaver::statusFromLog uses the same scheme, so results from either source
// compare equal.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// One process as it was when /proc was read. argv0 is empty when the command line is, as for a
// zombie.
struct ProcInfo {
    pid_t pid, ppid;
    char state;
    std::string argv0;
};

std::vector<ProcInfo> allProcesses() {
    std::vector<ProcInfo> list;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return list;
    while (dirent *entry = readdir(dir)) {
        char *end;
        long pid = strtol(entry->d_name, &end, 10);
        // Only names that are digits to the end are processes; "self" or "meminfo" stop strtol
        // early.
        if (*end != 0 || pid <= 0) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string stat = readFile(base + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        size_t close = stat.rfind(')');
        // In "12 (a b) S 1" the last ')' is at 7, the state at 9 and the parent's pid at 11, hence
        // the offsets 2 and 4. A process that ended after readdir listed it gives an empty text
        // and is skipped here.
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        ProcInfo info{ (pid_t)pid, 0, stat[close + 2], "" };
        info.ppid = (pid_t)atol(stat.c_str() + close + 4);
        std::string cmdline = readFile(base + "/cmdline");
        // Arguments in cmdline are separated by null bytes, so the text before the first one is
        // argv[0].
        info.argv0 = cmdline.substr(0, cmdline.find('\0'));
        list.push_back(info);
    }
    closedir(dir);
    return list;
}

// Walks the tree breadth first, with found serving as both queue and result. With 11 a child of 10
// and 12 a child of 11, found grows from {10} to {10, 11, 12}, and dropping the ancestor leaves
// {11, 12}. The loop uses an index because push_back may move the elements.
std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<ProcInfo> &list) {
    std::vector<pid_t> found = { ancestor };
    for (size_t i = 0; i < found.size(); i++)
        for (const ProcInfo &p : list)
            if (p.ppid == found[i]) found.push_back(p.pid);
    found.erase(found.begin());
    return found;
}

// Whether the process is still there and not a zombie.
bool alive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Ends a child of this process: SIGTERM, then SIGKILL after grace seconds; reaps it.
void stopChild(pid_t pid, double grace) {
    // kill with 0 or -1 would signal the whole process group or every process it may reach, so a
    // child that was never started must stop here.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Any nonzero result ends the wait: the pid when it is reaped now, or -1 when it was reaped
    // before, so a child already collected does not use up the grace time.
    bool gone = waitFor([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, grace);
    if (!gone) {
        kill(pid, SIGKILL);
        // This wait may block, because SIGKILL can be neither caught nor ignored.
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

std::string findProgram(const std::string &name) {
    return support::findProgram(name);
}

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The condition is tested before the deadline, so it runs at least once even with 0 seconds, and
// once more after the last sleep. The call can therefore overrun by a step plus the time the
// condition itself takes.
bool waitFor(const std::function<bool()> &condition, double seconds, double step) {
    double deadline = nowSeconds() + seconds;
    for (;;) {
        if (condition()) return true;
        if (nowSeconds() >= deadline) return false;
        usleep((useconds_t)(step * 1e6));
    }
}

bool Image::savePpm(const std::string &path) const {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        // Pixels are 0xRRGGBB and P6 wants the bytes in that order: 0x102030 is written as 10 20
        // 30. The top byte is dropped.
        uint8_t rgb[3] = { (uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p };
        fwrite(rgb, 1, 3, f);
    }
    return fclose(f) == 0;
}

// The colour of pixel (x, y) of where when picture is scaled up into it sharp: the source pixels
// under it, each by its share of the pixel's area.
static uint32_t sharpPixel(const Picture &picture, const Rect &where, int x, int y) {
    // x and y count from the corner of where, and the four bounds are the pixel's area in picture
    // coordinates. With a picture 2 wide drawn 3 wide, x = 1 covers 0.667 to 1.333, so source
    // columns 0 and 1 each give half of the colour.
    double x0 = (double)x * picture.width / where.w, x1 = (double)(x + 1) * picture.width / where.w;
    double y0 = (double)y * picture.height / where.h, y1 = (double)(y + 1) * picture.height / where.h;
    double sum[3] = {}, area = 0;
    // The second limit keeps a bound that rounding pushed just past the edge from reading outside
    // the picture.
    for (int sy = (int)y0; sy < y1 && sy < picture.height; sy++)
        for (int sx = (int)x0; sx < x1 && sx < picture.width; sx++) {
            double share = (std::min(x1, sx + 1.0) - std::max(x0, (double)sx)) *
                           (std::min(y1, sy + 1.0) - std::max(y0, (double)sy));
            uint32_t c = picture.pixel(sx, sy);
            for (int k = 0; k < 3; k++) sum[k] += share * (double)(c >> (16 - 8 * k) & 0xFF);
            area += share;
        }
    uint32_t out = 0;
    // Dividing by the area actually summed keeps the weights adding up to 1 despite rounding in
    // the shares.
    for (int k = 0; k < 3; k++) out = out << 8 | (uint32_t)std::lround(sum[k] / area);
    return out;
}

// Compares the three colour channels one by one and ignores the top byte; a difference equal to
// tolerance still passes.
static bool closeColours(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > tolerance) return false;
    return true;
}

// Tests every pixel of the image: outside all places it must be black, inside it must match by one
// of three rules. A whole-number scale must match exactly, a sharp blend within 2 per channel, and
// any other scale may show a neighbouring source pixel. Where places overlap, the first in the
// list decides.
PictureCheck checkPictures(const Image &image, const std::vector<Rect> &places, const Picture &picture) {
    PictureCheck check;
    auto note = [&check](int x, int y, uint32_t shown, const char *what) {
        // Only the first mismatch is described, while the counters go on counting the rest.
        if (!check.firstWrong.empty()) return;
        char text[120];
        snprintf(text, sizeof(text), "(%d, %d) shows %06x, %s", x, y, shown, what);
        check.firstWrong = text;
    };
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            uint32_t shown = image.at(x, y);
            auto in = std::find_if(places.begin(), places.end(), [x, y](const Rect &r) {
                return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            });
            if (in == places.end()) {
                if (shown != 0) {
                    check.wrongOutside++;
                    note(x, y, shown, "outside the picture, not black");
                }
                continue;
            }
            const Rect &where = *in;
            // Crisp means the same whole factor on both axes: 100x50 shown as 300x150 is crisp, as
            // 300x100 it is not.
            bool crisp = where.w % picture.width == 0 && where.h % picture.height == 0 &&
                         where.w / picture.width == where.h / picture.height;
            // Blending is expected only when the picture grows on both axes; a sharp picture that
            // shrinks or keeps one side's size falls to the neighbour rule below.
            bool blended = !crisp && picture.scaling == Scaling::Sharp && where.w > picture.width &&
                           where.h > picture.height;
            // The source pixel under the top left corner of this one, rounded down: offset 150 in
            // a place 300 wide maps to column 50 of a picture 100 wide.
            int sx = (int)((long)(x - where.x) * picture.width / where.w);
            int sy = (int)((long)(y - where.y) * picture.height / where.h);
            if (blended) {
                uint32_t expected = sharpPixel(picture, where, x - where.x, y - where.y);
                if (!closeColours(shown, expected, 2)) {
                    check.wrongInside++;
                    char what[64];
                    snprintf(what, sizeof(what), "not the blend %06x", expected);
                    note(x, y, shown, what);
                }
                continue;
            }
            bool right = shown == picture.pixel(sx, sy);
            // At uneven scales two ways of rounding can pick source pixels one apart, so the eight
            // around (sx, sy) count as right too. A crisp place skips this and gets no such
            // leeway.
            for (int dy = -1; !crisp && !right && dy <= 1; dy++)
                for (int dx = -1; !right && dx <= 1; dx++) {
                    int nx = sx + dx, ny = sy + dy;
                    if (nx >= 0 && ny >= 0 && nx < picture.width && ny < picture.height)
                        right = shown == picture.pixel(nx, ny);
                }
            if (!right) {
                check.wrongInside++;
                char what[64];
                snprintf(what, sizeof(what), "picture pixel (%d, %d) is %06x", sx, sy, picture.pixel(sx, sy));
                note(x, y, shown, what);
            }
        }
    return check;
}

PictureCheck checkPicture(const Image &image, const Rect &where, const Picture &picture) {
    return checkPictures(image, { where }, picture);
}

// ===== Xvfb

// Starts an X server that takes the first free display number itself (-displayfd) and writes it
// there once it accepts clients; the server's own display, when it runs inside another, is
// hostDisplay. -noreset: it stays as it is when the last client leaves.
static void startServer(const std::string &name, const std::vector<std::string> &args,
                        const std::string &hostDisplay, pid_t *pid, std::string *displayName,
                        std::string *why) {
    // On failure only why is filled and displayName stays as it was, which is how a caller can
    // tell the two outcomes apart.
    std::string program = findProgram(name);
    if (program.empty()) {
        *why = name + " is not installed";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "pipe failed";
        return;
    }
    *pid = fork();
    if (*pid == 0) {
        close(fds[0]);
        int devNull = open("/dev/null", O_RDWR);
        prepareChild(devNull);
        if (!hostDisplay.empty()) setenv("DISPLAY", hostDisplay.c_str(), 1);
        // The write end of the pipe stays open across the exec, as pipe sets no close-on-exec
        // flag, and the server learns its descriptor number from the command line.
        std::vector<std::string> words = { name, "-displayfd", std::to_string(fds[1]) };
        words.insert(words.end(), args.begin(), args.end());
        words.insert(words.end(), { "-nolisten", "tcp", "-noreset" });
        // execv passes on the current environment, so the DISPLAY set above reaches the server.
        // The temporary pointer list lives until the call is done.
        execv(program.c_str(), pointers(words).data());
        _exit(127);
    }
    // With the parent's copy closed, a server that dies closes the last write end and the read
    // below sees end of file at once instead of waiting out the 20 seconds.
    close(fds[1]);
    // Collects digits up to the newline, so "99\n" becomes ":99". The time limit applies to each
    // byte; a timeout or a failed exec before the first one leaves number empty.
    std::string number;
    pollfd p = { fds[0], POLLIN, 0 };
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty())
        *why = name + " did not say its display number";
    else
        *displayName = ":" + number;
}

// The main screen is number 0 and the other heads follow as 1, 2 and so on; 1920 by 1080 becomes
// "1920x1080x24". Only the width and height of each head are used, and Xinerama joins them into
// one desktop.
Xvfb::Xvfb(int width, int height, const std::vector<Rect> &otherHeads) {
    std::vector<std::string> args = { "-screen", "0",
                                      std::to_string(width) + "x" + std::to_string(height) + "x24" };
    for (size_t i = 0; i < otherHeads.size(); i++)
        args.insert(args.end(),
                    { "-screen", std::to_string(i + 1),
                      std::to_string(otherHeads[i].w) + "x" + std::to_string(otherHeads[i].h) + "x24" });
    if (!otherHeads.empty()) args.push_back("+xinerama");
    startServer("Xvfb", args, "", &pid, &displayName, &why);
}

// The member host is constructed before this body runs, so Xephyr has a display to open its
// windows on. If that server failed, its reason is passed on and nothing is started.
Xephyr::Xephyr(const std::vector<Rect> &monitors) : host(4000, 1200) {
    if (!host.running()) {
        why = host.error();
        return;
    }
    std::vector<std::string> args;
    for (const Rect &m : monitors)
        args.insert(args.end(), { "-screen", std::to_string(m.w) + "x" + std::to_string(m.h) });
    args.push_back("+xinerama");
    startServer("Xephyr", args, host.display(), &pid, &displayName, &why);
}

Xephyr::~Xephyr() {
    // The body runs before the member host is destroyed, so Xephyr ends before the server it draws
    // on.
    stopChild(pid, 5);
}

Xvfb::~Xvfb() {
    stopChild(pid, 5);
}

// ===== the test's X client

#define DPY ((Display *)handle)

Client::Client(const std::string &display) {
    // The handler replaces the one for the whole process, not just for this connection. If the
    // display cannot be opened, handle stays null; the methods that talk to the server need an
    // open one.
    XSetErrorHandler(recordXError);
    handle = XOpenDisplay(display.c_str());
}

Client::~Client() {
    if (handle != nullptr) XCloseDisplay(DPY);
}

WindowId Client::root() const {
    return DefaultRootWindow(DPY);
}

Rect Client::screen() const {
    return { 0, 0, DisplayWidth(DPY, DefaultScreen(DPY)), DisplayHeight(DPY, DefaultScreen(DPY)) };
}

WindowId Client::createWindow(int width, int height, uint32_t background) {
    Window window = XCreateSimpleWindow(DPY, root(), 0, 0, (unsigned)width, (unsigned)height, 0, 0,
                                        (unsigned long)background);
    XStoreName(DPY, window, "xhost test window");
    XMapWindow(DPY, window);
    // XSync returns once the server has handled the requests, so the window exists by the time
    // another program is given its id.
    XSync(DPY, False);
    return window;
}

void Client::resizeWindow(WindowId window, int width, int height) {
    XResizeWindow(DPY, window, (unsigned)width, (unsigned)height);
    XSync(DPY, False);
}

void Client::destroyWindow(WindowId window) {
    XDestroyWindow(DPY, window);
    XSync(DPY, False);
}

// A window that has gone raises an X error, which recordXError stores instead of ending the test;
// both the status and the stored code must be clean for a true answer.
bool Client::windowExists(WindowId window) {
    XWindowAttributes attributes;
    lastXError = 0;
    Status ok = XGetWindowAttributes(DPY, window, &attributes);
    XSync(DPY, False);
    return ok != 0 && lastXError == 0;
}

Rect Client::windowRect(WindowId window) {
    XWindowAttributes a;
    lastXError = 0;
    if (XGetWindowAttributes(DPY, window, &a) == 0 || lastXError != 0) return {};
    // X gives the position relative to the parent window, so it is a screen position only for a
    // direct child of the root.
    return { a.x, a.y, a.width, a.height };
}

bool Client::grab(WindowId window, Image *image) {
    XWindowAttributes a;
    lastXError = 0;
    if (XGetWindowAttributes(DPY, window, &a) == 0 || lastXError != 0) return false;
    // The server refuses the image of a window that is not viewable or lies partly off the screen;
    // that comes back as null with an error recorded, and *image is left untouched.
    XImage *x = XGetImage(DPY, window, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    XSync(DPY, False);
    if (x == nullptr || lastXError != 0) {
        if (x != nullptr) XDestroyImage(x);
        return false;
    }
    image->width = a.width;
    image->height = a.height;
    image->pixels.assign((size_t)a.width * (size_t)a.height, 0);
    // Counts the zero bits below a channel's mask: 0xFF0000 gives 16, 0xFF gives 0.
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && !(mask & 1)) mask >>= 1, shift++;
        return shift;
    };
    int rs = shiftOf(x->red_mask), gs = shiftOf(x->green_mask), bs = shiftOf(x->blue_mask);
    for (int y = 0; y < a.height; y++)
        for (int px = 0; px < a.width; px++) {
            unsigned long p = XGetPixel(x, px, y);
            // Going through the visual's masks yields 0xRRGGBB whatever order the server keeps its
            // channels in.
            uint32_t r = (uint32_t)((p & x->red_mask) >> rs), g = (uint32_t)((p & x->green_mask) >> gs),
                     b = (uint32_t)((p & x->blue_mask) >> bs);
            image->pixels[(size_t)y * (size_t)a.width + (size_t)px] = r << 16 | g << 8 | b;
        }
    XDestroyImage(x);
    return true;
}

// The union of the events that all clients selected on the window, so it shows what another
// program listens for. A missing window also gives 0.
long Client::allEventMasks(WindowId window) {
    XWindowAttributes a;
    lastXError = 0;
    if (XGetWindowAttributes(DPY, window, &a) == 0 || lastXError != 0) return 0;
    return a.all_event_masks;
}

std::vector<WindowId> Client::topLevelWindows() {
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<WindowId> list;
    if (XQueryTree(DPY, root(), &rootReturn, &parent, &children, &count) == 0) return list;
    // Without children the pointer is null and count is 0, which makes an empty list. Otherwise
    // the order is the stacking order, bottom window first.
    list.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return list;
}

// Finds out by trying: a grab fails while another client holds the device. Whatever was obtained
// is released even if the other grab failed, and the XSync makes sure the server has let go before
// the answer is returned.
bool Client::inputIsFree() {
    int keyboard = XGrabKeyboard(DPY, root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    int pointer = XGrabPointer(DPY, root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                               CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(DPY, CurrentTime);
    if (pointer == GrabSuccess) XUngrabPointer(DPY, CurrentTime);
    XSync(DPY, False);
    return keyboard == GrabSuccess && pointer == GrabSuccess;
}

#undef DPY

// ===== programs

Process::Process(const std::vector<std::string> &argv, const std::string &display,
                 const std::vector<std::string> &env) {
    // Output goes to a file and not a pipe, so a talkative child never blocks on a full buffer and
    // output() can be read at any moment, even while it runs.
    char name[] = "/tmp/velmora-xhost-out-XXXXXX";
    int outFd = mkstemp(name);
    if (outFd < 0) return;
    outputPath = name;
    std::vector<std::string> extra = env;
    // DISPLAY is added last and so overrides one given in env.
    if (!display.empty()) extra.push_back("DISPLAY=" + display);
    std::vector<std::string> environment = mergedEnvironment(currentEnvironment(), extra);
    std::vector<std::string> args = argv;
    // The lists are built before the fork, leaving the child little to do. execve does not search
    // PATH, so argv[0] has to be a usable path.
    std::vector<char *> argp = pointers(args), envp = pointers(environment);
    child = fork();
    if (child == 0) {
        prepareChild(outFd);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outFd);
}

Process::~Process() {
    // A negative status means the child has not been reaped, so its pid still belongs to it and
    // may be signalled.
    if (child > 0 && status < 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (!outputPath.empty()) unlink(outputPath.c_str());
}

bool Process::running() {
    if (child <= 0 || status >= 0) return false;
    int raw;
    // A child can be reaped only once, so its status is stored here and later calls answer from
    // it.
    if (waitpid(child, &raw, WNOHANG) == child) {
        status = decodeStatus(raw);
        return false;
    }
    return true;
}

void Process::signal(int signo) {
    // running() reaps a child that has ended, so the signal goes out only while the pid is still
    // held by this child.
    if (running()) kill(child, signo);
}

// status is still negative if the child did not end in time; the child is then left running.
int Process::wait(double seconds) {
    waitFor([this] { return !running(); }, seconds, 0.001);
    return status;
}

std::string Process::output() const {
    return readFile(outputPath);
}

// ===== screensaver hosts

Host::Host(const std::string &display) : displayName(display) {
    // xscreensaver-gfx refuses to launch hacks as root: every host runs as nobody then.
    bool asOther = geteuid() == 0;
    if (asOther) {
        passwd *pw = getpwnam("nobody");
        uid = pw ? pw->pw_uid : 65534;
        gid = pw ? pw->pw_gid : 65534;
        user = "nobody";
    }
    homeDir = makeTempDir(asOther);
    if (homeDir.empty()) return;
    if (asOther && chown(homeDir.c_str(), uid, gid) != 0) perror("chown");
    // mkdtemp creates the folder for its owner alone; 0755 lets other users enter it and read,
    // while only the owner writes.
    chmod(homeDir.c_str(), 0755);
    logPath = homeDir + "/host.log";
    // The hack's data comes from the folder the host runs it in, never from a velmora installed
    // on this machine; the host's own programs still find the system's data (GTK its MIME types
    // and icons): the system's data folders, as links, all but velmora's.
    for (const char *system : { "/usr/local/share", "/usr/share" }) {
        // Gives for example <homeDir>/data-dirs/usr/share, a real folder whose entries are links.
        std::string shadow = homeDir + "/data-dirs" + system;
        std::error_code ec;
        std::filesystem::create_directories(shadow, ec);
        // With the error code given, a system folder that does not exist yields no entries instead
        // of an exception.
        for (const auto &entry : std::filesystem::directory_iterator(system, ec))
            if (entry.path().filename() != "velmora")
                std::filesystem::create_symlink(entry.path(), shadow / entry.path().filename(), ec);
        // /usr/local/share comes first, so it keeps its precedence in XDG_DATA_DIRS.
        dataDirs += (dataDirs.empty() ? "" : ":") + shadow;
    }
    // Orphans of the host's helpers (hacks they signalled and left) become children of this
    // process, so that their exit status can be read.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Host::~Host() {
    // The tree has to be read before anything is stopped: once a host or helper dies, its children
    // get a new parent and can no longer be found below it.
    std::vector<ProcInfo> list = allProcesses();
    // Hacks noted by hackPids are included, as they may have lost their parent already.
    std::vector<pid_t> rest = seen;
    for (pid_t top : helpers) {
        std::vector<pid_t> below = descendantsOf(top, list);
        rest.insert(rest.end(), below.begin(), below.end());
    }
    if (hostPid > 0) {
        std::vector<pid_t> below = descendantsOf(hostPid, list);
        rest.insert(rest.end(), below.begin(), below.end());
    }
    for (pid_t pid : helpers) stopChild(pid, 3);
    stopChild(hostPid, 3);
    for (pid_t pid : rest) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
    }
    // Those reparented to this process are reaped once SIGKILL took.
    waitFor(
        [&rest] {
            bool left = false;
            // waitpid gives 0 for a child of this process that still runs; alive() covers those
            // that have another parent.
            for (pid_t pid : rest)
                if (waitpid(pid, nullptr, WNOHANG) == 0 || alive(pid)) left = true;
            return !left;
        },
        3);
    // Last, when the processes that write into the folder have been given time to go.
    removeTree(homeDir);
}

// Puts the program in the home folder, where the user the host runs as can execute it, replacing
// an earlier copy of the same file name. An empty result means the copy failed.
std::string Host::install(const std::string &file) {
    std::string target = homeDir + "/" + std::filesystem::path(file).filename().string();
    std::error_code ec;
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return "";
    chmod(target.c_str(), 0755);
    return target;
}

// The call that first sees the host ended also reaps it and drops its exit status; later calls get
// -1 from waitpid and still answer false.
bool Host::running() {
    return hostPid > 0 && waitpid(hostPid, nullptr, WNOHANG) == 0;
}

std::string Host::log() const {
    return readFile(logPath);
}

std::vector<std::string> Host::hostEnvironment(const std::vector<std::string> &env) const {
    // Starts from nothing rather than from this process's environment, so the caller's settings
    // cannot leak into the host. Entries in env may still replace these or, given as a bare name,
    // remove them.
    std::vector<std::string> base = {
        "HOME=" + homeDir,
        "DISPLAY=" + displayName,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "XDG_DATA_HOME=" + homeDir + "/no-data",
        "XDG_DATA_DIRS=" + dataDirs,
    };
    if (!user.empty()) base.insert(base.end(), { "USER=" + user, "LOGNAME=" + user });
    for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" })
        if (const char *value = getenv(name)) base.push_back(std::string(name) + "=" + value);
    return mergedEnvironment(base, env);
}

pid_t Host::spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &outPath) {
    // Opened before the change of user, so the log needs no write permission for that user.
    // Appending lets the host and its settings program share one log without overwriting each
    // other.
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (outFd < 0) return -1;
    std::vector<std::string> args = argv, environment = env;
    std::vector<char *> argp = pointers(args), envp = pointers(environment);
    pid_t pid = fork();
    if (pid == 0) {
        // The groups go first, because after setuid the process no longer has the right to change
        // them. Any failure ends the child, so the program is not run as root by accident.
        if (!user.empty() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
        prepareChild(outFd); // after setuid, which clears the parent-death signal
        if (chdir(homeDir.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outFd);
    return pid;
}

// Searches below the host and each helper for running processes whose argv[0] equals hackPath
// exactly. Matches are also remembered in seen, so that the destructor can end a hack that has
// since been orphaned.
std::vector<pid_t> Host::hackPids() {
    std::vector<pid_t> pids;
    if (hostPid <= 0) return pids;
    std::vector<ProcInfo> list = allProcesses();
    std::vector<pid_t> tops = helpers;
    tops.push_back(hostPid);
    for (pid_t top : tops)
        for (pid_t pid : descendantsOf(top, list))
            for (const ProcInfo &p : list)
                if (p.pid == pid && p.argv0 == hackPath && p.state != 'Z') pids.push_back(pid);
    for (pid_t pid : pids)
        if (std::find(seen.begin(), seen.end(), pid) == seen.end()) seen.push_back(pid);
    return pids;
}

// Returns -1 if none appears in time. Helpers are searched before the host, so a hack of the
// settings program is reported first.
pid_t Host::waitForHack(double seconds) {
    pid_t found = -1;
    waitFor(
        [&] {
            std::vector<pid_t> pids = hackPids();
            if (!pids.empty()) found = pids.front();
            return found > 0;
        },
        seconds, 0.01);
    return found;
}

// Returns the exit code, or 128 plus the signal. After a timeout, -1 means the process was still
// there, and -2 that it had gone without statusFromLog finding how.
int Host::waitHackEnd(pid_t pid, double seconds) {
    int result = -1;
    waitFor(
        [&] {
            int raw;
            pid_t r = waitpid(pid, &raw, WNOHANG);
            if (r == pid) {
                result = decodeStatus(raw);
                return true;
            }
            if (r == 0) return false; // a child of this process that still runs
            // Not (yet) a child of this process: its parent may still reap it, and then the log
            // may say how it ended.
            if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) {
                // The log line may be written a little after the process disappears, so -2 keeps
                // the wait going.
                result = statusFromLog(pid);
                return result != -2;
            }
            return false;
        },
        seconds, 0.001);
    return result;
}

// ===== xscreensaver

bool Xscreensaver::start(const std::string &hackCommandLine, const std::vector<std::string> &env) {
    std::string program = findProgram("xscreensaver");
    if (homeDir.empty() || program.empty()) return false;
    // Cuts at the first blank, so "/h/velmora --root" gives "/h/velmora", the argv[0] that
    // hackPids compares with; without a blank the whole line is kept.
    hackPath = hackCommandLine.substr(0, hackCommandLine.find(' '));
    {
        // The block closes the stream, so the settings are written out before the host starts and
        // reads them. Mode one with selected 0 picks the single program listed, and the long
        // timeout keeps the host from blanking by itself during a test.
        std::ofstream config(homeDir + "/.xscreensaver");
        config << "mode: one\nselected: 0\ntimeout: 8:00:00\ncycle: 0\nlock: False\nfade: False\n"
                  "unfade: False\nsplash: False\ndpmsEnabled: False\ngrabDesktopImages: False\n"
                  "grabVideoFrames: False\nchooseRandomImages: False\nignoreUninstalledPrograms: False\n"
                  "programs: "
               << hackCommandLine << " \\n\n";
    }
    if (!user.empty() && chown((homeDir + "/.xscreensaver").c_str(), uid, gid) != 0) perror("chown");
    hostPid = spawn({ program, "--no-splash", "--verbose" }, hostEnvironment(env), logPath);
    if (hostPid <= 0) return false;
    // It answers once it holds its properties on the root window.
    return waitFor([this] { return running() && command("-version"); }, 30, 0.1);
}

bool Xscreensaver::command(const std::string &word) {
    std::string program = findProgram("xscreensaver-command");
    if (program.empty()) return false;
    // The command must reach the same display and home as the host, but needs nothing else from
    // its environment.
    std::vector<std::string> env = { "DISPLAY=" + displayName, "HOME=" + homeDir, "PATH=/usr/bin:/bin" };
    pid_t pid = spawn({ program, word }, env, homeDir + "/command.log");
    if (pid <= 0) return false;
    int raw = 0;
    // True only for exit code 0 within 20 seconds; one that hangs is killed and reaped below, so
    // it cannot linger.
    bool ended = waitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, 20, 0.01);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

bool Xscreensaver::openSettings(const std::vector<std::string> &env) {
    std::string program = findProgram("xscreensaver-settings");
    if (program.empty() || hostPid <= 0) return false;
    pid_t pid = spawn({ program }, hostEnvironment(env), logPath);
    // The settings program is a child of this process, not of the host, so it has to be listed for
    // hackPids and the destructor to look below it.
    if (pid > 0) helpers.push_back(pid);
    return pid > 0;
}

// The log names signals in words, so the table turns them back into numbers: "terminated with
// SIGSEGV" gives 128 + 11 = 139. The first line that fits decides, and -2 means none did.
int Xscreensaver::statusFromLog(pid_t pid) const {
    static const struct {
        const char *name;
        int number;
    } signals[] = { { "SIGHUP", SIGHUP },   { "SIGINT", SIGINT },   { "SIGILL", SIGILL },
                    { "SIGABRT", SIGABRT }, { "SIGBUS", SIGBUS },   { "SIGFPE", SIGFPE },
                    { "SIGKILL", SIGKILL }, { "SIGSEGV", SIGSEGV }, { "SIGPIPE", SIGPIPE },
                    { "SIGTERM", SIGTERM } };
    std::istringstream lines(log());
    // The closing " (" keeps pid 12 from matching a line about pid 123.
    std::string line, tag = "child pid " + std::to_string(pid) + " (";
    while (std::getline(lines, line)) {
        if (line.find(tag) == std::string::npos) continue;
        // "... exited abnormally with status 3" or "... terminated with SIGSEGV"
        if (size_t s = line.rfind("with status "); s != std::string::npos) return atoi(line.c_str() + s + 12);
        // The name must end the line. The length is checked first, as the unsigned subtraction
        // would wrap on a shorter line.
        for (const auto &sig : signals)
            if (line.size() >= strlen(sig.name) &&
                line.compare(line.size() - strlen(sig.name), std::string::npos, sig.name) == 0)
                return 128 + sig.number;
    }
    return -2;
}

// Returns the log's lines about children whose end or stop the host had not announced with
// "killing pid" beforehand. It reads from top to bottom, so an announcement excuses only lines
// that come after it.
std::vector<std::string> Xscreensaver::obituaries() const {
    std::vector<std::string> found, killed;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
        // "xscreensaver-gfx: 15:23:48: 0: killing pid 123 (cmd)"
        if (size_t k = line.find("killing pid "); k != std::string::npos) {
            // 12 is the length of "killing pid ", and the number runs to the next blank: "killing
            // pid 123 (cmd)" gives "123".
            killed.push_back(line.substr(k + 12, line.find(' ', k + 12) - (k + 12)));
            continue;
        }
        // "... child pid 123 (cmd) exited abnormally with status 3", "... unexpectedly terminated
        // with SIGSEGV", "... exited normally with ...", "... stopped with ..."
        size_t c = line.find("child pid ");
        if (c == std::string::npos) continue;
        std::string pid = line.substr(c + 10, line.find(' ', c + 10) - (c + 10));
        if (std::find(killed.begin(), killed.end(), pid) == killed.end()) found.push_back(line);
    }
    return found;
}

// ===== xsecurelock

bool Xsecurelock::start(const std::string &saverPath, const std::vector<std::string> &env) {
    std::string program = findProgram("xsecurelock");
    if (homeDir.empty() || program.empty()) return false;
    hackPath = saverPath;
    // The caller's entries follow, so an XSECURELOCK_SAVER in env would win over saverPath.
    std::vector<std::string> all = { "XSECURELOCK_SAVER=" + saverPath };
    all.insert(all.end(), env.begin(), env.end());
    hostPid = spawn({ program }, hostEnvironment(all), logPath);
    // True says only that the process was forked; unlike Xscreensaver::start, this does not wait
    // until the program is ready.
    return hostPid > 0;
}

bool Xsecurelock::stop(double seconds) {
    if (!running()) return false;
    kill(hostPid, SIGTERM);
    int raw;
    // After a timeout hostPid is kept, so the destructor can still end the host by force.
    if (!waitFor([&] { return waitpid(hostPid, &raw, WNOHANG) == hostPid; }, seconds, 0.005)) return false;
    // The pid has been reaped and may be given to another process, so it is cleared to keep the
    // destructor and hackPids from using it.
    hostPid = -1;
    return true;
}

} // namespace xhost
