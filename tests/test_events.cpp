// Frame pacing and the hot keys. The engine's millisecond clock and its sleeps are the fake
// clock of sdl_hooks.h, so that waits are counted exactly in sleeps; events are pushed into
// SDL's queue before a wait or from inside one of its sleeps.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "sdl_hooks.h"
#include "support.h"

namespace {

// A reference to the one shared clock, so that what is set through this name is what the engine's
// waits read.
support::FakeClock &clk = support::fakeClock;

// The sleeps of the waits, counted by countSleep.
struct Sleeps {
    size_t num = 0;
    // Once false it stays false until the next SetUp: waitTicks resets num but not this, so one
    // check at the end of a test covers all its waits.
    bool areAll5ms = true;
    size_t limit = 1000; // a wait that sleeps more than this is taken as stuck
    // Called with the number of the sleep just counted. waitTicks sets it for the length of one
    // wait and empties it again.
    std::function<void(size_t)> onSleep;
};
Sleeps sleeps;

// The clock's sleep hook, run from inside the engine's wait. It counts before it calls onSleep, so
// the first sleep is number 1 and 0 stays free to mean "before the wait".
void countSleep(uint32_t ms) {
    sleeps.num++;
    if (ms != 5) sleeps.areAll5ms = false;
    if (sleeps.onSleep) sleeps.onSleep(sleeps.num);
    // Equality makes a stuck wait report once and get one Return, not again at each later sleep.
    // With the default limit of 1000 that happens after 5000 fake milliseconds.
    if (sleeps.num == sleeps.limit) {
        ADD_FAILURE() << "the wait is still sleeping after " << sleeps.num << " sleeps";
        // Let a paused wait end so that the test goes on; without hot keys nothing pauses.
        if (!evHotKeysEnabled) return;
        // Reached only with hot keys on; with them off this key press would end the whole test
        // program.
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
    size_t sleeps;
    uint32_t elapsed; // fake milliseconds from the call to the return
};

// Events to push: each list right after the sleep of that number, 0 for before the wait.
using Pushes = std::vector<std::pair<size_t, std::vector<SDL_Event>>>;

// Runs one engine wait with a script of events. Lists numbered 0 are queued first; the others are
// pushed by the onSleep lambda, which countSleep calls from within eventsWaitTick. A list whose
// number is higher than the sleeps the wait makes is not pushed at all.
Waited waitTicks(uint16_t ticks, const Pushes &pushes = {}) {
    for (const auto &[at, events] : pushes)
        if (at == 0) push(events);
    sleeps.num = 0;
    sleeps.onSleep = [&](size_t n) {
        for (const auto &[at, events] : pushes)
            if (at == n) push(events);
    };
    uint32_t start = clk.now;
    eventsWaitTick(ticks);
    // The lambda refers to pushes, which may be a temporary of the caller, so it must be gone
    // before this function returns.
    sleeps.onSleep = nullptr;
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF6 to 30
    // gives 40.
    return { sleeps.num, clk.now - start };
}

class Events : public ::testing::Test {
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
        sleeps.limit = 1000;
        sleeps.areAll5ms = true;
        // An event left over from the test before, such as an unused Return, would otherwise act
        // in the first wait below.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        evHotKeysEnabled = 1;
        std::vector<SDL_Event> undo;
        // The state is put back with the engine's own keys. Each of them toggles, so a key is
        // queued only where the state is off its default. Hot keys have to be on for this: with
        // them off, the Space would end the program.
        if (eventsIsPaused()) undo.push_back(kSpace);
        if (eventsIsMaxSpeed()) undo.push_back(kM);
        if (!platformWindowed) undo.push_back(keyDown(SDLK_RETURN, KMOD_LALT));
        // This wait handles the whole undo list, and its end is the point from which the test's
        // first wait is counted.
        waitTicks(0, { { 0, undo } });
        evHotKeysEnabled = 0;
        // A fatal failure in SetUp makes gtest skip the test's body, so no test runs from a wrong
        // state.
        ASSERT_FALSE(eventsIsPaused());
        ASSERT_FALSE(eventsIsMaxSpeed());
        ASSERT_EQ(platformWindowed, 1);
    }
};

TEST_F(Events, WaitsCountFromTheEndOfThePreviousWait) {
    struct Row {
        const char *what;
        uint32_t work; // milliseconds spent between the previous wait and this one
        uint16_t ticks;
        size_t sleeps;
    };
    // The rows form one chain: each is counted from the end of the row before, so their order
    // matters. With 39 ms of work before 5 ticks, 61 of the 100 ms are left; 12 sleeps give 60, so
    // a 13th is needed and the wait ends at 104.
    const Row rows[] = {
        { "0 ticks do not sleep", 0, 0, 0 },
        { "1 tick is 20 ms", 0, 1, 4 },
        { "work counts towards the wait", 30, 5, 14 },
        { "the wait ends on the first 5 ms step past it", 39, 5, 13 },
        // The previous wait ended at 104 ms, 4 ms after its due time: this one is due at 124.
        { "counted from where the previous wait ended", 17, 1, 1 },
        { "work longer than the wait: no sleep", 250, 5, 0 },
        { "3 ticks", 0, 3, 12 },
    };
    for (const Row &row : rows) {
        // Moves the clock without a sleep, as work between two waits would, so it adds nothing to
        // the count of sleeps.
        clk.now += row.work;
        Waited w = waitTicks(row.ticks);
        EXPECT_EQ(w.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(w.elapsed, 5 * row.sleeps) << row.what;
    }
    EXPECT_TRUE(sleeps.areAll5ms);
}

TEST_F(Events, WaitLengthsAcrossTheRange) {
    // The longest wait makes 65535 x 20 / 5 = 262140 sleeps, far above the default limit. The next
    // SetUp puts the limit back.
    sleeps.limit = 300000;
    // The longest wait is 65535 x 20 ms, with no overflow of the millisecond count.
    Waited longest = waitTicks(65535);
    EXPECT_EQ(longest.sleeps, 262140u);
    EXPECT_EQ(longest.elapsed, 1310700u);
    // The millisecond counter wraps during the wait: the difference is taken modulo 2^32.
    clk.now = 0xFFFFFFF6u;
    // A wait of 0 ticks takes no time here, but makes the new clock value the start of the next
    // wait. That start lies 10 ms before the counter wraps.
    waitTicks(0);
    Waited wrapped = waitTicks(2);
    EXPECT_EQ(wrapped.sleeps, 8u);
    // The sum is taken in 32 bits too: two sleeps reach the wrap and six more end at 30.
    EXPECT_EQ(clk.now, 0xFFFFFFF6u + 40u);
    EXPECT_TRUE(sleeps.areAll5ms);
}

TEST_F(Events, HotKeyStateMachine) {
    evHotKeysEnabled = 1;
    struct Row {
        const char *what;
        uint16_t ticks;
        Pushes pushes;
        size_t sleeps;
        // The state after the wait, not before it.
        bool paused, maxSpeed;
    };
    const SDL_Event repeatedSpace = keyDown(SDLK_SPACE, KMOD_NONE, 1);
    // Pause and speed carry over from row to row, so rows cannot be moved or dropped alone.
    // Maximum speed, for example, lasts from the first M to "M again: normal speed". The row after
    // that pauses at sleep 0 and gets its Return at sleep 1, yet still sleeps 8 times, since its 2
    // ticks are 40 ms.
    const Row rows[] = {
        { "Space queued before the wait pauses it until Space again",
          0,
          { { 0, { kSpace } }, { 3, { kSpace } } },
          3,
          false,
          false },
        { "Return when not paused does not shorten a wait", 1, { { 0, { kReturn } } }, 4, false, false },
        { "M: a long wait returns at once", 500, { { 0, { kM } } }, 0, false, true },
        { "paused at maximum speed: nothing advances until Return",
          0,
          { { 0, { kSpace } }, { 4, { kReturn } } },
          4,
          true,
          true },
        { "the previous Return is used up: this wait holds until the next",
          0,
          { { 2, { kReturn } } },
          2,
          true,
          true },
        { "M while paused lets nothing through",
          0,
          { { 2, { kM } }, { 5, { kM } }, { 9, { kReturn } } },
          9,
          true,
          true },
        { "a Return queued before the wait lets it through", 0, { { 0, { kReturn } } }, 0, true, true },
        { "two queued Returns let one wait through", 0, { { 0, { kReturn, kReturn } } }, 0, true, true },
        { "...and not the next one", 0, { { 1, { kReturn } } }, 1, true, true },
        { "an auto-repeated Space unpauses", 200, { { 0, { repeatedSpace } } }, 0, false, true },
        { "M again: normal speed", 2, { { 0, { kM } } }, 8, false, false },
        { "Return while paused ends the wait only when its time is up",
          2,
          { { 0, { kSpace } }, { 1, { kReturn } } },
          8,
          true,
          false },
        { "paused at normal speed: Space after 7 sleeps ends the wait",
          1,
          { { 7, { kSpace } } },
          7,
          false,
          false },
        { "Return then Space in one batch: paused, but this wait is let through",
          1,
          { { 0, { kReturn, kSpace } } },
          4,
          true,
          false },
        { "Space", 0, { { 0, { kSpace } } }, 0, false, false },
        { "other keys, releases, mouse motion and window events change nothing",
          2,
          { { 0,
              { keyDown(SDLK_a), keyUp(SDLK_SPACE), keyUp(SDLK_m), ofType(SDL_MOUSEMOTION),
                ofType(SDL_WINDOWEVENT), ofType(SDL_MOUSEBUTTONDOWN) } },
            { 3, { keyUp(SDLK_ESCAPE), keyDown(SDLK_F1) } } },
          8,
          false,
          false },
    };
    for (const Row &row : rows) {
        Waited w = waitTicks(row.ticks, row.pushes);
        EXPECT_EQ(w.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(eventsIsPaused(), row.paused) << row.what;
        EXPECT_EQ(eventsIsMaxSpeed(), row.maxSpeed) << row.what;
        // A Return without left Alt must leave the display alone in every state of pause and
        // speed.
        EXPECT_EQ(platformWindowed, 1) << row.what;
    }
}

TEST_F(Events, EventsWaitForTheNextWait) {
    evHotKeysEnabled = 1;
    push({ kSpace });
    EXPECT_FALSE(eventsIsPaused());
    // With a null array SDL_PeepEvents counts the matching events and leaves them queued, so the
    // Space is still there for the wait below.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    // The Space queued earlier pauses this wait, and the one pushed after the first sleep ends it.
    Waited w = waitTicks(0, { { 1, { kSpace } } });
    EXPECT_EQ(w.sleeps, 1u);
    EXPECT_FALSE(eventsIsPaused());
}

TEST_F(Events, LeftAltReturnTogglesTheDisplay) {
    evHotKeysEnabled = 1;
    struct Row {
        Uint16 mod;
        bool toggles;
    };
    // Other modifiers beside left Alt do not matter. Four of the rows toggle, an even number, so
    // the display is windowed again after the loop, as the assertion there needs.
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
        EXPECT_EQ(w.sleeps, 4u) << row.mod;
        EXPECT_EQ(platformWindowed, row.toggles ? !windowed : windowed) << row.mod;
        // SDL_QUERY asks for the cursor's state without changing it.
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), platformWindowed ? SDL_ENABLE : SDL_DISABLE) << row.mod;
    }
    // While paused it switches the display and lets exactly one wait through.
    ASSERT_EQ(platformWindowed, 1);
    Waited w = waitTicks(0, { { 0, { kSpace } }, { 2, { keyDown(SDLK_RETURN, KMOD_LALT) } } });
    EXPECT_EQ(w.sleeps, 2u);
    EXPECT_EQ(platformWindowed, 0);
    EXPECT_TRUE(eventsIsPaused());
    // The pass given by the Alt+Return is used up, so this wait holds for its own Return, which
    // does not switch the display back. The test ends paused and in full screen; the next SetUp
    // undoes both.
    w = waitTicks(0, { { 3, { kReturn } } });
    EXPECT_EQ(w.sleeps, 3u);
    EXPECT_EQ(platformWindowed, 0);
}

TEST_F(Events, WithoutHotKeysOnlyKeyPressesMatter) {
    // Releases (even of Esc), mouse motion and window events do not end the program.
    Waited w = waitTicks(
        1, { { 0, { keyUp(SDLK_ESCAPE), keyUp(SDLK_a), ofType(SDL_MOUSEMOTION), ofType(SDL_WINDOWEVENT) } },
             { 2, { keyUp(SDLK_SPACE), ofType(SDL_MOUSEMOTION) } } });
    EXPECT_EQ(w.sleeps, 4u);
    EXPECT_FALSE(eventsIsPaused());
}

using EventsDeathTest = Events;

// Exit handlers run in the reverse order of their registration. This one is registered last, in
// the child, so it sees SDL as it was when exit was called, before any earlier handler has run.
void reportVideoAtExit() {
    fputs(SDL_WasInit(SDL_INIT_VIDEO) ? "video still up\n" : "video shut down\n", stderr);
}

// Every way the user ends the program: status 255, after the window and SDL were shut down.
TEST_F(EventsDeathTest, UserEndsTheProgram) {
    struct Row {
        const char *what;
        std::function<void()> run;
    };
    // Makes a run that queues the event before a wait of 0 ticks. The event is captured by value,
    // since the closure outlives this call. Hot keys are off because SetUp left them so.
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
              waitTicks(100, { { 3, { keyDown(SDLK_x) } } });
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
              waitTicks(0, { { 0, { kSpace } }, { 2, { kEsc } } });
          } },
        { "closing the window while paused at maximum speed",
          [] {
              evHotKeysEnabled = 1;
              waitTicks(0, { { 0, { kSpace, kM } }, { 5, { kQuit } } });
          } },
        { "Esc at maximum speed, handled by a wait that does not sleep",
          [] {
              evHotKeysEnabled = 1;
              // Should the first wait sleep, the second is not made, and the row fails as one
              // whose wait returned.
              if (waitTicks(100, { { 0, { kM } } }).sleeps == 0) waitTicks(100, { { 0, { kEsc } } });
          } },
    };
    for (const Row &row : rows) {
        // The child process has its own copy of the state, so each row starts from what SetUp
        // left. If the wait returns, the child exits with 0 instead of 255. The pattern is
        // anchored at both ends, so other text on standard error fails the row too.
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

} // namespace
