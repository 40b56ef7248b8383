// The replaced SDL functions of sdl_hooks.h; each passes on to SDL's own when the hook is off.
#include "sdl_hooks.h"

#include <SDL.h>

namespace support {
FakeClock fakeClock;
const char *fakeDriverName = nullptr;
std::function<void()> onPresent;
} // namespace support

using support::realSdl;

extern "C" Uint32 SDLCALL SDL_GetTicks(void) {
    // Looked up once, at the first call, and kept.
    static auto real = realSdl<Uint32 (*)()>("SDL_GetTicks");
    return support::fakeClock.enabled ? support::fakeClock.now : real();
}

extern "C" void SDLCALL SDL_Delay(Uint32 ms) {
    static auto real = realSdl<void (*)(Uint32)>("SDL_Delay");
    if (!support::fakeClock.enabled) return real(ms);
    // The clock moves before the callback runs, so onSleep already sees the time at which the
    // sleep ends.
    support::fakeClock.now += ms;
    if (support::fakeClock.onSleep) support::fakeClock.onSleep(ms);
}

// Peeking looks only at SDL's queue, so the pump must come first to bring in what the driver
// holds. With no buffer given, the events are counted and stay queued.
static bool isEventPending() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

extern "C" int SDLCALL SDL_WaitEventTimeout(SDL_Event *event, int timeout) {
    static auto real = realSdl<int (*)(SDL_Event *, int)>("SDL_WaitEventTimeout");
    support::FakeClock &clk = support::fakeClock;
    if (!clk.enabled) return real(event, timeout);
    if (!isEventPending()) {
        // A negative timeout is SDL's wait without end, so it becomes the largest number and
        // untilEvent can shorten it. With a timeout of 50 and an event due in 20, now grows by 20.
        uint32_t ms = timeout < 0 ? UINT32_MAX : (uint32_t)timeout;
        if (clk.untilEvent) {
            uint32_t until = clk.untilEvent();
            if (until < ms) ms = until;
        }
        clk.now += ms;
        if (clk.onSleep) clk.onSleep(ms);
        // onSleep may have pushed an event, so the queue is looked at again before the wait counts
        // as timed out.
        if (!isEventPending()) return 0;
    }
    // Without a place to put it, the event stays in the queue for a later poll.
    if (event != nullptr) SDL_PollEvent(event);
    return 1;
}

extern "C" const char *SDLCALL SDL_GetCurrentVideoDriver(void) {
    static auto real = realSdl<const char *(*)()>("SDL_GetCurrentVideoDriver");
    return support::fakeDriverName != nullptr ? support::fakeDriverName : real();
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
