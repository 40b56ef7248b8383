// velmora-frames: velmora on a platform without a window, for the web page's test and
// benchmark. `velmora-frames frame N FILE WORDS...` plays velmora with WORDS and writes the Nth
// frame it presents to FILE (640 x 480 pixels of 4 bytes: blue, green, red, 0), then ends;
// without `frame`, it plays on. Its clock moves on by each wait at once, so nothing waits and
// the frames are the same as the page's; the benchmark's frames cost their composition only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames.h"
#include "platform.h"
#include "utils.h"

int platformWindowed = 0;
int platformNearest = 0;

static long framesWanted = 0; // 0: play on
static const char *framesFile = nullptr;
static long numFramesPresented = 0;
static uint64_t framesSleptMs = 0; // the waits, added to the real time elapsed
static std::chrono::steady_clock::time_point framesStart;

void platformInit() {
    platformWindowed = 1; // as on the page
}

void platformEnd() {}

void platformPresent(const Frame *record) {
    const uint32_t *frame = record->pixels;
    if (++numFramesPresented != framesWanted) return;
    FILE *f = fopen(framesFile, "wb");
    if (f == nullptr || fwrite(frame, 4, FRAME_WIDTH * FRAME_HEIGHT, f) != FRAME_WIDTH * FRAME_HEIGHT ||
        fclose(f) != 0)
        fatalError("cannot write the frame to %s", framesFile);
    exit(0);
}

void platformRefresh() {}

void platformToggleFullScreen() {
    platformWindowed = !platformWindowed;
}

uint32_t platformTicks() {
    auto elapsed = std::chrono::steady_clock::now() - framesStart;
    return (uint32_t)(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + framesSleptMs);
}

void platformSleep(uint32_t ms) {
    framesSleptMs += ms;
}

void platformWaitEvent(uint32_t ms) {
    framesSleptMs += ms;
}

int platformIsShown() {
    return 1;
}

bool platformPollEvent(PlatformEvent *) {
    return false;
}

int main(int argc, char **argv) {
    framesStart = std::chrono::steady_clock::now();
    setenv("SDL_AUDIODRIVER", "dummy", 0); // the samples play on no device
    if (argc >= 4 && strcmp(argv[1], "frame") == 0) {
        char *end = nullptr;
        framesWanted = strtol(argv[2], &end, 10);
        if (*end != '\0' || framesWanted < 1) {
            fprintf(stderr, "velmora-frames: frame takes a number from 1 on, not \"%s\"\n", argv[2]);
            return 2;
        }
        framesFile = argv[3];
        argv[3] = argv[0]; // velmora's words follow, after its program name
        int status = velmoraProgramMain(argc - 3, argv + 3);
        fprintf(stderr, "velmora-frames: velmora ended after %ld frames\n", numFramesPresented);
        return status != 0 ? status : 3;
    }
    return velmoraProgramMain(argc, argv);
}

// No screensaver host hands this platform a window, nor sends it signals.
void platformCatchEarlySignals() {}
void platformSetHost(const char *, int) {}
int platformIsHosted() {
    return 0;
}
uint32_t platformStageBegin(const uint32_t *) {
    return 0;
}
void platformStageRect(FrameBox) {}
