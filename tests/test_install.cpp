// Where an installed velmora finds its data, what `cmake --install` and the Debian package put
// where, and the man pages, desktop entry and xscreensaver settings they carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

using support::TempDir;

namespace {

// Both paths are macros set by the build, so the tests work from any current folder. The source
// tree supplies the man pages, desktop entry and settings as written; the build tree supplies the
// demo sounds, the install rules and the CPack configuration, so it has to be built before these
// tests run.
const std::string sourceDir = VELMORA_SOURCE_DIR;
const std::string buildDir = VELMORA_BUILD_DIR;

// Rebuilds the frame that velmora prints around a fatal message, for exact comparison with its
// standard error. A message with its own newline keeps it: "x\n" ends in three newlines.
std::string fatal(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}

using support::findProgram;

// The variables the data folder comes from are all unset, then those given are set.
support::RunResult runWithDataEnv(const std::string &dir, const std::string &program,
                                  const std::vector<std::string> &words, const std::vector<std::string> &env,
                                  int timeoutSeconds = 60) {
    // `env` reads its words in a fixed order: first the -u options, then NAME=value pairs, then
    // the program and its arguments. The pushes below must keep that order, or a setting would be
    // taken for the command.
    std::vector<std::string> argv = { "/usr/bin/env" };
    // Without this, a developer's own HOME or data folder would leak into the search and change
    // the folders that the debug lines list.
    for (const char *name : { "VELMORA_DATA", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME" }) {
        argv.push_back("-u");
        argv.push_back(name);
    }
    // The dummy drivers let velmora run without a display or a sound card. They stand before the
    // caller's variables, so a caller may override them: the later setting of a name wins.
    argv.push_back("SDL_VIDEODRIVER=dummy");
    argv.push_back("SDL_AUDIODRIVER=dummy");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program);
    argv.insert(argv.end(), words.begin(), words.end());
    return support::runProgram(dir, argv, {}, timeoutSeconds);
}

using support::lines;

// stat follows links, so a link to a regular file counts as one, while a missing path or a folder
// gives false. Links that matter as links are therefore checked separately.
bool isRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. With "@" and "/r", "@/dirA:@/dirB" becomes "/r/dirA:/r/dirB". `from` must not be
// empty, since an empty string is found at every position and the loop would not end.
std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The search for the data folder

// The folders a case can fill, each with a map of its own number of resources, so that the
// loader's dots tell whose map was read, and a script named after it, which the dump names.
struct Place {
    // One letter ties the tables together: SearchCase::holding lists it, SearchCase::used names
    // it, and the archive's script is called after it.
    char key;
    const char *folder; // under the case's root
    // Counts the script too, so it is at least 1, and it must differ between places for the dots
    // to tell them apart.
    int numResources;
};
// These folders must agree with the "@/..." values in the cases below. VELMORA_DATA names the data
// folder itself, so "env" has no subfolder, while the XDG folders and HOME get a path ending in
// "velmora" appended by the program.
const Place places[] = {
    { 'C', "cwd", 1 },
    { 'E', "env", 2 },
    { 'X', "xdghome/velmora", 3 },
    { 'H', "home/.local/share/velmora", 4 },
    { 'A', "dirA/velmora", 5 },
    { 'B', "dirB/velmora", 6 },
};

// Writes a map and archive with exactly numResources entries: one empty script and numResources -
// 1 fillers. Key 'X' with 3 gives X.TTM, R1.XXX and R2.XXX, hence three dots on loading.
void writeArchive(const std::string &dir, char key, int numResources) {
    writer::Archive a;
    a.add(std::string(1, key) + ".TTM", writer::ttmResource({}, {}));
    // Resources of no known kind: each prints its dot and nothing else.
    for (int i = 1; i < numResources; i++)
        a.add(std::string("R").append(std::to_string(i)) + ".XXX", { 1, 2, 3 });
    // Makes the whole chain of parents, such as home/.local/share/velmora, and accepts a folder
    // that is already there, as cwd is.
    std::filesystem::create_directories(dir);
    a.write(dir);
}

// One row of the search table: which places hold data, what the environment says, and what the
// program must then report and read.
struct SearchCase {
    const char *what;
    // Each key is looked up with strchr, so the order of the letters has no meaning and "" leaves
    // all places empty.
    const char *holding;            // keys of the places that hold a map and its archive
    std::vector<std::string> env;   // "@" stands for the case's root folder
    // The list ends with the folder that is used, because the search stops there; later folders
    // must not be mentioned.
    std::vector<std::string> tried; // the debug lines after "Data folder ", "@" for the root
    // 0 equals no place's key, which leaves usedPlace null and selects the checks for a failed
    // search.
    char used;                      // the place whose archive is read, 0 for none
};

TEST(DataFolder, SearchOrder) {
    // 5001 characters, more than the 4096 of Linux's PATH_MAX, so the path is beyond the limit
    // even before "/velmora" is appended.
    const std::string tooLong = "/" + std::string(5000, 'a');
    const std::string noMap = "no RESOURCE.MAP";
    // The first line of each search that gets past the current folder. When the current folder
    // does hold a map, nothing is printed about the search at all.
    const std::string cwdNoMap = ". (current folder): " + noMap;
    // Each variable points at its own place, so the cases sharing this list differ just in which
    // places hold a map, and that alone decides the winner.
    const std::vector<std::string> allSet = { "VELMORA_DATA=@/env", "XDG_DATA_HOME=@/xdghome", "HOME=@/home",
                                              "XDG_DATA_DIRS=@/dirA:@/dirB" };
    // The rows walk down the order of precedence, then turn to odd values. An XDG_DATA_HOME that
    // is set replaces the folder under HOME even when it holds no map: with "HB" the home folder
    // has data, yet the search goes on to dirA and dirB. An empty XDG_DATA_HOME, by contrast, lets
    // HOME count again.
    const SearchCase cases[] = {
        { "the current folder first, without a word", "CEXHAB", allSet, {}, 'C' },
        { "VELMORA_DATA next", "EXHAB", allSet, { cwdNoMap, "@/env (VELMORA_DATA): used" }, 'E' },
        { "XDG_DATA_HOME/velmora after a VELMORA_DATA without a map",
          "XHAB",
          allSet,
          { cwdNoMap, "@/env (VELMORA_DATA): " + noMap, "@/xdghome/velmora (XDG_DATA_HOME): used" },
          'X' },
        { "XDG_DATA_HOME hides ~/.local/share",
          "HB",
          allSet,
          { cwdNoMap, "@/env (VELMORA_DATA): " + noMap, "@/xdghome/velmora (XDG_DATA_HOME): " + noMap,
            "@/dirA/velmora (XDG_DATA_DIRS): " + noMap, "@/dirB/velmora (XDG_DATA_DIRS): used" },
          'B' },
        { "~/.local/share/velmora without XDG_DATA_HOME",
          "HAB",
          { "HOME=@/home", "XDG_DATA_DIRS=@/dirA:@/dirB" },
          { cwdNoMap, "@/home/.local/share/velmora (HOME): used" },
          'H' },
        { "an empty XDG_DATA_HOME is not set",
          "HAB",
          { "XDG_DATA_HOME=", "HOME=@/home/", "XDG_DATA_DIRS=@/dirA:@/dirB" },
          { cwdNoMap, "@/home/.local/share/velmora (HOME): used" },
          'H' },
        { "XDG_DATA_DIRS in order, empty entries skipped, a trailing slash kept single",
          "A",
          { "HOME=@/home", "XDG_DATA_DIRS=::@/nothing:@/dirA/:@/dirB" },
          { cwdNoMap, "@/home/.local/share/velmora (HOME): " + noMap,
            "@/nothing/velmora (XDG_DATA_DIRS): " + noMap, "@/dirA/velmora (XDG_DATA_DIRS): used" },
          'A' },
        { "neither XDG_DATA_HOME nor HOME",
          "B",
          { "XDG_DATA_DIRS=@/dirB" },
          { cwdNoMap, "~/.local/share/velmora: neither XDG_DATA_HOME nor HOME is set",
            "@/dirB/velmora (XDG_DATA_DIRS): used" },
          'B' },
        { "a relative VELMORA_DATA is taken from the current folder",
          "E",
          { "VELMORA_DATA=../env", "HOME=@/home", "XDG_DATA_DIRS=@/dirA" },
          { cwdNoMap, "../env (VELMORA_DATA): used" },
          'E' },
        { "a VELMORA_DATA that names a file is not used",
          "A",
          { "VELMORA_DATA=@/dirA/velmora/RESOURCE.MAP", "HOME=@/home", "XDG_DATA_DIRS=@/dirA" },
          { cwdNoMap, "@/dirA/velmora/RESOURCE.MAP (VELMORA_DATA): " + noMap,
            "@/home/.local/share/velmora (HOME): " + noMap, "@/dirA/velmora (XDG_DATA_DIRS): used" },
          'A' },
        { "paths too long are not used",
          "A",
          { "VELMORA_DATA=" + tooLong, "XDG_DATA_HOME=" + tooLong, "XDG_DATA_DIRS=" + tooLong + ":@/dirA" },
          { cwdNoMap, tooLong + " (VELMORA_DATA): path too long, not used",
            tooLong + "/velmora (XDG_DATA_HOME): path too long, not used",
            tooLong + "/velmora (XDG_DATA_DIRS): path too long, not used",
            "@/dirA/velmora (XDG_DATA_DIRS): used" },
          'A' },
        { "none found: the message of a missing map",
          "",
          { "VELMORA_DATA=@/env", "XDG_DATA_HOME=@/xdghome", "XDG_DATA_DIRS=@/dirA:@/dirB" },
          { cwdNoMap, "@/env (VELMORA_DATA): " + noMap, "@/xdghome/velmora (XDG_DATA_HOME): " + noMap,
            "@/dirA/velmora (XDG_DATA_DIRS): " + noMap, "@/dirB/velmora (XDG_DATA_DIRS): " + noMap },
          0 },
    };
    for (const SearchCase &c : cases) {
        // A fresh root for each case, so no archive or dump folder from an earlier case can
        // satisfy or upset a later check.
        TempDir root;
        const std::string r = root.path();
        // Needed even when place C holds nothing, because the program is started in this folder.
        std::filesystem::create_directories(r + "/cwd");
        // The archive that a map elsewhere names must not come from the current folder.
        writeArchive(r + "/decoy", 'D', 1);
        // Copied before the places are filled: copy_file without options throws if the target
        // exists, as it would once place C had been written. In that case writeArchive puts the
        // proper archive there afterwards.
        std::filesystem::copy_file(r + "/decoy/RESOURCE.001", r + "/cwd/RESOURCE.001");
        const Place *usedPlace = nullptr;
        for (const Place &p : places) {
            if (strchr(c.holding, p.key) != nullptr) writeArchive(r + "/" + p.folder, p.key, p.numResources);
            // Points into the static table, so it stays valid after the loop.
            if (p.key == c.used) usedPlace = &p;
        }
        std::vector<std::string> env;
        for (const std::string &e : c.env) env.push_back(replaceAll(e, "@", r));

        // "debug" makes the program list the folders it tries, and "dump" makes it read the
        // resources and then exit, without playing anything.
        support::RunResult run = runWithDataEnv(r + "/cwd", support::velmoraPath(), { "debug", "dump" }, env);
        // A failed ASSERT leaves the whole test, so the remaining cases are not run after a
        // timeout; the EXPECT checks let them continue.
        ASSERT_FALSE(run.timedOut) << c.what;
        std::string expected;
        for (const std::string &line : c.tried) expected += "Data folder " + replaceAll(line, "@", r) + "\n";
        if (usedPlace == nullptr) {
            expected += "No data folder holds RESOURCE.MAP\n";
            // Compared whole, not just at the start, since nothing may follow the closing line
            // when there is no data to load.
            EXPECT_EQ(run.out, expected) << c.what;
            EXPECT_EQ(run.err, fatal("Resources map file not found: RESOURCE.MAP\n")) << c.what;
            EXPECT_EQ(run.status, 1) << c.what;
            // A failed search must not leave an empty dump folder behind.
            EXPECT_FALSE(root.exists("cwd/dump")) << c.what;
            continue;
        }
        // The newline closes the count. Without it, two expected dots would also match the start
        // of three, and the wrong map could pass.
        expected += "Loading resources " + std::string((size_t)usedPlace->numResources, '.') + "\n";
        // Only the start is compared, since the dump's own output follows. If the output is
        // shorter, substr returns what there is and the comparison fails.
        EXPECT_EQ(run.out.substr(0, expected.size()), expected) << c.what;
        // The decoy's script is D.TTM, and D is no place's key, so data dumped from the decoy
        // cannot produce the expected name.
        std::string script = "---- Dumping TTM : " + std::string(1, usedPlace->key) + ".TTM";
        EXPECT_NE(run.out.find(script), std::string::npos) << c.what << ": " << run.out;
        EXPECT_EQ(run.err, "") << c.what;
        EXPECT_EQ(run.status, 0) << c.what;
        // The dump goes to the current folder, wherever the data came from.
        EXPECT_TRUE(root.exists("cwd/dump")) << c.what;
        // For place C the data folder is the current folder, where the dump belongs, so the
        // opposite check would contradict the one above.
        if (usedPlace->key != 'C') {
            EXPECT_FALSE(root.exists(std::string(usedPlace->folder) + "/dump")) << c.what;
        }
    }
}

// Runs "dump" without "debug" and expects the loading line at the very beginning of the output,
// which leaves no room for "Data folder" lines before it.
TEST(DataFolder, OnlyTheDebugWordListsTheFolders) {
    // The dump mode prints debug lines of its own, but not the search.
    TempDir root;
    writeArchive(root.file("data"), 'E', 2);
    std::filesystem::create_directories(root.file("cwd"));
    support::RunResult run = runWithDataEnv(root.file("cwd"), support::velmoraPath(), { "dump" },
                                            { "VELMORA_DATA=" + root.file("data") });
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at index 0, which makes it a test for a prefix. The two
    // dots stand for the two resources written above.
    EXPECT_EQ(run.out.rfind("Loading resources ..\n", 0), 0u) << run.out;
}

TEST(DataFolder, DefaultSystemFoldersComeLast) {
    // Whatever this machine has installed decides the end; the order is what is checked.
    TempDir root;
    std::filesystem::create_directories(root.file("cwd"));
    // XDG_DATA_DIRS is left unset so that the program falls back on its built-in folders. HOME
    // points at a folder that does not exist, which must read as a folder without a map.
    support::RunResult run = runWithDataEnv(root.file("cwd"), support::velmoraPath(), { "debug", "dump" },
                                            { "HOME=" + root.file("home") });
    ASSERT_FALSE(run.timedOut);
    std::vector<std::string> expected = { "Data folder . (current folder): no RESOURCE.MAP",
                                          "Data folder " + root.file("home") +
                                              "/.local/share/velmora (HOME): no RESOURCE.MAP" };
    // Keeps the result of the last folder looked at, so after the loop it tells whether the
    // program should find any data.
    bool isFound = false;
    for (const char *folder : { "/usr/local/share/velmora", "/usr/share/velmora" }) {
        isFound = isRegularFile(std::string(folder) + "/RESOURCE.MAP");
        expected.push_back(std::string("Data folder ") + folder +
                           " (XDG_DATA_DIRS default): " + (isFound ? "used" : "no RESOURCE.MAP"));
        // The program stops at the first folder with a map, and so must the expectation: data in
        // /usr/local/share/velmora gives three lines, otherwise there are four.
        if (isFound) break;
    }
    std::vector<std::string> out = lines(run.out);
    // Guards the indexing below. More lines are allowed, because loading messages or the failure
    // message come next.
    ASSERT_GE(out.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(out[i], expected[i]);
    EXPECT_EQ(run.status, isFound ? 0 : 1) << run.err;
}

// Puts sound1.wav beside the map, sound0.wav in the current folder and sound2.wav nowhere, then
// reads the warnings to see which folder was searched for each.
TEST(DataFolder, SoundsComeFromTheDataFolder) {
    TempDir root;
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    // An empty script, so playing it finishes by itself.
    a.add("T.TTM", writer::ttmResource({}, {}));
    std::filesystem::create_directories(root.file("data"));
    std::filesystem::create_directories(root.file("cwd"));
    a.write(root.file("data"));
    // sound1.wav beside the map is loaded; sound0.wav in the current folder is not.
    std::filesystem::copy_file(buildDir + "/demo/sound1.wav", root.file("data/sound1.wav"));
    std::filesystem::copy_file(buildDir + "/demo/sound0.wav", root.file("cwd/sound0.wav"));
    support::RunResult run =
        runWithDataEnv(root.file("cwd"), support::velmoraPath(), { "debug", "ttm", "T.TTM" },
                       { "VELMORA_DATA=" + root.file("data") });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Data folder " + root.file("data") + " (VELMORA_DATA): used\n"), std::string::npos)
        << run.out;
    // This file does exist in the current folder, so the warning shows that the program does not
    // look there.
    EXPECT_NE(run.out.find("SDL_LoadWAV() warning: Couldn't open sound0.wav\n"), std::string::npos)
        << run.out;
    // A sound that loads leaves no trace; the absence of its name is the sign of success.
    EXPECT_EQ(run.out.find("sound1.wav"), std::string::npos) << run.out;
    // A missing file numbered after sound1 is still reported, so the silence about sound1 does not
    // come from loading having stopped early.
    EXPECT_NE(run.out.find("SDL_LoadWAV() warning: Couldn't open sound2.wav\n"), std::string::npos)
        << run.out;
}

// ---------------------------------------------------------------------------------------------
// Installing

// The sizes of an icon theme that desktops look up.
const int iconSizes[] = { 16, 22, 24, 32, 48, 64, 128, 256 };

// Every file the install puts under its prefix; the hack is a link to the program.
std::vector<std::string> installedFiles() {
    // Paths are relative to the prefix, because both the install test and the package test use
    // this list, the latter with "./usr/" in front. A file added to the install rules has to be
    // added here to be checked; the tests do not notice extra files.
    std::vector<std::string> files = { "bin/velmora",
                                       "bin/velmora-pack",
                                       "share/velmora/RESOURCE.MAP",
                                       "share/velmora/RESOURCE.001",
                                       "share/man/man6/velmora.6",
                                       "share/man/man1/velmora-pack.1",
                                       "share/applications/velmora.desktop",
                                       "share/xscreensaver/config/velmora.xml",
                                       "share/doc/velmora/making-scenes.md",
                                       "share/metainfo/org.example.velmora.metainfo.xml",
                                       "share/velmora/demo-src/PAL/VELMORA.PAL.txt",
                                       "share/velmora/demo-src/SCR/INTRO.SCR.xpm",
                                       "share/velmora/demo-src/BMP/TAVIWALK.BMP.000.xpm",
                                       "share/velmora/demo-src/TTM/STAND.TTM.txt",
                                       "share/velmora/demo-src/ADS/STAND.ADS.txt" };
    // sound0.wav to sound24.wav.
    for (int i = 0; i < 25; i++) files.push_back("share/velmora/sound" + std::to_string(i) + ".wav");
    // Size 48 gives share/icons/hicolor/48x48/apps/velmora.png.
    for (int size : iconSizes)
        files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/velmora.png");
    return files;
}
// Kept out of the list above because a link needs other checks: its target here, and the "name ->
// target" form in the package listing.
const char hackLink[] = "libexec/xscreensaver/velmora";

// The install rules, without touching the manifest of the user's own `cmake --install`.
const std::vector<std::string> componentArgs = { "--component", "Unspecified" };

TEST(Install, PrefixHoldsEveryFileAndPlaysTheDemoFromAnyFolder) {
    TempDir prefix;
    // --prefix overrides the configured prefix for this run, so the files go to the temporary
    // folder and no special rights are needed.
    std::vector<std::string> argv = { VELMORA_CMAKE, "--install", buildDir, "--prefix", prefix.path() };
    argv.insert(argv.end(), componentArgs.begin(), componentArgs.end());
    support::RunResult install = support::runProgram(prefix.path(), argv, {}, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    for (const std::string &file : installedFiles()) EXPECT_TRUE(isRegularFile(prefix.file(file))) << file;
    std::error_code ec;
    // The target is relative, so the tree still works after being moved: from
    // libexec/xscreensaver, two steps up lead to the prefix. With an error code passed, a missing
    // link gives an empty path and a failed check instead of an exception.
    EXPECT_EQ(std::filesystem::read_symlink(prefix.file(hackLink), ec), "../../bin/velmora") << ec.message();
    // Follows the link and compares the files themselves, which catches a link with the right text
    // that leads nowhere.
    EXPECT_TRUE(std::filesystem::equivalent(prefix.file(hackLink), prefix.file("bin/velmora"), ec));

    // The demo from an empty folder, through the data folders: dump reads all of it.
    TempDir elsewhere;
    // The program appends "velmora" to each entry of XDG_DATA_DIRS, so the entry is the prefix's
    // share folder. HOME is an empty folder, so nothing is found there first.
    support::RunResult run =
        runWithDataEnv(elsewhere.path(), prefix.file("bin/velmora"), { "debug", "dump" },
                       { "HOME=" + elsewhere.path(), "XDG_DATA_DIRS=" + prefix.file("share") });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Data folder " + prefix.file("share/velmora") + " (XDG_DATA_DIRS): used\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(elsewhere.exists("dump/SCR/INTRO.SCR.xpm"));

    // xscreensaver's copy is the same program.
    run = runWithDataEnv(elsewhere.path(), prefix.file(hackLink), { "--version" }, {});
    EXPECT_EQ(run.status, 0);
    // VELMORA_VERSION is joined to its neighbours as adjacent string literals, so the build must
    // define it with quotes.
    EXPECT_EQ(run.out.rfind("velmora " VELMORA_VERSION "\n\n    Velmora, an open-source engine for\n", 0), 0u)
        << run.out;

    // The demo's sources are whole: the installed tool packs them into the installed demo.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix.file("share/velmora")))
        EXPECT_NE(entry.path().extension(), ".stamp") << entry.path();
    // "packed" is relative to the folder the tool runs in, so the result lands in `elsewhere` and
    // the installed tree stays untouched.
    run = support::runProgram(elsewhere.path(), { prefix.file("bin/velmora-pack"),
                                                  prefix.file("share/velmora/demo-src"), "packed" });
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *file : { "RESOURCE.MAP", "RESOURCE.001" }) {
        // Checked apart from the comparison, as two empty results would compare equal.
        EXPECT_FALSE(elsewhere.read(std::string("packed/") + file).empty()) << file;
        // Byte for byte, so packing must give the same output for the same sources, with nothing
        // in it that varies between runs.
        EXPECT_EQ(elsewhere.read(std::string("packed/") + file),
                  prefix.read(std::string("share/velmora/") + file))
            << file;
    }
}

// Every word that xscreensaver's settings file may give velmora is one velmora takes: followed
// by --version, which ends the command line there, it leaves no unknown option.
TEST(Install, EveryWordOfTheSettingsFileIsOneVelmoraTakes) {
    std::ifstream in(sourceDir + "/dist/velmora.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Group 2 is the attribute's value. The raw string needs its "re" delimiter because the
    // pattern itself contains a closing parenthesis followed by a quote, which would end a plain
    // raw string.
    std::regex attribute(R"re(\b(arg|arg-set|arg-unset)="([^"]*)")re");
    std::vector<std::string> words;
    for (std::sregex_iterator m(xml.begin(), xml.end(), attribute), end; m != end; ++m) {
        // One value may hold several words, so it is split at blanks; an empty value adds none. A
        // placeholder standing apart, as in "-x %", would become a word of its own and fail the
        // dash check below.
        std::istringstream split((*m)[2].str());
        for (std::string word; split >> word;) words.push_back(word);
    }
    // With no words the loop below would pass without checking anything, for instance if the file
    // could not be opened.
    ASSERT_GE(words.size(), 2u) << "no command or option found";
    support::TempDir dir;
    for (const std::string &word : words) {
        EXPECT_EQ(word[0], '-') << word << ": the settings program takes only words with a dash";
        support::RunResult run = support::runVelmora(dir.path(), { word, "--version" }, {});
        EXPECT_EQ(run.status, 0) << word << ": " << run.err;
        EXPECT_EQ(run.err, "") << word;
        EXPECT_EQ(run.out.rfind("velmora " VELMORA_VERSION "\n", 0), 0u) << word << ": " << run.out;
    }
}

TEST(Install, ManPagesDesktopEntryAndSettingsAreClean) {
    // One external checker run: the program's name, its arguments with the checked file last, as
    // the failure messages rely on, and the variables to set for it.
    struct Check {
        const char *program;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const std::string dist = sourceDir + "/dist/";
    // man's own warnings and groff's, as package checkers ask for them.
    const std::vector<std::string> manEnv = { "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80" };
    const Check checks[] = {
        { "man", { "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", dist + "velmora.6" }, manEnv },
        { "man", { "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", dist + "velmora-pack.1" }, manEnv },
        { "desktop-file-validate", { dist + "velmora.desktop" }, {} },
        { "xmllint", { "--noout", dist + "velmora.xml" }, {} },
    };
    // All tools are looked up before the first check runs, so a missing one skips the test as a
    // whole rather than after half of it.
    for (const Check &c : checks)
        if (findProgram(c.program).empty())
            GTEST_SKIP() << c.program << " is not installed (tools/install-deps.sh --tests)";
    for (const Check &c : checks) {
        std::string program = findProgram(c.program);
        std::vector<std::string> argv = { "/usr/bin/env" };
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.push_back(program);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TempDir dir;
        support::RunResult run = support::runProgram(dir.path(), argv, {}, 60);
        EXPECT_EQ(run.status, 0) << c.program << " " << c.args.back() << ": " << run.err;
        // A checker can print warnings and still exit with 0, so the status alone is not enough.
        EXPECT_EQ(run.err, "") << c.program << " " << c.args.back();
        // man writes the formatted page to standard output, so silence can be asked only of the
        // other tools.
        if (std::string(c.program) != "man") { EXPECT_EQ(run.out, "") << c.program; }
    }
}

// Installs the build into prefix, as the user's `cmake --install` would.
void installInto(const TempDir &prefix) {
    std::vector<std::string> argv = { VELMORA_CMAKE, "--install", buildDir, "--prefix", prefix.path() };
    argv.insert(argv.end(), componentArgs.begin(), componentArgs.end());
    support::RunResult install = support::runProgram(prefix.path(), argv, {}, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
}

// The width and height in a PNG file's header, 0 and 0 when it is no PNG.
std::pair<int, int> pngSize(const std::string &bytes) {
    // The length is tested first, since compare throws when its start lies beyond the end, and the
    // reads below go up to byte 23. In the signature, the escape \x89 ends before the P because P
    // is no hex digit.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return { 0, 0 };
    // Reads four bytes, highest first: 00 00 01 00 gives 256. The cast to uint8_t comes before the
    // widening because a plain char may be signed, and a byte of 0x80 or more would then fill the
    // upper bits with ones.
    auto be32 = [&](size_t at) {
        return (int)((uint32_t)(uint8_t)bytes[at] << 24 | (uint32_t)(uint8_t)bytes[at + 1] << 16 |
                     (uint32_t)(uint8_t)bytes[at + 2] << 8 | (uint32_t)(uint8_t)bytes[at + 3]);
    };
    return { be32(16), be32(20) };
}

// Takes the icon's name from the desktop entry and looks for exactly that name among the installed
// files, so renaming one without the other fails.
TEST(Install, DesktopEntryNamesAnIconInstalledAtEverySize) {
    std::string icon;
    std::ifstream entry(sourceDir + "/dist/velmora.desktop");
    // substr(5) drops "Icon=". Should there be several such lines, the last one counts.
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    ASSERT_NE(icon, "");
    EXPECT_EQ(icon.find('/'), std::string::npos) << "a name of the icon theme, not a path: " << icon;

    TempDir prefix;
    ASSERT_NO_FATAL_FAILURE(installInto(prefix));
    std::string convert = findProgram("convert");
    std::vector<std::string> folders;
    for (const auto &e : std::filesystem::directory_iterator(prefix.file("share/icons/hicolor")))
        folders.push_back(e.path().filename());
    // Together with the check of each size below, the equal count rules out a folder for a size
    // that is not in the list.
    EXPECT_EQ(folders.size(), std::size(iconSizes));
    for (int size : iconSizes) {
        std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::string path = "share/icons/hicolor/" + name + "/apps/" + icon + ".png";
        // pngSize gives 0 and 0 for anything that is no PNG, which equals none of the sizes.
        EXPECT_EQ(pngSize(prefix.read(path)), std::make_pair(size, size)) << path;
        // The decoding is an extra: without `convert` the header check still covers each size, and
        // the test is not skipped.
        if (convert.empty()) continue;
        // Decoded whole by another program: a round picture, opaque in the middle, clear at the corners.
        support::RunResult run =
            support::runProgram(prefix.path(), { convert, prefix.file(path), "-depth", "8", "rgba:-" });
        ASSERT_EQ(run.status, 0) << path << ": " << run.err;
        EXPECT_EQ(run.err, "") << path;
        // Four bytes a pixel, so 48 by 48 must give 9216. This has to be an ASSERT, because alpha
        // indexes the output without a check of its own.
        ASSERT_EQ(run.out.size(), (size_t)size * size * 4) << path;
        // Pixels are stored row by row with alpha as the fourth byte. For size 16 the pixel (15,
        // 15) is at (15 * 16 + 15) * 4 + 3 = 1023, the last of 1024 bytes. The cast makes a full
        // byte read as 255, not -1.
        auto alpha = [&](int x, int y) { return (uint8_t)run.out[((size_t)y * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(size / 2, size / 2), 255) << path;
        // Two columns, each checked at the top and the bottom row, cover the four corners.
        for (int corner : { 0, size - 1 }) {
            EXPECT_EQ(alpha(corner, 0), 0) << path;
            EXPECT_EQ(alpha(corner, size - 1), 0) << path;
        }
    }
}

TEST(Install, MetainfoValidatesWithTheInstalledDesktopEntry) {
    std::string appstreamcli = findProgram("appstreamcli");
    if (appstreamcli.empty()) GTEST_SKIP() << "appstreamcli is not installed (tools/install-deps.sh --tests)";
    TempDir prefix;
    ASSERT_NO_FATAL_FAILURE(installInto(prefix));
    // Every hint counts, pedantic ones too; screenshots are not fetched.
    support::RunResult run = support::runProgram(
        prefix.path(), { appstreamcli, "validate-tree", "--pedantic", "--no-net", prefix.path() },
        { "LC_ALL=C.UTF-8" });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The exact text, so any hint printed beside the success line fails the test. The check mark
    // depends on the UTF-8 locale passed above.
    EXPECT_EQ(run.out, "\u2714 Validation was successful.\n");
    EXPECT_EQ(run.err, "");
}

TEST(Install, ManPageNamesEveryWordAndVariable) {
    std::string man = findProgram("man");
    if (man.empty()) GTEST_SKIP() << "man is not installed";
    TempDir dir;
    // ASCII output keeps the dashes of options as plain "-", which the search below looks for, and
    // the wide lines make it less likely that a long word is broken in two.
    support::RunResult run = support::runProgram(dir.path(),
                                                 { "/usr/bin/env", "LC_ALL=C", "MANWIDTH=200", man, "-E",
                                                   "ascii", "-l", sourceDir + "/dist/velmora.6" },
                                                 {}, 60);
    ASSERT_EQ(run.status, 0) << run.err;
    // Spellings with no, one and two dashes are listed separately, because finding "--sound" does
    // not count as naming "-sound" or "sound".
    const char *const words[] = { "help",
                                  "version",
                                  "dump",
                                  "bench",
                                  "ttm",
                                  "ads",
                                  "window",
                                  "nosound",
                                  "island",
                                  "debug",
                                  "hotkeys",
                                  "--help",
                                  "-h",
                                  "--version",
                                  "-root",
                                  "--root",
                                  "-window-id",
                                  "--window-id",
                                  "sound",
                                  "-sound",
                                  "--sound",
                                  "-nosound",
                                  "--nosound",
                                  "-window",
                                  "--window",
                                  "record",
                                  "seconds",
                                  "seed",
                                  "date",
                                  "VELMORA_DATA",
                                  "XDG_DATA_HOME",
                                  "XDG_DATA_DIRS",
                                  "HOME",
                                  "~/.local/share/velmora",
                                  "/usr/local/share/velmora",
                                  "/usr/share/velmora",
                                  "~/.velmora",
                                  "255" };
    for (const char *word : words) {
        // Whole words only: "-h" inside "--help" does not count.
        bool isNamed = false;
        // Goes through the occurrences until one stands alone. The search resumes one character
        // on, so overlapping occurrences are not missed.
        for (size_t at = run.out.find(word); at != std::string::npos && !isNamed;
             at = run.out.find(word, at + 1)) {
            size_t end = at + strlen(word);
            // The start of the text is tested first, so the character before it is not read. In
            // "--help", the "-h" at index 1 follows a dash and is rejected.
            bool startsWord = at == 0 || strchr(" \t\n(,", run.out[at - 1]) != nullptr;
            // Punctuation that may follow a word is accepted, but not a dash: "--window" inside
            // "--window-id" does not count.
            bool endsWord = end == run.out.size() || strchr(" \t\n),;.:", run.out[end]) != nullptr;
            isNamed = startsWord && endsWord;
        }
        EXPECT_TRUE(isNamed) << word;
    }
}

// ---------------------------------------------------------------------------------------------
// The Debian package

// The text of the first match of pattern's group 1 in file, or "".
std::string firstMatch(const std::string &file, const std::string &pattern) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    // The match refers to positions inside the searched string, so the text needs a name and must
    // outlive the use of match[1].
    std::string s = text.str();
    return std::regex_search(s, match, std::regex(pattern)) ? match[1].str() : "";
}

TEST(Package, TheChangelogTheMetainfoAndCPackNameOneVersion) {
    // The newest entry of each comes first.
    std::string changelog = firstMatch(sourceDir + "/debian/changelog", "^velmora \\(([^)]+)\\)");
    std::string release =
        firstMatch(sourceDir + "/dist/org.example.velmora.metainfo.xml", "<release version=\"([^\"]+)\"");
    std::string cpack =
        firstMatch(buildDir + "/CPackConfig.cmake", "set\\(CPACK_PACKAGE_VERSION \"([^\"]+)\"");
    // A file that is missing or does not match gives "", and three empty versions would otherwise
    // agree.
    EXPECT_NE(changelog, "");
    EXPECT_EQ(release, changelog);
    EXPECT_EQ(cpack, changelog);
}

// Builds a real package with CPack, then reads its file listing and control fields back with
// dpkg-deb.
TEST(Package, DebHoldsTheFilesAndRealDependencies) {
    for (const char *tool : { "dpkg-deb", "dpkg-shlibdeps" })
        if (findProgram(tool).empty())
            GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh --tests)";
    TempDir out;
    // -B puts the package into the temporary folder. The overridden project list holds the build
    // folder, the project name, the component and the install folder; it selects the same
    // component as the install tests.
    support::RunResult run = support::runProgram(
        buildDir,
        { VELMORA_CPACK, "-G", "DEB", "-B", out.path(), "--config", buildDir + "/CPackConfig.cmake", "-D",
          "CPACK_INSTALL_CMAKE_PROJECTS=" + buildDir + ";velmora;Unspecified;/" },
        {}, 240);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string deb;
    for (const auto &entry : std::filesystem::directory_iterator(out.path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    // Stays empty when CPack reports success but leaves no .deb file, and the commands below need
    // its path.
    ASSERT_NE(deb, "") << run.out;
    EXPECT_EQ(std::filesystem::path(deb).filename().string().rfind("velmora_", 0), 0u) << deb;

    support::RunResult contents = support::runProgram(out.path(), { findProgram("dpkg-deb"), "-c", deb });
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::string listed;
    for (const std::string &line : lines(contents.out)) {
        // The name starts after the date and time: "./usr/...", and " -> target" for a link.
        size_t at = line.find(" ./");
        // Dropping the columns before the name, and the space itself, leaves "./usr/bin/velmora"
        // at the start of a line of its own.
        if (at != std::string::npos) listed += line.substr(at + 1) + "\n";
    }
    // The newline marks the end of the name: without it, "./usr/bin/velmora" would be found in the
    // line of velmora-pack, and a man page that was compressed to velmora.6.gz would pass as
    // velmora.6.
    for (const std::string &file : installedFiles())
        EXPECT_NE(listed.find("./usr/" + file + "\n"), std::string::npos) << file << "\n" << listed;
    EXPECT_NE(listed.find("./usr/libexec/xscreensaver/velmora -> ../../bin/velmora\n"), std::string::npos)
        << listed;

    // `has` needs to be only a part of the field's value, so version bounds and further
    // dependencies around it do not matter.
    struct Field {
        const char *name;
        const char *has;
    };
    const Field fields[] = {
        { "Package", "velmora" },
        { "Version", VELMORA_VERSION }, // the one of --version
        { "Section", "games" },
        { "Maintainer", "velmora developers" },
        { "Depends", "libsdl2" },
        { "Depends", "libc6" },
        { "Description", "plays the animated island scenes of a classic desktop screensaver" },
    };
    for (const Field &f : fields) {
        // Asked for a single field, dpkg-deb prints its value alone, so a match cannot come from
        // another field.
        support::RunResult field =
            support::runProgram(out.path(), { findProgram("dpkg-deb"), "-f", deb, f.name });
        EXPECT_EQ(field.status, 0) << f.name << ": " << field.err;
        EXPECT_NE(field.out.find(f.has), std::string::npos) << f.name << ": " << field.out;
    }
}

} // namespace
