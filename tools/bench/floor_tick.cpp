// The floor of a 50 Hz animation, for bench_idle: an SDL program with one window, its surface
// presented once, that sleeps to each 20 ms tick and looks at its events there, once a tick:
// through SDL_WaitEventTimeout where that wakes on events (X), else a sleep and a poll (SDL's
// dummy driver, whose wait polls every millisecond). It draws nothing: its CPU time is the least
// any 50 Hz picture costs, its peak resident memory that of SDL with a window.
//   floor_tick window | full | WINDOW-ID     a 640 x 480 window, full screen, or a host's window
// It ends on a quit event (SDL turns SIGTERM into one).
#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "window";
    // The window surface in memory, as velmora keeps it: no renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "floor_tick: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = nullptr;
    if (strcmp(mode, "window") == 0 || strcmp(mode, "full") == 0)
        window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                  strcmp(mode, "full") == 0 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    else
        window = SDL_CreateWindowFrom((void *)(uintptr_t)strtoul(mode, nullptr, 0));
    if (window == nullptr) {
        fprintf(stderr, "floor_tick: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Surface *surface = SDL_GetWindowSurface(window);
    if (surface != nullptr) {
        SDL_FillRect(surface, nullptr, 0);
        SDL_UpdateWindowSurface(window);
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    bool wakes = driver != nullptr && (strcasecmp(driver, "x11") == 0 || strcasecmp(driver, "wayland") == 0);
    Uint32 next = SDL_GetTicks() + 20;
    for (;;) {
        int left = (int)(next - SDL_GetTicks());
        if (left < 0) left = 0;
        SDL_Event e;
        bool has = false;
        if (wakes)
            has = SDL_WaitEventTimeout(&e, left) != 0;
        else {
            if (left > 0) SDL_Delay((Uint32)left);
            has = SDL_PollEvent(&e) != 0;
        }
        while (has) {
            if (e.type == SDL_QUIT) {
                SDL_Quit();
                return 0;
            }
            has = SDL_PollEvent(&e) != 0;
        }
        if (SDL_TICKS_PASSED(SDL_GetTicks(), next)) next += 20;
    }
}
