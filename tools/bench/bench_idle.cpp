// What velmora costs as it plays, against the floor of a 50 Hz animation (floor_tick: an SDL
// program with a window that sleeps to each 20 ms tick and looks at its events), side by side:
// both run at once, from the same start, and each figure is printed beside the floor's.
//   bench_idle [--video V] [--screen WxH] [--seconds S] [--warm-up S] [--runs N] [--cpu C]
//              [--velmora PATH] [--data DIR] [--bench]
// V: dummy (SDL's dummy driver, the default), window (a 640 x 480 window on an Xvfb screen of
// its own, WxH, 1920x1080 by default), full (full screen there), hack (hosted in a window of half
// the screen that this program makes, as a screensaver host does; the floor in the other half),
// hidden (hosted, the windows unmapped once warmed up) or covered (hosted, another window put
// over them).
// Figures, over S seconds (30) after a warm-up (5 s: the intro and its fade): CPU time (from
// /proc/PID/task/*/schedstat) per minute, voluntary context switches (wake-ups) per second,
// and the peak resident memory (VmHWM). Medians of N runs (5). --cpu pins both to CPU C.
// --bench runs the bench mode to its end instead of the story: peak resident memory only.
#include <X11/Xlib.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string video = "dummy", screen = "1920x1080", velmora = VELMORA_BINARY, data = VELMORA_DEMO_DIR;
    std::string floor = FLOOR_BINARY;
    double seconds = 30, warmUp = 5;
    int runs = 5, cpu = -1;
    bool isBench = false;
};
Options opt;

bool isHosted() {
    return opt.video == "hack" || opt.video == "hidden" || opt.video == "covered";
}

// CPU seconds (user + system) and voluntary context switches of a running child.
struct Usage {
    double cpu = 0;
    long wakeUps = 0, peakKiB = 0;
};

// Summed over the child's threads: the time on a CPU (schedstat's nanoseconds, finer than the
// clock ticks of stat) and the voluntary context switches; and the peak resident memory.
Usage readUsage(pid_t pid) {
    Usage u;
    char path[96];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    std::vector<long> tasks;
    if (DIR *dir = opendir(path)) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tasks.push_back(atol(e->d_name));
        closedir(dir);
    }
    for (long task : tasks) {
        snprintf(path, sizeof path, "/proc/%d/task/%ld/schedstat", (int)pid, task);
        if (FILE *f = fopen(path, "r")) {
            unsigned long long ns = 0;
            if (fscanf(f, "%llu", &ns) == 1) u.cpu += (double)ns / 1e9;
            fclose(f);
        }
        snprintf(path, sizeof path, "/proc/%d/task/%ld/status", (int)pid, task);
        if (FILE *f = fopen(path, "r")) {
            char line[256];
            long n = 0;
            while (fgets(line, sizeof line, f) != nullptr)
                if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) u.wakeUps += n;
            fclose(f);
        }
    }
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    if (FILE *f = fopen(path, "r")) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) sscanf(line, "VmHWM: %ld", &u.peakKiB);
        fclose(f);
    }
    return u;
}

// An Xvfb of its own; returns its display name, "" when it did not start.
std::string startXvfb(pid_t *pid) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    *pid = fork();
    if (*pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]), screen = opt.screen + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return "";
    char name[32];
    snprintf(name, sizeof name, ":%d", atoi(buffer));
    return name;
}

pid_t startChild(const std::vector<std::string> &words, const std::string &display, const char *hostWindow) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (opt.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(opt.cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (display.empty())
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    else {
        unsetenv("SDL_VIDEODRIVER");
        setenv("DISPLAY", display.c_str(), 1);
    }
    if (hostWindow != nullptr) setenv("XSCREENSAVER_WINDOW", hostWindow, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void sleepSeconds(double s) {
    usleep((useconds_t)(s * 1e6));
}

struct Figures {
    double cpuPerMinute = 0, wakeUpsPerSecond = 0, peakMiB = 0;
};

// One run: velmora and the floor side by side. Returns false when one did not start.
bool runOnce(Figures *velmora, Figures *floor) {
    pid_t xvfb = -1;
    std::string display;
    if (opt.video != "dummy") {
        display = startXvfb(&xvfb);
        if (display.empty()) {
            fprintf(stderr, "bench_idle: Xvfb did not start\n");
            return false;
        }
    }
    Display *x = nullptr;
    Window hosts[2] = { 0, 0 };
    std::string hostIds[2];
    if (isHosted()) {
        x = XOpenDisplay(display.c_str());
        if (x == nullptr) return false;
        // Side by side, so that neither covers the other.
        int width = DisplayWidth(x, 0) / 2;
        for (int i = 0; i < 2; i++) {
            hosts[i] = XCreateSimpleWindow(x, DefaultRootWindow(x), i * width, 0, (unsigned)width,
                                           (unsigned)DisplayHeight(x, 0), 0, 0, 0);
            XMapWindow(x, hosts[i]);
            hostIds[i] = std::to_string(hosts[i]);
        }
        XSync(x, False);
    }
    std::vector<std::string> story = { opt.velmora, "nosound" };
    if (opt.isBench) story.push_back("bench");
    if (opt.video == "dummy" || opt.video == "window") story.push_back("window");
    std::string floorMode = opt.video == "full" ? "full" : "window";
    pid_t pids[2] = {
        startChild(story, display, isHosted() ? hostIds[0].c_str() : nullptr),
        startChild({ opt.floor, isHosted() ? hostIds[1] : floorMode }, display, nullptr),
    };
    bool isOk = true;
    if (opt.isBench) {
        // The bench mode ends by itself; the floor is measured beside it.
        int status = 0;
        struct rusage usage;
        wait4(pids[0], &status, 0, &usage);
        velmora->peakMiB = (double)usage.ru_maxrss / 1024;
        floor->peakMiB = (double)readUsage(pids[1]).peakKiB / 1024;
        isOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pids[0] = -1;
    } else {
        sleepSeconds(opt.warmUp);
        if (opt.video == "hidden") {
            for (Window w : hosts) XUnmapWindow(x, w);
            XSync(x, False);
        } else if (opt.video == "covered") {
            Window cover = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, (unsigned)DisplayWidth(x, 0),
                                               (unsigned)DisplayHeight(x, 0), 0, 0, 0);
            XMapRaised(x, cover);
            XSync(x, False);
        }
        sleepSeconds(0.5);
        Usage start[2] = { readUsage(pids[0]), readUsage(pids[1]) };
        sleepSeconds(opt.seconds);
        Figures *figures[2] = { velmora, floor };
        for (int i = 0; i < 2; i++) {
            Usage end = readUsage(pids[i]);
            figures[i]->cpuPerMinute = (end.cpu - start[i].cpu) * 60 / opt.seconds;
            figures[i]->wakeUpsPerSecond = (double)(end.wakeUps - start[i].wakeUps) / opt.seconds;
            figures[i]->peakMiB = (double)end.peakKiB / 1024;
            int status = 0;
            if (waitpid(pids[i], &status, WNOHANG) != 0) isOk = false; // it ended early
        }
    }
    for (pid_t pid : pids) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (x != nullptr) XCloseDisplay(x);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    if (!isOk) fprintf(stderr, "bench_idle: velmora or the floor ended before its time\n");
    return isOk;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--bench")
            opt.isBench = true;
        else if (a == "--video" && hasValue)
            opt.video = argv[++i];
        else if (a == "--screen" && hasValue)
            opt.screen = argv[++i];
        else if (a == "--seconds" && hasValue)
            opt.seconds = atof(argv[++i]);
        else if (a == "--warm-up" && hasValue)
            opt.warmUp = atof(argv[++i]);
        else if (a == "--runs" && hasValue)
            opt.runs = atoi(argv[++i]);
        else if (a == "--cpu" && hasValue)
            opt.cpu = atoi(argv[++i]);
        else if (a == "--velmora" && hasValue)
            opt.velmora = argv[++i];
        else if (a == "--data" && hasValue)
            opt.data = argv[++i];
        else {
            fprintf(stderr, "bench_idle: unknown option %s\n", a.c_str());
            return 1;
        }
    }
    static const char *const videos[] = { "dummy", "window", "full", "hack", "hidden", "covered" };
    if (std::find_if(std::begin(videos), std::end(videos), [](const char *v) { return opt.video == v; }) ==
            std::end(videos) ||
        opt.runs < 1 || opt.seconds <= 0) {
        fprintf(stderr,
                "bench_idle: --video dummy|window|full|hack|hidden|covered, --runs and --seconds > 0\n");
        return 1;
    }
    if (chdir(opt.data.c_str()) != 0) {
        fprintf(stderr, "bench_idle: no folder %s\n", opt.data.c_str());
        return 1;
    }
    // The story's state file goes to a folder of its own, not the user's home.
    static char home[] = "/tmp/velmora-bench-home-XXXXXX";
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    printf("%s, video %s%s%s; %d runs of %.0f s after %.0f s; %s\n", opt.isBench ? "bench mode" : "story",
           opt.video.c_str(), opt.video == "dummy" ? "" : " on Xvfb ",
           opt.video == "dummy" ? "" : opt.screen.c_str(), opt.runs, opt.seconds, opt.warmUp,
           opt.velmora.c_str());
    std::vector<double> cpu[2], wakeUps[2], peak[2];
    printf("%4s %24s %24s\n", "run", "velmora: CPU s/min, wake-ups/s, MiB",
           "floor: CPU s/min, wake-ups/s, MiB");
    for (int r = 0; r < opt.runs; r++) {
        Figures f[2];
        if (!runOnce(&f[0], &f[1])) return 1;
        for (int i = 0; i < 2; i++) {
            cpu[i].push_back(f[i].cpuPerMinute);
            wakeUps[i].push_back(f[i].wakeUpsPerSecond);
            peak[i].push_back(f[i].peakMiB);
        }
        printf("%4d %10.3f %7.1f %6.1f %12.3f %7.1f %6.1f\n", r + 1, f[0].cpuPerMinute, f[0].wakeUpsPerSecond,
               f[0].peakMiB, f[1].cpuPerMinute, f[1].wakeUpsPerSecond, f[1].peakMiB);
        fflush(stdout);
    }
    double c[2] = { median(cpu[0]), median(cpu[1]) }, w[2] = { median(wakeUps[0]), median(wakeUps[1]) },
           m[2] = { median(peak[0]), median(peak[1]) };
    printf("\nmedians %14s %14s %10s\n", "velmora", "floor", "ratio");
    if (!opt.isBench) {
        printf("CPU s/min %12.3f %14.3f %9.2fx\n", c[0], c[1], c[1] > 0 ? c[0] / c[1] : 0);
        printf("wake-ups/s %11.1f %14.1f %9.2fx\n", w[0], w[1], w[1] > 0 ? w[0] / w[1] : 0);
    }
    printf("peak MiB %13.1f %14.1f %9.2fx\n", m[0], m[1], m[1] > 0 ? m[0] / m[1] : 0);
    return 0;
}
