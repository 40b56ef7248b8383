// events: the tick clock, frame waits, window and keyboard events, hot keys.
#include "events.h"

#include <SDL.h>
#include <cstdlib>

#include "graphics.h"

int evHotKeysEnabled = 0;

static int paused = 0;
static int maxSpeed = 0;
static int oneFrame = 0;
static uint32_t lastTicks = 0;

enum { EV_SLEEP_MS = 5 };

void eventsInit() {
    lastTicks = SDL_GetTicks();
}

[[noreturn]] static void eventsEndProgram() {
    graphicsEnd();
    exit(255);
}

static void eventsHandleKey(const SDL_KeyboardEvent &key) {
    if (!evHotKeysEnabled) eventsEndProgram();
    switch (key.keysym.sym) {
    case SDLK_ESCAPE: eventsEndProgram();
    case SDLK_RETURN:
        // Only the left Alt key switches the display.
        if (key.keysym.mod & KMOD_LALT) grToggleFullScreen();
        oneFrame = 1;
        break;
    case SDLK_SPACE: paused = !paused; break;
    case SDLK_m: maxSpeed = !maxSpeed; break;
    default: break;
    }
}

static void eventsProcessEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT: eventsEndProgram();
        case SDL_WINDOWEVENT: grRefreshDisplay(); break;
        case SDL_KEYDOWN: eventsHandleKey(event.key); break;
        default: break;
        }
    }
}

static bool eventsIsWaitOver(uint32_t waitMs) {
    if (paused && !oneFrame) return false;
    if (maxSpeed) return true;
    return SDL_GetTicks() - lastTicks >= waitMs;
}

void eventsWaitTick(uint16_t ticks) {
    uint32_t waitMs = (uint32_t)ticks * EV_TICK_MS;
    oneFrame = 0;
    eventsProcessEvents();
    while (!eventsIsWaitOver(waitMs)) {
        SDL_Delay(EV_SLEEP_MS);
        eventsProcessEvents();
    }
    lastTicks = SDL_GetTicks();
}

int eventsIsPaused() {
    return paused;
}
int eventsIsMaxSpeed() {
    return maxSpeed;
}
