// page_bridge: what velmora's program calls on the page it runs in. webPresent and main are
// C++ (page_bridge.cpp); the other functions are JavaScript (library_velmora.js) that hands
// the call to the page (page.js).
#pragma once

#include <cstdint>

#include "frame.h"

// Modifier bits of webPollEvent's key presses, with the values of SDL's KMOD_* so that the engine's hot-key
// tests stay as they are.
constexpr uint32_t WEB_KMOD_LSHIFT = 0x0001;
constexpr uint32_t WEB_KMOD_RSHIFT = 0x0002;
constexpr uint32_t WEB_KMOD_LCTRL = 0x0040;
constexpr uint32_t WEB_KMOD_RCTRL = 0x0080;
constexpr uint32_t WEB_KMOD_LALT = 0x0100;
constexpr uint32_t WEB_KMOD_RALT = 0x0200;

// The program's own main, renamed by the build (-Dmain=webProgramMain). page_bridge.cpp's main
// calls it and ends with exit() and its status: after the program's first wait, main's return
// would reach no one, and exit() is what tells the page that the program has ended.
int webProgramMain(int argc, char **argv);

// Shows a frame on the page's canvas: its pixels are bytes blue, green, red, unused in memory
// (the layers' format). Only its changed rectangles are converted (all of it until one was
// shown), and the box around them shown, as one frame; none still counts as a frame. The
// pixels are read at once: the program may change them as soon as this returns. Called once
// per composed frame, after the frame's wait. When the program has not waited for a while (at
// maximum speed it never waits), it also gives the browser a turn, as webSleep(0) does.
void webPresent(const Frame *frame);
// Shows again the whole of the frame last presented, as its memory holds it now (a window event
// on the desktop does the same): not a frame of its own, and no turn for the browser. Nothing
// before the first present.
void webRefresh();

extern "C" {

// Milliseconds since the page made this program, monotonic, with sub-millisecond steps.
double webNow();

// Whole milliseconds since the page made this program, never going back, at a fifth of
// webNow's cost: the wall clock's steps, with any step back taken for none. For the clock that
// the program reads several times a frame.
double webTicks();

// Waits ms milliseconds while the browser goes on: the program's stack is unwound and rewound
// around the wait (ASYNCIFY), so every caller up to main must be compiled by emcc with the
// ASYNCIFY setting. The only call that gives the browser a turn: a program that never calls it
// freezes the page. It does not return when the page stops the program (a new one replaces it).
void webSleep(int ms);

// What webPollEvent takes.
enum { WEB_EVENT_NONE = 0, WEB_EVENT_KEY = 1, WEB_EVENT_SHOWN = 2 };

// Takes the oldest event not taken yet: WEB_EVENT_NONE when there is none; WEB_EVENT_SHOWN, once,
// first, when the page has shown the canvas the program draws on (as a window is shown when it
// is mapped); else WEB_EVENT_KEY with the key pressed (SDL's key codes: 27 Esc, 13 Return, 32
// Space, lower-case letters as themselves, others 0x40000000 | SDL's scancode, 0 unknown) and
// the modifier bits held when it was pressed. One call a wait when nothing happens.
int webPollEvent(uint32_t *key, uint32_t *mod);

// Plays a sample of length bytes of PCM (bits 8: unsigned; 16: signed little-endian) at rate
// Hz, channels interleaved, cutting off the one that plays. Before the page's first click or
// key press the browser allows no sound: the sample is dropped. The bytes are copied.
void webPlaySample(const uint8_t *data, uint32_t length, int rate, int channels, int bits);

// Shows the canvas on the whole screen (on is 1) or back in the page (on is 0).
void webSetFullScreen(int on);
}
