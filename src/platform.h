// platform: the window and presenting frames in it, the millisecond clock, sleeping, and the
// window and keyboard events. With sound, the only module that talks to SDL; it calls nothing
// above it.
#pragma once

#include <cstdint>

struct SDL_Surface;

enum {
    PLATFORM_WIDTH = 640, // the frames velmora presents
    PLATFORM_HEIGHT = 480,
};

// 1: a window instead of full screen (the `window` option); flipped by platformToggleFullScreen.
extern int platformWindowed;

// Opens the window: full screen unless platformWindowed, the cursor hidden in full screen.
// Without an SDL_VIDEODRIVER of its own, only a driver that shows a window on a screen will do.
// Ends the program with SDL's message when there is none or the window cannot be made.
void platformInit();
// Destroys the window and shuts SDL down; harmless when nothing is open.
void platformEnd();

// Shows a frame of 640 x 480 pixels, 0x00RRGGBB, row after row: copies it into the window and
// presents the window. The frame must live on: platformRefresh presents it again.
void platformPresent(const uint32_t *frame);
// Presents the last frame again (after a window event).
void platformRefresh();
// Between full screen and a window; the cursor shows exactly in a window.
void platformToggleFullScreen();
// The window's surface, as presented: for tests that read what is on the screen.
SDL_Surface *platformWindowSurface();

// Milliseconds since the platform was set up, wrapping around at 2^32.
uint32_t platformTicks();
void platformSleep(uint32_t ms);

// The events velmora reacts to.
enum PlatformEventType { PLATFORM_OTHER, PLATFORM_QUIT, PLATFORM_WINDOW, PLATFORM_KEY_DOWN };
enum {
    PLATFORM_KEY_RETURN = 13,
    PLATFORM_KEY_ESCAPE = 27,
    PLATFORM_KEY_SPACE = 32,
    PLATFORM_KEY_M = 109,
    PLATFORM_MOD_LEFT_ALT = 0x0100, // in PlatformEvent's mod
};
struct PlatformEvent {
    int type;     // PlatformEventType
    int32_t key;  // PLATFORM_KEY_DOWN: the key pressed (PLATFORM_KEY_... or another code)
    uint16_t mod; // PLATFORM_KEY_DOWN: the modifier keys held
};
// Takes the next pending event; false when none is left.
bool platformPollEvent(PlatformEvent *event);
