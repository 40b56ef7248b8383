// The story's weight over time, on an archive folder (the demo by default):
//   bench_story [--dir DIR] [--sequences N]   at maximum speed, the resident memory after
//                                             10, 100, ... and N sequences (default 1000);
//   bench_story [--dir DIR] --minutes M       the real story mode as a child process, at its
//                                             own pace: CPU time (user + system) per minute
//                                             of play and the peak resident memory.
//     [--display :N [--mode M]]               ... on that X display instead of SDL's dummy
//                                             driver: full screen (M = full, the default), in
//                                             a 640 x 480 window (window), or hosted on the
//                                             root window as a screensaver hack (root).
#include <SDL.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "events.h"
#include "flags.h"
#include "graphics.h"
#include "platform.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "sound.h"
#include "story.h"

static long residentKiB() {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static int runSequences(long numSequences) {
    parseResourceFiles("RESOURCE.MAP");
    platformWindowed = 1;
    soundDisabled = 1;
    graphicsInit();
    eventsInit();
    evHotKeysEnabled = 1;
    SDL_Event m{};
    m.type = SDL_KEYDOWN;
    m.key.keysym.sym = SDLK_m; // maximum speed from the first wait on
    SDL_PushEvent(&m);
    srand(1);
    sceneInit();
    playIntro();
    printf("%12s %14s %10s\n", "sequences", "resident KiB", "seconds");
    auto start = std::chrono::steady_clock::now();
    long next = 10;
    for (long i = 1; i <= numSequences; i++) {
        storyPlaySequence();
        if (i == next || i == numSequences) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            printf("%12ld %14ld %10.1f\n", i, residentKiB(), seconds);
            fflush(stdout);
            next *= 10;
        }
    }
    return 0;
}

// A child: the story mode with the compositor named, or (for nullptr) a process that only
// sleeps in 5 ms steps and polls events, the floor of any waiting program.
// With a display, the children play there instead of on SDL's dummy driver: full screen, in a
// window, or hosted on the root window (rootId).
static pid_t startChild(const char *velmora, const char *compositor, const std::string &display,
                        const std::string &mode, const std::string &rootId) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!display.empty()) {
        unsetenv("SDL_VIDEODRIVER");
        setenv("DISPLAY", display.c_str(), 1);
    }
    if (!rootId.empty() && compositor != nullptr) setenv("XSCREENSAVER_WINDOW", rootId.c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    if (compositor == nullptr) {
        platformWindowed = 1;
        platformInit();
        for (;;) {
            platformSleep(5);
            PlatformEvent e;
            while (platformPollEvent(&e))
                if (e.type == PLATFORM_QUIT) _exit(0); // SDL turns SIGTERM into a quit event
        }
    }
    setenv("VELMORA_COMPOSITOR", compositor, 1);
    if (!display.empty() && mode != "window")
        execl(velmora, velmora, (char *)nullptr);
    else
        execl(velmora, velmora, "window", (char *)nullptr);
    _exit(127);
}

// Side by side over the same minutes: CPU time per minute and peak resident memory of each.
static int runMinutes(double minutes, const char *velmora, const std::string &display,
                      const std::string &mode) {
    std::string rootId;
    if (!display.empty() && mode == "root") {
        Display *x = XOpenDisplay(display.c_str());
        if (x == nullptr) {
            fprintf(stderr, "bench_story: cannot open the display %s\n", display.c_str());
            return 1;
        }
        rootId = std::to_string(DefaultRootWindow(x));
        XCloseDisplay(x);
    }
    static const char *const names[] = { "literal", "damage", "sleeper" };
    pid_t pids[3] = { startChild(velmora, "literal", display, mode, rootId),
                      startChild(velmora, "damage", display, mode, rootId),
                      startChild(velmora, nullptr, display, mode, rootId) };
    usleep((useconds_t)(minutes * 60e6));
    double perMinute[3] = {};
    for (int i = 0; i < 3; i++) {
        kill(pids[i], SIGTERM);
        int status = 0;
        struct rusage usage;
        wait4(pids[i], &status, 0, &usage);
        double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
        double system = (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
        perMinute[i] = (user + system) / minutes;
        printf("%-8s for %.1f minutes: CPU %.2f s (user %.2f, system %.2f), %.3f s per minute, peak resident "
               "%ld KiB\n",
               names[i], minutes, user + system, user, system, perMinute[i], usage.ru_maxrss);
    }
    printf("CPU per minute against the sleeper: literal %.2fx, damage %.2fx; literal / damage %.2fx\n",
           perMinute[0] / perMinute[2], perMinute[1] / perMinute[2], perMinute[0] / perMinute[1]);
    return 0;
}

int main(int argc, char **argv) {
    std::string dir = VELMORA_DEMO_DIR, display, mode = "full";
    long numSequences = 1000;
    double minutes = 0;
    if (!benchReadFlags(argc, argv,
                        { benchFlag("--dir", &dir), benchFlag("--sequences", &numSequences),
                          benchFlag("--minutes", &minutes), benchFlag("--display", &display),
                          benchFlag("--mode", &mode) })) {
        fprintf(stderr,
                "usage: bench_story [--dir DIR] [--sequences N | --minutes M [--display :N [--mode M]]]\n");
        return 1;
    }
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "bench_story: no folder %s\n", dir.c_str());
        return 1;
    }
    // The story's state file goes to a folder of its own, not the user's home.
    static char home[] = "/tmp/velmora-bench-home-XXXXXX";
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (minutes > 0) return runMinutes(minutes, VELMORA_BINARY, display, mode);
    return runSequences(numSequences);
}
