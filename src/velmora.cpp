// velmora: the entry point, the command line and the choice of mode.
#include "velmora.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "bench.h"
#include "dump.h"
#include "events.h"
#include "graphics.h"
#include "island.h"
#include "platform.h"
#include "play.h"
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

enum ArgKind { ARG_HELP, ARG_VERSION, ARG_MODE, ARG_OPTION };

struct ArgWord {
    const char *word;
    ArgKind kind;
    int *flag;      // set to 1 by the word
    int numPending; // words that follow and are taken as they are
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
};

void usage() {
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
    exit(1);
}

void version() {
    fputs("\n"
          "    Velmora, an open-source engine for\n"
          "    the island scenes of a classic desktop screensaver,\n"
          "    development version.\n"
          "\n",
          stdout);
    exit(1);
}

void parseArgs(int argc, char **argv) {
    int numPending = 0;
    for (int i = 1; i < argc; i++) {
        if (numPending != 0) {
            // A repeated ttm or ads stores nothing past the array; the mode uses the first words.
            if (numArgs < (int)std::size(args)) args[numArgs++] = argv[i];
            numPending--;
            continue;
        }
        for (const ArgWord &w : argWords) {
            if (strcmp(argv[i], w.word) != 0) continue;
            if (w.kind == ARG_HELP) usage();
            if (w.kind == ARG_VERSION) version();
            *w.flag = 1;
            numPending = w.numPending;
            break;
        }
    }
    if (numPending != 0) usage();
    int numModes = argDump + argBench + argTtm + argAds;
    if (numModes > 1) usage();
    if (numModes == 0) argPlayAll = 1;
}

// The window, the tick clock and the one seeding of rand(), for the modes that show something.
static void openDisplay() {
    graphicsInit();
    eventsInit();
    srand((unsigned)time(nullptr));
}

int main(int argc, char **argv) {
    parseArgs(argc, argv);
    if (argDump) debugMode = 1;
    parseResourceFiles("RESOURCE.MAP");
    if (argPlayAll) {
        openDisplay();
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
        openDisplay();
        soundInit();
        playSingleTtm(args[0]);
        soundEnd();
        graphicsEnd();
        return 0;
    }
    if (argAds) {
        openDisplay();
        soundInit();
        if (argIsland)
            islandSetUp();
        else
            islandSetUpBlack();
        // atoi's value keeps its low 16 bits: -1 is tag 65535.
        playAds(args[0], (uint16_t)atoi(args[1]));
        soundEnd();
        graphicsEnd();
        return 0;
    }
    return 0;
}
