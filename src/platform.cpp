// platform: the window, presenting frames at any size, the clock, sleeping and events, through
// SDL; a screensaver host's window through X.
#include "platform.h"
#include "platform_hooks.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "pixels.h"
#include "utils.h"

static_assert((int)PLATFORM_KEY_RETURN == (int)SDLK_RETURN && (int)PLATFORM_KEY_ESCAPE == (int)SDLK_ESCAPE &&
                  (int)PLATFORM_KEY_SPACE == (int)SDLK_SPACE && (int)PLATFORM_KEY_M == (int)SDLK_m &&
                  (int)PLATFORM_MOD_LEFT_ALT == (int)KMOD_LALT,
              "platform key codes differ from SDL's");

enum {
    // The widest and tallest picture the own scaler draws; a larger one goes through SDL's.
    PLATFORM_MAX_SCALED = 16384,
    // X resource ids have their top three bits clear.
    PLATFORM_MAX_WINDOW_ID = 0x1FFFFFFF,
    // The monitors that get a picture each; the largest ones when there are more.
    PLATFORM_MAX_MONITORS = 8,
};

int platformWindowed = 0;
int platformNearest = 0;

static SDL_Window *platformWindow = nullptr;
static const uint32_t *platformFrame = nullptr;     // the last frame presented
static SDL_Surface *platformFrameSurface = nullptr; // platformFrame's pixels, for SDL's blits

// Where the pictures go in the window surface, for the surface of that size: one in each monitor
// the window covers, or one in the whole surface.
static int platformSurfaceWidth = 0, platformSurfaceHeight = 0;
static SDL_Rect platformPictures[PLATFORM_MAX_MONITORS];
static int platformNumPictures = 0;
static int platformIsSharp = 1; // not platformNearest, nor VELMORA_SCALING=nearest
// 1: the next present clears the borders and sends the whole surface (a new or exposed window).
static int platformNeedsWhole = 1;
// For each picture, the frame column that each of its columns shows (the one under its left
// edge), and in sharp scaling the weight of the column after it where the column straddles both.
static uint16_t platformSourceColumn[PLATFORM_MAX_MONITORS][PLATFORM_MAX_SCALED];
static uint8_t platformColumnWeight[PLATFORM_MAX_MONITORS][PLATFORM_MAX_SCALED];
// Two frame rows scaled, for the rows of the picture that straddle them; the row each holds.
static uint32_t platformScaledRows[2][PLATFORM_MAX_SCALED];
// The rectangles of the next present already copied (or scaled) into this surface of the window,
// and the rectangles of the surface written; platformNumStaged is -1 when nothing is staged.
static SDL_Surface *platformStagedSurface = nullptr;
static const uint32_t *platformStagedFrame = nullptr;
static uint32_t platformStageTicket = 0; // the staging's ticket; 0 when nothing is staged
static uint32_t platformLastTicket = 0;  // the last ticket given
static int platformNumStaged = 0;        // the rectangles staged
static SDL_Rect platformStagedWritten[FRAME_MAX_RECTS * (int)PLATFORM_MAX_MONITORS];
static int platformNumStagedWritten = 0;

// {===== hack mode

static const char *platformHostWord = nullptr; // -window-id's value
static int platformHostIsRoot = 0;
static int platformHostIsSet = 0; // platformSetHost was called
static int platformHosted = 0;    // platformInit took a host's window
static Window platformHostWindow = 0;
static volatile sig_atomic_t platformEndSignal = 0;
static volatile int platformHostGone = 0; // the host destroyed its window
static int (*platformOtherXErrors)(Display *, XErrorEvent *) = nullptr;
static int platformCheckXError = 0; // the error code the window check met
static int platformHostShown = 1;   // the host's window is mapped and not wholly covered

static void platformOnSignal(int signo);
static void platformCatchSignals(void (*handler)(int));

void platformCatchEarlySignals() {
    platformCatchSignals(platformOnSignal);
}

void platformSetHost(const char *windowIdWord, int isRoot) {
    platformHostWord = windowIdWord;
    platformHostIsRoot = isRoot;
    platformHostIsSet = 1;
    if (!platformIsHosted()) {
        // No hack: the signals do what they always do, one that came meanwhile included.
        platformCatchSignals(SIG_DFL);
        if (platformEndSignal != 0) raise(platformEndSignal);
        platformEndSignal = 0;
        return;
    }
    // The host ended the hack before it began: nothing is open yet.
    if (platformEndSignal != 0) exit(0);
}

int platformIsHosted() {
    if (platformHosted) return 1;
    if (platformHostIsSet && (platformHostWord != nullptr || platformHostIsRoot)) return 1;
    return getenv("XSCREENSAVER_WINDOW") != nullptr;
}

// "0x" (or "0X") and hex digits, or decimal digits: a window id other than None.
static bool platformParseWindowId(const char *text, unsigned long *id) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (text[0] == 0) return false;
    unsigned long value = 0;
    for (; *text != 0; text++) {
        int digit;
        if (*text >= '0' && *text <= '9')
            digit = *text - '0';
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = *text - 'a' + 10;
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = *text - 'A' + 10;
        else
            return false;
        value = value * (unsigned long)base + (unsigned long)digit;
        if (value > PLATFORM_MAX_WINDOW_ID) return false;
    }
    if (value == 0) return false;
    *id = value;
    return true;
}

static int platformRecordXError(Display *, XErrorEvent *event) {
    platformCheckXError = event->error_code;
    return 0;
}

// The host's window, checked on a connection of its own before SDL starts: SDL would end the
// program with Xlib's message on a window that is not there.
static Window platformFindHostWindow() {
    const char *source = "-root", *word = "root";
    bool isRoot = true;
    if (platformHostWord != nullptr) {
        source = "-window-id";
        word = platformHostWord;
        isRoot = false;
    } else if (getenv("XSCREENSAVER_WINDOW") != nullptr) {
        source = "XSCREENSAVER_WINDOW";
        word = getenv("XSCREENSAVER_WINDOW");
        isRoot = false;
    }
    unsigned long id = 0;
    if (!isRoot && !platformParseWindowId(word, &id))
        fatalError("%s \"%s\" is not a window id", source, word);
    const char *displayName = getenv("DISPLAY");
    if (displayName == nullptr) displayName = "";
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) fatalError("Could not open the X display \"%s\" of the host", displayName);
    if (isRoot) id = DefaultRootWindow(display);
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(platformRecordXError);
    platformCheckXError = 0;
    XWindowAttributes attributes;
    Status found = XGetWindowAttributes(display, id, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    bool isWindow = found != 0 && platformCheckXError == 0 && attributes.c_class == InputOutput;
    XCloseDisplay(display);
    if (!isWindow) fatalError("%s \"%s\" names no window on the X display \"%s\"", source, word, displayName);
    return id;
}

static void platformOnSignal(int signo) {
    platformEndSignal = signo;
}

static void platformCatchSignals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    static const int signals[] = { SIGTERM, SIGINT, SIGHUP };
    for (int signo : signals) sigaction(signo, &action, nullptr);
}

// The host may destroy its window at any time (xscreensaver does right after SIGTERM): the end,
// not a failure. Other errors go to the handler before (SDL's, then Xlib's, which ends).
static int platformOnXError(Display *display, XErrorEvent *event) {
    if (platformHostGone) return 0;
    if (event->resourceid == platformHostWindow &&
        (event->error_code == BadWindow || event->error_code == BadDrawable)) {
        platformHostGone = 1;
        return 0;
    }
    return platformOtherXErrors != nullptr ? platformOtherXErrors(display, event) : 0;
}

// Called where velmora waits: hosted, the host's signal or the window's end ends the program
// there, never in the middle of writing the state file.
static void platformEndIfHostSaysSo() {
    if (!platformHosted || (platformEndSignal == 0 && !platformHostGone)) return;
    platformEnd();
    exit(0);
}

// Nothing is drawn in the host's window while nobody can see it (unmapped, or covered whole by
// other windows): its map and visibility events come to platformPollEvent through SDL.
static void platformHostWatchVisibility(Display *display, Window window) {
    XWindowAttributes attributes;
    platformHostShown = 1;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask);
    platformHostShown = attributes.map_state == IsViewable;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

// A map or visibility event of the host's window; shown again, the next present is whole. Its
// end comes here too: unseen, nothing else would touch the window and meet it.
static void platformHostSeeEvent(const SDL_SysWMmsg *msg) {
    if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent &x = msg->msg.x11.event;
    if (x.xany.window != platformHostWindow) return;
    int wasShown = platformHostShown;
    if (x.type == DestroyNotify)
        platformHostGone = 1;
    else if (x.type == UnmapNotify)
        platformHostShown = 0;
    else if (x.type == MapNotify)
        platformHostShown = 1;
    else if (x.type == VisibilityNotify)
        platformHostShown = x.xvisibility.state != VisibilityFullyObscured;
    if (platformHostShown && !wasShown) platformNeedsWhole = 1;
}

int platformIsShown() {
    return !platformHosted || platformHostShown;
}

static void platformInitHosted() {
    if (platformEndSignal != 0) exit(0); // the host's signal came while the archive was read
    Window window = platformFindHostWindow();
    // Before SDL starts: SDL catches SIGINT and SIGTERM itself only where nobody does.
    platformCatchSignals(platformOnSignal);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    // Also before SDL starts: SDL keeps the handler it finds and puts it back when it closes its
    // connections, whose last errors (SDL's wake-up message to the window the host destroyed
    // during a wait) then still come here.
    platformHostWindow = window;
    platformOtherXErrors = XSetErrorHandler(platformOnXError);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fatalError("Could not initialise SDL video: %s", SDL_GetError());
    platformHosted = 1;
    platformWindow = SDL_CreateWindowFrom((void *)(uintptr_t)window);
    if (platformWindow == nullptr) fatalError("Could not create window: %s", SDL_GetError());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platformWindow, &info) || info.subsystem != SDL_SYSWM_X11)
        fatalError("Could not reach the host's window: %s", SDL_GetError());
    Display *display = info.info.x11.display;
    // SDL selects no events on a window it did not make; without StructureNotify, on SDL's own
    // connection, it would never hear of the window's new size.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0)
        XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
    platformHostWatchVisibility(display, window);
    XSync(display, False);
}

// }=====

// The drivers that open no window on a screen: SDL falls back on one of them when no display
// can be reached, and velmora would then play on, showing nothing.
static bool platformIsHeadless(const char *driver) {
    static const char *const headless[] = { "offscreen", "dummy", "evdev" };
    for (const char *name : headless)
        if (strcasecmp(driver, name) == 0) return true;
    return false;
}

// Without a driver asked for, SDL is offered only those that show a window, so that its message
// says why none could when there is no display.
static void platformOfferScreenDrivers() {
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && asked[0] != 0) return;
    // Lists of drivers came with SDL 2.0.22; older ones are checked after the start instead.
    SDL_version linked;
    SDL_GetVersion(&linked);
    if (SDL_VERSIONNUM(linked.major, linked.minor, linked.patch) < SDL_VERSIONNUM(2, 0, 22)) return;
    char list[256] = "";
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
        const char *driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || platformIsHeadless(driver)) continue;
        if (list[0] != 0) strncat(list, ",", sizeof(list) - strlen(list) - 1);
        strncat(list, driver, sizeof(list) - strlen(list) - 1);
    }
    if (list[0] != 0) SDL_SetHint(SDL_HINT_VIDEODRIVER, list);
}

// {===== monitors

enum { PLATFORM_MAX_LISTED = 32 }; // the monitors read from X or SDL

// The monitors of the X screen, on the root: RandR's (1.5 on), else Xinerama's heads where RandR
// knows only one (a nested server, a server before 1.5). Fewer than 2: take the screen as one.
static int platformXMonitors(Display *display, Window root, SDL_Rect *found) {
    int n = 0, eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo *list = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; list != nullptr && i < count && n < PLATFORM_MAX_LISTED; i++)
            found[n++] = SDL_Rect{ list[i].x, list[i].y, list[i].width, list[i].height };
        if (list != nullptr) XRRFreeMonitors(list);
        if (n >= 2) return n;
    }
    n = 0;
    if (XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display)) {
        int count = 0;
        XineramaScreenInfo *heads = XineramaQueryScreens(display, &count);
        for (int i = 0; heads != nullptr && i < count && n < PLATFORM_MAX_LISTED; i++)
            found[n++] = SDL_Rect{ heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height };
        if (heads != nullptr) XFree(heads);
    }
    return n;
}

// The parts of the monitors found that the window (at its place on the screen) covers, in its
// own coordinates, the largest first; of monitors that overlap (mirrored ones), the largest.
static int platformKeepMonitors(const SDL_Rect *found, int numFound, SDL_Rect window, SDL_Rect *monitors) {
    SDL_Rect parts[PLATFORM_MAX_LISTED];
    int numParts = 0;
    for (int i = 0; i < numFound && i < PLATFORM_MAX_LISTED; i++) {
        SDL_Rect part;
        if (!SDL_IntersectRect(&found[i], &window, &part)) continue;
        part.x -= window.x;
        part.y -= window.y;
        int at = numParts++;
        for (; at > 0 && (int64_t)parts[at - 1].w * parts[at - 1].h < (int64_t)part.w * part.h; at--)
            parts[at] = parts[at - 1];
        parts[at] = part;
    }
    int n = 0;
    for (int i = 0; i < numParts && n < PLATFORM_MAX_MONITORS; i++) {
        bool overlaps = false;
        for (int k = 0; k < n && !overlaps; k++) overlaps = SDL_HasIntersection(&parts[i], &monitors[k]);
        if (!overlaps) monitors[n++] = parts[i];
    }
    return n;
}

// The monitors a window of width x height covers, in its own coordinates: in full screen and on
// the root window, each gets a picture. A window of the user's, or one a host made (for one
// monitor, or a preview), shows one picture: 0 then.
static int platformFindMonitors(SDL_Rect *monitors, int width, int height) {
    if (platformWindow == nullptr || (!platformHosted && platformWindowed)) return 0;
    SDL_Rect found[PLATFORM_MAX_LISTED], window = { 0, 0, width, height };
    int numFound = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(platformWindow, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display *display = info.info.x11.display;
        Window root = DefaultRootWindow(display), own = info.info.x11.window, child = 0;
        if (platformHosted && own != root) return 0;
        if (own != root && !XTranslateCoordinates(display, own, root, 0, 0, &window.x, &window.y, &child))
            return 0;
        numFound = platformXMonitors(display, root, found);
    } else if (!platformHosted) {
        // Elsewhere the window's place may be unknown (0, 0): only displays wholly inside it count.
        SDL_GetWindowPosition(platformWindow, &window.x, &window.y);
        for (int i = 0; i < SDL_GetNumVideoDisplays() && numFound < PLATFORM_MAX_LISTED; i++) {
            SDL_Rect &bounds = found[numFound], inside;
            if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_IntersectRect(&bounds, &window, &inside) &&
                SDL_RectEquals(&inside, &bounds))
                numFound++;
        }
    }
    return platformKeepMonitors(found, numFound, window, monitors);
}

// }=====

// Whether a window manager that follows the full-screen state runs on that display.
static bool platformHasWindowManager(Display *display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long numItems = 0, numLeft = 0;
    unsigned char *data = nullptr;
    int result = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &numItems, &numLeft, &data);
    if (data != nullptr) XFree(data);
    return result == Success && type == XA_WINDOW && numItems == 1;
}

// With no window manager, nobody sizes a full-screen window: X keeps it at 640 x 480 while SDL
// takes it as full screen. Then velmora sizes it itself, to the display and back; over all the
// monitors X knows of, when it knows of more than one.
static void platformSizeWithoutWindowManager() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platformWindow, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display *display = info.info.x11.display;
    if (platformHasWindowManager(display)) return;
    SDL_Rect bounds = { 0, 0, FRAME_WIDTH, FRAME_HEIGHT };
    int index = SDL_GetWindowDisplayIndex(platformWindow);
    if (!platformWindowed && (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0)) return;
    SDL_Rect found[PLATFORM_MAX_LISTED];
    int numFound = platformWindowed ? 0 : platformXMonitors(display, DefaultRootWindow(display), found);
    if (numFound >= 2) bounds = found[0];
    for (int i = 1; numFound >= 2 && i < numFound; i++) SDL_UnionRect(&bounds, &found[i], &bounds);
    XMoveResizeWindow(display, info.info.x11.window, bounds.x, bounds.y, (unsigned)bounds.w,
                      (unsigned)bounds.h);
    XSync(display, False);
}

void platformInit() {
    platformNeedsWhole = 1;
    platformIsSharp = pixChooseSharp(platformNearest != 0);
    if (platformIsHosted()) {
        platformInitHosted();
        return;
    }
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    bool isAsked = asked != nullptr && asked[0] != 0;
    platformOfferScreenDrivers();
    // The window surface in memory of its own (X's shared memory), unless the user asks for
    // another way: SDL_FRAMEBUFFER_ACCELERATION in the environment outranks this.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fatalError("Could not initialise SDL video: %s", SDL_GetError());
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!isAsked && driver != nullptr && platformIsHeadless(driver)) {
        SDL_Quit();
        fatalError("Could not initialise SDL video: no video driver can show a window");
    }
    // Full screen takes the desktop as it is: no change of video mode.
    platformWindow = SDL_CreateWindow(
        "Velmora ...?", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, FRAME_WIDTH, FRAME_HEIGHT,
        SDL_WINDOW_RESIZABLE | (platformWindowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP));
    if (platformWindow == nullptr) fatalError("Could not create window: %s", SDL_GetError());
    if (!platformWindowed) {
        SDL_ShowCursor(SDL_DISABLE);
        platformSizeWithoutWindowManager();
    }
}

void platformEnd() {
    if (platformFrameSurface != nullptr) SDL_FreeSurface(platformFrameSurface);
    platformFrameSurface = nullptr;
    platformFrame = nullptr;
    platformSurfaceWidth = platformSurfaceHeight = 0;
    platformNeedsWhole = 1;
    // A window SDL did not make stays: SDL destroys only its own.
    if (platformWindow != nullptr) SDL_DestroyWindow(platformWindow);
    platformWindow = nullptr;
    SDL_Quit();
    if (platformHosted) {
        platformCatchSignals(SIG_DFL);
        XSetErrorHandler(platformOtherXErrors);
    }
    platformHosted = 0;
    platformHostWindow = 0;
    platformHostGone = 0;
    platformHostShown = 1;
    platformEndSignal = 0;
    platformOtherXErrors = nullptr;
}

SDL_Surface *platformWindowSurface() {
    // Fetched anew each time: SDL makes a new one when the window changes.
    SDL_Surface *sfc = SDL_GetWindowSurface(platformWindow);
    if (sfc == nullptr) {
        platformEndIfHostSaysSo();
        fatalError("Could not get the window surface: %s", SDL_GetError());
    }
    return sfc;
}

// {===== presenting at any size

// Where a 640 x 480 picture goes in a surface of width x height.
static SDL_Rect platformFit(int width, int height) {
    int w, h;
    if (width >= 2 * FRAME_WIDTH && height >= 2 * FRAME_HEIGHT) {
        int factor = SDL_min(width / FRAME_WIDTH, height / FRAME_HEIGHT);
        w = FRAME_WIDTH * factor;
        h = FRAME_HEIGHT * factor;
    } else if ((int64_t)width * FRAME_HEIGHT <= (int64_t)height * FRAME_WIDTH) { // the width limits
        w = width;
        h = (int)((int64_t)width * FRAME_HEIGHT / FRAME_WIDTH);
    } else {
        h = height;
        w = (int)((int64_t)height * FRAME_WIDTH / FRAME_HEIGHT);
    }
    return SDL_Rect{ (width - w) / 2, (height - h) / 2, w, h };
}

// A surface whose pixels are 0x00RRGGBB words, as the frame's.
static bool platformIsFrameFormat(const SDL_Surface *sfc) {
    const SDL_PixelFormat *f = sfc->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF &&
           f->Amask == 0 && sfc->pitch % 4 == 0;
}

// The own scaler writes 0x00RRGGBB words as they are; other formats, and pictures too large for
// its column tables, go through SDL's conversions.
static bool platformCanScale(const SDL_Surface *sfc) {
    if (!platformIsFrameFormat(sfc)) return false;
    for (int i = 0; i < platformNumPictures; i++)
        if (platformPictures[i].w > PLATFORM_MAX_SCALED || platformPictures[i].h > PLATFORM_MAX_SCALED)
            return false;
    return true;
}

// The part r of the frame into a surface of the frame's size and format, with the own copy loop:
// SDL's copy blit stores past the cache, which costs more than the copy itself on a small part.
static void platformCopyRows(SDL_Surface *sfc, const uint32_t *frame, SDL_Rect r) {
    uint32_t *to = (uint32_t *)sfc->pixels + (size_t)r.y * (size_t)(sfc->pitch / 4) + r.x;
    pixCopy(to, sfc->pitch / 4, frame + (size_t)r.y * FRAME_WIDTH + r.x, FRAME_WIDTH, r.w, r.h);
}

// The window's own size, one picture in it: the frame as it is.
static bool platformIsOwnSize(const SDL_Surface *sfc) {
    return sfc->w == FRAME_WIDTH && sfc->h == FRAME_HEIGHT && platformNumPictures == 1;
}

// Frame row sy scaled into the columns [dx0, dx1) of picture i, in the buffer it keeps.
static const uint32_t *platformScaledRow(const uint32_t *frame, int i, int sy, int dx0, int dx1,
                                         int cached[2]) {
    uint32_t *row = platformScaledRows[sy & 1];
    if (cached[sy & 1] == sy) return row;
    const uint32_t *in = frame + (size_t)sy * FRAME_WIDTH;
    if (pixBlends(FRAME_WIDTH, platformPictures[i].w, platformIsSharp))
        pixScaleRowBlended(row, in, FRAME_WIDTH, platformSourceColumn[i] + dx0, platformColumnWeight[i] + dx0,
                           dx1 - dx0);
    else
        pixScaleRow(row, in, FRAME_WIDTH, platformSourceColumn[i] + dx0, dx1 - dx0);
    cached[sy & 1] = sy;
    return row;
}

// Scales the frame pixels (x0, y0) to (x1, y1), end excluded, into the place of picture i;
// returns the surface's rectangle it wrote.
static SDL_Rect platformScalePicture(SDL_Surface *sfc, const uint32_t *frame, int i, int x0, int y0, int x1,
                                     int y1) {
    const SDL_Rect &p = platformPictures[i];
    int dx0 = pixFirstTouched(x0, FRAME_WIDTH, p.w, platformIsSharp),
        dx1 = pixFirstScaled(x1, FRAME_WIDTH, p.w);
    int dy0 = pixFirstTouched(y0, FRAME_HEIGHT, p.h, platformIsSharp),
        dy1 = pixFirstScaled(y1, FRAME_HEIGHT, p.h);
    uint8_t *base = (uint8_t *)sfc->pixels + (size_t)p.y * (size_t)sfc->pitch + (size_t)p.x * 4;
    size_t rowBytes = (size_t)(dx1 - dx0) * 4;
    bool blendsRows = pixBlends(FRAME_HEIGHT, p.h, platformIsSharp);
    if (blendsRows || pixBlends(FRAME_WIDTH, p.w, platformIsSharp)) {
        // Each frame row scaled once; a row of the picture that straddles two blends them.
        int cached[2] = { -1, -1 };
        for (int dy = dy0; dy < dy1; dy++) {
            uint32_t *out = (uint32_t *)(base + (size_t)dy * (size_t)sfc->pitch) + dx0;
            int sy = pixSourceOf(dy, FRAME_HEIGHT, p.h);
            int weight = blendsRows ? pixEdgeWeight(dy, FRAME_HEIGHT, p.h) : 0;
            const uint32_t *upper = platformScaledRow(frame, i, sy, dx0, dx1, cached);
            if (weight == 0)
                memcpy(out, upper, rowBytes);
            else
                pixBlendRows(out, upper, platformScaledRow(frame, i, sy + 1, dx0, dx1, cached), weight,
                             dx1 - dx0);
        }
        return SDL_Rect{ p.x + dx0, p.y + dy0, dx1 - dx0, dy1 - dy0 };
    }
    int lastRow = -1;
    for (int dy = dy0; dy < dy1; dy++) {
        uint32_t *out = (uint32_t *)(base + (size_t)dy * (size_t)sfc->pitch);
        int sy = pixSourceOf(dy, FRAME_HEIGHT, p.h);
        // Rows that show the same frame row are copies of the first.
        if (sy == lastRow) {
            memcpy(out + dx0, (uint8_t *)out - sfc->pitch + (size_t)dx0 * 4, rowBytes);
            continue;
        }
        const uint32_t *in = frame + (size_t)sy * FRAME_WIDTH;
        pixScaleRow(out + dx0, in, FRAME_WIDTH, platformSourceColumn[i] + dx0, dx1 - dx0);
        lastRow = sy;
    }
    return SDL_Rect{ p.x + dx0, p.y + dy0, dx1 - dx0, dy1 - dy0 };
}

// Scales the frame pixels (x0, y0) to (x1, y1) into every picture; appends the surface's
// rectangles written to written and returns how many.
static int platformScale(SDL_Surface *sfc, const uint32_t *frame, int x0, int y0, int x1, int y1,
                         SDL_Rect *written) {
    int n = 0;
    for (int i = 0; i < platformNumPictures; i++) {
        SDL_Rect r = platformScalePicture(sfc, frame, i, x0, y0, x1, y1);
        if (r.w > 0 && r.h > 0) written[n++] = r;
    }
    return n;
}

// The surface's size changed: where the pictures go now, and which column shows which.
static void platformSetSurfaceSize(int width, int height) {
    platformSurfaceWidth = width;
    platformSurfaceHeight = height;
    SDL_Rect monitors[PLATFORM_MAX_MONITORS];
    int numMonitors = platformFindMonitors(monitors, width, height);
    if (numMonitors < 2) {
        monitors[0] = SDL_Rect{ 0, 0, width, height };
        numMonitors = 1;
    }
    for (int i = 0; i < numMonitors; i++) {
        SDL_Rect fit = platformFit(monitors[i].w, monitors[i].h);
        SDL_Rect &p = platformPictures[i];
        p = SDL_Rect{ monitors[i].x + fit.x, monitors[i].y + fit.y, fit.w, fit.h };
        int columns = SDL_min(p.w, (int)PLATFORM_MAX_SCALED);
        bool blends = pixBlends(FRAME_WIDTH, p.w, platformIsSharp);
        for (int d = 0; d < columns; d++) {
            platformSourceColumn[i][d] = (uint16_t)pixSourceOf(d, FRAME_WIDTH, p.w);
            platformColumnWeight[i][d] = (uint8_t)(blends ? pixEdgeWeight(d, FRAME_WIDTH, p.w) : 0);
        }
    }
    platformNumPictures = numMonitors;
    platformNeedsWhole = 1;
}

static void platformUseFrame(const uint32_t *frame) {
    if (frame == platformFrame) return;
    if (platformFrameSurface != nullptr) SDL_FreeSurface(platformFrameSurface);
    platformFrameSurface =
        SDL_CreateRGBSurfaceFrom((void *)frame, FRAME_WIDTH, FRAME_HEIGHT, 32, FRAME_WIDTH * 4, 0, 0, 0, 0);
    if (platformFrameSurface == nullptr) fatalError("Could not create a surface: %s", SDL_GetError());
    platformFrame = frame;
}

// Each rectangle sent to the screen costs about as much as this many more pixels (an X request
// and the server's work on it).
enum { PLATFORM_RECT_COST = 4096 };

// Joins each rectangle, top to bottom, to the one before where their box costs less than
// sending both; returns how many are left. The surface outside the parts written holds what the
// screen shows already, so a larger rectangle shows the same.
static int platformJoinRects(SDL_Rect *rects, int numRects) {
    int n = 0;
    for (int i = 0; i < numRects; i++) {
        SDL_Rect r = rects[i];
        if (n > 0) {
            SDL_Rect &last = rects[n - 1], box;
            SDL_UnionRect(&last, &r, &box);
            if ((int64_t)box.w * box.h <=
                (int64_t)last.w * last.h + (int64_t)r.w * r.h + PLATFORM_RECT_COST) {
                last = box;
                continue;
            }
        }
        rects[n++] = r;
    }
    return n;
}

uint32_t platformStageBegin(const uint32_t *pixels) {
    platformStageTicket = 0;
    if (platformWindow == nullptr || platformNeedsWhole) return 0;
    SDL_Surface *sfc = SDL_GetWindowSurface(platformWindow);
    if (sfc == nullptr || sfc->w != platformSurfaceWidth || sfc->h != platformSurfaceHeight) return 0;
    bool isOwnSize = platformIsOwnSize(sfc);
    if (!(isOwnSize ? platformIsFrameFormat(sfc) : platformCanScale(sfc))) return 0;
    platformStagedSurface = sfc;
    platformStagedFrame = pixels;
    platformNumStaged = 0;
    platformNumStagedWritten = 0;
    if (++platformLastTicket == 0) platformLastTicket = 1; // 0 stays "none"
    platformStageTicket = platformLastTicket;
    return platformStageTicket;
}

void platformStageRect(FrameBox rect) {
    if (platformStageTicket == 0) return;
    int x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    if (platformNumStaged == FRAME_MAX_RECTS || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > FRAME_WIDTH ||
        y + h > FRAME_HEIGHT) {
        platformStageTicket = 0; // the present copies them all
        return;
    }
    SDL_Surface *sfc = platformStagedSurface;
    platformNumStaged++;
    if (platformIsOwnSize(sfc)) {
        platformCopyRows(sfc, platformStagedFrame, SDL_Rect{ x, y, w, h });
        platformStagedWritten[platformNumStagedWritten++] = SDL_Rect{ x, y, w, h };
        return;
    }
    platformNumStagedWritten += platformScale(sfc, platformStagedFrame, x, y, x + w, y + h,
                                              platformStagedWritten + platformNumStagedWritten);
}

// Whether the frame was staged into sfc, and nothing since calls for more: then only showing it
// is left. Ends the staging either way.
static bool platformTakeStaged(SDL_Surface *sfc, const Frame *frame) {
    uint32_t ticket = platformStageTicket;
    platformStageTicket = 0;
    return ticket != 0 && frame->staged == ticket && platformNumStaged == frame->numRects &&
           frame->numRects > 0 && !platformNeedsWhole && sfc == platformStagedSurface &&
           frame->pixels == platformStagedFrame;
}

void platformPresent(const Frame *frame) {
    const uint32_t *pixels = frame->pixels;
    const FrameBox *rects = frame->rects;
    int numRects = frame->numRects;
    platformUseFrame(pixels);
    if (!platformIsShown()) { // nobody sees it: the next present is whole
        platformStageTicket = 0;
        platformNeedsWhole = 1;
        return;
    }
    SDL_Surface *sfc = platformWindowSurface();
    if (sfc->w != platformSurfaceWidth || sfc->h != platformSurfaceHeight)
        platformSetSurfaceSize(sfc->w, sfc->h);
    if (platformTakeStaged(sfc, frame)) {
        const FrameBox &r = rects[0];
        if (numRects == 1 && r.x == 0 && r.y == 0 && r.w == FRAME_WIDTH && r.h == FRAME_HEIGHT)
            SDL_UpdateWindowSurface(platformWindow); // a whole frame, as below
        else                                         // the staging has ended: its list is free to join
            SDL_UpdateWindowSurfaceRects(platformWindow, platformStagedWritten,
                                         platformJoinRects(platformStagedWritten, platformNumStagedWritten));
        return;
    }
    // The parts of the rectangles inside the frame, then the surface's rectangles written.
    static SDL_Rect parts[FRAME_MAX_RECTS], written[FRAME_MAX_RECTS * (int)PLATFORM_MAX_MONITORS];
    int numParts = 0;
    bool isWhole = platformNeedsWhole || numRects > FRAME_MAX_RECTS;
    for (int i = 0; i < numRects && !isWhole; i++) {
        const FrameBox &r = rects[i];
        int x0 = SDL_max(r.x, 0), y0 = SDL_max(r.y, 0);
        int x1 = SDL_min(r.x + SDL_max(r.w, 0), (int)FRAME_WIDTH),
            y1 = SDL_min(r.y + SDL_max(r.h, 0), (int)FRAME_HEIGHT);
        if (x1 <= x0 || y1 <= y0) continue;
        isWhole = x0 == 0 && y0 == 0 && x1 == FRAME_WIDTH && y1 == FRAME_HEIGHT;
        parts[numParts++] = SDL_Rect{ x0, y0, x1 - x0, y1 - y0 };
    }
    if (isWhole) {
        parts[0] = SDL_Rect{ 0, 0, FRAME_WIDTH, FRAME_HEIGHT };
        numParts = 1;
    }
    if (numParts == 0) { // still one present a frame, of nothing
        SDL_UpdateWindowSurfaceRects(platformWindow, nullptr, 0);
        return;
    }

    if (platformIsOwnSize(sfc)) {
        // The window's own size: the frame as it is.
        bool isOwnCopy = platformIsFrameFormat(sfc);
        for (int i = 0; i < numParts; i++) {
            SDL_Rect at = parts[i];
            if (isOwnCopy)
                platformCopyRows(sfc, pixels, parts[i]);
            else
                SDL_BlitSurface(platformFrameSurface, &parts[i], sfc, &at);
        }
        platformNeedsWhole = 0;
        if (isWhole)
            SDL_UpdateWindowSurface(platformWindow);
        else
            SDL_UpdateWindowSurfaceRects(platformWindow, parts, platformJoinRects(parts, numParts));
        return;
    }
    // Borders only when the window changed; SDL's scaler for what the own one cannot draw.
    if (platformNeedsWhole) SDL_FillRect(sfc, nullptr, SDL_MapRGB(sfc->format, 0, 0, 0));
    int numWritten = 0;
    if (!platformCanScale(sfc)) {
        for (int i = 0; i < platformNumPictures; i++) {
            written[numWritten] = platformPictures[i];
            SDL_BlitScaled(platformFrameSurface, nullptr, sfc, &written[numWritten++]);
        }
    } else {
        for (int i = 0; i < numParts; i++) {
            SDL_Rect p = parts[i];
            numWritten += platformScale(sfc, pixels, p.x, p.y, p.x + p.w, p.y + p.h, written + numWritten);
        }
    }
    // A whole frame goes out as the whole surface, as at the window's own size.
    if (isWhole)
        SDL_UpdateWindowSurface(platformWindow);
    else if (numWritten > 0)
        SDL_UpdateWindowSurfaceRects(platformWindow, written, platformJoinRects(written, numWritten));
    platformNeedsWhole = 0;
}

// }=====

void platformRefresh() {
    platformNeedsWhole = 1;
    if (platformFrame != nullptr) {
        const Frame all = { platformFrame, &FRAME_ALL, 1, 0 };
        platformPresent(&all);
        return;
    }
    platformWindowSurface();
    SDL_UpdateWindowSurface(platformWindow);
}

void platformToggleFullScreen() {
    if (platformHosted) return; // the host's window keeps its size
    platformWindowed = !platformWindowed;
    if (platformWindowed) {
        SDL_SetWindowFullscreen(platformWindow, 0);
        SDL_ShowCursor(SDL_ENABLE);
    } else {
        SDL_SetWindowFullscreen(platformWindow, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(SDL_DISABLE);
    }
    platformSizeWithoutWindowManager();
    platformSurfaceWidth = 0; // a window of the same size holds one picture, full screen one a monitor
    platformRefresh();
}

uint32_t platformTicks() {
    return SDL_GetTicks();
}

void platformSleep(uint32_t ms) {
    SDL_Delay(ms);
    platformEndIfHostSaysSo();
}

// {===== waiting for the next tick or event

// Where SDL's wait sleeps until an event comes; elsewhere it polls every millisecond, and a
// plain sleep costs less.
static bool platformWaitWakesOnEvents() {
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && (strcasecmp(driver, "x11") == 0 || strcasecmp(driver, "wayland") == 0);
}

void platformWaitEvent(uint32_t ms) {
    if (ms == 0) return;
    if (ms > PLATFORM_WAIT_MAX_MS) ms = PLATFORM_WAIT_MAX_MS;
    if (platformWaitWakesOnEvents())
        SDL_WaitEventTimeout(nullptr, (int)ms); // leaves the event in the queue
    else
        SDL_Delay(ms);
    platformEndIfHostSaysSo();
}

// }=====

bool platformPollEvent(PlatformEvent *event) {
    platformEndIfHostSaysSo();
    SDL_Event e;
    int has = SDL_PollEvent(&e);
    platformEndIfHostSaysSo(); // an X error met while SDL read its events
    if (!has) return false;
    *event = PlatformEvent{ PLATFORM_OTHER, 0, 0 };
    switch (e.type) {
    case SDL_QUIT: event->type = platformHosted ? PLATFORM_OTHER : PLATFORM_QUIT; break;
    case SDL_SYSWMEVENT:
        if (platformHosted) platformHostSeeEvent(e.syswm.msg);
        break;
    case SDL_WINDOWEVENT:
        event->type = PLATFORM_WINDOW;
        platformNeedsWhole = 1;
        break;
    case SDL_KEYDOWN:
        // Only the host ends a hack.
        if (platformHosted) break;
        event->type = PLATFORM_KEY_DOWN;
        event->key = e.key.keysym.sym;
        event->mod = e.key.keysym.mod;
        break;
    default: break;
    }
    return true;
}
