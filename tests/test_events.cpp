// Frame pacing and the hot keys. The engine's millisecond clock, its sleeps and its waits for
// events are the fake clock of sdl_hooks.h, so that waits are counted exactly in wake-ups and
// fake milliseconds; events are pushed into SDL's queue before a wait or at a given moment of it.
// Every test runs twice: on the dummy driver, whose wait is a plain sleep, and with the driver
// passing for one whose wait an event ends.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "events_hooks.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "sdl_hooks.h"
#include "support.h"

namespace {

// A reference to the one shared clock, so that what is set through this name is what the engine's
// waits read.
support::FakeClock &clk = support::fakeClock;

// The wake-ups of the waits (each sleep that ended), counted by countSleep.
struct Sleeps {
    size_t num = 0;
    size_t limit = 1000; // a wait that wakes up more often than this is taken as stuck
    std::function<void()> onSleep;
};
Sleeps sleeps;

void countSleep(uint32_t) {
    sleeps.num++;
    if (sleeps.onSleep) sleeps.onSleep();
    if (sleeps.num == sleeps.limit) {
        ADD_FAILURE() << "the wait is still sleeping after " << sleeps.num << " wake-ups";
        // Let a paused wait end so that the test goes on; without hot keys nothing pauses.
        if (!evHotKeysEnabled) return;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_RETURN;
        SDL_PushEvent(&e);
    }
}

SDL_Event keyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    return e;
}

// Starts from keyDown so that key and scancode match those of the press. Type and state are then
// both changed, so that they agree with each other.
SDL_Event keyUp(SDL_Keycode sym) {
    SDL_Event e = keyDown(sym);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

SDL_Event ofType(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    // Left at zero, the field would say SDL_WINDOWEVENT_NONE, so a real kind of window event is
    // filled in.
    if (type == SDL_WINDOWEVENT) e.window.event = SDL_WINDOWEVENT_EXPOSED;
    if (type == SDL_MOUSEMOTION) e.motion.x = e.motion.y = 100;
    return e;
}

const SDL_Event kSpace = keyDown(SDLK_SPACE);
const SDL_Event kReturn = keyDown(SDLK_RETURN);
const SDL_Event kEsc = keyDown(SDLK_ESCAPE);
const SDL_Event kM = keyDown(SDLK_m);
const SDL_Event kQuit = ofType(SDL_QUIT);

void push(const std::vector<SDL_Event> &events) {
    // Each event is copied because SDL_PushEvent takes a non-const pointer and writes a timestamp
    // into it. It returns 1 when queued, 0 when filtered out and a negative number on error, so
    // anything but 1 fails. The assertion returns from push, not from its caller.
    for (SDL_Event e : events) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

struct Waited {
    size_t wakeUps;
    uint32_t elapsed; // fake milliseconds from the call to the return
};

// Events to push: each list at that many fake milliseconds into the wait, 0 for before it. The
// events come when they are due: a plain sleep sees them when it ends, a wait that events end
// ends right then.
using Pushes = std::vector<std::pair<uint32_t, std::vector<SDL_Event>>>;

Waited waitTicks(uint16_t ticks, const Pushes &pushes = {}) {
    std::vector<bool> isPushed(pushes.size());
    for (size_t i = 0; i < pushes.size(); i++)
        if (pushes[i].first == 0) {
            push(pushes[i].second);
            isPushed[i] = true;
        }
    uint32_t start = clk.now;
    sleeps.num = 0;
    sleeps.onSleep = [&] {
        for (size_t i = 0; i < pushes.size(); i++)
            if (!isPushed[i] && pushes[i].first <= clk.now - start) {
                push(pushes[i].second);
                isPushed[i] = true;
            }
    };
    clk.untilEvent = [&] {
        uint32_t until = UINT32_MAX;
        for (size_t i = 0; i < pushes.size(); i++)
            if (!isPushed[i]) until = std::min(until, pushes[i].first - (clk.now - start));
        return until;
    };
    eventsWaitTick(ticks);
    sleeps.onSleep = nullptr;
    clk.untilEvent = nullptr;
    return { sleeps.num, clk.now - start };
}

// Whether the wait wakes on events: the dummy driver, or passing for X.
std::string pathName(const ::testing::TestParamInfo<bool> &info) {
    return info.param ? "WakingWait" : "PlainSleep";
}

class Events : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() {
        // The alias EventsDeathTest makes a second suite of this same class, for which gtest calls
        // this function again. The flag keeps the archive and window from being set up twice in
        // one process.
        static bool ready = false;
        if (ready) return;
        ready = true;
        writer::Archive archive;
        archive.add("TEST.PAL", writer::palResource(support::testPalette()));
        support::loadArchive(archive);
        clk.enabled = true;
        clk.now = 1000;
        clk.onSleep = countSleep;
        support::openWindow();
    }

    // Every test starts windowed, unpaused, at normal speed, with hot keys off and the clock
    // just past the end of a wait.
    void SetUp() override {
        clk.enabled = true;
        support::fakeDriverName = GetParam() ? "x11" : nullptr;
        sleeps.limit = 1000;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        evHotKeysEnabled = 1;
        std::vector<SDL_Event> undo;
        if (eventsIsPaused()) undo.push_back(kSpace);
        if (eventsIsMaxSpeed()) undo.push_back(kM);
        if (!platformWindowed) undo.push_back(keyDown(SDLK_RETURN, KMOD_LALT));
        waitTicks(0, { { 0, undo } });
        evHotKeysEnabled = 0;
        ASSERT_FALSE(eventsIsPaused());
        ASSERT_FALSE(eventsIsMaxSpeed());
        ASSERT_EQ(platformWindowed, 1);
    }
    void TearDown() override { support::fakeDriverName = nullptr; }

    // The number for this test's path: the plain sleep's or the waking wait's.
    template <class T> static T onPath(T plain, T waking) { return GetParam() ? waking : plain; }
};

TEST_P(Events, WaitsCountFromTheEndOfThePreviousWait) {
    struct Row {
        const char *what;
        uint32_t work; // milliseconds spent between the previous wait and this one
        uint16_t ticks;
        uint32_t elapsed;
        size_t wakeUps;
    };
    const Row rows[] = {
        { "0 ticks do not sleep", 0, 0, 0, 0 },
        { "1 tick is 20 ms, one wake-up", 0, 1, 20, 1 },
        { "work counts towards the wait", 30, 5, 70, 1 },
        { "the wait ends when it is due, not later", 39, 5, 61, 1 },
        // The previous wait ended at 100 ms, when it was due: this one is due at 120.
        { "counted from where the previous wait ended", 17, 1, 3, 1 },
        { "work longer than the wait: no sleep", 250, 5, 0, 0 },
        { "several ticks are one wake-up", 0, 6, 120, 1 },
        { "3 ticks", 0, 3, 60, 1 },
        { "a wait longer than the platform's longest sleep wakes up to look at signals", 0, 30, 600, 3 },
    };
    for (const Row &row : rows) {
        clk.now += row.work;
        Waited w = waitTicks(row.ticks);
        EXPECT_EQ(w.elapsed, row.elapsed) << row.what;
        EXPECT_EQ(w.wakeUps, row.wakeUps) << row.what;
    }
}

TEST_P(Events, WaitLengthsAcrossTheRange) {
    sleeps.limit = 300000;
    // The longest wait is 65535 x 20 ms, with no overflow of the millisecond count.
    Waited longest = waitTicks(65535);
    EXPECT_EQ(longest.elapsed, 1310700u);
    EXPECT_EQ(longest.wakeUps, (1310700u + PLATFORM_WAIT_MAX_MS - 1) / PLATFORM_WAIT_MAX_MS);
    // The millisecond counter wraps during the wait: the difference is taken modulo 2^32.
    clk.now = 0xFFFFFFF6u;
    waitTicks(0);
    Waited wrapped = waitTicks(2);
    EXPECT_EQ(wrapped.wakeUps, 1u);
    EXPECT_EQ(clk.now, 0xFFFFFFF6u + 40u);
}

TEST_P(Events, HotKeyStateMachine) {
    evHotKeysEnabled = 1;
    struct Row {
        const char *what;
        uint16_t ticks;
        Pushes pushes;
        Waited plain, waking; // on each path
        bool paused, maxSpeed;
    };
    const SDL_Event repeatedSpace = keyDown(SDLK_SPACE, KMOD_NONE, 1);
    // Paused, the wait looks again every tick: a plain sleep sees a key at the tick after it.
    const Row rows[] = {
        { "Space queued before the wait pauses it until Space again",
          0,
          { { 0, { kSpace } }, { 50, { kSpace } } },
          { 3, 60 },
          { 3, 50 },
          false,
          false },
        { "Return when not paused does not shorten a wait",
          1,
          { { 10, { kReturn } } },
          { 1, 20 },
          { 2, 20 },
          false,
          false },
        { "M: a long wait returns at once", 500, { { 0, { kM } } }, { 0, 0 }, { 0, 0 }, false, true },
        { "paused at maximum speed: nothing advances until Return",
          0,
          { { 0, { kSpace } }, { 80, { kReturn } } },
          { 4, 80 },
          { 4, 80 },
          true,
          true },
        { "the previous Return is used up: this wait holds until the next",
          0,
          { { 40, { kReturn } } },
          { 2, 40 },
          { 2, 40 },
          true,
          true },
        { "M while paused lets nothing through",
          0,
          { { 40, { kM } }, { 100, { kM } }, { 180, { kReturn } } },
          { 9, 180 },
          { 9, 180 },
          true,
          true },
        { "a Return queued before the wait lets it through",
          0,
          { { 0, { kReturn } } },
          { 0, 0 },
          { 0, 0 },
          true,
          true },
        { "two queued Returns let one wait through",
          0,
          { { 0, { kReturn, kReturn } } },
          { 0, 0 },
          { 0, 0 },
          true,
          true },
        { "...and not the next one", 0, { { 20, { kReturn } } }, { 1, 20 }, { 1, 20 }, true, true },
        { "an auto-repeated Space unpauses",
          200,
          { { 0, { repeatedSpace } } },
          { 0, 0 },
          { 0, 0 },
          false,
          true },
        { "M again: normal speed", 2, { { 0, { kM } } }, { 1, 40 }, { 1, 40 }, false, false },
        { "Return while paused ends the wait only when its time is up",
          2,
          { { 0, { kSpace } }, { 30, { kReturn } } },
          { 2, 40 },
          { 3, 40 },
          true,
          false },
        { "paused at normal speed: Space ends the wait within a tick",
          1,
          { { 130, { kSpace } } },
          { 7, 140 },
          { 7, 130 },
          false,
          false },
        { "Return then Space in one batch: paused, but this wait is let through",
          1,
          { { 0, { kReturn, kSpace } } },
          { 1, 20 },
          { 1, 20 },
          true,
          false },
        { "Space", 0, { { 0, { kSpace } } }, { 0, 0 }, { 0, 0 }, false, false },
        { "Space in the middle of a wait pauses it there, Space again lets it end",
          5,
          { { 30, { kSpace } }, { 130, { kSpace } } },
          { 3, 140 },
          { 6, 130 },
          false,
          false },
        { "other keys, releases, mouse motion and window events change nothing",
          2,
          { { 0,
              { keyDown(SDLK_a), keyUp(SDLK_SPACE), keyUp(SDLK_m), ofType(SDL_MOUSEMOTION),
                ofType(SDL_WINDOWEVENT), ofType(SDL_MOUSEBUTTONDOWN) } },
            { 15, { keyUp(SDLK_ESCAPE), keyDown(SDLK_F1) } } },
          { 1, 40 },
          { 2, 40 },
          false,
          false },
    };
    for (const Row &row : rows) {
        Waited w = waitTicks(row.ticks, row.pushes);
        Waited expected = onPath(row.plain, row.waking);
        EXPECT_EQ(w.wakeUps, expected.wakeUps) << row.what;
        EXPECT_EQ(w.elapsed, expected.elapsed) << row.what;
        EXPECT_EQ(eventsIsPaused(), row.paused) << row.what;
        EXPECT_EQ(eventsIsMaxSpeed(), row.maxSpeed) << row.what;
        EXPECT_EQ(platformWindowed, 1) << row.what;
    }
}

TEST_P(Events, EventsWaitForTheNextWait) {
    evHotKeysEnabled = 1;
    push({ kSpace });
    EXPECT_FALSE(eventsIsPaused());
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    Waited w = waitTicks(0, { { 20, { kSpace } } });
    EXPECT_EQ(w.wakeUps, 1u);
    EXPECT_EQ(w.elapsed, 20u);
    EXPECT_FALSE(eventsIsPaused());
}

// Frames at maximum speed and frames stepped one by one while paused keep their order: a wait
// that lets a frame through returns before the next frame's events are looked at.
TEST_P(Events, MaximumSpeedAndSteppingFrameByFrame) {
    evHotKeysEnabled = 1;
    struct Step {
        uint16_t ticks;
        Pushes pushes;
        uint32_t elapsed;
    };
    const Step steps[] = {
        { 6, { { 0, { kM } } }, 0 },                           // maximum speed: no wait at all
        { 6, {}, 0 },                                          // ... and none for the next frames
        { 3, { { 0, { kSpace } }, { 40, { kReturn } } }, 40 }, // paused: one frame per Return
        { 3, { { 60, { kReturn } } }, 60 },
        { 3, { { 0, { kSpace } } }, 0 }, // unpaused, still at maximum speed
        { 3, { { 0, { kM } } }, 60 },    // normal speed again: the whole wait
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        Waited w = waitTicks(steps[i].ticks, steps[i].pushes);
        EXPECT_EQ(w.elapsed, steps[i].elapsed) << "frame " << i;
    }
    EXPECT_FALSE(eventsIsPaused());
    EXPECT_FALSE(eventsIsMaxSpeed());
}

TEST_P(Events, LeftAltReturnTogglesTheDisplay) {
    evHotKeysEnabled = 1;
    struct Row {
        Uint16 mod;
        bool toggles;
    };
    const Row rows[] = {
        { KMOD_LALT, true },
        { KMOD_RALT, false },
        { KMOD_LALT, true },
        { KMOD_LALT | KMOD_LSHIFT | KMOD_NUM, true },
        { KMOD_LCTRL, false },
        { KMOD_NONE, false },
        { KMOD_LALT | KMOD_RALT, true },
    };
    for (const Row &row : rows) {
        int windowed = platformWindowed;
        Waited w = waitTicks(1, { { 0, { keyDown(SDLK_RETURN, row.mod) } } });
        EXPECT_EQ(w.elapsed, 20u) << row.mod;
        EXPECT_EQ(platformWindowed, row.toggles ? !windowed : windowed) << row.mod;
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), platformWindowed ? SDL_ENABLE : SDL_DISABLE) << row.mod;
    }
    // While paused it switches the display and lets exactly one wait through.
    ASSERT_EQ(platformWindowed, 1);
    Waited w = waitTicks(0, { { 0, { kSpace } }, { 40, { keyDown(SDLK_RETURN, KMOD_LALT) } } });
    EXPECT_EQ(w.elapsed, 40u);
    EXPECT_EQ(platformWindowed, 0);
    EXPECT_TRUE(eventsIsPaused());
    w = waitTicks(0, { { 60, { kReturn } } });
    EXPECT_EQ(w.elapsed, 60u);
    EXPECT_EQ(platformWindowed, 0);
}

TEST_P(Events, WithoutHotKeysOnlyKeyPressesMatter) {
    // Releases (even of Esc), mouse motion and window events do not end the program.
    Waited w = waitTicks(
        1, { { 0, { keyUp(SDLK_ESCAPE), keyUp(SDLK_a), ofType(SDL_MOUSEMOTION), ofType(SDL_WINDOWEVENT) } },
             { 10, { keyUp(SDLK_SPACE), ofType(SDL_MOUSEMOTION) } } });
    EXPECT_EQ(w.elapsed, 20u);
    EXPECT_EQ(w.wakeUps, onPath<size_t>(1, 2));
    EXPECT_FALSE(eventsIsPaused());
}

INSTANTIATE_TEST_SUITE_P(Paths, Events, ::testing::Bool(), pathName);

using EventsDeathTest = Events;

// Exit handlers run in the reverse order of their registration. This one is registered last, in
// the child, so it sees SDL as it was when exit was called, before any earlier handler has run.
void reportVideoAtExit() {
    fputs(SDL_WasInit(SDL_INIT_VIDEO) ? "video still up\n" : "video shut down\n", stderr);
}

// Every way the user ends the program: status 255, after the window and SDL were shut down.
TEST_P(EventsDeathTest, UserEndsTheProgram) {
    struct Row {
        const char *what;
        std::function<void()> run;
    };
    auto keyWithoutHotKeys = [](SDL_Event e) { return [e] { waitTicks(0, { { 0, { e } } }); }; };
    const Row rows[] = {
        { "Space without hot keys", keyWithoutHotKeys(kSpace) },
        { "Return without hot keys", keyWithoutHotKeys(kReturn) },
        { "M without hot keys", keyWithoutHotKeys(kM) },
        { "left Alt+Return without hot keys", keyWithoutHotKeys(keyDown(SDLK_RETURN, KMOD_LALT)) },
        { "a letter without hot keys", keyWithoutHotKeys(keyDown(SDLK_q)) },
        { "an auto-repeated key without hot keys", keyWithoutHotKeys(keyDown(SDLK_a, KMOD_NONE, 1)) },
        { "Esc without hot keys", keyWithoutHotKeys(kEsc) },
        { "closing the window without hot keys", keyWithoutHotKeys(kQuit) },
        { "a key during a long wait",
          [] {
              waitTicks(100, { { 30, { keyDown(SDLK_x) } } });
          } },
        { "Esc with hot keys",
          [] {
              evHotKeysEnabled = 1;
              waitTicks(0, { { 0, { kEsc } } });
          } },
        { "closing the window with hot keys",
          [] {
              evHotKeysEnabled = 1;
              waitTicks(0, { { 0, { kQuit } } });
          } },
        { "Esc while paused",
          [] {
              evHotKeysEnabled = 1;
              waitTicks(0, { { 0, { kSpace } }, { 50, { kEsc } } });
          } },
        { "closing the window while paused at maximum speed",
          [] {
              evHotKeysEnabled = 1;
              waitTicks(0, { { 0, { kSpace, kM } }, { 90, { kQuit } } });
          } },
        { "Esc at maximum speed, handled by a wait that does not sleep",
          [] {
              evHotKeysEnabled = 1;
              if (waitTicks(100, { { 0, { kM } } }).wakeUps == 0) waitTicks(100, { { 0, { kEsc } } });
          } },
    };
    for (const Row &row : rows) {
        EXPECT_EXIT(
            {
                atexit(reportVideoAtExit);
                row.run();
                clk.enabled = false;
                fputs("the wait returned\n", stderr);
                exit(0);
            },
            ::testing::ExitedWithCode(255), "^video shut down\n$")
            << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EventsDeathTest, ::testing::Bool(), pathName);

} // namespace
