// The command line: every word and rule, the usage text and the version banner byte for byte,
// the choice of the mode, and the diagnostics that every module ends or reports through.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support.h"
#include "utils.h"

using support::TempDir;

namespace {

std::string fatal(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}

const char *const usageLines[] = {
    "",
    " Usage :",
    "         velmora",
    "         velmora help",
    "         velmora version",
    "         velmora dump",
    "         velmora [<options>] bench",
    "         velmora [<options>] ttm <TTM name>",
    "         velmora [<options>] ads <ADS name> <ADS tag no>",
    "",
    " Available options are:",
    "         window     - play in windowed mode",
    "         nosound    - quiet mode",
    "         island     - display the island as background for ADS play",
    "         debug      - print some debug info on stdout",
    "         hotkeys    - enable hot keys",
    "",
    " While-playing hot-keys (if enabled):",
    "         Esc        - Terminate immediately",
    "         Alt+Return - Toggle full screen / windowed mode",
    "         Space      - Toggle pause / unpause",
    "         Return     - When paused, advance one frame",
    "         <M>        - toggle max / normal speed",
    "",
};

std::string usageText() {
    std::string s;
    for (const char *line : usageLines) s += std::string(line) + "\n";
    return s;
}

// The banner: an empty line, the fixed first line, two lines of the implementer's wording
// indented by four blanks, an empty line.
void expectVersionBanner(const std::string &out, const std::string &what) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_TRUE(out.ends_with("\n")) << what;
    ASSERT_EQ(lines.size(), 5u) << what << ": " << out;
    EXPECT_EQ(lines[0], "") << what;
    EXPECT_EQ(lines[1], "    Velmora, an open-source engine for") << what;
    for (int i : { 2, 3 }) {
        EXPECT_TRUE(lines[(size_t)i].starts_with("    ")) << what << ": " << lines[(size_t)i];
        EXPECT_GT(lines[(size_t)i].size(), 4u) << what;
        EXPECT_NE(lines[(size_t)i][4], ' ') << what << ": " << lines[(size_t)i];
    }
    EXPECT_EQ(lines[4], "") << what;
}

// ---------------------------------------------------------------------------------------------
// Runs of the binary

// The data every mode case runs on: a palette, the three ocean pictures, one ADS script and
// one TTM script, both empty. What each mode then does first tells which mode ran.
void writeFixture(const TempDir &dir) {
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    for (const char *name : { "OCEAN00.SCR", "OCEAN01.SCR", "OCEAN02.SCR" })
        a.add(name, writer::scrResource({ 2, 2, { 0x12, 0x34 } }));
    a.add("S.ADS", writer::adsResource({}, {}, {}));
    a.add("T.TTM", writer::ttmResource({}, {}));
    a.write(dir.path());
}
const std::string loaderLine = "Loading resources ......\n";

enum Kind { USAGE, VERSION, FULL_HELP, FULL_VERSION, RUN };

struct Expect {
    Kind kind = RUN;
    int status = 0;
    std::string err;
    std::string outHas; // RUN: "" when standard output stays empty, else a text it holds
    bool isDebug = false;
    bool dumps = false;
};

const Expect usage{ USAGE, 1, "", "", false, false };
const Expect version{ VERSION, 1, "", "", false, false };
// --help and --version: what was asked for, on standard output, and no error.
const Expect fullHelp{ FULL_HELP, 0, "", "", false, false };
const Expect fullVersion{ FULL_VERSION, 0, "", "", false, false };
// A word with a dash that velmora does not take: named on standard error, then the usage text.
Expect unknown(const std::string &word) {
    return { USAGE, 1, "velmora: unknown option '" + word + "'\n", "", false, false };
}
// The story opens the window and the sound, then shows its intro picture, missing here.
const Expect story{ RUN, 1, fatal("SCR resource INTRO.SCR not found."), "", false, false };
const Expect bench{ RUN, 1, fatal("BMP resource BOAT.BMP not found."), "", false, false };
const Expect dump{ RUN, 0, "", "---- Dumping TTM : T.TTM", true, true };
const Expect plays{ RUN, 0, "", "", false, false };
const Expect overIsland{ RUN, 1, fatal("BMP resource MRAFT.BMP not found."), "", false, false };
// Told to draw into a screensaver host's window, where no X display can be reached.
const Expect hosted{ RUN, 1, fatal("Could not open the X display \"\" of the host"), "", false, false };
Expect notAWindow(const std::string &value) {
    return { RUN, 1, fatal("-window-id \"" + value + "\" is not a window id"), "", false, false };
}
Expect ttmMissing(const std::string &name) {
    return { RUN, 1, fatal("TTM resource " + name + " not found."), "", false, false };
}
Expect adsMissing(const std::string &name) {
    return { RUN, 1, fatal("ADS resource " + name + " not found."), "", false, false };
}
Expect debug(Expect e, const std::string &outHas = "") {
    e.isDebug = true;
    e.outHas = outHas;
    return e;
}
// The ads mode in debug mode names the scene and its tag.
Expect adsTag(int tag) {
    return debug(plays, "========== Playing ADS: S.ADS:" + std::to_string(tag) + " ==========\n");
}

struct Case {
    std::vector<std::string> words;
    Expect expect;
};

std::string joined(const std::vector<std::string> &words) {
    std::string s = "velmora";
    for (const std::string &w : words) s += " '" + w + "'";
    return s;
}

void check(const Case &c) {
    std::string what = joined(c.words);
    TempDir dir;
    // help, version and usage errors come before the map is opened: no data files for them.
    if (c.expect.kind == RUN) writeFixture(dir);
    const std::string banner = "velmora " VELMORA_VERSION "\n";
    support::RunResult r = support::runVelmora(dir.path(), c.words, { "HOME=" + dir.path() });
    ASSERT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, c.expect.status) << what;
    EXPECT_EQ(r.err, c.expect.err) << what;
    EXPECT_EQ(dir.exists("dump"), c.expect.dumps) << what;
    switch (c.expect.kind) {
    case USAGE: EXPECT_EQ(r.out, usageText()) << what; break;
    case VERSION: expectVersionBanner(r.out, what); break;
    case FULL_HELP:
        EXPECT_TRUE(r.out.starts_with(usageText())) << what << ": " << r.out;
        // Then every word the usage text leaves out, each at the start of its line.
        for (const char *word :
             { "record <file>", "seconds <n>", "seed <n>", "date <YYYY-MM-DD-HH:MM>", "sound, -sound",
               "-window, -nosound", "-root", "-window-id <id>", "--help, -h", "--version" })
            EXPECT_NE(r.out.find(std::string("\n         ") + word + " ", usageText().size() - 1),
                      std::string::npos)
                << what << ": " << word;
        EXPECT_TRUE(r.out.ends_with("\n\n")) << what;
        break;
    case FULL_VERSION:
        ASSERT_TRUE(r.out.starts_with(banner)) << what << ": " << r.out;
        expectVersionBanner(r.out.substr(banner.size()), what);
        break;
    case RUN:
        if (c.expect.isDebug) {
            EXPECT_TRUE(r.out.starts_with(loaderLine)) << what << ": " << r.out;
        } else if (c.expect.outHas.empty()) {
            EXPECT_EQ(r.out, "") << what;
        }
        EXPECT_NE(r.out.find(c.expect.outHas), std::string::npos) << what << ": " << r.out;
        break;
    }
}

TEST(CommandLine, UsageTextAndVersionBanner) {
    const Case cases[] = {
        { { "help" }, usage },
        { { "version" }, version },
        { { "version", "help" }, version }, // neither returns: later words are never looked at
        { { "help", "version" }, usage },
        { { "dump", "help" }, usage },
        { { "window", "debug", "version", "ttm" }, version },
        { { "help", "ttm" }, usage },
        { { "ttm", "T.TTM", "version" }, version },
        { { "ads", "S.ADS", "1", "help" }, usage },
    };
    for (const Case &c : cases) check(c);
}

TEST(CommandLine, UsageErrors) {
    const Case cases[] = {
        { { "ttm" }, usage },
        { { "window", "ttm" }, usage },
        { { "ads" }, usage },
        { { "ads", "S.ADS" }, usage },
        { { "dump", "bench" }, usage },
        { { "bench", "dump" }, usage },
        { { "dump", "ttm", "T.TTM" }, usage },
        { { "ttm", "T.TTM", "ads", "S.ADS", "1" }, usage },
        { { "bench", "ads", "S.ADS", "1", "window" }, usage },
        { { "ttm", "T.TTM", "ttm" }, usage }, // the repeated ttm lacks its name
    };
    for (const Case &c : cases) check(c);
}

TEST(CommandLine, ModeChoice) {
    const Case cases[] = {
        { {}, story },
        { { "window", "nosound" }, story },
        { { "hotkeys", "island", "window" }, story },
        // Words are compared whole and case-sensitively; other plain words are ignored.
        { { "HELP", "Help", "helpx", "hel", "", "h", "version-" }, story },
        { { "debug" }, debug(story) },
        { { "dump" }, dump },
        { { "dump", "dump" }, dump },
        { { "debug", "dump", "window" }, dump },
        { { "bench" }, bench },
        { { "bench", "hotkeys", "window", "nonsense" }, bench },
        { { "ttm", "T.TTM" }, plays },
        { { "ttm", "T.TTM", "ttm", "X.TTM" }, plays }, // the mode uses the first name
        { { "ttm", "X.TTM", "ttm", "T.TTM" }, ttmMissing("X.TTM") },
        { { "ttm", "T.TTM", "ttm", "a", "ttm", "b", "ttm", "c" }, plays },
        { { "ttm", "t.ttm" }, ttmMissing("t.ttm") },
        // A name that would reach the terminal as an escape sequence.
        { { "ttm", "\x1b[2J\xc3\xa9.TTM" }, ttmMissing("?[2J??.TTM") },
        { { "ads", "S.ADS", "2" }, plays },
        { { "ads", "X.ADS", "2" }, adsMissing("X.ADS") },
        { { "ads", "S.ADS", "1", "island" }, overIsland },
        { { "island", "ads", "S.ADS", "1" }, overIsland },
    };
    for (const Case &c : cases) check(c);
}

TEST(CommandLine, WordsAfterTtmAndAdsAreTakenAsTheyAre) {
    const Case cases[] = {
        { { "ttm", "help" }, ttmMissing("help") },
        { { "ttm", "version" }, ttmMissing("version") },
        { { "ttm", "dump" }, ttmMissing("dump") }, // no dump directory either
        { { "ttm", "ttm" }, ttmMissing("ttm") },
        { { "ttm", "nosound" }, ttmMissing("nosound") },
        { { "ttm", "debug" }, ttmMissing("debug") }, // not the option: no progress line
        { { "ttm", "T.TTM", "debug" }, debug(plays, "---- Loading T.TTM") },
        { { "ads", "help", "version" }, adsMissing("help") },
        { { "ads", "dump", "bench" }, adsMissing("dump") },
        { { "ads", "S.ADS", "island" }, plays }, // island is the tag, not the option
        { { "ads", "S.ADS", "debug" }, plays },
    };
    for (const Case &c : cases) check(c);
}

TEST(CommandLine, DashWords) {
    const Case cases[] = {
        // The habits of other programs: no full-screen story for a help or a version asked for.
        { { "--help" }, fullHelp },
        { { "-h" }, fullHelp },
        { { "--version" }, fullVersion },
        { { "window", "-h", "--version" }, fullHelp },
        { { "--version", "--help" }, fullVersion },
        { { "--version", "help" }, fullVersion },
        { { "version", "--help" }, version },
        { { "help", "--version" }, usage },
        // Any other word with a dash ends with the usage text, before the data are looked for.
        { { "-x" }, unknown("-x") },
        { { "window", "-x", "-y" }, unknown("-x") }, // the first one stops it
        { { "--no-sound" }, unknown("--no-sound") },
        { { "-" }, unknown("-") },
        { { "--" }, unknown("--") },
        { { "-help" }, unknown("-help") },
        { { "-H" }, unknown("-H") },
        { { "-version" }, unknown("-version") },
        { { "bench", "--windowed" }, unknown("--windowed") },
        { { "-1" }, unknown("-1") },
        { { "-debug" }, unknown("-debug") },
        { { "-\x1b[2J" }, unknown("-?[2J") }, // no escape sequence reaches the terminal
        { { "--help=1" }, unknown("--help=1") },
        // The dash forms of the options that hosts pass: the story plays.
        { { "-window" }, story },
        { { "--window", "-nosound" }, story },
        { { "--nosound" }, story },
        { { "-sound" }, story },
        { { "--sound", "bench" }, bench },
        // The screensaver hosts' words are taken: with no X display to reach here, the host's
        // window cannot be opened.
        { { "-root" }, hosted },
        { { "--root", "window" }, hosted },
        { { "-window-id", "0x1e00003" }, hosted },
        { { "--window-id", "12", "nosound" }, hosted },
        { { "-window-id", "-x" }, notAWindow("-x") },     // the value is taken as it is
        { { "-window-id", "help" }, notAWindow("help") }, // even a word of the command line
        { { "-window-id", "dump" }, notAWindow("dump") }, // not the mode
        { { "bench", "-root" }, hosted },
        { { "-root", "-sound" }, hosted },
        { { "--sound", "--root", "-nosound" }, hosted },
        { { "-window-id" }, usage }, // the value is missing
        { { "window", "--window-id" }, usage },
        // Words after ttm and ads are taken as they are, dash or not.
        { { "ttm", "-h" }, ttmMissing("-h") },
        { { "ttm", "--version" }, ttmMissing("--version") },
        { { "ads", "-root", "1" }, adsMissing("-root") },
    };
    for (const Case &c : cases) check(c);
}

TEST(CommandLine, AdsTagIsAtoiKeptTo16Bits) {
    const std::pair<const char *, int> tags[] = {
        { "3", 3 },  { "-1", 65535 },    { "abc", 0 },   { "12abc", 12 }, { " 42", 42 },
        { "+7", 7 }, { "65535", 65535 }, { "65536", 0 }, { "65537", 1 },  { "-65535", 1 },
        { "", 0 },   { "help", 0 },      { "0x10", 0 },
    };
    for (auto [word, tag] : tags) check({ { "debug", "nosound", "ads", "S.ADS", word }, adsTag(tag) });
    // The tag taken is the first mode's, also after a second ads.
    check({ { "ads", "S.ADS", "5", "ads", "X.ADS", "6", "debug" }, adsTag(5) });
}

TEST(CommandLine, ModesNeedTheDataFilesUsageDoesNot) {
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {}, { "dump" }, { "bench" }, { "ttm", "T.TTM" }, { "ads", "S.ADS", "1" } }) {
        TempDir dir;
        support::RunResult r = support::runVelmora(dir.path(), words, { "HOME=" + dir.path() });
        EXPECT_EQ(r.status, 1) << joined(words);
        EXPECT_EQ(r.out, "") << joined(words);
        EXPECT_EQ(r.err, fatal("Resources map file not found: RESOURCE.MAP\n")) << joined(words);
        EXPECT_FALSE(dir.exists("dump")) << joined(words);
    }
}

// With no display to reach (no X server, no Wayland compositor) and no SDL_VIDEODRIVER of its
// own, velmora ends with SDL's message instead of playing on, unseen and silent.
TEST(CommandLine, NoDisplayIsAFatalError) {
    if (access("/dev/dri", F_OK) == 0) GTEST_SKIP() << "a console display (/dev/dri) may be usable here";
    TempDir dir;
    writeFixture(dir);
    for (const char *mode : { "ttm", "bench" }) {
        std::vector<std::string> argv = { "/usr/bin/env",
                                          "-u",
                                          "SDL_VIDEODRIVER",
                                          "-u",
                                          "DISPLAY",
                                          "-u",
                                          "WAYLAND_DISPLAY",
                                          "-u",
                                          "XDG_RUNTIME_DIR",
                                          support::velmoraPath(),
                                          "window",
                                          "nosound",
                                          mode };
        if (std::string(mode) == "ttm") argv.push_back("T.TTM");
        support::RunResult r = support::runProgram(dir.path(), argv, { "HOME=" + dir.path() }, 60);
        ASSERT_FALSE(r.timedOut) << mode << ": it played on";
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        // SDL's own drivers may say why they could not start before the message.
        const std::string prefix = "\n\n Fatal error : Could not initialise SDL video: ";
        size_t at = r.err.find(prefix);
        ASSERT_NE(at, std::string::npos) << mode << ": " << r.err;
        EXPECT_GT(r.err.size(), at + prefix.size() + 2) << mode << ": SDL's message is missing";
        EXPECT_TRUE(r.err.ends_with("\n\n")) << mode << ": " << r.err;
    }
}

// Without a sound device velmora says so once, in its own words, and the sound library's own
// lines never reach the terminal. ALSA with a configuration it cannot read has no device on
// any machine, and reports that in lines of its own.
TEST(CommandLine, NoSoundDeviceIsSaidOnceWithoutTheLibrarysLines) {
    TempDir dir;
    writeFixture(dir);
    const std::vector<std::string> env = { "HOME=" + dir.path(), "SDL_AUDIODRIVER=alsa",
                                           "ALSA_CONFIG_PATH=" + dir.file("no-such-alsa.conf") };
    const std::string said = "Warning : no sound device could be opened: playing without sound\n";
    struct Row {
        std::vector<std::string> words;
        std::string err;
        std::string outHas;
    };
    const Row rows[] = {
        { { "ttm", "T.TTM" }, said, "" },
        { { "debug", "ads", "S.ADS", "1" }, said, "SDL_OpenAudio() error: " },
        { { "nosound", "ttm", "T.TTM" }, "", "" },
        { { "dump" }, "", "---- Dumping TTM : T.TTM" }, // a mode without sound
    };
    for (const Row &row : rows) {
        TempDir run;
        writeFixture(run);
        support::RunResult r = support::runVelmora(run.path(), row.words, env);
        EXPECT_EQ(r.status, 0) << joined(row.words);
        EXPECT_EQ(r.err, row.err) << joined(row.words);
        if (row.outHas.empty()) {
            EXPECT_EQ(r.out, "") << joined(row.words);
        } else {
            EXPECT_NE(r.out.find(row.outHas), std::string::npos) << joined(row.words) << ": " << r.out;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Signals

struct Signalled {
    int status = -1;
    bool isStuck = false; // it had to be killed
    std::string err;
};

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Runs velmora in dir and sends it the signal once its standard error shows marker; a watchdog
// kills it when it has not ended 20 seconds later.
Signalled runUntilSignal(const TempDir &dir, const std::vector<std::string> &words, const std::string &marker,
                         int signal) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("HOME", dir.path().c_str(), 1);
        std::vector<std::string> argv = { support::velmoraPath() };
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char *> argp;
        for (std::string &a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        execv(argp[0], argp.data());
        _exit(127);
    }
    close(errPipe[1]);
    Signalled result;
    bool isSent = false;
    double deadline = nowSeconds() + 20;
    pollfd p = { errPipe[0], POLLIN, 0 };
    for (;;) {
        int left = (int)((deadline - nowSeconds()) * 1000);
        if (left <= 0) {
            result.isStuck = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, left) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(errPipe[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        // Once past the marker, only the tail matters: the runaway before the fix writes a lot.
        if (result.err.size() < 65536) result.err.append(buffer, (size_t)n);
        if (!isSent && result.err.find(marker) != std::string::npos) {
            kill(pid, signal);
            isSent = true;
            deadline = nowSeconds() + 20;
        }
    }
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A scene that shows a frame every 8 seconds, in a chunk that calls its own tag twice, which
// once ran 2^32 calls without a look at the events. Starting at a missing tag writes a warning
// first: the sign that the chunk runs.
void writeLoopFixture(const TempDir &dir) {
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    a.add("LONG.TTM",
          writer::ttmResource(writer::ByteWriter().words({ 0x1021, 400, 0x0FF0, 0x0FF0, 0x0FF0 }).bytes, {}));
    a.add("LOOP.ADS",
          writer::adsResource(
              { { 1, "LONG.TTM" } },
              writer::ByteWriter().words({ 1, 0x2005, 1, 99, 0, 0, 0xF200, 1, 0xF200, 1, 0x1510 }).bytes,
              { { 1, "loop" } }));
    a.write(dir.path());
}
const char kLoopStarted[] = "Warning : TTM tag #99 not found";

// SIGTERM and SIGINT end the program as closing the window does, whatever it is doing.
TEST(Signals, TermAndIntEndTheProgramWhateverItDoes) {
    TempDir dir;
    writeLoopFixture(dir);
    for (int signal : { SIGTERM, SIGINT }) {
        Signalled r =
            runUntilSignal(dir, { "window", "nosound", "ads", "LOOP.ADS", "1" }, kLoopStarted, signal);
        EXPECT_FALSE(r.isStuck) << strsignal(signal) << ": " << r.err.substr(0, 400);
        EXPECT_EQ(r.status, 255) << strsignal(signal);
    }
}

// A WAV file of unsigned 8-bit mono samples at the rate given.
writer::Bytes wavAt(uint32_t rate, size_t numSamples) {
    writer::Bytes data(numSamples, 0x90);
    writer::ByteWriter w;
    w.tag("RIFF").u32((uint32_t)(36 + data.size())).tag("WAVE");
    w.tag("fmt ").u32(16).u16(1).u16(1).u32(rate).u32(rate).u16(1).u16(8);
    w.tag("data").u32((uint32_t)data.size()).raw(data);
    return w.bytes;
}

// The sound device's buffers last as long whatever the files hold: a sample at 1 Hz once made
// the device's last buffer last 17 minutes, and the end wait for it.
TEST(Signals, AQuitIsPromptWhateverTheSamples) {
    TempDir dir;
    writeLoopFixture(dir);
    dir.write("sound0.wav", wavAt(4000, 100));
    dir.write("sound24.wav", wavAt(1, 100));
    Signalled r = runUntilSignal(dir, { "window", "ads", "LOOP.ADS", "1" }, kLoopStarted, SIGTERM);
    EXPECT_FALSE(r.isStuck) << r.err.substr(0, 400);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Warning : sound24.wav is left out: its rate of 1 Hz"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics, in a forked copy of this process so that exits and output can be seen

using support::ChildRun;
using support::inChild;

TEST(Diagnostics, FatalErrorBytes) {
    ChildRun run = inChild([] {
        printf("pending"); // buffered output is not lost
        fatalError("ADS resource %s not found.", "X");
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "pending");
    EXPECT_EQ(run.err, "\n\n Fatal error : ADS resource X not found.\n\n");
    EXPECT_EQ(run.err.substr(0, 17), std::string("\n\n Fatal error : ", 17));

    // A format's own newline adds to the two that follow.
    run = inChild([] { fatalError("Main resources file not found: %s\n", "R.001"); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\n\n Fatal error : Main resources file not found: R.001\n\n\n");

    run = inChild([] { safe_fopen("/nonexistent/velmora/x", "rb"); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, fatal("unable to open file /nonexistent/velmora/x in mode 'rb'"));
}

// Names come from the archive and the command line: control and non-ASCII bytes of a fatal
// error or a warning are shown as '?', but for the newlines that end the format.
TEST(Diagnostics, UnsafeBytesAreShownAsQuestionMarks) {
    const std::string longName(600, 'n');
    struct Row {
        const char *what;
        std::function<void()> print;
        std::string err;
    };
    const Row rows[] = {
        { "fatal", [] { fatalError("TTM resource %s not found.", "\x1b[31mX\xc3\xa9"); },
          fatal("TTM resource ?[31mX?? not found.") },
        { "fatal with a newline of its own", [] { fatalError("truncated file: %s\n", "A\nB\r\n"); },
          fatal("truncated file: A?B??\n") },
        { "warning", [] { warningMsg("Warning : %s is %d", "\tZ\x7f\x80", 7); }, "Warning : ?Z?? is 7\n" },
        { "warning of any length",
          [&longName] { warningMsg("Warning : %s\x01%s", longName.c_str(), longName.c_str()); },
          "Warning : " + longName + "?" + longName + "\n" },
        { "plain warning", [] { warningMsg("Warning : plain"); }, "Warning : plain\n" },
    };
    for (const Row &row : rows) {
        ChildRun run = inChild(row.print);
        EXPECT_EQ(run.status, row.err.find("Fatal") != std::string::npos ? 1 : 0) << row.what;
        EXPECT_EQ(run.out, "") << row.what;
        EXPECT_EQ(run.err, row.err) << row.what;
    }
}

TEST(Diagnostics, DebugLinesOnlyInDebugMode) {
    struct Line {
        int mode;
        std::function<void()> print;
        std::string out;
    };
    const Line cases[] = {
        { 0, [] { debugMsg("%d", 5); }, "" },
        { 0, [] { debugMsg("%s", ""); }, "" },
        { 1, [] { debugMsg("%d", 5); }, "5\n" },
        { 1, [] { debugMsg("%s", ""); }, "\n" },
        { 1, [] { debugMsg("%s\n", "end"); }, "end\n\n" },
    };
    for (const Line &c : cases) {
        ChildRun run = inChild([&c] {
            debugMode = c.mode;
            c.print();
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Diagnostics, HexdumpRowsAndNullBlock) {
    ChildRun run = inChild([] {
        uint8_t bytes[17];
        for (int i = 0; i < 17; i++) bytes[i] = (uint8_t)(i == 16 ? 0xAB : i);
        hexdump(bytes, 17);
    });
    EXPECT_EQ(run.out, "\n00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f \nab \n");
    run = inChild([] { hexdump(nullptr, 5); });
    EXPECT_EQ(run.out, "Can't dump NULL data\n\n\n");
}

TEST(Diagnostics, SafeMallocOfZeroBytesIsNoError) {
    void *block = safe_malloc(0);
    EXPECT_NE(block, nullptr);
    free(block);
}

} // namespace
