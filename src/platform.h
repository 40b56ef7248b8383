// platform: the window (its own, or a screensaver host's) and presenting frames in it at any
// size, the millisecond clock, sleeping, and the window and keyboard events. With sound, the
// only module that talks to SDL, and the only one that talks to X; it calls nothing above it.
#pragma once

#include <cstdint>

#include "frame.h"

// 1: a window instead of full screen (the `window` option); flipped by platformToggleFullScreen.
extern int platformWindowed;
// 1: scaling by a factor that is not whole takes the nearest pixel (the `nearest` option), as
// does VELMORA_SCALING=nearest; else it is sharp. Read by platformInit.
extern int platformNearest;

// Hack mode, where a screensaver host (xscreensaver, xsecurelock) made the window. Called by
// main before platformInit with the word after -window-id or --window-id (nullptr when none)
// and whether -root or --root was given; the word is kept, not copied. The window is the
// -window-id one, else the one named by XSCREENSAVER_WINDOW, else the root window. Without this
// call platformInit still takes XSCREENSAVER_WINDOW from the environment.
void platformSetHost(const char *windowIdWord, int isRoot);
// Called first thing in main, when nobody knows yet whether velmora is a hack: catches SIGTERM,
// SIGINT and SIGHUP, so that a host's signal sent as the hack starts ends it with status 0 (at
// platformSetHost, platformInit or the first wait). platformSetHost gives them back their
// default when velmora is no hack, and raises again one that came meanwhile.
void platformCatchEarlySignals();
// 1 in hack mode, known from platformSetHost and the environment before platformInit too.
// Hosted, velmora draws into the host's window and never makes, maps or grabs one; keys and
// quit requests never end it; SIGTERM, SIGINT, SIGHUP or the window's end end it, status 0.
int platformIsHosted();
// 0 while the host's window is unmapped or covered whole: nobody sees a frame, and presents do
// nothing (the first one after the window shows again is whole). 1 otherwise, and when not hosted.
int platformIsShown();

// Opens the window: full screen at the desktop's size unless platformWindowed (a window the
// user can resize), the cursor hidden in full screen; hosted, takes the host's window. Without
// an SDL_VIDEODRIVER of its own, only a driver that shows a window on a screen will do. Ends
// the program with a message when there is none, when the window cannot be made, or when the
// host's window id is not one.
void platformInit();
// Destroys the window and shuts SDL down; harmless when nothing is open.
void platformEnd();

// Shows a frame: copies what changed into the window and presents the window. The pixels live
// on: platformRefresh presents them again. A frame whose rectangles the compositor staged
// (frame->staged is the ticket platformStageBegin gave, and nothing came between: no window
// event, no other present) is only shown; else its rectangles are copied, or all of it after a
// change of the window; more than FRAME_MAX_RECTS go out as the whole frame, none still
// presents, nothing new. A window of another size shows it scaled, keeping its shape: by an
// integer factor from twice the size on, else by the largest factor that fits; centred on
// black. Scaled up by a factor that is not whole, it is sharp: a pixel of the window that
// straddles two of the frame blends them by their shares, the others show one (with
// platformNearest, every one shows the frame pixel under its corner). In full screen and on
// the root window, every monitor the window covers shows the frame so, each centred in its
// monitor.
void platformPresent(const Frame *frame);
// The early copy of a composition, made while the compositor has the pixels in the cache:
// platformStageBegin when it starts, platformStageRect for each rectangle it has just composed.
// Where the window can take them as they are (at its own size or scaled by the own scaler, the
// window unchanged since the last present) they are copied into the window now. Returns the
// ticket the compositor puts in the frame it hands down, or 0 when nothing is copied early
// (no window, a window that needs all of the frame). A rectangle outside the frame, or more
// than FRAME_MAX_RECTS, void the ticket: the present then copies as it would have.
uint32_t platformStageBegin(const uint32_t *pixels);
void platformStageRect(FrameBox rect);
// Presents the last frame again (after a window event).
void platformRefresh();
// Between full screen and a window; the cursor shows exactly in a window.
void platformToggleFullScreen();

// Milliseconds since the platform was set up, wrapping around at 2^32.
uint32_t platformTicks();
void platformSleep(uint32_t ms);
enum { PLATFORM_WAIT_MAX_MS = 250 }; // the longest platformWaitEvent sleeps at once
// Sleeps ms milliseconds (at most PLATFORM_WAIT_MAX_MS, so that signals are seen in time), or
// less when an event comes: on a driver that wakes on events (X, Wayland) the first event ends
// it, on the others (SDL's dummy driver) it is a plain sleep. Takes no event.
void platformWaitEvent(uint32_t ms);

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
