// velmora-standin: stands in for velmora on the web page until the engine runs there. It makes
// every call the engine's web platform will make: a 640 x 480 frame composed of keyed layers
// over a background and presented each 20 ms tick, waits that give the browser its turns, the
// clock, key presses, one sample played, the data files read, the story's state file written,
// fatal errors, and the command-line words. Built by emcc for the page, and natively for the
// reference frames and the benchmark's native figure.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "frame.h"
#include "web_rand.h"
#ifdef __EMSCRIPTEN__
#include "page_bridge.h"
#endif

namespace {

constexpr int NUM_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;
constexpr int TICK_MS = 20;
constexpr int WAIT_STEP_MS = 5;            // the granularity of a wait, as the engine's
constexpr uint32_t KEY_COLOR = 0x00A800A8; // (168, 0, 168), transparent in a layer
constexpr int NUM_LAYERS = 4;
constexpr int SAMPLE_EVERY_TICKS = 100;
constexpr int BENCH_WARM_UP_FRAMES = 100;
constexpr int BENCH_ROUNDS = 5;
constexpr int EXIT_BY_USER = 255;

// The program's words, as the engine's: values pinned by the recording words, and the options.
struct Options {
    bool hasSeed = false;
    unsigned int seed = 0;
    bool hasDate = false;
    struct tm date = {};
    bool hotKeys = false;
    bool debug = false;
    bool noSound = false;
    int frameNumber = 0; // `frame N FILE`: write the Nth frame to FILE and end
    const char *frameFile = nullptr;
    int benchFrames = 0; // `bench N`: compose N frames as fast as possible and print the cost
    bool randCheck = false;
};

Options options;
uint32_t palette[16];
uint32_t background[NUM_PIXELS];
uint32_t layers[NUM_LAYERS][NUM_PIXELS];
uint32_t frame[NUM_PIXELS];
const Frame frameRecord = { frame, &FRAME_ALL, 1, 0 };
int storyDay = 0;
std::vector<uint8_t> sample; // sound0.wav's PCM bytes
int sampleRate = 0, sampleChannels = 0, sampleBits = 0;

[[noreturn]] __attribute__((format(printf, 1, 2))) void fatalError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "\n\n Fatal error : ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n\n");
    va_end(args);
    exit(1);
}

__attribute__((format(printf, 1, 2))) void debugMsg(const char *format, ...) {
    if (!options.debug) return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    printf("\n");
    va_end(args);
    fflush(stdout);
}

[[noreturn]] void usage() {
    printf("Usage: velmora-standin [hotkeys] [debug] [nosound] [seed N] [date YYYY-MM-DD-HH:MM]\n"
           "                       [frame N FILE | bench N | randcheck]\n");
    exit(1);
}

int parseCount(const char *word, const char *text) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1000000)
        fatalError("%s takes a whole number from 1 to 1000000, not \"%s\"", word, text);
    return (int)value;
}

void parseArgs(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        bool hasValue = i + 1 < argc;
        if (strcmp(word, "hotkeys") == 0) {
            options.hotKeys = true;
        } else if (strcmp(word, "debug") == 0) {
            options.debug = true;
        } else if (strcmp(word, "nosound") == 0) {
            options.noSound = true;
        } else if (strcmp(word, "randcheck") == 0) {
            options.randCheck = true;
        } else if (strcmp(word, "seed") == 0 && hasValue) {
            char *end = nullptr;
            unsigned long long value = strtoull(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || value > 4294967295ull)
                fatalError("seed takes a whole number from 0 to 4294967295, not \"%s\"", argv[i]);
            options.hasSeed = true;
            options.seed = (unsigned int)value;
        } else if (strcmp(word, "date") == 0 && hasValue) {
            struct tm t = {};
            int n = 0;
            if (sscanf(argv[++i], "%4d-%2d-%2d-%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                       &t.tm_min, &n) != 5 ||
                argv[i][n] != '\0')
                fatalError("date takes YYYY-MM-DD-HH:MM, not \"%s\"", argv[i]);
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            t.tm_isdst = -1;
            options.hasDate = true;
            options.date = t;
        } else if (strcmp(word, "frame") == 0 && i + 2 < argc) {
            options.frameNumber = parseCount(word, argv[++i]);
            options.frameFile = argv[++i];
        } else if (strcmp(word, "bench") == 0 && hasValue) {
            options.benchFrames = parseCount(word, argv[++i]);
        } else {
            usage();
        }
    }
}

// {===== the clock and the calendar

double nowMs() {
#ifdef __EMSCRIPTEN__
    return webNow();
#else
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
#endif
}

struct tm localNow() {
    if (options.hasDate) {
        struct tm t = options.date;
        time_t seconds = mktime(&t); // fills in the weekday, the day of the year and daylight time
        struct tm out;
        localtime_r(&seconds, &out);
        return out;
    }
    time_t seconds = time(nullptr);
    struct tm out;
    localtime_r(&seconds, &out);
    return out;
}

// }=====

// {===== the data files

std::vector<uint8_t> readFile(const char *path, bool *found) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path, "rb");
    *found = f != nullptr;
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

uint32_t readLe(const std::vector<uint8_t> &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = value << 8 | bytes[at + i];
    return value;
}

// The resource map and the archive it names, checked as far as the index goes: the engine's
// messages when a file is missing, one of the stand-in's own when an entry points off the end.
int loadResources() {
    bool found;
    std::vector<uint8_t> map = readFile("RESOURCE.MAP", &found);
    if (!found) fatalError("Resources map file not found: %s\n", "RESOURCE.MAP");
    size_t nameEnd = 6;
    while (nameEnd < map.size() && nameEnd < 6 + 13 && map[nameEnd] != 0) nameEnd++;
    if (nameEnd + 3 > map.size()) fatalError("RESOURCE.MAP is cut short before its entries");
    std::string archiveName(map.begin() + 6, map.begin() + (long)nameEnd);
    uint32_t numEntries = readLe(map, nameEnd + 1, 2);
    if (nameEnd + 3 + numEntries * 8 > map.size()) fatalError("RESOURCE.MAP is cut short in its entries");
    std::vector<uint8_t> archive = readFile(archiveName.c_str(), &found);
    if (!found) fatalError("Main resources file not found: %s\n", archiveName.c_str());
    for (uint32_t i = 0; i < numEntries; i++) {
        uint32_t offset = readLe(map, nameEnd + 3 + i * 8 + 4, 4);
        if ((uint64_t)offset + 17 > archive.size())
            fatalError("resource %u lies past the end of %s", i, archiveName.c_str());
    }
    debugMsg("%u resources in %s", numEntries, archiveName.c_str());
    return (int)numEntries;
}

// sound0.wav's PCM data and format, when it is a WAV file; no sample otherwise.
void loadSample() {
    bool found;
    std::vector<uint8_t> wav = readFile("sound0.wav", &found);
    if (wav.size() < 12 || memcmp(wav.data(), "RIFF", 4) != 0 || memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        debugMsg("sound0.wav: no WAV file");
        return;
    }
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = readLe(wav, at + 4, 4);
        size_t body = at + 8, fits = wav.size() - body < size ? wav.size() - body : size;
        if (memcmp(&wav[at], "fmt ", 4) == 0 && fits >= 16) {
            sampleChannels = (int)readLe(wav, body + 2, 2);
            sampleRate = (int)readLe(wav, body + 4, 4);
            sampleBits = (int)readLe(wav, body + 14, 2);
        } else if (memcmp(&wav[at], "data", 4) == 0) {
            sample.assign(wav.begin() + (long)body, wav.begin() + (long)(body + fits));
        }
        at = body + fits + (fits & 1);
    }
    debugMsg("sound0.wav: %zu bytes at %d Hz, %d bits, %d channels", sample.size(), sampleRate, sampleBits,
             sampleChannels);
}

// The story's day in the state file, moved on when the day of the year has changed, as the
// story does it.
void updateStoryDay() {
    const char *home = getenv("HOME");
    std::string path = home != nullptr && home[0] != '\0' ? std::string(home) + "/.velmora" : ".velmora";
    int currentDay = 0, date = 0;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char line[100];
        while (fgets(line, sizeof(line), f) != nullptr) {
            if (strncmp(line, "currentDay=", 11) == 0) currentDay = atoi(line + 11);
            if (strncmp(line, "date=", 5) == 0) date = atoi(line + 5);
        }
        fclose(f);
    }
    bool changed = false;
    int today = localNow().tm_yday;
    if (today != date) {
        date = today;
        currentDay++;
        changed = true;
    }
    if (currentDay <= 0 || currentDay > 11) {
        currentDay = 1;
        changed = true;
    }
    if (changed) {
        if (FILE *f = fopen(path.c_str(), "w")) {
            fprintf(f, "currentDay=%d\ndate=%d\n", currentDay, date);
            fclose(f);
        } else {
            debugMsg("Warning: couldn't open %s for writing", ".velmora");
        }
    }
    storyDay = currentDay;
    debugMsg("The day of the story is: %d", storyDay);
}

// }=====

// {===== drawing and composing

uint32_t rgb(int r, int g, int b) {
    return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

void fillRect(uint32_t *dst, int x, int y, int w, int h, uint32_t color) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > FRAME_WIDTH ? FRAME_WIDTH : x + w, y1 = y + h > FRAME_HEIGHT ? FRAME_HEIGHT : y + h;
    for (int j = y0; j < y1; j++)
        for (int i = x0; i < x1; i++) dst[j * FRAME_WIDTH + i] = color;
}

void fillEllipse(uint32_t *dst, int cx, int cy, int rx, int ry, uint32_t color) {
    for (int j = -ry; j <= ry; j++)
        for (int i = -rx; i <= rx; i++)
            if ((int64_t)i * i * ry * ry + (int64_t)j * j * rx * rx <= (int64_t)rx * rx * ry * ry)
                fillRect(dst, cx + i, cy + j, 1, 1, color);
}

void setPalette(bool isNight) {
    static const uint8_t day[16][3] = { { 0, 0, 0 },      { 0, 0, 168 },     { 0, 168, 0 },
                                        { 0, 168, 168 },  { 168, 0, 0 },     { 168, 0, 168 },
                                        { 168, 84, 0 },   { 168, 168, 168 }, { 84, 84, 84 },
                                        { 84, 84, 252 },  { 84, 252, 84 },   { 84, 252, 252 },
                                        { 252, 84, 84 },  { 252, 84, 252 },  { 252, 252, 84 },
                                        { 252, 252, 252 } };
    for (int i = 0; i < 16; i++) {
        int shift = isNight && i != 15 ? 1 : 0; // night darkens all but the stars' white
        palette[i] = rgb(day[i][0] >> shift, day[i][1] >> shift, day[i][2] >> shift);
    }
}

// The island: sea bands, sand, a palm, and one small square per day of the story.
void drawBackground() {
    for (int y = 0; y < FRAME_HEIGHT; y++)
        fillRect(background, 0, y, FRAME_WIDTH, 1, palette[y < 200 ? 9 : (y / 24) % 2 ? 1 : 3]);
    fillEllipse(background, 320, 340, 160, 36, palette[14]);
    fillRect(background, 352, 230, 10, 100, palette[6]);
    for (int k = 0; k < 5; k++) fillEllipse(background, 332 + k * 12, 226 - (k % 2) * 6, 34, 8, palette[2]);
    for (int d = 0; d < storyDay; d++) fillRect(background, 12 + d * 14, 12, 10, 10, palette[15]);
}

// The layers move with the tick as the scenes' threads would: a walker, the waves, and clouds
// placed by rand() every 100 ticks.
void drawLayers(int tick) {
    for (int n = 0; n < NUM_LAYERS; n++) fillRect(layers[n], 0, 0, FRAME_WIDTH, FRAME_HEIGHT, KEY_COLOR);
    int walk = tick % 240, x = 200 + (walk < 120 ? walk : 240 - walk);
    fillRect(layers[0], x, 290, 12, 30, palette[12]);
    fillRect(layers[0], x + 2, 280, 8, 10, palette[14]);
    for (int w = 0; w < 12; w++)
        fillRect(layers[1], (w * 57 + tick * 3) % FRAME_WIDTH, 390 + (w % 4) * 20, 24, 2, palette[11]);
    static int cloudX[3], cloudY[3];
    if (tick % 100 == 1 || tick == 1)
        for (int c = 0; c < 3; c++) cloudX[c] = rand() % 560, cloudY[c] = 20 + rand() % 120;
    for (int c = 0; c < 3; c++)
        fillEllipse(layers[2], cloudX[c] + (tick % 100) / 4, cloudY[c], 40, 12, palette[15]);
    fillRect(layers[3], 0, 470, (tick * 4) % FRAME_WIDTH, 4, palette[13]);
}

// The compositor's work for one frame: the background copied whole, then every layer copied
// over it except where it holds the key colour. Never inlined: the browser compiles a function
// fully only once it has been called often, so the benchmark must call it, as the story does.
__attribute__((noinline)) void compose() {
    memcpy(frame, background, sizeof(frame));
    for (int n = 0; n < NUM_LAYERS; n++) {
        const uint32_t *src = layers[n];
        for (int i = 0; i < NUM_PIXELS; i++) frame[i] = src[i] != KEY_COLOR ? src[i] : frame[i];
    }
}

__attribute__((noinline)) void makeFrame(int tick) {
    drawLayers(tick);
    compose();
}

// }=====

// {===== modes that need no page

void writeFrame() {
    for (int tick = 1; tick <= options.frameNumber; tick++) makeFrame(tick);
    FILE *f = fopen(options.frameFile, "wb");
    if (f == nullptr || fwrite(frame, sizeof(frame), 1, f) != 1 || fclose(f) != 0)
        fatalError("cannot write the frame to %s", options.frameFile);
}

// Milliseconds per call of step over n calls, in BENCH_ROUNDS rounds after a round of warming
// up: the median and the best round, which are further apart the busier the machine is.
struct BenchFigure {
    double median, best;
};
template <typename Step> BenchFigure benchRounds(int n, Step step) {
    for (int i = 1; i <= BENCH_WARM_UP_FRAMES; i++) step(i);
    double rounds[BENCH_ROUNDS];
    for (double &round : rounds) {
        double start = nowMs();
        for (int i = 1; i <= n; i++) step(i);
        round = (nowMs() - start) / n;
    }
    std::sort(std::begin(rounds), std::end(rounds));
    return BenchFigure{ rounds[BENCH_ROUNDS / 2], rounds[0] };
}

void benchPrint(const char *what, BenchFigure figure) {
    printf("bench: %s median %.3f best %.3f ms per frame\n", what, figure.median, figure.best);
}

// The cost of a frame: the compositor's work alone, then with the layers drawn, then (on the
// page) its presentation.
void bench() {
    int n = options.benchFrames;
    makeFrame(1);
    printf("bench: %d rounds of %d frames\n", BENCH_ROUNDS, n);
    benchPrint("compose", benchRounds(n, [](int) { compose(); }));
    benchPrint("draw and compose", benchRounds(n, [](int tick) { makeFrame(tick); }));
#ifdef __EMSCRIPTEN__
    benchPrint("present", benchRounds(n, [](int) { webPresent(&frameRecord); }));
#endif
    fflush(stdout);
}

// Every value of rand() for a table of seeds, against web_rand's; the web build takes its
// rand() from web_rand, so this proves that seeds draw the same numbers there.
int randCheck() {
    static const unsigned int seeds[] = { 0, 1, 2, 7, 12345, 2147483647u, 2147483648u, 4294967295u };
    int numBad = 0;
    for (unsigned int seed : seeds) {
        WebRandState state;
        webRandSeed(&state, seed);
        srand(seed);
        for (int i = 0; i < 100000; i++) {
            int expected = rand(), got = webRandNext(&state);
            if (expected != got) {
                printf("seed %u, value %d: rand() %d, web_rand %d\n", seed, i, expected, got);
                numBad++;
                break;
            }
        }
    }
    printf("randcheck: %d of %zu seeds differ\n", numBad, std::size(seeds));
    return numBad == 0 ? 0 : 1;
}

// }=====

#ifdef __EMSCRIPTEN__
// {===== the story on the page: the engine's wait, events and sound, on the web platform

bool isPaused = false, isMaxSpeed = false, isOneFrame = false, isFullScreen = false;
double lastTicks = 0;

[[noreturn]] void endByUser() {
    printf("The story ends at the user's request\n");
    fflush(stdout);
    exit(EXIT_BY_USER);
}

void processEvents() {
    uint32_t key, mod;
    while (int type = webPollEvent(&key, &mod)) {
        if (type != WEB_EVENT_KEY) continue; // the canvas keeps what it shows
        debugMsg("key %u mod 0x%04x", key, mod);
        if (!options.hotKeys || key == 27) endByUser();
        if (key == 13) {
            if (mod & WEB_KMOD_LALT) webSetFullScreen(isFullScreen = !isFullScreen);
            isOneFrame = true;
        }
        if (key == ' ') isPaused = !isPaused;
        if (key == 'm') isMaxSpeed = !isMaxSpeed;
    }
}

void waitTicks(int ticks) {
    double wait = ticks * TICK_MS;
    isOneFrame = false;
    processEvents();
    for (;;) {
        bool isOver = isPaused && !isOneFrame ? false : isMaxSpeed ? true : nowMs() - lastTicks >= wait;
        if (isOver) break;
        webSleep(WAIT_STEP_MS);
        processEvents();
    }
    lastTicks = nowMs();
}

void play() {
    lastTicks = nowMs();
    for (int tick = 1;; tick++) {
        makeFrame(tick);
        if (tick % SAMPLE_EVERY_TICKS == 0 && !options.noSound && !sample.empty())
            webPlaySample(sample.data(), (uint32_t)sample.size(), sampleRate, sampleChannels, sampleBits);
        waitTicks(1);
        webPresent(&frameRecord);
    }
}

// }=====
#endif

} // namespace

int main(int argc, char **argv) {
    parseArgs(argc, argv);
    if (options.randCheck) return randCheck();
    srand(options.hasSeed ? options.seed : (unsigned int)time(nullptr));
    int numResources = loadResources();
    if (!options.noSound) loadSample();
    updateStoryDay();
    struct tm now = localNow();
    setPalette(now.tm_hour % 8 == 0 || now.tm_hour % 8 == 7);
    drawBackground();
    debugMsg("%d resources, day %d, %02d:%02d", numResources, storyDay, now.tm_hour, now.tm_min);
    if (options.frameNumber > 0) {
        writeFrame();
    } else if (options.benchFrames > 0) {
        bench();
    } else {
#ifdef __EMSCRIPTEN__
        play();
#else
        fprintf(stderr,
                "velmora-standin plays only on the web page; natively: frame N FILE, bench N, randcheck\n");
        return 1;
#endif
    }
    return 0;
}
