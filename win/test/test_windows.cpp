// Tests of the Windows forms of the state file, the data folder, the settings and the window:
// the state file under %LOCALAPPDATA%\velmora replaced whole, with the temporary files of
// unfinished writes swept and those being written left; the order of the data folders and the
// folder the settings choose; the settings' round trip through the registry; the frame scaled
// into windows of several sizes, read back from the screen; each monitor's letterbox.
// %LOCALAPPDATA% is a temporary folder of this program's, set before anything reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "datadir.h"
#include "platform.h"
#include "settings_win.h"
#include "support.h"
#include "utils.h"
#include "win_platform.h"

namespace {

namespace fs = std::filesystem;

support::TempDir *localAppData = nullptr;

std::string stateFolder() {
    return localAppData->path() + "\\velmora";
}

std::string readText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// The settings as the test found them, put back when it ends: the registry is the user's.
class SavedSettings {
  public:
    SavedSettings() { winSettingsLoad(&saved); }
    ~SavedSettings() { winSettingsSave(&saved); }

  private:
    WinSettings saved;
};

TEST(StateFile, LivesInTheVelmoraFolderOfLocalAppData) {
    EXPECT_EQ(std::string(cfgFullPath()), stateFolder() + "\\velmora.txt");
}

TEST(StateFile, IsWrittenWholeAndReadBack) {
    fs::remove_all(stateFolder());
    StoryDayState state = { 3, 45 };
    cfgFileWrite(&state); // the folder is made on the way
    EXPECT_EQ(readText(cfgFullPath()), "currentDay=3\ndate=45\n");
    state = { 11, 364 };
    cfgFileWrite(&state);
    EXPECT_EQ(readText(cfgFullPath()), "currentDay=11\ndate=364\n");
    StoryDayState read = { -1, -1 };
    cfgFileRead(&read);
    EXPECT_EQ(read.currentDay, 11);
    EXPECT_EQ(read.date, 364);
    // Nothing but the file is left in the folder.
    int numFiles = 0;
    for (const auto &entry : fs::directory_iterator(stateFolder()))
        numFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(numFiles, 1);
}

TEST(StateFile, ReadsLinesEndedTheWindowsWay) {
    fs::create_directories(stateFolder());
    struct Case {
        const char *text;
        int currentDay, date;
    } cases[] = {
        { "currentDay=5\r\ndate=7\r\n", 5, 7 },
        { "date=9\r\ncurrentDay=2\r\n", 2, 9 },
        { "currentDay=4\r\ndate=8", 4, 0 }, // a last line without its end is not looked at
        { "", 0, 0 },
    };
    for (const Case &c : cases) {
        writeText(cfgFullPath(), c.text);
        StoryDayState read = { -1, -1 };
        cfgFileRead(&read);
        EXPECT_EQ(read.currentDay, c.currentDay) << c.text;
        EXPECT_EQ(read.date, c.date) << c.text;
    }
}

TEST(StateFile, SweepsTheTemporaryFilesOfUnfinishedWritesOnly) {
    fs::create_directories(stateFolder());
    std::string stale = std::string(cfgFullPath()) + ".4242.tmp";
    std::string busy = std::string(cfgFullPath()) + ".4343.tmp";
    std::string other = stateFolder() + "\\notes.tmp";
    writeText(stale, "currentDay=9\n");
    writeText(busy, "currentDay=8\n");
    writeText(other, "mine");
    // Another writer holds its file open, as cfgFileWrite does while it writes.
    HANDLE writer = CreateFileA(busy.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    StoryDayState state = { 2, 10 };
    cfgFileWrite(&state);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(readText(cfgFullPath()), "currentDay=2\ndate=10\n");
    CloseHandle(writer);
    fs::remove(busy);
    fs::remove(other);
}

TEST(StateFile, AReadOnlyFileIsLeftAsItIs) {
    fs::create_directories(stateFolder());
    writeText(cfgFullPath(), "currentDay=6\ndate=1\n");
    SetFileAttributesA(cfgFullPath(), FILE_ATTRIBUTE_READONLY);
    StoryDayState state = { 7, 2 };
    support::Output o = support::capture([&] { cfgFileWrite(&state); });
    SetFileAttributesA(cfgFullPath(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(readText(cfgFullPath()), "currentDay=6\ndate=1\n");
    EXPECT_EQ(o.out, "Warning: couldn't open velmora.txt for writing\n");
}

TEST(Settings, RoundTripThroughTheRegistry) {
    SavedSettings saved;
    WinSettings settings = { 1, "C:\\Some Folder\\island" };
    ASSERT_TRUE(winSettingsSave(&settings));
    WinSettings read = { 0, "" };
    winSettingsLoad(&read);
    EXPECT_EQ(read.isSoundOn, 1);
    EXPECT_STREQ(read.dataFolder, "C:\\Some Folder\\island");
    settings = { 0, "" };
    ASSERT_TRUE(winSettingsSave(&settings));
    winSettingsLoad(&read);
    EXPECT_EQ(read.isSoundOn, 0);
    EXPECT_STREQ(read.dataFolder, "");
}

// The data folder found from a current folder without a map, with VELMORA_DATA, the settings'
// folder and %LOCALAPPDATA%\velmora each set or not.
class DataFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        oldCwd = fs::current_path();
        fs::current_path(cwd.path());
        writeText(withMap.file("RESOURCE.MAP"), "");
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        _putenv_s("VELMORA_DATA", "");
        fs::remove_all(stateFolder() + "\\RESOURCE.MAP");
    }
    // Where dataPath puts the map once the folder is found.
    static std::string found() {
        dataFindFolder();
        return dataPath("RESOURCE.MAP");
    }
    void chooseInSettings(const std::string &folder) {
        WinSettings settings = { 0, "" };
        snprintf(settings.dataFolder, sizeof(settings.dataFolder), "%s", folder.c_str());
        winSettingsSave(&settings);
    }

    SavedSettings saved;
    fs::path oldCwd;
    support::TempDir cwd, withMap, withoutMap;
};

TEST_F(DataFolder, TheCurrentFolderWhenItHoldsTheMap) {
    writeText(cwd.file("RESOURCE.MAP"), "");
    _putenv_s("VELMORA_DATA", withMap.path().c_str());
    EXPECT_EQ(found(), "RESOURCE.MAP");
}

TEST_F(DataFolder, ThenVelmoraDataWhenItHoldsTheMap) {
    chooseInSettings(withoutMap.path());
    _putenv_s("VELMORA_DATA", withMap.path().c_str());
    EXPECT_EQ(found(), withMap.path() + "\\RESOURCE.MAP");
    _putenv_s("VELMORA_DATA", cwd.path().c_str()); // passed over without its map
    EXPECT_EQ(found(), withoutMap.path() + "\\RESOURCE.MAP");
}

TEST_F(DataFolder, ThenTheSettingsFolderEvenWithoutAMap) {
    fs::create_directories(stateFolder());
    writeText(stateFolder() + "\\RESOURCE.MAP", "");
    chooseInSettings(withoutMap.path() + "\\");
    EXPECT_EQ(found(), withoutMap.path() + "\\RESOURCE.MAP");
}

TEST_F(DataFolder, ThenTheVelmoraFolderOfLocalAppData) {
    chooseInSettings("");
    fs::create_directories(stateFolder());
    writeText(stateFolder() + "\\RESOURCE.MAP", "");
    EXPECT_EQ(found(), stateFolder() + "\\RESOURCE.MAP");
}

TEST_F(DataFolder, ElseTheCurrentFolder) {
    chooseInSettings("");
    EXPECT_EQ(found(), "RESOURCE.MAP");
}

// The window's pixels as the screen shows them, 0x00RRGGBB, row after row.
std::vector<uint32_t> windowPixels(HWND window, int width, int height) {
    std::vector<uint32_t> pixels((size_t)width * (size_t)height);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(window);
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    memcpy(pixels.data(), bits, pixels.size() * 4);
    for (uint32_t &p : pixels) p &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    ReleaseDC(window, screen);
    return pixels;
}

// Whether pixel d of a picture of scaled pixels, scaling source pixels up, straddles two of
// them: a source pixel's edge lies inside it.
bool straddles(int d, int source, int scaled) {
    if (scaled <= source || scaled % source == 0) return false;
    return (int64_t)d * source / scaled != ((int64_t)(d + 1) * source - 1) / scaled;
}

// Whether each colour of pixel lies between those of the frame pixels in [x0, x1] x [y0, y1].
bool isBetween(uint32_t pixel, const std::vector<uint32_t> &frame, int x0, int y0, int x1, int y1) {
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t lo = 255, hi = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                uint32_t c = frame[(size_t)y * FRAME_WIDTH + (size_t)x] >> shift & 0xFF;
                lo = c < lo ? c : lo;
                hi = c > hi ? c : hi;
            }
        uint32_t c = pixel >> shift & 0xFF;
        if (c < lo || c > hi) return false;
    }
    return true;
}

// The frame in a window of the sizes given, after a present of the whole frame and one of a
// rectangle of it, at a whole factor from twice the size on, else as large as fits, centred on
// black. Nearest, every pixel of the picture shows the frame pixel whose square holds its top
// left corner; sharp (the default), so does every pixel that lies inside one frame pixel, and
// one that straddles frame pixels (scaled up by a factor that is not whole) blends them.
TEST(Window, ShowsTheFrameScaledPixelForPixel) {
    std::vector<uint32_t> frame((size_t)FRAME_WIDTH * FRAME_HEIGHT);
    for (int y = 0; y < FRAME_HEIGHT; y++)
        for (int x = 0; x < FRAME_WIDTH; x++)
            frame[(size_t)y * FRAME_WIDTH + x] =
                (uint32_t)((x * 7 + y * 13) & 0xFF) << 16 | (uint32_t)(x & 0xFF) << 8 | (uint32_t)(y & 0xFF);
    struct Case {
        int width, height; // of the client area; 0 for full screen on a 1280 x 1024 screen
        int x, y, w, h;    // where the picture goes
    } cases[] = {
        { 640, 480, 0, 0, 640, 480 },   // its own size
        { 1000, 700, 33, 0, 933, 700 }, // the height limits
        { 700, 900, 0, 187, 700, 525 }, // the width limits
        { 320, 240, 0, 0, 320, 240 },   // half
        { 0, 0, 0, 32, 1280, 960 },     // twice
    };
    for (int isNearest = 1; isNearest >= 0; isNearest--) {
        platformWindowed = 1;
        platformNearest = isNearest;
        platformInit();
        HWND window = FindWindowA("velmora", nullptr);
        ASSERT_NE(window, nullptr);
        const char *scaling = isNearest ? "nearest" : "sharp";
        for (Case c : cases) {
            if (c.width == 0) {
                if (GetSystemMetrics(SM_CXSCREEN) != 1280 || GetSystemMetrics(SM_CYSCREEN) != 1024) {
                    printf("full screen not checked: the screen is not 1280 x 1024\n");
                    continue;
                }
                platformToggleFullScreen();
                c.width = 1280;
                c.height = 1024;
            } else {
                // At the screen's corner, so that all of it is on the screen.
                RECT r = { 0, 0, c.width, c.height };
                AdjustWindowRectEx(&r, (DWORD)GetWindowLongPtrA(window, GWL_STYLE), FALSE, 0);
                SetWindowPos(window, HWND_TOP, 0, 0, r.right - r.left, r.bottom - r.top, 0);
            }
            PlatformEvent event;
            while (platformPollEvent(&event)) {}
            RECT client;
            GetClientRect(window, &client);
            ASSERT_EQ(client.right, c.width);
            ASSERT_EQ(client.bottom, c.height);
            const Frame all = { frame.data(), &FRAME_ALL, 1, 0 };
            platformPresent(&all);
            // A rectangle changed since, presented alone.
            for (int y = 100; y < 180; y++)
                for (int x = 200; x < 333; x++) frame[(size_t)y * FRAME_WIDTH + x] ^= 0x808080;
            const FrameBox changed = { 200, 100, 133, 80 };
            const Frame part = { frame.data(), &changed, 1, 0 };
            platformPresent(&part);
            std::vector<uint32_t> shown = windowPixels(window, c.width, c.height);
            int numWrong = 0, numBlended = 0;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    uint32_t pixel = shown[(size_t)y * c.width + x];
                    bool isRight;
                    if (x < c.x || x >= c.x + c.w || y < c.y || y >= c.y + c.h) {
                        isRight = pixel == 0;
                    } else {
                        int dx = x - c.x, dy = y - c.y;
                        int sx = (int)((int64_t)dx * FRAME_WIDTH / c.w),
                            sy = (int)((int64_t)dy * FRAME_HEIGHT / c.h);
                        bool blendsX = !isNearest && straddles(dx, FRAME_WIDTH, c.w);
                        bool blendsY = !isNearest && straddles(dy, FRAME_HEIGHT, c.h);
                        uint32_t nearest = frame[(size_t)sy * FRAME_WIDTH + (size_t)sx];
                        if (blendsX || blendsY) {
                            isRight =
                                isBetween(pixel, frame, sx, sy, blendsX ? sx + 1 : sx, blendsY ? sy + 1 : sy);
                            numBlended += pixel != nearest ? 1 : 0;
                        } else {
                            isRight = pixel == nearest;
                        }
                    }
                    if (!isRight && numWrong++ < 3)
                        ADD_FAILURE() << scaling << ", " << c.width << " x " << c.height << ": pixel (" << x
                                      << ", " << y << ") shows " << std::hex << pixel;
                }
            EXPECT_EQ(numWrong, 0) << scaling << ", " << c.width << " x " << c.height;
            bool scalesUpByAFraction = (c.w > FRAME_WIDTH && c.w % FRAME_WIDTH != 0) ||
                                       (c.h > FRAME_HEIGHT && c.h % FRAME_HEIGHT != 0);
            if (!isNearest && scalesUpByAFraction) {
                EXPECT_GT(numBlended, c.w) << c.width << " x " << c.height << ": the edges are not blended";
            }
        }
        platformEnd();
    }
    platformNearest = 0;
}

// A screensaver's window over the virtual screen: each monitor's part shows the frame
// letterboxed on its own, wherever the monitors lie.
TEST(Screensaver, LetterboxesEachMonitorOnItsOwn) {
    struct Case {
        const char *name;
        std::vector<RECT> monitors;
        int x0, y0, width, height; // the client area on the screen
        std::vector<RECT> pictures;
    } cases[] = {
        { "one monitor", { { 0, 0, 1920, 1080 } }, 0, 0, 1920, 1080, { { 320, 60, 1600, 1020 } } },
        { "a second one on the right",
          { { 0, 0, 1280, 1024 }, { 1280, 0, 3200, 1080 } },
          0,
          0,
          3200,
          1080,
          { { 0, 32, 1280, 992 }, { 1600, 60, 2880, 1020 } } },
        { "one on the left of the primary, lower",
          { { 0, 0, 1280, 1024 }, { -1280, 200, 0, 968 } },
          -1280,
          0,
          2560,
          1024,
          { { 1280, 32, 2560, 992 }, { 128, 200, 1152, 968 } } },
        { "a small one above",
          { { 0, 0, 1920, 1080 }, { 200, -600, 1000, 0 } },
          0,
          -600,
          1920,
          1680,
          { { 320, 660, 1600, 1620 }, { 200, 0, 1000, 600 } } },
        { "none in the window: the whole area",
          { { 5000, 0, 6000, 1000 } },
          0,
          0,
          800,
          600,
          { { 0, 0, 800, 600 } } },
    };
    for (const Case &c : cases) {
        RECT pictures[WIN_MAX_VIEWS];
        int n = winLayOutViews(c.monitors.data(), (int)c.monitors.size(), c.x0, c.y0, c.width, c.height,
                               pictures);
        ASSERT_EQ(n, (int)c.pictures.size()) << c.name;
        for (int i = 0; i < n; i++) {
            const RECT &got = pictures[i], &want = c.pictures[(size_t)i];
            EXPECT_TRUE(EqualRect(&got, &want)) << c.name << ", view " << i << ": (" << got.left << ", "
                                                << got.top << ", " << got.right << ", " << got.bottom << ")";
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    support::TempDir folder;
    localAppData = &folder;
    _putenv_s("LOCALAPPDATA", folder.path().c_str());
    _putenv_s("VELMORA_DATA", "");
    return RUN_ALL_TESTS();
}
