// platform: the window, presenting frames, the clock, sleeping and events, through SDL.
#include "platform.h"

#include <SDL.h>
#include <cstring>
#include <strings.h>

#include "utils.h"

static_assert((int)PLATFORM_KEY_RETURN == (int)SDLK_RETURN && (int)PLATFORM_KEY_ESCAPE == (int)SDLK_ESCAPE &&
                  (int)PLATFORM_KEY_SPACE == (int)SDLK_SPACE && (int)PLATFORM_KEY_M == (int)SDLK_m &&
                  (int)PLATFORM_MOD_LEFT_ALT == (int)KMOD_LALT,
              "platform key codes differ from SDL's");

int platformWindowed = 0;

static SDL_Window *platformWindow = nullptr;
static const uint32_t *platformFrame = nullptr;     // the last frame presented
static SDL_Surface *platformFrameSurface = nullptr; // platformFrame's pixels, for SDL's blits

// The drivers that open no window on a screen: SDL falls back on one of them when no display
// can be reached, and velmora would then play on, showing nothing.
static bool platformIsHeadless(const char *driver) {
    static const char *const headless[] = { "offscreen", "dummy", "evdev" };
    for (const char *name : headless)
        if (strcasecmp(driver, name) == 0) return true;
    return false;
}

// Without a driver asked for, SDL is offered only those that show a window, so that its message
// says why none could when there is no display.
static void platformOfferScreenDrivers() {
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && asked[0] != 0) return;
    // Lists of drivers came with SDL 2.0.22; older ones are checked after the start instead.
    SDL_version linked;
    SDL_GetVersion(&linked);
    if (SDL_VERSIONNUM(linked.major, linked.minor, linked.patch) < SDL_VERSIONNUM(2, 0, 22)) return;
    char list[256] = "";
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
        const char *driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || platformIsHeadless(driver)) continue;
        if (list[0] != 0) strncat(list, ",", sizeof(list) - strlen(list) - 1);
        strncat(list, driver, sizeof(list) - strlen(list) - 1);
    }
    if (list[0] != 0) SDL_SetHint(SDL_HINT_VIDEODRIVER, list);
}

void platformInit() {
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    bool isAsked = asked != nullptr && asked[0] != 0;
    platformOfferScreenDrivers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fatalError("Could not initialise SDL video: %s", SDL_GetError());
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!isAsked && driver != nullptr && platformIsHeadless(driver)) {
        SDL_Quit();
        fatalError("Could not initialise SDL video: no video driver can show a window");
    }
    platformWindow =
        SDL_CreateWindow("Velmora ...?", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, PLATFORM_WIDTH,
                         PLATFORM_HEIGHT, platformWindowed ? 0 : SDL_WINDOW_FULLSCREEN);
    if (platformWindow == nullptr) fatalError("Could not create window: %s", SDL_GetError());
    if (!platformWindowed) SDL_ShowCursor(SDL_DISABLE);
}

void platformEnd() {
    if (platformFrameSurface != nullptr) SDL_FreeSurface(platformFrameSurface);
    platformFrameSurface = nullptr;
    platformFrame = nullptr;
    if (platformWindow != nullptr) SDL_DestroyWindow(platformWindow);
    platformWindow = nullptr;
    SDL_Quit();
}

SDL_Surface *platformWindowSurface() {
    // Fetched anew each time: SDL makes a new one when the window changes.
    SDL_Surface *sfc = SDL_GetWindowSurface(platformWindow);
    if (sfc == nullptr) fatalError("Could not get the window surface: %s", SDL_GetError());
    return sfc;
}

void platformPresent(const uint32_t *frame) {
    if (frame != platformFrame) {
        if (platformFrameSurface != nullptr) SDL_FreeSurface(platformFrameSurface);
        platformFrameSurface = SDL_CreateRGBSurfaceFrom((void *)frame, PLATFORM_WIDTH, PLATFORM_HEIGHT, 32,
                                                        PLATFORM_WIDTH * 4, 0, 0, 0, 0);
        if (platformFrameSurface == nullptr) fatalError("Could not create a surface: %s", SDL_GetError());
        platformFrame = frame;
    }
    // At the window's top left corner, as large as it is; a larger window keeps the rest.
    SDL_Rect origin = { 0, 0, 0, 0 };
    SDL_BlitSurface(platformFrameSurface, nullptr, platformWindowSurface(), &origin);
    SDL_UpdateWindowSurface(platformWindow);
}

void platformRefresh() {
    if (platformFrame != nullptr) {
        platformPresent(platformFrame);
        return;
    }
    platformWindowSurface();
    SDL_UpdateWindowSurface(platformWindow);
}

void platformToggleFullScreen() {
    platformWindowed = !platformWindowed;
    if (platformWindowed) {
        SDL_SetWindowFullscreen(platformWindow, 0);
        SDL_ShowCursor(SDL_ENABLE);
    } else {
        SDL_SetWindowFullscreen(platformWindow, SDL_WINDOW_FULLSCREEN);
        SDL_ShowCursor(SDL_DISABLE);
    }
    platformRefresh();
}

uint32_t platformTicks() {
    return SDL_GetTicks();
}

void platformSleep(uint32_t ms) {
    SDL_Delay(ms);
}

bool platformPollEvent(PlatformEvent *event) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    *event = PlatformEvent{ PLATFORM_OTHER, 0, 0 };
    switch (e.type) {
    case SDL_QUIT: event->type = PLATFORM_QUIT; break;
    case SDL_WINDOWEVENT: event->type = PLATFORM_WINDOW; break;
    case SDL_KEYDOWN:
        event->type = PLATFORM_KEY_DOWN;
        event->key = e.key.keysym.sym;
        event->mod = e.key.keysym.mod;
        break;
    default: break;
    }
    return true;
}
