// SDL functions replaced in the test programs. Those that link sdl_hooks.cpp have SDL's
// millisecond clock, its sleeps and the present of the window replaced, so that waits are
// counted in a fake clock and every frame shown can be looked at.
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <functional>

namespace support {

// Off, SDL_GetTicks, SDL_Delay and SDL_WaitEventTimeout are SDL's own. On, SDL_GetTicks returns
// now, and SDL_Delay adds its milliseconds to now and then calls onSleep with them.
// SDL_WaitEventTimeout returns at once when an event is pending; else it sleeps as SDL_Delay
// does, up to its timeout or, when untilEvent says one comes sooner (milliseconds from now), up
// to then, and tells whether an event is pending after onSleep.
struct FakeClock {
    bool enabled = false;
    uint32_t now = 0;
    std::function<void(uint32_t ms)> onSleep;
    std::function<uint32_t()> untilEvent;
};
extern FakeClock fakeClock;

// Not nullptr: the name SDL_GetCurrentVideoDriver gives the engine instead of the real driver's,
// so that the dummy driver passes for one whose wait wakes on events ("x11").
extern const char *fakeDriverName;

// Called at every present of the window (whole or in part), before SDL shows the frame.
extern std::function<void()> onPresent;

// The function of that name that a replacement passes on to: SDL's own.
template <class F> F realSdl(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace support
