// velmora: the entry point, the command line and the choice of mode.
#include "velmora.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "bench.h"
#include "datadir.h"
#include "dump.h"
#include "events.h"
#include "graphics.h"
#include "island.h"
#include "platform.h"
#include "play.h"
#include "record.h"
#include "resource.h"
#include "sound.h"
#include "story.h"
#include "utils.h"

static int argDump = 0;
static int argBench = 0;
static int argTtm = 0;
static int argAds = 0;
static int argPlayAll = 0;
static int argIsland = 0;
static int numArgs = 0;
static char *args[3];
// The words given after the options that take one; the last one given counts.
static const char *argRecord = nullptr;
static const char *argSeconds = nullptr;
static const char *argSeed = nullptr;
static const char *argDate = nullptr;
// The words of screensaver hosts: the window to draw into, and sound asked for there.
static int argRoot = 0;
static int argSound = 0;
static const char *argWindowId = nullptr;

enum ArgKind { ARG_HELP, ARG_VERSION, ARG_FULL_HELP, ARG_FULL_VERSION, ARG_MODE, ARG_OPTION, ARG_VALUE };

struct ArgWord {
    const char *word;
    ArgKind kind;
    int *flag;                    // set to 1 by the word
    int numPending;               // words that follow and are taken as they are
    const char **value = nullptr; // ARG_VALUE: gets the one word that follows
};

// Compared in this order against each whole word.
static const ArgWord argWords[] = {
    { "help", ARG_HELP, nullptr, 0 },
    { "version", ARG_VERSION, nullptr, 0 },
    { "dump", ARG_MODE, &argDump, 0 },
    { "bench", ARG_MODE, &argBench, 0 },
    { "ttm", ARG_MODE, &argTtm, 1 },
    { "ads", ARG_MODE, &argAds, 2 },
    { "window", ARG_OPTION, &platformWindowed, 0 },
    { "nosound", ARG_OPTION, &soundDisabled, 0 },
    { "island", ARG_OPTION, &argIsland, 0 },
    { "debug", ARG_OPTION, &debugMode, 0 },
    { "hotkeys", ARG_OPTION, &evHotKeysEnabled, 0 },
    { "nearest", ARG_OPTION, &platformNearest, 0 },
    { "record", ARG_VALUE, nullptr, 0, &argRecord },
    { "seconds", ARG_VALUE, nullptr, 0, &argSeconds },
    { "seed", ARG_VALUE, nullptr, 0, &argSeed },
    { "date", ARG_VALUE, nullptr, 0, &argDate },
    // The habits of other programs, and the words screensaver hosts start their savers with.
    { "--help", ARG_FULL_HELP, nullptr, 0 },
    { "-h", ARG_FULL_HELP, nullptr, 0 },
    { "--version", ARG_FULL_VERSION, nullptr, 0 },
    { "sound", ARG_OPTION, &argSound, 0 },
    { "-sound", ARG_OPTION, &argSound, 0 },
    { "--sound", ARG_OPTION, &argSound, 0 },
    { "-nosound", ARG_OPTION, &soundDisabled, 0 },
    { "--nosound", ARG_OPTION, &soundDisabled, 0 },
    { "-window", ARG_OPTION, &platformWindowed, 0 },
    { "--window", ARG_OPTION, &platformWindowed, 0 },
    { "-root", ARG_OPTION, &argRoot, 0 },
    { "--root", ARG_OPTION, &argRoot, 0 },
    { "-window-id", ARG_VALUE, nullptr, 0, &argWindowId },
    { "--window-id", ARG_VALUE, nullptr, 0, &argWindowId },
};

static void usagePrint() {
    fputs("\n"
          " Usage :\n"
          "         velmora\n"
          "         velmora help\n"
          "         velmora version\n"
          "         velmora dump\n"
          "         velmora [<options>] bench\n"
          "         velmora [<options>] ttm <TTM name>\n"
          "         velmora [<options>] ads <ADS name> <ADS tag no>\n"
          "\n"
          " Available options are:\n"
          "         window     - play in windowed mode\n"
          "         nosound    - quiet mode\n"
          "         island     - display the island as background for ADS play\n"
          "         debug      - print some debug info on stdout\n"
          "         hotkeys    - enable hot keys\n"
          "\n"
          " While-playing hot-keys (if enabled):\n"
          "         Esc        - Terminate immediately\n"
          "         Alt+Return - Toggle full screen / windowed mode\n"
          "         Space      - Toggle pause / unpause\n"
          "         Return     - When paused, advance one frame\n"
          "         <M>        - toggle max / normal speed\n"
          "\n",
          stdout);
}

// The words beyond those of the usage text, for --help.
static void usagePrintMore() {
    fputs(" More words:\n"
          "         record <file>           - write what plays to an animated GIF, no window\n"
          "         seconds <n>             - end the recording after n seconds of play\n"
          "         seed <n>                - the random seed, 0 to 4294967295\n"
          "         date <YYYY-MM-DD-HH:MM> - the clock the story reads, in local time\n"
          "         -window, -nosound       - the same as window and nosound\n"
          "\n"
          " As a screensaver (each also with two dashes):\n"
          "         -root                   - draw on the root window\n"
          "         -window-id <id>         - draw into the window id\n"
          "         sound, -sound           - play sound there too\n"
          "\n"
          "         --help, -h              - this text\n"
          "         --version               - the version number and banner\n"
          "\n",
          stdout);
}

void usage() {
    usagePrint();
    exit(1);
}

static void versionPrint() {
    fputs("\n"
          "    Velmora, an open-source engine for\n"
          "    the island scenes of a classic desktop screensaver,\n"
          "    development version.\n"
          "\n",
          stdout);
}

void version() {
    versionPrint();
    exit(1);
}

// --help and --version: what was asked for, and no error.
[[noreturn]] static void fullHelp() {
    usagePrint();
    usagePrintMore();
    exit(0);
}

[[noreturn]] static void fullVersion() {
    fputs("velmora " VELMORA_VERSION "\n", stdout);
    versionPrint();
    exit(0);
}

void parseArgs(int argc, char **argv) {
    int numPending = 0;
    const char **pendingValue = nullptr;
    for (int i = 1; i < argc; i++) {
        if (pendingValue != nullptr) {
            *pendingValue = argv[i];
            pendingValue = nullptr;
            continue;
        }
        if (numPending != 0) {
            // A repeated ttm or ads stores nothing past the array; the mode uses the first words.
            if (numArgs < (int)std::size(args)) args[numArgs++] = argv[i];
            numPending--;
            continue;
        }
        const ArgWord *match = nullptr;
        for (const ArgWord &w : argWords) {
            if (strcmp(argv[i], w.word) == 0) {
                match = &w;
                break;
            }
        }
        if (match == nullptr) {
            // Plain words are ignored; a mistyped option must not start a full-screen program.
            if (argv[i][0] == '-') {
                warningMsg("velmora: unknown option '%s'", argv[i]);
                usage();
            }
            continue;
        }
        if (match->kind == ARG_HELP) usage();
        if (match->kind == ARG_VERSION) version();
        if (match->kind == ARG_FULL_HELP) fullHelp();
        if (match->kind == ARG_FULL_VERSION) fullVersion();
        if (match->kind == ARG_VALUE) {
            pendingValue = match->value;
            continue;
        }
        *match->flag = 1;
        numPending = match->numPending;
    }
    if (numPending != 0 || pendingValue != nullptr) usage();
    int numModes = argDump + argBench + argTtm + argAds;
    if (numModes > 1) usage();
    if (numModes == 0) argPlayAll = 1;
}

// The window and the tick clock, for the modes that show something.
static void openDisplay() {
    graphicsInit();
    eventsInit();
}

// {===== recording, seed and clock

// The window for a mode that plays, then the seed (pinned, or the clock's) printed with the
// clock so that the run can be replayed, then the recording, opened before anything plays.
// A frame of a recording: written instead of shown, and the end of the mode once the play time
// asked for is reached.
static void recordShowFrame(const Frame *frame, uint16_t ticks) {
    if (!recordFrame(frame, ticks)) return;
    recordClose(0);
    soundEnd();
    graphicsEnd();
    exit(0);
}

static void startPlaying() {
    if (recordPath != nullptr) {
        // A recording shows nothing and plays no sound: SDL's driver without a screen.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        soundDisabled = 1;
    }
    openDisplay();
    // The one seeding of rand(); nothing has drawn a number before it.
    srand(recordSeedValue());
    char clock[RECORD_DATE_LENGTH + 1];
    recordFormatDate(recordHasDate ? recordDate : time(nullptr), clock);
    debugMsg("Replay with: seed %u date %s", recordSeedValue(), clock);
    if (recordPath != nullptr) {
        uint32_t palette[RECORD_NUM_COLORS];
        for (int i = 0; i < RECORD_NUM_COLORS; i++) palette[i] = grPaletteColor((uint8_t)i);
        recordOpen(recordPath, palette);
        eventsSetFrameSink(recordShowFrame);
    }
}

// }=====

int main(int argc, char **argv) {
    // A screensaver host may end its hack at once: its signals are caught before anything else.
    platformCatchEarlySignals();
    utilsTuneAllocator();
    parseArgs(argc, argv);
    recordSetOptions(argRecord, argSeconds, argSeed, argDate);
    platformSetHost(argWindowId, argRoot);
    // A screensaver host's window plays silently unless sound is asked for.
    if (platformIsHosted() && !argSound) soundDisabled = 1;
    // Before the dump forces debug lines on: only the debug word lists the folders tried.
    dataFindFolder();
    if (argDump) debugMode = 1;
    parseResourceFiles("RESOURCE.MAP");
    if (argPlayAll) {
        startPlaying();
        soundInit();
        storyPlay();
    }
    if (argDump) {
        dumpAllResources();
        return 0;
    }
    if (argBench) {
        openDisplay();
        benchRun();
        graphicsEnd();
        return 0;
    }
    if (argTtm) {
        startPlaying();
        soundInit();
        // The last frame stays for the wait it asked for.
        recordClose(playSingleTtm(args[0]));
        soundEnd();
        graphicsEnd();
        return 0;
    }
    if (argAds) {
        startPlaying();
        soundInit();
        const IslandState home = {}; // by day, at normal tide, no raft, no holiday, at home
        if (argIsland)
            islandSetUp(&home);
        else
            islandSetUpBlack();
        // atoi's value keeps its low 16 bits: -1 is tag 65535.
        recordClose(playAds(args[0], (uint16_t)atoi(args[1])));
        soundEnd();
        graphicsEnd();
        return 0;
    }
    return 0;
}

// {===== sanitizer builds

// The leak checker of a sanitizer build leaves out the one block that SDL's start leaves inside
// the D-Bus library, which holds it for the life of the process: the system's, not velmora's.
// Every other leak still ends the run with the checker's status.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_CHECKS_LEAKS 1
#endif
#endif
#ifdef VELMORA_CHECKS_LEAKS
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
// Without its count on standard error at every end, which a host's log would show.
extern "C" const char *__lsan_default_options();
extern "C" const char *__lsan_default_options() {
    return "print_suppressions=0";
}
#endif

// }=====
