// SDL functions replaced in the test programs. Those that link sdl_hooks.cpp have SDL's
// millisecond clock, its sleeps and the present of the window replaced, so that waits are
// counted in a fake clock and every frame shown can be looked at.
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <functional>

namespace support {

// Off, SDL_GetTicks and SDL_Delay are SDL's own. On, SDL_GetTicks returns now, and SDL_Delay
// adds its milliseconds to now and then calls onSleep with them.
struct FakeClock {
    bool enabled = false;
    uint32_t now = 0;
    std::function<void(uint32_t ms)> onSleep;
};
extern FakeClock fakeClock;

// Called at every present of the window (whole or in part), before SDL shows the frame.
extern std::function<void()> onPresent;

// The function of that name that a replacement passes on to: SDL's own.
template <class F> F realSdl(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace support
