// platform_web: the platform on a web page, in place of platform.cpp: frames go to the page's
// canvas, the clock and the waits are the page's, and the events are its key presses.
#include "platform.h"

#include "page_bridge.h"

static_assert((int)PLATFORM_MOD_LEFT_ALT == (int)WEB_KMOD_LALT,
              "the page's modifier bits differ from velmora's");

int platformWindowed = 0;
// The page scales the canvas itself (the browser smooths where the factor is not whole).
int platformNearest = 0;

// The canvas always starts in the page, which is a window: the browser goes full screen only
// on a key press, so the first Alt+Return must ask for it.
void platformInit() {
    platformWindowed = 1;
}

void platformEnd() {}

// The frame's 0x00RRGGBB pixels are the bytes blue, green, red, unused the page takes. The
// canvas keeps the frame before: only the rectangles change on it, one present a frame (the
// page counts and shows each as a frame of its own). The canvas is always 640 x 480; the page
// scales it.
void platformPresent(const Frame *frame) {
    webPresent(frame);
}

// The canvas keeps what it shows, but the frame's memory may hold more by now: a frame composed
// and waiting for its time, such as the intro's picture, which the desktop's window shows as
// soon as it appears.
void platformRefresh() {
    webRefresh();
}

void platformToggleFullScreen() {
    platformWindowed = !platformWindowed;
    webSetFullScreen(platformWindowed ? 0 : 1);
}

uint32_t platformTicks() {
    return (uint32_t)(uint64_t)webTicks();
}

void platformSleep(uint32_t ms) {
    webSleep((int)ms);
}

// The page's keys come in only between sleeps: a tick at most, so that they are seen within one.
void platformWaitEvent(uint32_t ms) {
    if (ms > 20) ms = 20;
    if (ms > 0) webSleep((int)ms);
}

// The canvas shown, then key presses: the page has no quit events to give.
bool platformPollEvent(PlatformEvent *event) {
    uint32_t key = 0, mod = 0;
    switch (webPollEvent(&key, &mod)) {
    case WEB_EVENT_SHOWN: *event = PlatformEvent{ PLATFORM_WINDOW, 0, 0 }; return true;
    case WEB_EVENT_KEY: *event = PlatformEvent{ PLATFORM_KEY_DOWN, (int32_t)key, (uint16_t)mod }; return true;
    default: return false;
    }
}

// No screensaver host hands this platform a window, nor sends it signals.
void platformCatchEarlySignals() {}
void platformSetHost(const char *, int) {}
int platformIsHosted() {
    return 0;
}
int platformIsShown() {
    return 1;
}
// The page converts each rectangle as it presents it: nothing to copy before.
uint32_t platformStageBegin(const uint32_t *) {
    return 0;
}
void platformStageRect(FrameBox) {}
