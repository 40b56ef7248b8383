// A prototype of a screensaver hack built on SDL, for the X host tests: it draws the 640 x 480
// test picture into a window that another program made, the way velmora's hack mode is to.
//
//   fake_hack [-root | --root] [-window-id N | --window-id N] [--log FILE] [--no-select]
//             [--accelerated]
//
// The window: -window-id, else XSCREENSAVER_WINDOW (hex with 0x, or decimal), else the root
// window with -root. The picture fills it keeping its shape: an integer factor when the window
// is at least twice as large, else the largest factor that fits, centred on black. It follows
// the window's size, and ends with status 0 on SIGTERM, SIGINT or SIGHUP, or when the window
// goes away. --log writes what it saw (for the findings, not for the tests' verdicts);
// --no-select leaves out its StructureNotify selection, --accelerated SDL's framebuffer hint.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "xhost.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

// The X libraries' memory is not this prototype's to free.
extern "C" int __lsan_is_turned_off();
extern "C" int __lsan_is_turned_off() {
    return 1;
}

namespace {

volatile sig_atomic_t endSignal = 0;
timespec signalTime; // when it came: clock_gettime is safe in a handler
FILE *logFile = nullptr;
Window hostWindow = 0;
bool hostGone = false;

void onSignal(int signo) {
    clock_gettime(CLOCK_MONOTONIC, &signalTime);
    endSignal = signo;
}

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) {
    if (logFile == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(logFile, format, args);
    va_end(args);
    fputc('\n', logFile);
    fflush(logFile);
}

// The host may destroy its window at any time (xscreensaver does right after SIGTERM): that is
// the end, not a crash. Xlib's default handler would exit with status 1.
int onXError(Display *display, XErrorEvent *event) {
    char text[128];
    XGetErrorText(display, event->error_code, text, sizeof(text));
    note("X error: %s (request %d) on 0x%lx", text, event->request_code, event->resourceid);
    if (event->resourceid == hostWindow &&
        (event->error_code == BadWindow || event->error_code == BadDrawable))
        hostGone = true;
    return 0;
}

// The window id of XSCREENSAVER_WINDOW or -window-id: "0x" and hex, or decimal.
bool parseWindowId(const char *text, Window *window) {
    if (text == nullptr || *text == 0) return false;
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end;
    errno = 0;
    unsigned long value = strtoul(hex ? text + 2 : text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0 || value == 0) return false;
    *window = value;
    return true;
}

// Where the picture goes in a window of that size.
SDL_Rect fitPicture(int width, int height) {
    int w, h;
    if (width >= 2 * 640 && height >= 2 * 480) {
        int factor = std::min(width / 640, height / 480);
        w = 640 * factor;
        h = 480 * factor;
    } else if (width * 480 <= height * 640) { // the width limits
        w = width;
        h = width * 480 / 640;
    } else {
        h = height;
        w = height * 640 / 480;
    }
    return { (width - w) / 2, (height - h) / 2, w, h };
}

const char *eventName(const SDL_Event &e) {
    if (e.type != SDL_WINDOWEVENT) {
        switch (e.type) {
        case SDL_QUIT: return "quit";
        case SDL_KEYDOWN: return "key down";
        case SDL_MOUSEBUTTONDOWN: return "button down";
        case SDL_MOUSEMOTION: return "mouse motion";
        default: return "other";
        }
    }
    switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN: return "window shown";
    case SDL_WINDOWEVENT_HIDDEN: return "window hidden";
    case SDL_WINDOWEVENT_EXPOSED: return "window exposed";
    case SDL_WINDOWEVENT_MOVED: return "window moved";
    case SDL_WINDOWEVENT_RESIZED: return "window resized";
    case SDL_WINDOWEVENT_SIZE_CHANGED: return "window size changed";
    case SDL_WINDOWEVENT_ENTER: return "window enter";
    case SDL_WINDOWEVENT_FOCUS_GAINED: return "window focus gained";
    case SDL_WINDOWEVENT_CLOSE: return "window close";
    default: return "window other";
    }
}

} // namespace

int main(int argc, char **argv) {
    bool root = false, select = true, accelerated = false;
    Window window = 0;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "-root" || word == "--root")
            root = true;
        else if ((word == "-window-id" || word == "--window-id") && i + 1 < argc) {
            if (!parseWindowId(argv[++i], &window)) {
                fprintf(stderr, "fake_hack: bad window id %s\n", argv[i]);
                return 2;
            }
        } else if (word == "--log" && i + 1 < argc)
            logFile = fopen(argv[++i], "a");
        else if (word == "--no-select")
            select = false;
        else if (word == "--accelerated")
            accelerated = true;
        else {
            fprintf(stderr, "fake_hack: unknown word %s\n", argv[i]);
            return 2;
        }
    }
    const char *fromHost = getenv("XSCREENSAVER_WINDOW");
    if (window == 0 && fromHost != nullptr && *fromHost != 0 && !parseWindowId(fromHost, &window)) {
        fprintf(stderr, "fake_hack: bad XSCREENSAVER_WINDOW %s\n", fromHost);
        return 2;
    }
    if (window == 0 && root) {
        Display *own = XOpenDisplay(nullptr);
        if (own == nullptr) {
            fprintf(stderr, "fake_hack: cannot open the display\n");
            return 1;
        }
        window = DefaultRootWindow(own);
        XCloseDisplay(own);
    }
    if (window == 0) {
        fprintf(stderr, "fake_hack: no window (XSCREENSAVER_WINDOW, -window-id or -root)\n");
        return 2;
    }
    hostWindow = window;

    // Before SDL starts: SDL installs its own SIGINT and SIGTERM handlers only where none is set.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : { SIGTERM, SIGINT, SIGHUP }) sigaction(signo, &action, nullptr);

    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (!accelerated) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "fake_hack: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    note("video driver %s, window 0x%lx", SDL_GetCurrentVideoDriver(), window);
    SDL_Window *sdlWindow = SDL_CreateWindowFrom((void *)(uintptr_t)window);
    if (sdlWindow == nullptr) {
        fprintf(stderr, "fake_hack: SDL_CreateWindowFrom: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11) {
        fprintf(stderr, "fake_hack: not an X11 window: %s\n", SDL_GetError());
        return 1;
    }
    Display *display = info.info.x11.display;
    XSetErrorHandler(onXError);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    note("SDL selected 0x%lx on it, flags 0x%x", attributes.your_event_mask, SDL_GetWindowFlags(sdlWindow));
    // SDL selects no events on a foreign window, so without this it never hears of a new size.
    // On SDL's own connection, so that its event loop gets the ConfigureNotify.
    if (select) XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);

    SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGB888);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            ((uint32_t *)((uint8_t *)picture->pixels + y * picture->pitch))[x] = xhost::testPattern(x, y);

    int step = 0;
    bool quit = false;
    while (endSignal == 0 && !quit && !hostGone) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                note("event: %s to %d x %d", eventName(event), event.window.data1, event.window.data2);
            else
                note("event: %s", eventName(event));
            if (event.type == SDL_QUIT) quit = true;
        }
        // A frame every 20 ms, as velmora's ticks; signals are looked at every 5 ms.
        if (step++ % 4 == 0) {
            SDL_Surface *surface = SDL_GetWindowSurface(sdlWindow); // new after a size change
            if (surface == nullptr) {
                note("no window surface: %s", SDL_GetError());
            } else {
                static int lastW = -1, lastH = -1;
                if (surface->w != lastW || surface->h != lastH) {
                    note("surface %d x %d, %s", surface->w, surface->h,
                         SDL_GetPixelFormatName(surface->format->format));
                    lastW = surface->w;
                    lastH = surface->h;
                }
                SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
                SDL_Rect where = fitPicture(surface->w, surface->h);
                if (where.w == 640 && where.h == 480)
                    SDL_BlitSurface(picture, nullptr, surface, &where);
                else
                    SDL_BlitScaled(picture, nullptr, surface, &where);
                SDL_UpdateWindowSurface(sdlWindow);
            }
        }
        SDL_Delay(5);
    }
    if (endSignal != 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double ms =
            (double)(now.tv_sec - signalTime.tv_sec) * 1e3 + (double)(now.tv_nsec - signalTime.tv_nsec) / 1e6;
        note("signal %d, leaving %.1f ms after it", (int)endSignal, ms);
    } else if (hostGone)
        note("the window went away");
    SDL_FreeSurface(picture);
    SDL_DestroyWindow(sdlWindow); // a foreign window stays: SDL destroys only those it made
    SDL_Quit();
    note("exit 0");
    return 0;
}
