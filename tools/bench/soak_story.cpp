// Soak: the story played without pause over many hours of a simulated clock, its resident
// memory sampled. Every wait of the story moves a fake millisecond clock on instead of sleeping,
// and the clock that the story and the island read goes along with it, so a day of play crosses
// night and day, midnight (the story day moves on) and the end of a holiday.
//   soak_story [--dir DIR] [--hours H] [--every MINUTES] [--start YYYY-MM-DD-HH:MM] [--seed N]
// Defaults: the demo, 24 hours sampled every 60 minutes from 25 December 20:00, seed 1.
#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "events.h"
#include "flags.h"
#include "graphics.h"
#include "island.h"
#include "platform.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "sound.h"
#include "story.h"
#include "utils.h"

// The play time so far: the milliseconds the story has waited. 64 bits, so that runs longer
// than the 49 days of SDL's 32-bit counter keep their count.
static uint64_t soakPlayMs = 0;
static time_t soakStartTime = 0;
static long soakNumFrames = 0;

// The replacements below bind the engine's calls in this program only; SDL's own calls
// inside its library keep its real clock.
extern "C" Uint32 SDLCALL SDL_GetTicks(void) {
    return (Uint32)soakPlayMs;
}

// A frame wait sleeps in steps until the clock has moved on by its ticks: each step moves it
// at once, so a wait takes no wall time and adds exactly its ticks to the play time.
extern "C" void SDLCALL SDL_Delay(Uint32 ms) {
    soakPlayMs += ms;
    utilsSetTime(soakStartTime + (time_t)(soakPlayMs / 1000));
}

extern "C" int SDLCALL SDL_UpdateWindowSurface(SDL_Window *window) {
    static auto real = reinterpret_cast<int (*)(SDL_Window *)>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
    soakNumFrames++;
    return real(window);
}

static long soakStatusKiB(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    size_t keyLength = strlen(key);
    while (fgets(line, sizeof(line), f) != nullptr)
        if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') kib = atol(line + keyLength + 1);
    fclose(f);
    return kib;
}

// Bytes the allocator has handed out and not had back: a leak shows here before it shows in
// the resident pages.
static long soakHeapKiB() {
    struct mallinfo2 info = mallinfo2();
    return (long)((info.uordblks + info.hblkhd) / 1024);
}

static bool soakParseStart(const char *text, time_t *start) {
    struct tm local {};
    if (sscanf(text, "%d-%d-%d-%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
               &local.tm_min) != 5)
        return false;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    *start = mktime(&local);
    return *start != (time_t)-1;
}

struct SoakSample {
    long numSequences;
    long numNight;   // sequences since the previous sample played at night
    long numHoliday; // and those whose island state named a holiday
};

// The figures of the samples taken after the first sequence: the one before it has not loaded
// the island yet and says nothing about growth.
struct SoakRange {
    long minRss = LONG_MAX, maxRss = 0, minHeap = LONG_MAX, maxHeap = 0;
    int numSamples = 0;
};

static void soakPrintSample(const SoakSample &s, SoakRange *range, double wallSeconds) {
    time_t now = soakStartTime + (time_t)(soakPlayMs / 1000);
    struct tm local;
    localtime_r(&now, &local);
    char when[32];
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
    char day[8] = "-";
    if (s.numSequences > 0) snprintf(day, sizeof(day), "%d", storyCurrentDay);
    long rss = soakStatusKiB("VmRSS"), heap = soakHeapKiB();
    if (s.numSequences > 0) {
        range->minRss = std::min(range->minRss, rss);
        range->maxRss = std::max(range->maxRss, rss);
        range->minHeap = std::min(range->minHeap, heap);
        range->maxHeap = std::max(range->maxHeap, heap);
        range->numSamples++;
    }
    printf("%19s %9ld %10ld %4s %6ld %8ld %10ld %9ld %8.1f\n", when, s.numSequences, soakNumFrames, day,
           s.numNight, s.numHoliday, rss, heap, wallSeconds);
    fflush(stdout);
}

int main(int argc, char **argv) {
    std::string dir = VELMORA_DEMO_DIR;
    double hours = 24, everyMinutes = 60;
    const char *startText = "2024-12-25-20:00";
    unsigned seed = 1;
    bool isRead = benchReadFlags(argc, argv,
                                 { benchFlag("--dir", &dir), benchFlag("--hours", &hours),
                                   benchFlag("--every", &everyMinutes), benchFlag("--start", &startText),
                                   benchFlag("--seed", &seed) });
    if (!isRead || !soakParseStart(startText, &soakStartTime) || hours <= 0 || everyMinutes <= 0) {
        fprintf(stderr, "usage: soak_story [--dir DIR] [--hours H] [--every MINUTES] "
                        "[--start YYYY-MM-DD-HH:MM] [--seed N]\n");
        return 1;
    }
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "soak_story: no folder %s\n", dir.c_str());
        return 1;
    }
    // The story's state file goes to a folder of its own, not the user's home.
    static char home[] = "/tmp/velmora-soak-home-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        fprintf(stderr, "soak_story: no temporary folder\n");
        return 1;
    }
    setenv("HOME", home, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    utilsSetTime(soakStartTime);

    utilsTuneAllocator(); // as velmora's main does
    parseResourceFiles("RESOURCE.MAP");
    platformWindowed = 1;
    soundDisabled = 1;
    graphicsInit();
    eventsInit();
    srand(seed);
    sceneInit();
    playIntro();

    printf("soak: %.2f simulated hours from %s, sampled every %.0f minutes, seed %u, %s\n", hours, startText,
           everyMinutes, seed, dir.c_str());
    printf(
        "night, holiday: of the sequences since the previous sample, those at night, those on a holiday\n");
    printf("%19s %9s %10s %4s %6s %8s %10s %9s %8s\n", "simulated time", "sequences", "frames", "day",
           "night", "holiday", "VmRSS KiB", "heap KiB", "wall s");
    auto wallStart = std::chrono::steady_clock::now();
    auto wallSeconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };
    SoakRange range;
    SoakSample sample{};
    soakPrintSample(sample, &range, wallSeconds());
    const uint64_t endMs = (uint64_t)(hours * 3600e3);
    const uint64_t everyMs = (uint64_t)(everyMinutes * 60e3);
    uint64_t nextSampleMs = everyMs;
    while (soakPlayMs < endMs) {
        storyPlaySequence();
        sample.numSequences++;
        if (storyIsland.isNight) sample.numNight++;
        if (storyIsland.holidayKind != 0) sample.numHoliday++;
        if (soakPlayMs >= nextSampleMs || soakPlayMs >= endMs) {
            soakPrintSample(sample, &range, wallSeconds());
            sample.numNight = sample.numHoliday = 0;
            while (nextSampleMs <= soakPlayMs) nextSampleMs += everyMs;
        }
    }
    double seconds = wallSeconds();
    printf("over the %d samples after the first sequence: VmRSS min %ld KiB, max %ld KiB (max - min %ld "
           "KiB); heap min %ld KiB, max %ld KiB (max - min %ld KiB); peak VmHWM %ld KiB\n",
           range.numSamples, range.minRss, range.maxRss, range.maxRss - range.minRss, range.minHeap,
           range.maxHeap, range.maxHeap - range.minHeap, soakStatusKiB("VmHWM"));
    printf("%.2f simulated hours (%ld sequences, %ld frames) in %.1f s of wall time: %.0f x real time\n",
           (double)soakPlayMs / 3600e3, sample.numSequences, soakNumFrames, seconds,
           (double)soakPlayMs / 1000 / seconds);

    graphicsEnd();
    std::string stateFile = std::string(home) + "/.velmora";
    unlink(stateFile.c_str());
    rmdir(home);
    return 0;
}
