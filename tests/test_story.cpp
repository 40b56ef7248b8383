// The story: the scene table and its picks, the story day and the per-user state file, the
// island state from the clock and from the final scene, the fade-outs, and whole sequences of
// scenes over an archive that holds every resource the story names. Anything that reads the
// state file or plays a sequence runs in a forked child with its own HOME, since the state
// file's path is fixed on first use.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ads.h"
#include "calcpath.h"
#include "config.h"
#include "events.h"
#include "graphics.h"
#include "island.h"
#include "platform.h"
#include "platform_hooks.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "sdl_hooks.h"
#include "sound.h"
#include "story.h"
#include "support.h"
#include "utils.h"

// Random draws fed to the engine: each rand() takes the next fed value, or the C library's
// own when none is left. numDraws counts every call.
#include "fed_rand.h"

namespace {
// The calls by which a state-file write changes the file system go through here. A test arms
// them in a child: the process is killed before the call numbered killAt (from 1), as a kill
// at any moment would stop it, and the calls named in failing fail with failErrno unrun.
struct FsFaults {
    bool isArmed = false;
    int killAt = 0;
    std::vector<std::string> failing = {};
    int failErrno = 0;
    // Run instead, once, before the first call of that name.
    const char *pauseAt = nullptr;
    std::function<void()> pause = nullptr;
    int numCalls = 0;
};
FsFaults fsFaults;

bool fsFails(const char *call) {
    if (!fsFaults.isArmed) return false;
    if (++fsFaults.numCalls == fsFaults.killAt) raise(SIGKILL);
    if (fsFaults.pauseAt != nullptr && strcmp(call, fsFaults.pauseAt) == 0) {
        fsFaults.pauseAt = nullptr;
        fsFaults.isArmed = false;
        fsFaults.pause();
        fsFaults.isArmed = true;
    }
    if (std::find(fsFaults.failing.begin(), fsFaults.failing.end(), call) == fsFaults.failing.end())
        return false;
    errno = fsFaults.failErrno;
    return true;
}

template <class F> F realCall(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int mkostemp(char *name, int flags) {
    static auto real = realCall<int (*)(char *, int)>("mkostemp");
    return fsFails("mkostemp") ? -1 : real(name, flags);
}
extern "C" int flock(int fd, int operation) noexcept {
    static auto real = realCall<int (*)(int, int)>("flock");
    return fsFails("flock") ? -1 : real(fd, operation);
}
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    static auto real = realCall<int (*)(int, mode_t)>("fchmod");
    return fsFails("fchmod") ? -1 : real(fd, mode);
}
extern "C" ssize_t write(int fd, const void *data, size_t size) {
    static auto real = realCall<ssize_t (*)(int, const void *, size_t)>("write");
    return fsFails("write") ? -1 : real(fd, data, size);
}
extern "C" ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
    static auto real = realCall<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return fsFails("pwrite") ? -1 : real(fd, data, size, offset);
}
extern "C" int ftruncate(int fd, off_t length) noexcept {
    static auto real = realCall<int (*)(int, off_t)>("ftruncate");
    return fsFails("ftruncate") ? -1 : real(fd, length);
}
extern "C" int fsync(int fd) {
    static auto real = realCall<int (*)(int)>("fsync");
    return fsFails("fsync") ? -1 : real(fd);
}
extern "C" int rename(const char *from, const char *to) noexcept {
    static auto real = realCall<int (*)(const char *, const char *)>("rename");
    return fsFails("rename") ? -1 : real(from, to);
}
extern "C" int unlink(const char *path) noexcept {
    static auto real = realCall<int (*)(const char *)>("unlink");
    return fsFails("unlink") ? -1 : real(path);
}
extern "C" int unlinkat(int dir, const char *path, int flags) noexcept {
    static auto real = realCall<int (*)(int, const char *, int)>("unlinkat");
    return fsFails("unlinkat") ? -1 : real(dir, path, flags);
}

using support::onPresent;

namespace {

using writer::Bytes;
using writer::ByteWriter;

// {===== the archive and the engine, set up once per process

// The scenes' sprite: every story scene draws it at (300, 10) plus the drawing offset, so that
// the frames shown tell where each scene was drawn.
constexpr uint8_t kSceneColour = 13;
constexpr int kSceneX = 300, kSceneY = 10;

using support::solidImage;

Bytes sheet(int numSprites, uint16_t w = 2, uint16_t h = 1, uint8_t colour = 7) {
    std::vector<writer::Image> images;
    for (int i = 0; i < numSprites; i++) images.push_back(solidImage(w, h, colour));
    return writer::bmpResource(images);
}

// Every ADS resource of the table, each tag a scene of its own that plays TTM tag t once.
void addStoryResources(writer::Archive &a) {
    ByteWriter ttm;
    std::vector<writer::Ref> ttmTags;
    for (uint16_t t = 1; t <= 16; t++) {
        ttm.words({ 0x1111, t, 0x1051, 0 }); // TAG t, SET_BMP_SLOT 0
        ttm.words({ 0xF02F }).ttmString("SCENE.BMP");
        ttm.words({ 0xA504, kSceneX, kSceneY, 0, 0, 0x0110, 0x0FF0 }); // DRAW_SPRITE, PURGE, UPDATE
        ttmTags.push_back({ t, "scene" });
    }
    a.add("SCENE.TTM", writer::ttmResource(ttm.bytes, ttmTags));
    a.add("SCENE.BMP", sheet(1, 4, 4, kSceneColour));
    std::vector<std::string> names;
    for (const StoryScene &r : storyScenes)
        if (std::find(names.begin(), names.end(), r.scriptName) == names.end()) names.push_back(r.scriptName);
    for (const std::string &name : names) {
        ByteWriter ads;
        std::vector<writer::Ref> tags;
        for (const StoryScene &r : storyScenes) {
            if (name != r.scriptName) continue;
            uint16_t t = (uint16_t)r.scriptTag;
            ads.words({ t, 0x2005, 1, t, 0, 0, 0x1510 }); // label, ADD_SCENE 1 t 0 0, PLAY_SCENE
            tags.push_back({ t, "scene" });
        }
        a.add(name, writer::adsResource({ { 1, "SCENE.TTM" } }, ads.bytes, tags));
    }
    // Full-size pictures: a smaller one would leave the previous frame around it.
    a.add("INTRO.SCR", writer::scrResource(solidImage(FRAME_WIDTH, FRAME_HEIGHT, 3)));
    for (const char *name : { "OCEAN00.SCR", "OCEAN01.SCR", "OCEAN02.SCR", "NIGHT.SCR" })
        a.add(name, writer::scrResource(solidImage(FRAME_WIDTH, FRAME_HEIGHT, 8)));
    a.add("BACKGRND.BMP", sheet(42));
    a.add("MRAFT.BMP", sheet(5));
    a.add("HOLIDAY.BMP", sheet(4));
    a.add("TAVIWALK.BMP", sheet(33, 2, 1, 1));
}

// The fade colour must differ from the layers' transparent colour, or the disc would not show.
constexpr uint8_t kFadeColour = 5;

// The story's archive, made once the clock and HOME are the test's.
writer::Archive storyArchive() {
    setenv("TZ", "UTC", 1);
    tzset();
    // The parent never touches a state file: only children, each with its own HOME.
    setenv("HOME", "/nonexistent-velmora-home", 1);
    writer::Archive a;
    auto palette = support::testPalette();
    palette[kFadeColour] = { 50, 10, 30 };
    a.add("TEST.PAL", writer::palResource(palette));
    addStoryResources(a);
    return a;
}

[[maybe_unused]] const auto *const kEnvironment =
    support::addArchiveEnvironment(storyArchive, [] { srand(5); });

// }=====

// {===== helpers

// Local time in the test's time zone (UTC unless a test changes it).
time_t at(int year, int month, int day, int hour = 12, int minute = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return mktime(&t);
}

using ChildResult = support::ChildRun;
using support::inChild;

std::string readFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) s.append(buffer, n);
    fclose(f);
    return s;
}

void writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The names in a directory, "." and ".." left out.
std::set<std::string> listDir(const std::string &path) {
    std::set<std::string> names;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
}

uint32_t rawPixelOf(SDL_Surface *sfc, uint32_t rgb) {
    return SDL_MapRGB(sfc->format, (uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb);
}

using support::rawPixel;
using support::windowPixel;

int rowOf(const StoryScene *scene) {
    return (int)(scene - storyScenes);
}

// }=====

// {===== the scene table and scene picking

// What the story needs of every row: a script and tag of its own; on the island, a walk spot and
// a heading at both ends, and a walk from wherever a scene ends to wherever one starts; off
// the island, no walk at all (the scene plays alone); each story day, exactly one scene of its
// own. That every scene plays is shown on the demo island.
TEST(StoryScenes, EveryRowCanBePlayedWhereTheStoryPutsIt) {
    std::set<std::pair<std::string, int>> scenes;
    std::set<int> starts, ends;
    std::vector<int> rowsOfDay(STORY_NUM_DAYS + 1, 0);
    for (int i = 0; i < STORY_NUM_SCENES; i++) {
        const StoryScene &s = storyScenes[i];
        ASSERT_LT(strnlen(s.scriptName, sizeof(s.scriptName)), sizeof(s.scriptName)) << "row " << i;
        EXPECT_TRUE(std::string(s.scriptName).ends_with(".ADS")) << "row " << i;
        EXPECT_TRUE(s.scriptTag >= 1 && s.scriptTag <= 0xFFFF) << "row " << i;
        EXPECT_TRUE(scenes.insert({ s.scriptName, s.scriptTag }).second) << "row " << i << " repeats a scene";
        ASSERT_TRUE(s.storyDay >= 0 && s.storyDay <= STORY_NUM_DAYS) << "row " << i;
        rowsOfDay[(size_t)s.storyDay]++;
        if (!(s.flags & SCENE_ON_ISLAND)) {
            EXPECT_EQ(s.flags & (SCENE_ENDS_SEQUENCE | SCENE_OPENS_SEQUENCE),
                      SCENE_ENDS_SEQUENCE | SCENE_OPENS_SEQUENCE)
                << "row " << i;
            continue;
        }
        for (int spot : { s.startSpot, s.endSpot })
            EXPECT_TRUE(spot >= 0 && spot < WALK_NUM_SPOTS) << "row " << i;
        for (int hdg : { s.startHeading, s.endHeading }) EXPECT_TRUE(hdg >= 0 && hdg < 8) << "row " << i;
        starts.insert(s.startSpot);
        ends.insert(s.endSpot);
    }
    for (int day = 1; day <= STORY_NUM_DAYS; day++) EXPECT_EQ(rowsOfDay[(size_t)day], 1) << "day " << day;
    if (HasFailure()) return; // the path search ends the program on a spot off the island
    for (int from : ends)
        for (int to : starts) {
            const int *route = calcPath(from, to);
            int n = 0;
            while (n < CALC_PATH_SIZE && route[n] != WALK_NO_SPOT) n++;
            ASSERT_GT(n, 0) << from << " to " << to;
            EXPECT_EQ(route[0], from);
            EXPECT_EQ(route[n - 1], to);
        }
}

// The rows a pick can return, found by feeding the draws 0, 1, ...; a draw of the count
// gives the first again, so the count is exact.
std::vector<int> candidates(int day, uint16_t wanted, uint16_t unwanted, size_t count) {
    storyCurrentDay = day;
    std::vector<int> rows;
    for (size_t r = 0; r <= count; r++) {
        fedDraws = { (int)r };
        int before = numDraws;
        int row = rowOf(storyPickScene(wanted, unwanted));
        EXPECT_EQ(numDraws - before, 1) << "one draw a pick";
        if (r < count)
            rows.push_back(row);
        else
            EXPECT_EQ(row, rows.empty() ? -1 : rows[0]) << "draw " << r << " wraps round";
    }
    return rows;
}

std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; i++) v.push_back(i);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StoryPick, CandidatesOnGivenDaysAndMasks) {
    struct Case {
        const char *what;
        int day;
        uint16_t wanted, unwanted;
        std::vector<int> rows;
    };
    const std::vector<int> finals = { 0, 1, 2, 3, 5, 6, 9, 11, 13, 16, 19, 20, 21, 22, 36, 37, 55, 59, 60 };
    const std::vector<int> firstOnDay6 =
        std::vector<int>{ 4, 7, 8, 10, 12, 14, 15, 17, 18, 23, 24, 27, 28, 29 } + range(38, 51) +
        std::vector<int>{ 54, 56, 57, 58, 61, 62 };
    std::vector<int> laterOnDay6 = firstOnDay6;
    laterOnDay6.erase(std::find(laterOnDay6.begin(), laterOnDay6.end(), 8));
    const Case cases[] = {
        { "final pick on day 1: 20 candidates", 1, 0x01, 0x00, { 0,  1,  2,  3,  5,  6,  9,  11, 13, 16,
                                                                 19, 20, 21, 22, 33, 36, 37, 55, 59, 60 } },
        { "final pick on day 6: the same without row 33", 6, 0x01, 0x00, finals },
        { "final pick on day 3: its own off-island row 52", 3, 0x01, 0x00, { 0,  1,  2,  3,  5,  6,  9,
                                                                             11, 13, 16, 19, 20, 21, 22,
                                                                             36, 37, 52, 55, 59, 60 } },
        { "day 1, later pick at low tide, island away: 28 candidates", 1, 0x30, 0x03,
          std::vector<int>{ 4, 7, 10, 12, 14, 15, 17, 18, 23, 24 } + range(38, 51) +
              std::vector<int>{ 56, 57, 58, 62 } },
        { "day 6, first pick: row 8 and the day's row 27", 6, 0x00, 0x01, firstOnDay6 },
        { "day 6, later pick: no row 8", 6, 0x00, 0x03, laterOnDay6 },
        { "day 1, island away only", 1, 0x10, 0x03,
          std::vector<int>{ 4, 7, 10, 12, 14, 15, 17, 18, 23, 24, 28, 29 } + range(38, 51) +
              std::vector<int>{ 56, 57, 58, 61, 62 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(candidates(c.day, c.wanted, c.unwanted, c.rows.size()), c.rows) << c.what;
    // A draw far beyond the count is taken modulo it.
    storyCurrentDay = 1;
    fedDraws = { 2147483647 };
    const std::vector<int> day1 = cases[0].rows;
    EXPECT_EQ(rowOf(storyPickScene(0x01, 0x00)), day1[2147483647 % day1.size()]);
}

TEST(StoryPick, RowsOfOtherDaysAreNeverCandidates) {
    const uint16_t masks[][2] = { { 0x01, 0x00 }, { 0x00, 0x01 }, { 0x00, 0x03 }, { 0x30, 0x03 },
                                  { 0x20, 0x01 }, { 0x10, 0x03 }, { 0x00, 0x00 } };
    for (int day = 1; day <= STORY_NUM_DAYS; day++)
        for (const auto &m : masks) {
            std::vector<int> rows;
            for (int i = 0; i < STORY_NUM_SCENES; i++) {
                const StoryScene &r = storyScenes[i];
                if ((r.flags & m[0]) == m[0] && (r.flags & m[1]) == 0 &&
                    (r.storyDay == 0 || r.storyDay == day))
                    rows.push_back(i);
            }
            EXPECT_EQ(candidates(day, m[0], m[1], rows.size()), rows)
                << "day " << day << " wanted " << m[0] << " unwanted " << m[1];
        }
}

// }=====

// {===== the clock: night, holidays, local time

class StoryClock : public ::testing::Test {
  protected:
    void TearDown() override {
        utilsSetTime(0);
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(StoryClock, NightAtHoursZeroSevenEightFifteenSixteenAndTwentyThree) {
    for (int hour = 0; hour < 24; hour++) {
        utilsSetTime(at(2023, 6, 10, hour, 30));
        storyIsland.isNight = 5;
        storyCalculateIslandFromDateAndTime();
        bool isNight = hour == 0 || hour == 7 || hour == 8 || hour == 15 || hour == 16 || hour == 23;
        EXPECT_EQ(utilsGetHour(), hour);
        EXPECT_EQ(storyIsland.isNight, isNight ? 1 : 0) << "hour " << hour;
    }
}

TEST_F(StoryClock, HolidaysByDateBoundsExcluded) {
    struct Case {
        int month, day, kind;
    };
    const Case cases[] = {
        { 10, 28, 0 }, { 10, 29, 1 }, { 10, 31, 1 }, { 11, 1, 0 },  { 3, 14, 0 },  { 3, 15, 2 },
        { 3, 17, 2 },  { 3, 18, 0 },  { 12, 22, 0 }, { 12, 23, 3 }, { 12, 25, 3 }, { 12, 26, 0 },
        { 12, 28, 0 }, { 12, 29, 4 }, { 12, 31, 4 }, { 1, 1, 4 },   { 1, 2, 0 },   { 6, 10, 0 },
    };
    for (const Case &c : cases) {
        utilsSetTime(at(2023, c.month, c.day, 10));
        storyIsland.holidayKind = 9; // the clock replaces whatever was there
        storyCalculateIslandFromDateAndTime();
        EXPECT_EQ(storyIsland.holidayKind, c.kind) << c.month << "/" << c.day;
    }
}

TEST_F(StoryClock, TheThreeTimeFunctionsAgreeOnLocalTime) {
    struct Case {
        const char *tz;
        time_t utc; // as seconds since the epoch
        int dayOfYear, hour;
        const char *monthAndDay;
    };
    const Case cases[] = {
        { "UTC", at(2023, 3, 5, 12), 63, 12, "0305" },
        // Ten hours ahead: New Year has begun there.
        { "XYZ-10", at(2023, 12, 31, 20), 0, 6, "0101" },
        // Five hours behind: still the leap day.
        { "ABC+5", at(2024, 3, 1, 2), 59, 21, "0229" },
        { "UTC", at(2024, 12, 31, 23, 59), 365, 23, "1231" },
    };
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        utilsSetTime(c.utc);
        EXPECT_EQ(utilsGetDayOfYear(), c.dayOfYear) << c.tz;
        EXPECT_EQ(utilsGetHour(), c.hour) << c.tz;
        const char *first = utilsGetMonthAndDay();
        EXPECT_STREQ(first, c.monthAndDay) << c.tz;
        // One static buffer, overwritten by each call.
        utilsSetTime(c.utc + 86400 * 40);
        EXPECT_EQ(utilsGetMonthAndDay(), first);
    }
}

// }=====

// {===== the island from the final scene

TEST(StoryIsland, TidePositionRaftAndHolidayFromTheScene) {
    struct Case {
        const char *what;
        int flags, day;
        std::vector<int> draws; // exactly the draws the scene takes
        IslandState want;       // isNight and holidayKind as the clock left them: 1 and 2
    };
    const Case cases[] = {
        { "no tide, no move: no draw", 0x05, 1, {}, { 0, 1, 1, 2, 0, 0 } },
        { "low tide allowed, odd draw", 0x25, 1, { 3 }, { 1, 1, 1, 2, 0, 0 } },
        { "low tide allowed, even draw", 0x25, 1, { 4 }, { 0, 1, 1, 2, 0, 0 } },
        { "shifted without movable: (-272, 0)", 0x2D, 2, { 1 }, { 1, 1, 1, 2, -272, 0 } },
        { "region 1, lowest", 0x15, 3, { 1, 0, 0 }, { 0, 1, 2, 2, -222, -44 } },
        { "region 1, highest", 0x15, 3, { 1, 108, 127 }, { 0, 1, 2, 2, -114, 83 } },
        { "region 1, modulo", 0x15, 3, { 7, 109, 128 }, { 0, 1, 2, 2, -222, -44 } },
        { "region 2, lowest", 0x15, 4, { 0, 1, 0, 0 }, { 0, 1, 3, 2, -114, -14 } },
        { "region 2, highest", 0x15, 4, { 0, 1, 133, 98 }, { 0, 1, 3, 2, 19, 84 } },
        { "region 3, lowest", 0x15, 5, { 0, 0, 0, 0 }, { 0, 1, 4, 2, -114, -73 } },
        { "region 3, highest", 0x15, 5, { 2, 4, 118, 59 }, { 0, 1, 4, 2, 4, -14 } },
        { "shifted and movable: a random position", 0x3D, 6, { 0, 1, 5, 6 }, { 0, 1, 5, 2, -217, -38 } },
        { "tide first, then the position", 0x35, 11, { 1, 0, 1, 10, 20 }, { 1, 1, 5, 2, -104, 6 } },
        { "a random position may be home", 0x15, 1, { 0, 1, 114, 14 }, { 0, 1, 1, 2, 0, 0 } },
        { "hides the raft", 0x45, 4, {}, { 0, 1, 0, 2, 0, 0 } },
        { "hides the holiday", 0x85, 4, {}, { 0, 1, 3, 0, 0, 0 } },
        { "row 35: movable, shifted, no raft", 0x5F, 8, { 1, 10, 10 }, { 0, 1, 0, 2, -212, -34 } },
    };
    for (const Case &c : cases) {
        StoryScene scene{};
        scene.flags = c.flags;
        storyCurrentDay = c.day;
        storyIsland = IslandState{ 7, 1, 9, 2, 99, 99 };
        fedDraws.assign(c.draws.begin(), c.draws.end());
        int before = numDraws;
        storyCalculateIslandFromScene(&scene);
        EXPECT_EQ(numDraws - before, (int)c.draws.size()) << c.what;
        const IslandState &s = storyIsland;
        EXPECT_EQ(
            std::vector<int>({ s.isLowTide, s.isNight, s.raftStage, s.holidayKind, s.offsetX, s.offsetY }),
            std::vector<int>({ c.want.isLowTide, c.want.isNight, c.want.raftStage, c.want.holidayKind,
                               c.want.offsetX, c.want.offsetY }))
            << c.what;
    }
    fedDraws.clear();
}

TEST(StoryIsland, RaftStageFollowsTheStoryDay) {
    const int stages[] = { 1, 1, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5 }; // days 0 to 12
    for (int day = 0; day <= 12; day++) {
        StoryScene scene{};
        scene.flags = 0x05;
        storyCurrentDay = day;
        storyCalculateIslandFromScene(&scene);
        EXPECT_EQ(storyIsland.raftStage, stages[day]) << "day " << day;
    }
}

// }=====

// {===== fade-outs

// What each step of pattern p must show: true where the fade colour is.
bool isFaded(int pattern, int step, int x, int y) {
    switch (pattern) {
    case 1: {
        int i = step + 1;
        return x >= 320 - 16 * i && x < 320 + 16 * i && y >= 240 - 12 * i && y < 240 + 12 * i;
    }
    case 2: return x >= 600 - 40 * step;
    case 3: return x < 40 * (step + 1);
    case 4: return x >= 300 - 20 * step && x < 340 + 20 * step;
    default: return false;
    }
}

// The frame on screen before a fade: black, as the background of a scene off the island.
void showBlackFrame() {
    islandSetUpBlack();
    sceneShowFrame(nullptr, 0);
}

TEST(StoryFade, FivePatternsInRotationDrawnStepByStep) {
    SDL_Surface *window = platformWindowSurface();
    const uint32_t fade = grPaletteColor(kFadeColour), before = 0;
    const uint32_t rawFade = rawPixelOf(window, fade), rawBefore = rawPixelOf(window, before);
    const int numSteps[] = { 20, 20, 16, 16, 16 };
    // Only this test fades in this process (children do not count): the rotation starts at 0
    // on the first run, and goes on from where it stopped on a repeat.
    static int numFadesBefore = 0;
    for (int call = 0; call < 6; call++) {
        int pattern = (numFadesBefore + call) % 5;
        showBlackFrame();
        ASSERT_EQ(windowPixel(window, 0, 0), before);
        int step = 0;
        std::vector<std::string> wrong;
        onPresent = [&] {
            int numWrong = 0, numOther = 0;
            for (int y = 0; y < FRAME_HEIGHT; y++)
                for (int x = 0; x < FRAME_WIDTH; x++) {
                    uint32_t p = rawPixel(window, x, y);
                    if (p != rawFade && p != rawBefore) {
                        numOther++;
                        continue;
                    }
                    bool faded = p == rawFade;
                    if (pattern == 0) {
                        // A disc centred between pixels (319, 239) and (320, 240).
                        double dx = x - 319.5, dy = y - 239.5, r = 20.0 * (step + 1);
                        double d = dx * dx + dy * dy;
                        if ((d < (r - 1.5) * (r - 1.5) && !faded) || (d > (r + 1.5) * (r + 1.5) && faded))
                            numWrong++;
                    } else if (faded != isFaded(pattern, step, x, y)) {
                        numWrong++;
                    }
                }
            if (numWrong != 0 || numOther != 0)
                wrong.push_back("step " + std::to_string(step) + ": " + std::to_string(numWrong) +
                                " wrong, " + std::to_string(numOther) + " of another colour");
            step++;
        };
        playFadeOut();
        onPresent = nullptr;
        EXPECT_EQ(step, numSteps[pattern]) << "call " << call << ", pattern " << pattern;
        EXPECT_TRUE(wrong.empty()) << "call " << call << ", pattern " << pattern << ": " << wrong.front();
        // Whatever the pattern, the window ends in the fade colour.
        int numLeft = 0;
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++) numLeft += windowPixel(window, x, y) != fade;
        EXPECT_EQ(numLeft, 0) << "call " << call << ", pattern " << pattern;
    }
    numFadesBefore += 6;
}

// Left Alt+Return makes SDL replace the window's surface: every fade step still draws on the
// frame, and the window ends in the fade colour, whichever pattern it is.
TEST(StoryFade, SwitchingTheDisplayDuringAFadeLosesNoStep) {
    evHotKeysEnabled = 1;
    for (int call = 0; call < 5; call++) {
        showBlackFrame();
        auto pushToggle = [] {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_RETURN;
            e.key.keysym.mod = KMOD_LALT;
            SDL_PushEvent(&e);
        };
        pushToggle(); // to full screen at the first step, back to a window at the fourth
        int numPresents = 0;
        onPresent = [&] {
            if (++numPresents == 4) pushToggle();
        };
        playFadeOut();
        onPresent = nullptr;
        ASSERT_EQ(platformWindowed, 1) << "call " << call;
        SDL_Surface *window = platformWindowSurface();
        int numLeft = 0;
        for (int y = 0; y < FRAME_HEIGHT; y++)
            for (int x = 0; x < FRAME_WIDTH; x++)
                numLeft += windowPixel(window, x, y) != grPaletteColor(kFadeColour);
        EXPECT_EQ(numLeft, 0) << "call " << call;
    }
    evHotKeysEnabled = 0;
}

// }=====

// {===== the story day and the state file

// In a child with HOME given and the clock at now: one story-day update in debug mode, then
// the day it set. setUp runs just before the update (false: none), report just after it.
ChildResult updateDay(const std::string &home, time_t now, bool asNobody = false,
                      const std::function<bool()> &setUp = nullptr,
                      const std::function<void()> &report = nullptr) {
    return inChild([&] {
        setenv("HOME", home.c_str(), 1);
        if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            printf("cannot drop privileges\n");
            return;
        }
        if (setUp && !setUp()) return;
        utilsSetTime(now);
        debugMode = 1;
        storyUpdateCurrentDay();
        fsFaults.isArmed = false;
        debugMode = 0;
        printf("storyCurrentDay=%d\n", storyCurrentDay);
        if (report) report();
    });
}

std::string dayLines(int day, bool hasDateChanged) {
    std::string s;
    if (hasDateChanged) s += "System date has changed since last sequence -> next day of the story\n";
    s += "The day of the story is: " + std::to_string(day) + "\n";
    return s + "storyCurrentDay=" + std::to_string(day) + "\n";
}

const std::string kNotWritten = "Warning: couldn't open .velmora for writing\n";

TEST(StoryDay, AcrossDaysAndDamagedFiles) {
    struct Case {
        const char *what;
        std::optional<std::string> before; // no file when absent
        time_t now;
        int day;
        bool hasDateChanged;
        std::optional<std::string> after; // unchanged when absent
    };
    const time_t march5 = at(2023, 3, 5); // day 63 of the year
    const std::string written = "currentDay=1\ndate=63\n";
    const Case cases[] = {
        { "first run without a file", std::nullopt, march5, 1, true, written },
        { "first run on 1 January: day 0 still becomes 1", std::nullopt, at(2023, 1, 1), 1, false,
          "currentDay=1\ndate=0\n" },
        { "the next calendar day", "currentDay=3\ndate=62\n", march5, 4, true, "currentDay=4\ndate=63\n" },
        { "day 11 and yesterday's date: 12, reset to 1", "currentDay=11\ndate=62\n", march5, 1, true,
          written },
        { "day 10 and yesterday's date: the last day", "currentDay=10\ndate=62\n", march5, 11, true,
          "currentDay=11\ndate=63\n" },
        { "day 11 and today's date: stays", "currentDay=11\ndate=63\n", march5, 11, false, std::nullopt },
        { "today's date: nothing written", "# kept\ncurrentDay=7\ndate=63\n", march5, 7, false,
          std::nullopt },
        { "many days later: one step", "currentDay=2\ndate=10\n", march5, 3, true,
          "currentDay=3\ndate=63\n" },
        { "the clock went back: one step", "currentDay=2\ndate=100\n", march5, 3, true,
          "currentDay=3\ndate=63\n" },
        { "across the year end", "currentDay=5\ndate=365\n", at(2025, 1, 1), 6, true,
          "currentDay=6\ndate=0\n" },
        { "the same day of the year in another year", "currentDay=5\ndate=63\n", at(2024, 3, 4), 5, false,
          std::nullopt },
        { "a day that is no number", "currentDay=abc\ndate=63\n", march5, 1, false, written },
        { "a day out of range", "currentDay=12\ndate=63\n", march5, 1, false, written },
        { "a day below range", "currentDay=-3\ndate=63\n", march5, 1, false, written },
        { "a date that is no number", "currentDay=4\ndate=x\n", march5, 5, true, "currentDay=5\ndate=63\n" },
        { "a last line without newline is ignored", "currentDay=6\ndate=63", march5, 7, true,
          "currentDay=7\ndate=63\n" },
        { "a later line wins", "currentDay=2\ndate=63\ncurrentDay=8\n", march5, 8, false, std::nullopt },
        { "a line longer than 99 characters is read in pieces",
          std::string(99, 'x') + "currentDay=9\ndate=63\n", march5, 9, false, std::nullopt },
        { "no keys at all", "hello\n\n", march5, 1, true, written },
        { "keys must begin their line", " currentDay=4\ndate=63\n", march5, 1, false, written },
    };
    for (const Case &c : cases) {
        support::TempDir home;
        std::string file = home.file(".velmora");
        if (c.before) writeFile(file, *c.before);
        ChildResult r = updateDay(home.path(), c.now);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, dayLines(c.day, c.hasDateChanged)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(readFile(file), c.after ? *c.after : *c.before) << c.what;
        EXPECT_EQ(listDir(home.path()), std::set<std::string>{ ".velmora" })
            << c.what << ": no file left over";
    }
}

TEST(StateFile, ReplacedWholeThroughARename) {
    support::TempDir home;
    std::string file = home.file(".velmora");
    writeFile(file, "currentDay=3\ndate=62\n");
    chmod(file.c_str(), 0600);
    // A second name for the old file: a rename leaves it as it was, an overwrite would not.
    ASSERT_EQ(link(file.c_str(), home.file("old").c_str()), 0);
    ChildResult r = updateDay(home.path(), at(2023, 3, 5));
    EXPECT_EQ(r.out, dayLines(4, true));
    EXPECT_EQ(readFile(file), "currentDay=4\ndate=63\n");
    EXPECT_EQ(readFile(home.file("old")), "currentDay=3\ndate=62\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the permissions carry over";
    EXPECT_EQ(listDir(home.path()), (std::set<std::string>{ ".velmora", "old" }));
}

TEST(StateFile, ALinkIsWrittenThroughAndKept) {
    support::TempDir home;
    ASSERT_EQ(mkdir(home.file("real").c_str(), 0755), 0);
    writeFile(home.file("real/state"), "currentDay=3\ndate=62\n");
    ASSERT_EQ(symlink("real/state", home.file(".velmora").c_str()), 0);
    ChildResult r = updateDay(home.path(), at(2023, 3, 5));
    EXPECT_EQ(r.out, dayLines(4, true));
    struct stat st;
    ASSERT_EQ(lstat(home.file(".velmora").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
    EXPECT_EQ(readFile(home.file("real/state")), "currentDay=4\ndate=63\n");
    EXPECT_EQ(listDir(home.file("real")), std::set<std::string>{ "state" });

    // A link to a link to the file, as dotfile managers chain them.
    ASSERT_EQ(rename(home.file(".velmora").c_str(), home.file("middle").c_str()), 0);
    ASSERT_EQ(symlink("middle", home.file(".velmora").c_str()), 0);
    r = updateDay(home.path(), at(2023, 3, 6));
    EXPECT_EQ(r.out, dayLines(5, true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(home.file("real/state")), "currentDay=5\ndate=64\n");
    for (const char *link : { ".velmora", "middle" }) {
        ASSERT_EQ(lstat(home.file(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
}

// Anything but a regular file under the name, or at the end of a link, stays as it is: renaming
// over it would put a regular file in place of a FIFO, a socket or a device node. The story
// goes on with the day in memory, and says so once.
TEST(StateFile, OnlyARegularFileOrALinkToOneIsReplaced) {
    auto fifo = [](const std::string &path) { return mkfifo(path.c_str(), 0644) == 0; };
    auto socketAt = [](const std::string &path) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof(address.sun_path)) return false;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        bool isBound = bind(fd, (sockaddr *)&address, sizeof(address)) == 0;
        close(fd);
        return isBound;
    };
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> makeTarget; // at "target", or none
        bool isLink;
    };
    const Case cases[] = {
        { "a FIFO", fifo, false },
        { "a link to a FIFO", fifo, true },
        { "a link to a socket", socketAt, true },
        { "a link to nothing", nullptr, true },
    };
    for (const Case &c : cases) {
        support::TempDir home;
        std::string name = home.file(".velmora");
        std::string target = c.isLink ? home.file("target") : name;
        if (c.makeTarget) { ASSERT_TRUE(c.makeTarget(target)) << c.what; }
        if (c.isLink) { ASSERT_EQ(symlink("target", name.c_str()), 0) << c.what; }
        struct stat before {};
        lstat(target.c_str(), &before);
        // A second update in the same run: the warning is said once.
        ChildResult r =
            updateDay(home.path(), at(2023, 3, 5), false, nullptr, [] { storyUpdateCurrentDay(); });
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, dayLines(1, true)) << c.what;
        EXPECT_EQ(r.err, "Warning : " + name +
                             " is not a regular file: it is left as it is, and the story's day is not kept\n")
            << c.what;
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << c.what;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.isLink) << c.what;
        int found = lstat(target.c_str(), &st);
        EXPECT_EQ(found == 0, c.makeTarget != nullptr) << c.what;
        if (found == 0) { EXPECT_EQ(st.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.what; }
        std::set<std::string> names = { ".velmora" };
        if (c.isLink && c.makeTarget) names.insert("target");
        EXPECT_EQ(listDir(home.path()), names) << c.what << ": no file left over";
    }
}

TEST(StateFile, ReadOnlyFileOrDirectory) {
    // The checks run as an unprivileged user: permissions do not bind root.
    support::TempDir top;
    chmod(top.path().c_str(), 0755);
    struct Case {
        const char *what;
        mode_t dirMode;
        std::optional<mode_t> fileMode; // no file when absent
        bool isWritten;
    };
    const Case cases[] = {
        { "a read-only file in a writable directory: left alone", 0777, 0444, false },
        { "a writable file in a read-only directory: rewritten in place", 0555, 0666, true },
        { "no file, in a read-only directory: none made", 0555, std::nullopt, false },
    };
    int k = 0;
    for (const Case &c : cases) {
        std::string home = top.file("home" + std::to_string(k++));
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        std::string file = home + "/.velmora";
        if (c.fileMode) {
            writeFile(file, "currentDay=3\ndate=62\n");
            chmod(file.c_str(), *c.fileMode);
        }
        chmod(home.c_str(), c.dirMode);
        ChildResult r = updateDay(home, at(2023, 3, 5), true);
        if (r.out == "cannot drop privileges\n") GTEST_SKIP() << "no unprivileged user to run as";
        EXPECT_EQ(r.status, 0) << c.what;
        // Unwritten, the story goes on with the day computed in memory.
        std::string out = c.isWritten
                              ? dayLines(4, true)
                              : "System date has changed since last sequence -> next day of the story\n" +
                                    kNotWritten + dayLines(c.fileMode ? 4 : 1, false);
        EXPECT_EQ(r.out, out) << c.what;
        EXPECT_EQ(readFile(file), c.isWritten  ? "currentDay=4\ndate=63\n"
                                  : c.fileMode ? "currentDay=3\ndate=62\n"
                                               : "<missing>")
            << c.what;
        EXPECT_EQ(listDir(home), c.fileMode ? std::set<std::string>{ ".velmora" } : std::set<std::string>{})
            << c.what;
        struct stat st;
        if (c.fileMode && stat(file.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 07777, *c.fileMode) << c.what;
        }
        chmod(home.c_str(), 0755);
    }
}

TEST(StateFile, MissingHomeDirectoryOrADirectoryInTheWay) {
    support::TempDir top;
    ChildResult r = updateDay(top.file("missing"), at(2023, 3, 5));
    EXPECT_EQ(r.out, "System date has changed since last sequence -> next day of the story\n" + kNotWritten +
                         dayLines(1, false));
    EXPECT_EQ(listDir(top.path()), std::set<std::string>{});

    ASSERT_EQ(mkdir(top.file(".velmora").c_str(), 0755), 0);
    r = updateDay(top.path(), at(2023, 3, 5));
    EXPECT_EQ(r.out, "System date has changed since last sequence -> next day of the story\n" + kNotWritten +
                         dayLines(1, false));
    struct stat st;
    ASSERT_EQ(stat(top.file(".velmora").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(listDir(top.path()), std::set<std::string>{ ".velmora" });
}

// The name of a temporary state file: the prefix and six letters or digits.
bool isTempName(const std::string &name) {
    const std::string prefix = ".velmora.tmp.";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           std::all_of(name.begin() + (long)prefix.size(), name.end(),
                       [](char c) { return isalnum(c) != 0; });
}

// A write stopped before each of its file system calls in turn, as a kill at any moment would
// stop it: the file is the old one or the new one, and the next write reads it as such and
// removes what the stopped one left behind.
TEST(StateFile, StoppedAtEveryStepOfAWrite) {
    const std::string before = "currentDay=10\ndate=100\n", after = "currentDay=11\ndate=63\n";
    struct Way {
        const char *what;
        std::vector<std::string> failing;
        std::vector<std::string> states; // every content the file may have, each one seen
    };
    const Way ways[] = {
        { "through a temporary file", {}, { before, after } },
        // The new lines over the old ones, then the rest cut off: stopped in between, the new
        // lines and the old one's last byte, a newline.
        { "in place, when the directory takes no new file", { "mkostemp" }, { before, after, after + "\n" } },
    };
    for (const Way &way : ways) {
        std::set<std::string> seen;
        bool hasLeftTemp = false;
        for (int k = 1; k <= 40; k++) {
            support::TempDir home;
            writeFile(home.file(".velmora"), before);
            ChildResult r = updateDay(home.path(), at(2023, 3, 5), false, [&] {
                fsFaults = FsFaults{ true, k, way.failing, EACCES };
                return true;
            });
            std::string where = std::string(way.what) + ", stopped before call " + std::to_string(k);
            std::string file = readFile(home.file(".velmora"));
            EXPECT_NE(std::find(way.states.begin(), way.states.end(), file), way.states.end())
                << where << ": " << file;
            seen.insert(file);
            for (const std::string &name : listDir(home.path())) {
                EXPECT_TRUE(name == ".velmora" || isTempName(name)) << where << ": " << name;
                hasLeftTemp = hasLeftTemp || name != ".velmora";
            }
            ChildResult next = updateDay(home.path(), at(2023, 3, 5));
            EXPECT_EQ(next.out, dayLines(11, file == before)) << where;
            EXPECT_EQ(listDir(home.path()), std::set<std::string>{ ".velmora" })
                << where << ", then written again";
            EXPECT_NE(readFile(home.file(".velmora")), before) << where << ", then written again";
            if (r.status == 0) break;
            ASSERT_EQ(r.status, 128 + SIGKILL) << where;
        }
        EXPECT_EQ(seen.size(), way.states.size()) << way.what;
        if (way.failing.empty()) {
            EXPECT_TRUE(hasLeftTemp) << way.what << ": a stop leaves a temporary file";
        }
    }
}

// Another write, whole, while one is under way at each of its steps: the sweep of the second
// leaves the first one's temporary file alone, or takes it in the instant before it is locked,
// and both finish.
TEST(StateFile, WritesAtOnce) {
    for (const char *call : { "flock", "fchmod", "write", "fsync", "rename" }) {
        support::TempDir home;
        writeFile(home.file(".velmora"), "currentDay=3\ndate=62\n");
        ChildResult r = updateDay(home.path(), at(2023, 3, 5), false, [&] {
            fsFaults = FsFaults{ true, 0, {}, 0, call, [&] {
                                    fflush(stdout);
                                    pid_t pid = fork();
                                    if (pid == 0) {
                                        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
                                        storyUpdateCurrentDay();
                                        _exit(0);
                                    }
                                    int status = 0;
                                    waitpid(pid, &status, 0);
                                    printf("other write=%d\n", status);
                                } };
            return true;
        });
        EXPECT_EQ(r.out,
                  "System date has changed since last sequence -> next day of the story\nother write=0\n"
                  "The day of the story is: 4\nstoryCurrentDay=4\n")
            << call;
        EXPECT_EQ(readFile(home.file(".velmora")), "currentDay=4\ndate=63\n") << call;
        EXPECT_EQ(listDir(home.path()), std::set<std::string>{ ".velmora" }) << call;
    }
}

// Calls that fail as on a full disk: the file keeps its old content and nothing is left over; a
// directory with no room for a new file still has the file rewritten in place.
TEST(StateFile, FailedCallsLeaveTheOldFile) {
    const std::string before = "currentDay=3\ndate=62\n", after = "currentDay=4\ndate=63\n";
    struct Case {
        const char *what;
        std::vector<std::string> failing;
        int failErrno;
        bool hasFile;
        bool isWritten;
    };
    const Case cases[] = {
        { "writing the temporary file", { "write" }, ENOSPC, true, false },
        { "flushing it", { "fsync" }, EIO, true, false },
        { "renaming it", { "rename" }, EBUSY, true, false },
        { "making it: rewritten in place", { "mkostemp" }, ENOSPC, true, true },
        { "making it, and writing in place", { "mkostemp", "pwrite" }, ENOSPC, true, false },
        { "making it, with no file to rewrite", { "mkostemp" }, ENOSPC, false, false },
    };
    for (const Case &c : cases) {
        support::TempDir home;
        if (c.hasFile) writeFile(home.file(".velmora"), before);
        ChildResult r = updateDay(home.path(), at(2023, 3, 5), false, [&] {
            fsFaults = FsFaults{ true, 0, c.failing, c.failErrno };
            return true;
        });
        EXPECT_EQ(r.status, 0) << c.what;
        int day = c.hasFile ? 4 : 1;
        EXPECT_EQ(r.out, c.isWritten
                             ? dayLines(day, true)
                             : "System date has changed since last sequence -> next day of the story\n" +
                                   kNotWritten + dayLines(day, false))
            << c.what;
        EXPECT_EQ(readFile(home.file(".velmora")), c.isWritten ? after
                                                   : c.hasFile ? before
                                                               : "<missing>")
            << c.what;
        EXPECT_EQ(listDir(home.path()),
                  c.hasFile ? std::set<std::string>{ ".velmora" } : std::set<std::string>{})
            << c.what;
    }
}

// In the child: a user and mount namespace of its own, where dir becomes a small file system of
// its own; false where the system allows neither.
bool mountSmallFileSystem(const std::string &dir, const char *options) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char *path, const std::string &text) {
        FILE *f = fopen(path, "w");
        bool ok = f != nullptr && fputs(text.c_str(), f) >= 0;
        return f != nullptr && fclose(f) == 0 && ok;
    };
    return put("/proc/self/setgroups", "deny") &&
           put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
           mount("velmora-test", dir.c_str(), "tmpfs", 0, options) == 0;
}

// Real file systems that are full or read-only, mounted where the system lets an ordinary
// process do so. The mount is seen only inside the child, which reports what it finds.
TEST(StateFile, FullOrReadOnlyFileSystem) {
    const std::string before = "currentDay=3\ndate=62\n", after = "currentDay=4\ndate=63\n";
    struct Case {
        const char *what;
        const char *options;
        bool hasFile, isFilled, isReadOnly, isWritten;
    };
    const Case cases[] = {
        { "no room left for the temporary file's bytes", "size=16k", true, true, false, false },
        { "no inode left for a temporary file: rewritten in place", "nr_inodes=2", true, false, false, true },
        { "read-only", "size=16k", true, false, true, false },
        { "read-only, without a file", "size=16k", false, false, true, false },
    };
    for (const Case &c : cases) {
        support::TempDir home;
        std::string file = home.file(".velmora");
        auto setUp = [&] {
            if (!mountSmallFileSystem(home.path(), c.options)) {
                printf("no namespaces\n");
                return false;
            }
            if (c.hasFile) writeFile(file, before);
            if (c.isFilled) {
                int fd = open(home.file("filler").c_str(), O_WRONLY | O_CREAT, 0644);
                static const char block[4096] = {};
                while (write(fd, block, sizeof(block)) > 0) {}
                close(fd);
            }
            return !c.isReadOnly || mount("velmora-test", home.path().c_str(), "tmpfs",
                                          MS_REMOUNT | MS_RDONLY, c.options) == 0;
        };
        ChildResult r = updateDay(home.path(), at(2023, 3, 5), false, setUp, [&] {
            printf("file=%s|", readFile(file).c_str());
            for (const std::string &name : listDir(home.path())) printf(" %s", name.c_str());
            printf("\n");
        });
        if (r.out == "no namespaces\n") GTEST_SKIP() << "no user namespaces to mount a file system in";
        EXPECT_EQ(r.status, 0) << c.what;
        int day = c.hasFile ? 4 : 1;
        std::string out = c.isWritten
                              ? dayLines(day, true)
                              : "System date has changed since last sequence -> next day of the story\n" +
                                    kNotWritten + dayLines(day, false);
        std::string names = std::string(c.hasFile ? " .velmora" : "") + (c.isFilled ? " filler" : "");
        out += "file=" + (c.isWritten ? after : c.hasFile ? before : "<missing>") + "|" + names + "\n";
        EXPECT_EQ(r.out, out) << c.what;
    }
}

// Temporary files left by writes that never finished are removed by the next write; nothing
// else is: not a file that a live write holds, not what merely resembles the name, not a link,
// and not another user's file. A link planted under a temporary name is never written through.
TEST(StateFile, TemporaryFiles) {
    support::TempDir home;
    writeFile(home.file(".velmora"), "currentDay=3\ndate=62\n");
    writeFile(home.file("victim"), "precious\n");
    const std::set<std::string> kept = {
        ".velmora.tmp.abc",     ".velmora.tmp.abcdefg", ".velmora.tmp.ab-de_", ".velmora.TMP.abcdef",
        "x.velmora.tmp.abcdef", ".velmora.tmp.abcdef~", ".velmora.12345.tmp",
    };
    for (const std::string &name : kept) writeFile(home.file(name), "x");
    writeFile(home.file(".velmora.tmp.Stale1"), "currentDay=9\n");
    writeFile(home.file(".velmora.tmp.Stale2"), "");
    writeFile(home.file(".velmora.tmp.Locked"), "currentDay=9\n");
    ASSERT_EQ(symlink("victim", home.file(".velmora.tmp.LinkAA").c_str()), 0);
    ASSERT_EQ(mkdir(home.file(".velmora.tmp.Folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(home.file(".velmora.tmp.Fifo00").c_str(), 0644), 0);
    std::set<std::string> others;
    if (geteuid() == 0) {
        writeFile(home.file(".velmora.tmp.Others"), "x");
        if (chown(home.file(".velmora.tmp.Others").c_str(), 65534, 65534) == 0)
            others.insert(".velmora.tmp.Others");
    }
    // A write in progress elsewhere holds its lock throughout.
    int locked = open(home.file(".velmora.tmp.Locked").c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    // The name the temporary file once had, which anyone could foresee.
    auto oldName = [&] { return home.file(".velmora." + std::to_string(getpid()) + ".tmp"); };
    ChildResult r = updateDay(
        home.path(), at(2023, 3, 5), false, [&] { return symlink("victim", oldName().c_str()) == 0; },
        [&] { unlink(oldName().c_str()); });
    close(locked);
    EXPECT_EQ(r.out, dayLines(4, true));
    EXPECT_EQ(readFile(home.file(".velmora")), "currentDay=4\ndate=63\n");
    EXPECT_EQ(readFile(home.file("victim")), "precious\n");
    std::set<std::string> expected = kept;
    expected.insert(others.begin(), others.end());
    for (const char *name : { ".velmora", "victim", ".velmora.tmp.Locked", ".velmora.tmp.LinkAA",
                              ".velmora.tmp.Folder", ".velmora.tmp.Fifo00" })
        expected.insert(name);
    EXPECT_EQ(listDir(home.path()), expected);
    struct stat st;
    ASSERT_EQ(lstat(home.file(".velmora").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(StateFile, PathFromHome) {
    support::TempDir top;
    ASSERT_EQ(mkdir(top.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(top.file("b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(top.file("cwd").c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::optional<std::string> home; // unset when absent
        std::string path, file;
    };
    const Case cases[] = {
        { "HOME empty: the current directory", std::string(), ".velmora", top.file("cwd/.velmora") },
        { "HOME unset: the current directory", std::nullopt, ".velmora", top.file("cwd/.velmora") },
        { "a trailing slash is kept", top.file("a") + "/", top.file("a") + "//.velmora",
          top.file("a/.velmora") },
    };
    for (const Case &c : cases) {
        remove(c.file.c_str());
        ChildResult r = inChild([&] {
            if (c.home)
                setenv("HOME", c.home->c_str(), 1);
            else
                unsetenv("HOME");
            if (chdir(top.file("cwd").c_str()) != 0) return;
            printf("%s\n", cfgFullPath());
            utilsSetTime(at(2023, 3, 5));
            storyUpdateCurrentDay();
        });
        EXPECT_EQ(r.out, c.path + "\n") << c.what;
        EXPECT_EQ(readFile(c.file), "currentDay=1\ndate=63\n") << c.what;
    }
    // The path is built once: a later HOME is not seen.
    ChildResult r = inChild([&] {
        setenv("HOME", top.file("a").c_str(), 1);
        cfgFullPath();
        setenv("HOME", top.file("b").c_str(), 1);
        StoryDayState s{ 4, 9 };
        cfgFileWrite(&s);
        StoryDayState back{ -1, -1 };
        cfgFileRead(&back);
        printf("%d %d\n", back.currentDay, back.date);
    });
    EXPECT_EQ(r.out, "4 9\n");
    EXPECT_EQ(readFile(top.file("a/.velmora")), "currentDay=4\ndate=9\n");
    EXPECT_EQ(listDir(top.file("b")), std::set<std::string>{});
}

// }=====

// {===== whole sequences

// The events of a sequence, from its debug trace and from the frames shown: the story day, the
// sound sample, each scene played, each route walked, and where the scenes' sprite was seen
// (x positions for the island at home, shifted by 272, and at -272).
std::vector<std::string> readStory(const std::string &out) {
    std::vector<std::string> events;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int n;
        char name[64];
        if (sscanf(line.c_str(), "The day of the story is: %d", &n) == 1)
            events.push_back("day " + std::to_string(n));
        else if (line == "Non-existent sound sample #0")
            events.push_back("sample 0");
        else if (sscanf(line.c_str(), "========== Playing ADS: %63s ==========", name) == 1)
            events.push_back(std::string("play ") + name);
        else if (line.rfind(" |  . chosen path: ", 0) == 0)
            events.push_back("walk " + line.substr(19));
        else if (line.rfind("@sprite ", 0) == 0)
            events.push_back(line.substr(1));
    }
    return events;
}

// In the child: reports every change of where the scenes' sprite shows in the frames presented.
void watchSceneSprite() {
    static std::string last;
    onPresent = [] {
        SDL_Surface *window = platformWindowSurface();
        std::string seen;
        for (int x : { kSceneX - 272, kSceneX, kSceneX + 272 })
            if (windowPixel(window, x + 1, kSceneY + 1) == grPaletteColor(kSceneColour))
                seen += (seen.empty() ? "" : ",") + std::to_string(x);
        if (seen.empty()) seen = "-";
        if (seen != last) printf("@sprite %s\n", seen.c_str());
        last = seen;
    };
}

using Ev = std::vector<std::string>;

using support::operator+;
using support::repeated;

// A scene played, its sprite seen at x; a walk, the sprite gone from its first frame.
Ev scene(const std::string &name, int x) {
    return { "play " + name, "sprite " + std::to_string(x) };
}
Ev walked(const std::string &route) {
    return { "walk " + route, "sprite -" };
}

struct Planned {
    const char *what;
    std::string state; // the state file before
    time_t now;
    std::vector<int> draws; // every draw the sequence takes
    std::vector<std::string> events;
    IslandState island; // after the sequence
    std::string stateAfter;
};

TEST(StoryRun, PlannedSequencesTakeTheirDrawsInOrder) {
    const time_t march5 = at(2023, 3, 5, 12);
    const Planned cases[] = {
        { "six scenes at low tide on day 6, then the final one",
          "currentDay=5\ndate=62\n",
          march5,
          // Final row 9 (6), low tide (1); ocean 2, unflipped clouds (1), one cloud (1) of kind 2
          // at (5, 3); then for each scene the bound (0, 13 or 14: never below 5) and the pick
          // (among the 30 rows of day 6 for low tide), and a route for each walk; the seventh
          // bound, 28, stops; last the walk to the final scene.
          { 6, 1, 2, 1, 1, 2, 5, 3, 0, 10, 0, 11, 0, 0, 11, 0, 13, 8, 2, 14, 29, 2, 0, 25, 0, 28, 2 },
          Ev{ "day 6", "sample 0" } + scene("TAVIRO.ADS:3", 300) + walked("FA") + scene("STAND.ADS:1", 300) +
              walked("A") + scene("STAND.ADS:1", 300) + walked("AE") + scene("FISHING.ADS:7", 572) +
              walked("ED") + scene("WALKSTUF.ADS:3", 300) + walked("EA") + scene("VISITOR.ADS:1", 300) +
              walked("AE") + scene("ACTIVITY.ADS:9", 300) + Ev{ "sprite -" },
          { 1, 0, 5, 0, 0, 0 },
          "currentDay=6\ndate=63\n" },
        { "a shifted final scene moves the island to -272: every other scene must be movable",
          "currentDay=5\ndate=62\n",
          march5,
          // Final row 20 (11), normal tide (0); ocean 0, mirrored clouds (0), no cloud (0, 1);
          // first pick row 8 (2 of 33), then rows 23 (8 of 32), 38 (13) three times and 56 (27,
          // which would be row 54 if the island's move were not required).
          { 11, 0, 0, 0, 0, 1, 0, 2, 0, 8, 2, 0, 13, 0, 0, 13, 0, 0, 13, 0, 0, 27, 2, 0, 2 },
          Ev{ "day 6" } + scene("ACTIVITY.ADS:8", 28) + walked("DE") + scene("FISHING.ADS:7", 300) +
              walked("EA") + scene("STAND.ADS:1", 28) + walked("A") + scene("STAND.ADS:1", 28) + walked("A") +
              scene("STAND.ADS:1", 28) + walked("AED") + scene("VISITOR.ADS:4", 28) + walked("DE") +
              scene("FISHING.ADS:4", 300) + Ev{ "sprite -" },
          { 0, 0, 5, 0, -272, 0 },
          "currentDay=6\ndate=63\n" },
        { "nineteen scenes at most; a random position at home asks nothing of the scenes",
          "currentDay=5\ndate=62\n",
          march5,
          // Final row 0 (0), region 2 at (0, 0) (0, 1, 114, 14); ocean 0, mirrored, no cloud
          // (0, 1); first pick row 54 (28, not a candidate were the island away), then row 38
          // (13) eighteen times, every bound 13, the worst case; the twentieth bound stops.
          std::vector<int>{ 0, 0, 1, 114, 14, 0, 0, 0, 1, 13, 28 } +
              repeated(18, std::vector<int>{ 13, 13, 0 }) + std::vector<int>{ 13, 2 },
          Ev{ "day 6" } + scene("VISITOR.ADS:1", 300) +
              repeated(18, walked("A") + scene("STAND.ADS:1", 300)) + walked("AE") +
              scene("ACTIVITY.ADS:1", 300) + Ev{ "sprite -" },
          { 0, 0, 5, 0, 0, 0 },
          "currentDay=6\ndate=63\n" },
        { "a final scene that opens a sequence plays alone",
          "currentDay=6\ndate=63\n",
          march5,
          { 2, 0, 1, 114, 14, 0, 0, 0, 1 },
          Ev{ "day 6" } + scene("ACTIVITY.ADS:11", 300) + Ev{ "sprite -" },
          { 0, 0, 5, 0, 0, 0 },
          "currentDay=6\ndate=63\n" },
        { "an off-island final scene plays alone, on black, and leaves the island's tide, position "
          "and raft",
          "currentDay=2\ndate=356\n",
          at(2023, 12, 24, 7, 30), // night, Christmas
          { 16 },
          Ev{ "day 3", "sample 0" } + scene("SUZY.ADS:1", 300) + Ev{ "sprite -" },
          { 1, 1, 3, 3, 11, 22 },
          "currentDay=3\ndate=357\n" },
    };
    for (const Planned &c : cases) {
        support::TempDir home;
        writeFile(home.file(".velmora"), c.state);
        ChildResult r = inChild([&] {
            setenv("HOME", home.path().c_str(), 1);
            utilsSetTime(c.now);
            sceneInit();
            storyIsland = IslandState{ 1, 0, 3, 0, 11, 22 };
            fedDraws.assign(c.draws.begin(), c.draws.end());
            numDraws = 0;
            watchSceneSprite();
            debugMode = 1;
            storyPlaySequence();
            debugMode = 0;
            onPresent = nullptr;
            const IslandState &s = storyIsland;
            printf("draws=%d left=%d\n", numDraws, (int)fedDraws.size());
            printf("island=%d %d %d %d %d %d\n", s.isLowTide, s.isNight, s.raftStage, s.holidayKind,
                   s.offsetX, s.offsetY);
            // A scene played now shows whether the island was released: no waves in its trace.
            printf("@after\n");
            debugMode = 1;
            playAds("STAND.ADS", 1);
        });
        EXPECT_EQ(r.status, 0) << c.what;
        size_t after = r.out.find("@after\n");
        ASSERT_NE(after, std::string::npos) << c.what;
        EXPECT_EQ(readStory(r.out.substr(0, after)), c.events) << c.what;
        EXPECT_EQ(r.out.find("#bg:", after), std::string::npos) << c.what << ": the island is released";
        EXPECT_NE(r.out.find("Playing ADS: STAND.ADS:1", after), std::string::npos) << c.what;
        char line[128];
        snprintf(line, sizeof(line), "draws=%zu left=0\n", c.draws.size());
        EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line;
        const IslandState &w = c.island;
        snprintf(line, sizeof(line), "island=%d %d %d %d %d %d\n", w.isLowTide, w.isNight, w.raftStage,
                 w.holidayKind, w.offsetX, w.offsetY);
        EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(readFile(home.file(".velmora")), c.stateAfter) << c.what;
    }
}

TEST(StoryRun, IntroShownThenFadedOut) {
    ChildResult r = inChild([] {
        std::vector<std::string> frames;
        onPresent = [&] {
            SDL_Surface *window = platformWindowSurface();
            const uint32_t intro = grPaletteColor(3), fade = grPaletteColor(kFadeColour);
            int numIntro = 0, numFade = 0;
            for (int y = 0; y < FRAME_HEIGHT; y += 4)
                for (int x = 0; x < FRAME_WIDTH; x += 4) {
                    uint32_t p = windowPixel(window, x, y);
                    numIntro += p == intro;
                    numFade += p == fade;
                }
            frames.push_back(numIntro == 160 * 120 ? "intro" : numFade == 160 * 120 ? "faded" : "fading");
        };
        numDraws = 0;
        sceneInit();
        playIntro();
        onPresent = nullptr;
        // The intro once, then the steps of one fade-out (20 or 16, by the rotation's place).
        std::string seen = frames.empty() ? "" : frames.front();
        for (size_t i = 1; i + 1 < frames.size(); i++)
            if (frames[i] != "fading") seen += " " + frames[i];
        printf("%s %s %zu draws=%d\n", seen.c_str(), frames.back().c_str(), frames.size(), numDraws);
    });
    EXPECT_TRUE(r.out == "intro faded 21 draws=0\n" || r.out == "intro faded 17 draws=0\n") << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(StoryRun, HeadlessStoryUntilTheWindowIsClosed) {
    support::TempDir home;
    ChildResult r = inChild([&] {
        setenv("HOME", home.path().c_str(), 1);
        utilsSetTime(at(2023, 3, 5, 12));
        srand(3);
        debugMode = 1;
        // The window is closed after 600 frames, as a user would, once the story has gone on to
        // a second sequence; the story itself never ends.
        static int numFrames = 0;
        onPresent = [] {
            if (++numFrames != 600) return;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        };
        storyPlay();
    });
    EXPECT_EQ(r.status, 255) << "ended by closing the window";
    EXPECT_EQ(r.err, "") << "no warning, nothing missing from the archive";
    size_t numDays = 0;
    for (size_t at = 0; (at = r.out.find("The day of the story is: 1\n", at)) != std::string::npos; at++)
        numDays++;
    EXPECT_GE(numDays, 2u) << "a second sequence";
    EXPECT_NE(r.out.find("========== Playing ADS: "), std::string::npos) << "at least one scene";
    EXPECT_EQ(readFile(home.file(".velmora")), "currentDay=1\ndate=63\n");
}

// }=====

} // namespace
