// events: frame pacing in ticks of 20 ms and the hot keys.
#include "events.h"
#include "events_hooks.h"

#include <cstdlib>

#include "platform.h"

// Holds each frame back until its delay has passed, then presents it, or hands it straight to a
// sink if one is set. Key presses are handled only inside eventsWaitTick, where they change the
// flags that eventsIsWaitOver tests between sleeps.
int evHotKeysEnabled = 0;

static int paused = 0;
static int maxSpeed = 0;
static int oneFrame = 0;
static uint32_t lastTicks = 0;
static EventsFrameSink frameSink = nullptr;

void eventsInit() {
    lastTicks = platformTicks();
}

[[noreturn]] static void eventsEndProgram() {
    platformEnd();
    exit(255);
}

static void eventsHandleKey(const PlatformEvent &key) {
    // With hot keys off, any key press ends the program.
    if (!evHotKeysEnabled) eventsEndProgram();
    switch (key.key) {
    case PLATFORM_KEY_ESCAPE: eventsEndProgram();
    case PLATFORM_KEY_RETURN:
        // Only the left Alt key switches the display.
        if (key.mod & PLATFORM_MOD_LEFT_ALT) platformToggleFullScreen();
        // Lets one wait finish while paused; Alt+Return gets here too.
        oneFrame = 1;
        break;
    case PLATFORM_KEY_SPACE: paused = !paused; break;
    case PLATFORM_KEY_M: maxSpeed = !maxSpeed; break;
    default: break;
    }
}

static void eventsProcessEvents() {
    PlatformEvent event;
    while (platformPollEvent(&event)) {
        switch (event.type) {
        case PLATFORM_QUIT: eventsEndProgram();
        case PLATFORM_WINDOW: platformRefresh(); break;
        case PLATFORM_KEY_DOWN: eventsHandleKey(event); break;
        default: break;
        }
    }
}

static bool eventsIsWaitOver(uint32_t waitMs) {
    if (paused && !oneFrame) return false;
    // A wait of nothing is over at once: the clock need not be read for it.
    if (maxSpeed || waitMs == 0) return true;
    return platformTicks() - lastTicks >= waitMs;
}

// How long the wait may sleep before it looks again: to its end, unless an event comes first;
// paused, a tick, so that a key is seen within one where nothing else wakes the wait.
static uint32_t eventsTimeLeft(uint32_t waitMs) {
    if (paused && !oneFrame) return EV_TICK_MS;
    uint32_t spent = platformTicks() - lastTicks; // the clock may have passed the end meanwhile
    return spent >= waitMs ? 0 : waitMs - spent;
}

void eventsWaitTick(uint16_t ticks) {
    uint32_t waitMs = (uint32_t)ticks * EV_TICK_MS;
    oneFrame = 0;
    eventsProcessEvents();
    while (!eventsIsWaitOver(waitMs)) {
        platformWaitEvent(eventsTimeLeft(waitMs));
        eventsProcessEvents();
    }
    lastTicks = platformTicks();
}

void eventsSetFrameSink(EventsFrameSink sink) {
    frameSink = sink;
}

void eventsShowFrame(uint16_t ticks, const Frame *frame) {
    if (frameSink != nullptr) {
        frameSink(frame, ticks);
        return;
    }
    eventsWaitTick(ticks);
    platformPresent(frame);
}

int eventsIsPaused() {
    return paused;
}
int eventsIsMaxSpeed() {
    return maxSpeed;
}
