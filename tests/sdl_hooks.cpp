// The replaced SDL functions of sdl_hooks.h; each passes on to SDL's own when the hook is off.
#include "sdl_hooks.h"

#include <SDL.h>

namespace support {
// Calls in the test program land in these definitions instead of SDL's; each looks up the next
// definition of its own name on its first call and keeps it in a static. The clock pair works on
// fakeClock, while the two present functions run onPresent and then pass on.
FakeClock fakeClock;
std::function<void()> onPresent;
} // namespace support

using support::realSdl;

extern "C" Uint32 SDLCALL SDL_GetTicks(void) {
    static auto real = realSdl<Uint32 (*)()>("SDL_GetTicks");
    return support::fakeClock.enabled ? support::fakeClock.now : real();
}

extern "C" void SDLCALL SDL_Delay(Uint32 ms) {
    static auto real = realSdl<void (*)(Uint32)>("SDL_Delay");
    if (!support::fakeClock.enabled) return real(ms);
    // The clock moves before onSleep runs, so the callback already sees the time at the sleep's
    // end.
    support::fakeClock.now += ms;
    if (support::fakeClock.onSleep) support::fakeClock.onSleep(ms);
}

extern "C" int SDLCALL SDL_UpdateWindowSurface(SDL_Window *window) {
    static auto real = realSdl<int (*)(SDL_Window *)>("SDL_UpdateWindowSurface");
    if (support::onPresent) support::onPresent();
    return real(window);
}

extern "C" int SDLCALL SDL_UpdateWindowSurfaceRects(SDL_Window *window, const SDL_Rect *rects, int numrects) {
    static auto real = realSdl<int (*)(SDL_Window *, const SDL_Rect *, int)>("SDL_UpdateWindowSurfaceRects");
    if (support::onPresent) support::onPresent();
    return real(window, rects, numrects);
}
