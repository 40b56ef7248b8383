// Helpers shared by the tests.
#include "support.h"

#include <SDL.h>

#include "events.h"
#include "events_hooks.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "utils.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {
// A forked child holds copies of the parent's live allocations, which it never frees; this flag
// keeps the leak checker from reporting them.
bool isForkedChild = false;
std::string childReportPath; // in a child of startChild
} // namespace

// Asked by the leak checker of sanitizer builds at exit.
extern "C" int __lsan_is_turned_off();
extern "C" int __lsan_is_turned_off() {
    return isForkedChild ? 1 : 0;
}

namespace support {

// An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the six X's, so it needs
// a writable buffer that ends in a zero.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dirPath = name.data();
}

// Errors go to ec throughout, because an exception leaving a destructor would end the program.
TempDir::~TempDir() {
    std::error_code ec;
    // Directories a test made read-only must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(dirPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(dirPath, ec);
}

void TempDir::write(const std::string &name, const writer::Bytes &bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    // One check covers both steps, as a failed open leaves the stream in a failed state too.
    if (!f) throw std::runtime_error("cannot write " + file(name));
}

void TempDir::write(const std::string &name, const std::string &text) const {
    write(name, writer::Bytes(text.begin(), text.end()));
}

// A file that is not there reads as an empty string; finishChild counts on this for a child that
// made no report.
std::string TempDir::read(const std::string &name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(const std::string &name) const {
    return access(file(name).c_str(), F_OK) == 0;
}

std::string velmoraPath() {
    return VELMORA_BINARY;
}

std::string packPath() {
    return VELMORA_PACK_BINARY;
}

// Goes through PATH and then the three usual folders, and gives an empty string when none has the
// program. Empty entries of PATH are skipped, not taken for the current folder.
std::string findProgram(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

static double nowSeconds() {
    timespec ts;
    // The monotonic clock does not jump when the system's time is set, so a deadline reckoned from
    // it holds.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Runs a program in dir and collects its two outputs until both close or the time is up. argv[0]
// must be a path, since execve does not search PATH, and a relative one is resolved from dir.
// Status 126 means that dir could not be entered, 127 that the program could not be started.
RunResult runProgram(const std::string &dir, const std::vector<std::string> &argv,
                     const std::vector<std::string> &extraEnv, int timeoutSeconds) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> all;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "XSCREENSAVER_WINDOW=", 20) != 0) all.emplace_back(*e);
    // Neither an installed velmora nor the user's own data may stand in for a test's folder,
    // and neither a screensaver host's window nor the user's display replaces the dummy drivers.
    all.insert(all.end(), { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "VELMORA_DATA=",
                            "XDG_DATA_HOME=/nonexistent", "XDG_DATA_DIRS=/nonexistent", "DISPLAY=" });
    // The caller's entries come last, so they win over both the inherited ones and the defaults
    // above.
    all.insert(all.end(), extraEnv.begin(), extraEnv.end());
    // A later entry replaces an earlier one of the same name: getenv would find only the first.
    std::vector<std::string> env;
    for (size_t i = 0; i < all.size(); i++) {
        // The name keeps its equals sign, so that DISPLAY= does not match a longer name that
        // begins the same. An inherited DISPLAY=:0 is dropped for the DISPLAY= added later.
        std::string name = all[i].substr(0, all[i].find('=') + 1);
        bool isReplaced = false;
        for (size_t j = i + 1; j < all.size() && !isReplaced; j++) isReplaced = all[j].rfind(name, 0) == 0;
        if (!isReplaced) env.push_back(all[i]);
    }
    // These pointers lead into the strings of env, which must not change or move before execve.
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Standard input is empty, so a program that reads it meets the end at once instead of
        // waiting on the terminal.
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent must let go of the writing ends: while it held them, the pipes would never report
    // their end and the loop would run to the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string *sinks[2] = { &result.out, &result.err };
    int open = 2;
    double deadline = nowSeconds() + timeoutSeconds;
    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish the output the parent was waiting for.
    while (open > 0) {
        // Milliseconds left: 9.25 seconds into a limit of 10, this is 750. After a kill, the
        // output read so far is kept.
        int left = (int)((deadline - nowSeconds()) * 1000);
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; i++) {
            // A hang-up may come without POLLIN, so it has to lead to a read as well; the read of
            // 0 bytes is what closes the pipe here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0)
                sinks[i]->append(buffer, (size_t)n);
            else {
                close(fds[i].fd);
                // poll passes over negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

RunResult runVelmora(const std::string &dir, const std::vector<std::string> &words,
                     const std::vector<std::string> &extraEnv, int timeoutSeconds) {
    std::vector<std::string> argv = { velmoraPath() };
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(dir, argv, extraEnv, timeoutSeconds);
}

void skipLeakCheck() {
    isForkedChild = true;
}

// Runs body in a fork, which starts with the test's whole state but whose changes never reach the
// parent. The result must go to finishChild, which waits for the process.
PendingChild startChild(const std::function<void()> &body, int timeoutSeconds) {
    auto sink = std::make_unique<TempDir>();
    std::string outPath = sink->file("out"), errPath = sink->file("err");
    // Text still in the buffers would be copied by the fork and printed by both processes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        skipLeakCheck();
        childReportPath = sink->file("report");
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
        // The limit is the alarm's signal, 14 on Linux, which by default ends the child and shows
        // as status 142.
        alarm((unsigned)timeoutSeconds);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit runs no destructors, so the child's copy of sink does not remove the folder that
        // the parent has yet to read.
        _exit(0);
    }
    return { pid, std::move(sink) };
}

// Blocks until the child ends, and only then reads the files, when they are complete. The folder
// stays as long as child holds it.
ChildRun finishChild(PendingChild &child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    ChildRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = child.sink->read("out");
    run.err = child.sink->read("err");
    run.report = child.sink->read("report");
    return run;
}

ChildRun inChild(const std::function<void()> &body, int timeoutSeconds) {
    PendingChild child = startChild(body, timeoutSeconds);
    return finishChild(child);
}

void reportFromChild(const std::string &text) {
    // Each call starts the file anew, so the last report is the one that counts. Outside a child
    // of startChild the path is empty, the open fails and the process ends with 126.
    FILE *f = fopen(childReportPath.c_str(), "w");
    if (f == nullptr) _exit(126);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void useDummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// The folder is removed on return, so the files themselves cannot be opened afterwards;
// openArchive is for tests that need them to stay.
void loadArchive(const writer::Archive &archive) {
    TempDir dir;
    archive.write(dir.path());
    std::string oldCwd = std::filesystem::current_path();
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path());
    parseResourceFiles("RESOURCE.MAP");
    if (chdir(oldCwd.c_str()) != 0) throw std::runtime_error("cannot go back to " + oldCwd);
}

void openWindow() {
    // The drivers must be chosen before graphicsInit, as SDL reads these variables when it starts
    // its video.
    useDummyDrivers();
    platformWindowed = 1;
    graphicsInit();
    eventsInit();
}

// Stays in dir, which must therefore outlive the use of the archive, until closeArchive.
void openArchive(const writer::Archive &archive, const TempDir &dir) {
    archive.write(dir.path());
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path());
    parseResourceFiles("RESOURCE.MAP");
    openWindow();
}

void closeArchive() {
    // Leaves the archive's folder, so that it is no longer the current one when its owner removes
    // it.
    if (chdir("/") != 0) perror("chdir");
    graphicsEnd();
}

// Redirects the descriptors themselves, so direct writes to 1 and 2 are caught along with stdio's.
// Afterwards debugMode is 0, whatever it was before.
Output capture(const std::function<void()> &body, bool debug) {
    fflush(stdout);
    fflush(stderr);
    FILE *outFile = tmpfile(), *errFile = tmpfile();
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(outFile), 1);
    dup2(fileno(errFile), 2);
    debugMode = debug ? 1 : 0;
    body();
    debugMode = 0;
    // Must come before the descriptors are put back, or the buffered end of the text would go to
    // the real output.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    Output o;
    for (auto [file, text] : { std::pair{ outFile, &o.out }, std::pair{ errFile, &o.err } }) {
        // The duplicated descriptor shares its position with the file, which stands at the end of
        // what was written.
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, n);
        fclose(file);
    }
    return o;
}

uint32_t rawPixel(const SDL_Surface *sfc, int x, int y) {
    // Rows are found by pitch, in bytes, which may be more than the width times the pixel size.
    const uint8_t *row = (const uint8_t *)sfc->pixels + y * sfc->pitch;
    uint32_t raw = 0;
    memcpy(&raw, row + x * sfc->format->BytesPerPixel, sfc->format->BytesPerPixel);
    return raw;
}

// Gives 0xRRGGBB whatever the surface's format: (168, 0, 168) becomes 0xA800A8.
uint32_t windowPixel(const SDL_Surface *sfc, int x, int y) {
    uint8_t r, g, b;
    SDL_GetRGB(rawPixel(sfc, x, y), sfc->format, &r, &g, &b);
    return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void ArchiveEnvironment::SetUp() {
    dir = std::make_unique<TempDir>();
    openArchive(make(), *dir);
    // A failed ASSERT returns from SetUp, so ready is not called then.
    ASSERT_TRUE(startMaximumSpeed());
    if (ready) ready();
}

void ArchiveEnvironment::TearDown() {
    closeArchive();
    dir.reset();
}

ArchiveEnvironment *addArchiveEnvironment(std::function<writer::Archive()> make,
                                          std::function<void()> ready) {
    auto *environment = new ArchiveEnvironment(std::move(make), std::move(ready));
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

writer::Image solidImage(uint16_t w, uint16_t h, uint8_t colour) {
    // The product is taken in size_t, as two large 16-bit sides would overflow an int.
    return { w, h, packPixels(std::vector<uint8_t>((size_t)w * h, colour)) };
}

// A newline at the end adds no empty line, but empty lines between others are kept.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool startMaximumSpeed() {
    evHotKeysEnabled = 1;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_m;
    SDL_PushEvent(&key);
    eventsWaitTick(0); // the key is taken at the start of a wait
    return eventsIsMaxSpeed() != 0;
}

std::vector<std::array<uint8_t, 3>> testPalette() {
    return {
        { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
        { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
        { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
    };
}

// Puts two pixels in a byte, the first in the high half: { 1, 2, 3 } gives 0x12, 0x30. Colours
// must be below 16, or the second would spill into the first.
writer::Bytes packPixels(const std::vector<uint8_t> &colours) {
    writer::Bytes out;
    for (size_t i = 0; i + 1 < colours.size(); i += 2)
        out.push_back((uint8_t)(colours[i] << 4 | colours[i + 1]));
    if (colours.size() % 2 != 0) out.push_back((uint8_t)(colours.back() << 4));
    return out;
}

} // namespace support
