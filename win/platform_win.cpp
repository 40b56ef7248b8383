// platform_win: the platform on Windows, in place of platform.cpp: velmora's window, a
// screensaver's over every monitor or inside the settings dialog's preview, frames scaled into
// a bitmap of the window's size and copied to the screen by GDI, the performance counter's
// clock, and waits that wake for the window's messages.
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

#include <mmsystem.h>

#include "pixels.h"
#include "utils.h"
#include "win_platform.h"

enum {
    WIN_MAX_SCALED = 16384,  // the widest picture the column table holds
    WIN_MOUSE_SLACK = 4,     // pixels the mouse may move before it ends a screensaver
    WIN_NUM_QUEUED = 64,     // events waiting for platformPollEvent
    WIN_RECT_COST = 4096,    // each BitBlt costs about as much as this many more pixels
    WIN_KEY_OTHER = 0x10000, // added to the virtual-key codes that velmora knows no name for
};

int platformWindowed = 0;
int platformNearest = 0;

static const char winClassName[] = "velmora";
static int winModeNow = WIN_MODE_PLAIN;
static HWND winParent = nullptr; // the preview's host
static HWND winWindow = nullptr;
static int winHasTimerPeriod = 0;
static int winIsCursorHidden = 0;
// A screensaver's end was asked for (input, WM_CLOSE, the host gone): handled where velmora
// waits, never in the middle of a frame or of writing the state file.
static int winEnds = 0;
static POINT winMouseStart = { 0, 0 };
static int winHasMouseStart = 0;
static int winWasActive = 0;

// The picture of the window: a top-down bitmap of its client size, in the frame's own pixel
// format (0x00RRGGBB), selected into a memory DC for BitBlt.
static HDC winMemDc = nullptr;
static HBITMAP winBitmap = nullptr;
static HGDIOBJ winOldBitmap = nullptr;
static uint32_t *winPixels = nullptr;
static int winWidth = 0, winHeight = 0;
static int winNeedsWhole = 1;
static const uint32_t *winFrame = nullptr;

// A part of the window that shows the frame letterboxed: the client area, or one monitor.
struct WinView {
    RECT picture;  // the scaled frame, in client coordinates
    int isOwnSize; // the picture is 640 x 480: copied, not scaled
    uint16_t columns[WIN_MAX_SCALED];
    uint8_t columnWeights[WIN_MAX_SCALED]; // sharp scaling: the share of the next column, or 0
};
static WinView winViews[WIN_MAX_VIEWS];
static int winNumViews = 0;

static int winIsSharp = 1;                        // not platformNearest, nor VELMORA_SCALING=nearest
static uint32_t winScaledRows[2][WIN_MAX_SCALED]; // two frame rows scaled, for blending rows

static PlatformEvent winQueue[WIN_NUM_QUEUED];
static int winQueueHead = 0, winQueueCount = 0;

static LARGE_INTEGER winClockStart = {}, winClockFrequency = {};

void winSetMode(int mode, HWND parent) {
    winModeNow = mode;
    winParent = parent;
}

void winHideWindow() {
    if (winWindow == nullptr) return;
    SetWindowPos(winWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(winWindow, SW_HIDE);
    if (winIsCursorHidden) ShowCursor(TRUE);
    winIsCursorHidden = 0;
}

// No X screensaver host on Windows: the preview is the host's window.
// The system's screensaver host sends no POSIX signals: nothing to catch before it is known.
void platformCatchEarlySignals() {}
void platformSetHost(const char *, int) {}
int platformIsHosted() {
    return winModeNow == WIN_MODE_PREVIEW;
}
// What Windows hides it does not ask to be drawn; every frame is presented.
int platformIsShown() {
    return 1;
}

static void winPush(int type, int32_t key, uint16_t mod) {
    if (winQueueCount == WIN_NUM_QUEUED) return; // velmora has not looked for a while: dropped
    winQueue[(winQueueHead + winQueueCount) % WIN_NUM_QUEUED] = PlatformEvent{ type, key, mod };
    winQueueCount++;
}

// {===== the picture

static int winMin(int a, int b) {
    return a < b ? a : b;
}
static int winMax(int a, int b) {
    return a > b ? a : b;
}

// Where a 640 x 480 picture goes in an area of width x height: an integer factor from twice
// the size on, else the largest that fits; centred.
static RECT winFit(const RECT &area) {
    int width = area.right - area.left, height = area.bottom - area.top;
    int w, h;
    if (width >= 2 * FRAME_WIDTH && height >= 2 * FRAME_HEIGHT) {
        int factor = winMin(width / FRAME_WIDTH, height / FRAME_HEIGHT);
        w = FRAME_WIDTH * factor;
        h = FRAME_HEIGHT * factor;
    } else if ((int64_t)width * FRAME_HEIGHT <= (int64_t)height * FRAME_WIDTH) {
        w = width;
        h = (int)((int64_t)width * FRAME_HEIGHT / FRAME_WIDTH);
    } else {
        h = height;
        w = (int)((int64_t)height * FRAME_WIDTH / FRAME_HEIGHT);
    }
    int x = area.left + (width - w) / 2, y = area.top + (height - h) / 2;
    return RECT{ x, y, x + w, y + h };
}

static void winSetView(WinView *v, const RECT &area) {
    v->picture = winFit(area);
    int w = v->picture.right - v->picture.left, h = v->picture.bottom - v->picture.top;
    // A picture wider than the table (no monitor is) is cut to it.
    if (w > WIN_MAX_SCALED) v->picture.right = v->picture.left + WIN_MAX_SCALED;
    w = winMin(w, (int)WIN_MAX_SCALED);
    v->isOwnSize = w == FRAME_WIDTH && h == FRAME_HEIGHT;
    bool blends = pixBlends(FRAME_WIDTH, w, winIsSharp);
    for (int d = 0; d < w; d++) {
        v->columns[d] = (uint16_t)pixSourceOf(d, FRAME_WIDTH, w);
        v->columnWeights[d] = (uint8_t)(blends ? pixEdgeWeight(d, FRAME_WIDTH, w) : 0);
    }
}

static RECT winMonitors[WIN_MAX_VIEWS]; // in screen coordinates
static int winNumMonitors = 0;

static BOOL CALLBACK winAddMonitor(HMONITOR, HDC, LPRECT bounds, LPARAM) {
    if (winNumMonitors == WIN_MAX_VIEWS) return FALSE;
    winMonitors[winNumMonitors++] = *bounds;
    return TRUE;
}

// The views of a client area of width x height whose corner is at (x0, y0) on the screen:
// each monitor's part of it, or the whole area when none has one.
static void winLayOut(const RECT *monitors, int numMonitors, int x0, int y0, int width, int height) {
    winNumViews = 0;
    for (int i = 0; i < numMonitors && winNumViews < WIN_MAX_VIEWS; i++) {
        const RECT &m = monitors[i];
        RECT area = { winMax((int)m.left - x0, 0), winMax((int)m.top - y0, 0),
                      winMin((int)m.right - x0, width), winMin((int)m.bottom - y0, height) };
        if (area.right > area.left && area.bottom > area.top) winSetView(&winViews[winNumViews++], area);
    }
    if (winNumViews == 0) winSetView(&winViews[winNumViews++], RECT{ 0, 0, width, height });
}

int winLayOutViews(const RECT *monitors, int numMonitors, int x0, int y0, int width, int height,
                   RECT *pictures) {
    winLayOut(monitors, numMonitors, x0, y0, width, height);
    for (int i = 0; i < winNumViews; i++) pictures[i] = winViews[i].picture;
    return winNumViews;
}

// The views of the window: each monitor's part for a screensaver, else the whole client area.
static void winSetViews() {
    winNumMonitors = 0;
    POINT corner = { 0, 0 };
    if (winModeNow == WIN_MODE_SAVER && ClientToScreen(winWindow, &corner))
        EnumDisplayMonitors(nullptr, nullptr, winAddMonitor, 0);
    winLayOut(winMonitors, winNumMonitors, corner.x, corner.y, winWidth, winHeight);
}

static void winFreeBitmap() {
    if (winMemDc != nullptr) {
        SelectObject(winMemDc, winOldBitmap);
        DeleteDC(winMemDc);
    }
    if (winBitmap != nullptr) DeleteObject(winBitmap);
    winMemDc = nullptr;
    winBitmap = nullptr;
    winPixels = nullptr;
    winWidth = winHeight = 0;
}

// The bitmap follows the client area's size; false while the window has none (minimised).
static bool winFollowSize() {
    RECT client;
    if (winWindow == nullptr || !GetClientRect(winWindow, &client)) return false;
    int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return false;
    if (winPixels != nullptr && width == winWidth && height == winHeight) return true;
    winFreeBitmap();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down, as the frame
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(winWindow);
    void *bits = nullptr;
    winBitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    winMemDc = CreateCompatibleDC(screen);
    ReleaseDC(winWindow, screen);
    if (winBitmap == nullptr || winMemDc == nullptr || bits == nullptr)
        fatalError("Could not create a bitmap of %d x %d for the window", width, height);
    winOldBitmap = SelectObject(winMemDc, winBitmap);
    winPixels = (uint32_t *)bits;
    winWidth = width;
    winHeight = height;
    winSetViews();
    winNeedsWhole = 1;
    return true;
}

// Frame row sy scaled into the columns [dx0, dx1) of the view's picture, in the buffer kept for
// rows of its parity; cached says which rows the buffers hold.
static const uint32_t *winScaledRow(const WinView &v, const uint32_t *frame, int sy, int dx0, int dx1,
                                    int cached[2]) {
    uint32_t *row = winScaledRows[sy & 1];
    if (cached[sy & 1] == sy) return row;
    const uint32_t *in = frame + (size_t)sy * FRAME_WIDTH;
    int pw = v.picture.right - v.picture.left;
    if (pixBlends(FRAME_WIDTH, pw, winIsSharp))
        pixScaleRowBlended(row, in, FRAME_WIDTH, v.columns + dx0, v.columnWeights + dx0, dx1 - dx0);
    else
        pixScaleRow(row, in, FRAME_WIDTH, v.columns + dx0, dx1 - dx0);
    cached[sy & 1] = sy;
    return row;
}

// Frame pixels (x0, y0) to (x1, y1), end excluded, into the view's picture; returns the part
// of the bitmap written.
static RECT winDraw(const WinView &v, const uint32_t *frame, int x0, int y0, int x1, int y1) {
    const RECT &p = v.picture;
    int pw = p.right - p.left, ph = p.bottom - p.top;
    uint32_t *base = winPixels + (size_t)p.top * (size_t)winWidth + p.left;
    if (v.isOwnSize) {
        pixCopy(base + (size_t)y0 * (size_t)winWidth + x0, winWidth, frame + (size_t)y0 * FRAME_WIDTH + x0,
                FRAME_WIDTH, x1 - x0, y1 - y0);
        return RECT{ p.left + x0, p.top + y0, p.left + x1, p.top + y1 };
    }
    int dx0 = pixFirstTouched(x0, FRAME_WIDTH, pw, winIsSharp), dx1 = pixFirstScaled(x1, FRAME_WIDTH, pw);
    int dy0 = pixFirstTouched(y0, FRAME_HEIGHT, ph, winIsSharp), dy1 = pixFirstScaled(y1, FRAME_HEIGHT, ph);
    size_t rowBytes = (size_t)(dx1 - dx0) * 4;
    bool blendsRows = pixBlends(FRAME_HEIGHT, ph, winIsSharp),
         blendsColumns = pixBlends(FRAME_WIDTH, pw, winIsSharp);
    if (blendsRows || blendsColumns) {
        // Each frame row scaled once; a row of the picture that straddles two blends them.
        int cached[2] = { -1, -1 };
        for (int dy = dy0; dy < dy1; dy++) {
            uint32_t *out = base + (size_t)dy * (size_t)winWidth + dx0;
            int sy = pixSourceOf(dy, FRAME_HEIGHT, ph);
            int weight = blendsRows ? pixEdgeWeight(dy, FRAME_HEIGHT, ph) : 0;
            const uint32_t *upper = winScaledRow(v, frame, sy, dx0, dx1, cached);
            if (weight == 0)
                memcpy(out, upper, rowBytes);
            else
                pixBlendRows(out, upper, winScaledRow(v, frame, sy + 1, dx0, dx1, cached), weight, dx1 - dx0);
        }
        return RECT{ p.left + dx0, p.top + dy0, p.left + dx1, p.top + dy1 };
    }
    int lastRow = -1;
    for (int dy = dy0; dy < dy1; dy++) {
        uint32_t *out = base + (size_t)dy * (size_t)winWidth;
        int sy = pixSourceOf(dy, FRAME_HEIGHT, ph);
        // Rows that show the same frame row are copies of the first.
        if (sy == lastRow) {
            memcpy(out + dx0, out - winWidth + dx0, rowBytes);
            continue;
        }
        pixScaleRow(out + dx0, frame + (size_t)sy * FRAME_WIDTH, FRAME_WIDTH, v.columns + dx0, dx1 - dx0);
        lastRow = sy;
    }
    return RECT{ p.left + dx0, p.top + dy0, p.left + dx1, p.top + dy1 };
}

static int64_t winArea(const RECT &r) {
    return (int64_t)(r.right - r.left) * (r.bottom - r.top);
}

// Joins each rectangle to the one before where their box costs less than copying both; returns
// how many are left. The bitmap outside the parts written is what the screen shows already.
static int winJoin(RECT *rects, int numRects) {
    int n = 0;
    for (int i = 0; i < numRects; i++) {
        if (n > 0) {
            RECT box;
            UnionRect(&box, &rects[n - 1], &rects[i]);
            if (winArea(box) <= winArea(rects[n - 1]) + winArea(rects[i]) + WIN_RECT_COST) {
                rects[n - 1] = box;
                continue;
            }
        }
        rects[n++] = rects[i];
    }
    return n;
}

static void winBlit(HWND window, const RECT *rects, int numRects) {
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    for (int i = 0; i < numRects; i++) {
        const RECT &r = rects[i];
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, winMemDc, r.left, r.top, SRCCOPY);
    }
    GdiFlush();
    ReleaseDC(window, dc);
}

// The preview also goes into the host's own window, under velmora's, which covers it from its
// corner: a host that shows no child window of another process (wine does not) shows it all
// the same, and one that does shows the same pixels.
static void winShow(const RECT *rects, int numRects) {
    winBlit(winWindow, rects, numRects);
    if (winModeNow == WIN_MODE_PREVIEW && IsWindow(winParent)) winBlit(winParent, rects, numRects);
}

// }=====

void platformPresent(const Frame *record) {
    const uint32_t *frame = record->pixels;
    const FrameBox *rects = record->rects;
    int numRects = record->numRects;
    winFrame = frame;
    if (!winFollowSize()) return;
    static FrameBox parts[FRAME_MAX_RECTS];
    int numParts = 0;
    bool isWhole = winNeedsWhole || numRects > FRAME_MAX_RECTS;
    for (int i = 0; i < numRects && !isWhole; i++) {
        const FrameBox &r = rects[i];
        int x0 = winMax(r.x, 0), y0 = winMax(r.y, 0);
        int x1 = winMin(r.x + winMax(r.w, 0), FRAME_WIDTH), y1 = winMin(r.y + winMax(r.h, 0), FRAME_HEIGHT);
        if (x1 <= x0 || y1 <= y0) continue;
        isWhole = x0 == 0 && y0 == 0 && x1 == FRAME_WIDTH && y1 == FRAME_HEIGHT;
        parts[numParts++] = FrameBox{ x0, y0, x1 - x0, y1 - y0 };
    }
    if (isWhole) {
        // Black around the pictures, then each monitor's picture, sent as one.
        memset(winPixels, 0, (size_t)winWidth * (size_t)winHeight * 4);
        for (int v = 0; v < winNumViews; v++) winDraw(winViews[v], frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        RECT all = { 0, 0, winWidth, winHeight };
        winShow(&all, 1);
        winNeedsWhole = 0;
        return;
    }
    static RECT written[(int)FRAME_MAX_RECTS * (int)WIN_MAX_VIEWS];
    int numWritten = 0;
    for (int v = 0; v < winNumViews; v++)
        for (int i = 0; i < numParts; i++) {
            const FrameBox &p = parts[i];
            RECT w = winDraw(winViews[v], frame, p.x, p.y, p.x + p.w, p.y + p.h);
            if (w.right > w.left && w.bottom > w.top) written[numWritten++] = w;
        }
    winShow(written, winJoin(written, numWritten));
}

// The present copies what it is given: nothing goes into the bitmap before it.
uint32_t platformStageBegin(const uint32_t *) {
    return 0;
}
void platformStageRect(FrameBox) {}

void platformRefresh() {
    winNeedsWhole = 1;
    const Frame all = { winFrame, &FRAME_ALL, 1, 0 };
    if (winFrame != nullptr) platformPresent(&all);
}

// {===== the window

static bool winIsSaverInput(UINT message) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEWHEEL: return true;
    default: return false;
    }
}

static int32_t winKeyCode(WPARAM vk) {
    switch (vk) {
    case VK_RETURN: return PLATFORM_KEY_RETURN;
    case VK_ESCAPE: return PLATFORM_KEY_ESCAPE;
    case VK_SPACE: return PLATFORM_KEY_SPACE;
    case 'M': return PLATFORM_KEY_M;
    default: return (int32_t)(WIN_KEY_OTHER + (vk & 0xFFFF));
    }
}

static LRESULT CALLBACK winProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    bool isSaver = winModeNow == WIN_MODE_SAVER;
    if (isSaver && winIsSaverInput(message)) {
        winEnds = 1;
        return 0;
    }
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        const RECT &r = paint.rcPaint;
        if (winMemDc != nullptr && !winNeedsWhole)
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, winMemDc, r.left, r.top, SRCCOPY);
        else
            FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
        EndPaint(window, &paint);
        if (winModeNow == WIN_MODE_PREVIEW && winMemDc != nullptr && !winNeedsWhole && IsWindow(winParent))
            winBlit(winParent, &r, 1);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
    case WM_DISPLAYCHANGE:
        if (message == WM_DISPLAYCHANGE && isSaver)
            SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN),
                         GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         GetSystemMetrics(SM_CYVIRTUALSCREEN), SWP_NOACTIVATE);
        winNeedsWhole = 1;
        winWidth = winHeight = -1; // the views again, at the next present
        winPush(PLATFORM_WINDOW, 0, 0);
        return 0;
    case WM_MOUSEMOVE:
        if (isSaver) {
            POINT at;
            GetCursorPos(&at);
            if (!winHasMouseStart) {
                winMouseStart = at;
                winHasMouseStart = 1;
            } else if (abs(at.x - winMouseStart.x) > WIN_MOUSE_SLACK ||
                       abs(at.y - winMouseStart.y) > WIN_MOUSE_SLACK) {
                winEnds = 1;
            }
        }
        return 0;
    case WM_SETCURSOR:
        if (winIsCursorHidden || winModeNow == WIN_MODE_PREVIEW) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_MOUSEACTIVATE:
        if (winModeNow == WIN_MODE_PREVIEW) return MA_NOACTIVATE;
        break;
    case WM_ACTIVATEAPP:
        // Another program came to the front over the screensaver: its end, as any input.
        if (isSaver && wParam) winWasActive = 1;
        if (isSaver && !wParam && winWasActive) winEnds = 1;
        break;
    case WM_SYSCOMMAND:
        // No second screensaver over this one, nor a monitor switched off by it.
        if (isSaver && ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_CLOSE)) return 0;
        break;
    case WM_CLOSE:
        if (isSaver || winModeNow == WIN_MODE_PREVIEW)
            winEnds = 1;
        else
            winPush(PLATFORM_QUIT, 0, 0);
        return 0;
    case WM_DESTROY:
        // The preview's host went away, and its child with it.
        if (winModeNow == WIN_MODE_PREVIEW) winEnds = 1;
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (winModeNow == WIN_MODE_PREVIEW) return 0;
        // Alt+F4 closes the window, as everywhere.
        if (message == WM_SYSKEYDOWN && wParam == VK_F4) break;
        winPush(PLATFORM_KEY_DOWN, winKeyCode(wParam),
                (GetKeyState(VK_LMENU) & 0x8000) != 0 ? (uint16_t)PLATFORM_MOD_LEFT_ALT : (uint16_t)0);
        return 0;
    case WM_SYSCHAR: return 0; // Alt with a key is velmora's, not the window menu's
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static void winHideCursor(bool hide) {
    if (hide == (winIsCursorHidden != 0)) return;
    ShowCursor(hide ? FALSE : TRUE);
    winIsCursorHidden = hide;
}

// Full screen on the monitor the window is on (the primary one at first), or a window whose
// client area is 640 x 480.
static void winPlace() {
    HMONITOR monitor = MonitorFromWindow(winWindow, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoA(monitor, &info);
    if (!platformWindowed) {
        SetWindowLongPtrA(winWindow, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        const RECT &m = info.rcMonitor;
        SetWindowPos(winWindow, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_FRAMECHANGED);
        winHideCursor(true);
        return;
    }
    DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    SetWindowLongPtrA(winWindow, GWL_STYLE, (LONG_PTR)style);
    RECT r = { 0, 0, FRAME_WIDTH, FRAME_HEIGHT };
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const RECT &work = info.rcWork;
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = work.left + winMax(0, (int)(work.right - work.left - w) / 2),
        y = work.top + winMax(0, (int)(work.bottom - work.top - h) / 2);
    SetWindowPos(winWindow, HWND_TOP, x, y, w, h, SWP_FRAMECHANGED);
    winHideCursor(false);
}

void platformInit() {
    winNeedsWhole = 1;
    winIsSharp = pixChooseSharp(platformNearest != 0);
    winEnds = 0;
    winQueueCount = 0;
    QueryPerformanceFrequency(&winClockFrequency);
    QueryPerformanceCounter(&winClockStart);
    // Waits of 5 ms, not of the scheduler's usual 15.6.
    winHasTimerPeriod = timeBeginPeriod(1) == TIMERR_NOERROR;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = winProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    windowClass.lpszClassName = winClassName;
    RegisterClassExA(&windowClass);
    if (winModeNow == WIN_MODE_PREVIEW) {
        RECT client;
        if (!IsWindow(winParent) || !GetClientRect(winParent, &client))
            fatalError("The preview's window is gone");
        winWindow = CreateWindowExA(0, winClassName, "Velmora ...?", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0,
                                    0, client.right, client.bottom, winParent, nullptr, instance, nullptr);
    } else if (winModeNow == WIN_MODE_SAVER) {
        winWindow =
            CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, winClassName, "Velmora ...?",
                            WS_POPUP | WS_VISIBLE, GetSystemMetrics(SM_XVIRTUALSCREEN),
                            GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                            GetSystemMetrics(SM_CYVIRTUALSCREEN), nullptr, nullptr, instance, nullptr);
        winHideCursor(true);
    } else {
        winWindow = CreateWindowExA(0, winClassName, "Velmora ...?", WS_POPUP, 0, 0, FRAME_WIDTH,
                                    FRAME_HEIGHT, nullptr, nullptr, instance, nullptr);
    }
    if (winWindow == nullptr) fatalError("Could not create window: error %lu", (unsigned long)GetLastError());
    if (winModeNow == WIN_MODE_PLAIN) winPlace();
    if (winModeNow != WIN_MODE_PREVIEW) {
        SetForegroundWindow(winWindow);
        SetFocus(winWindow);
    }
    GetCursorPos(&winMouseStart);
    winHasMouseStart = 1;
    UpdateWindow(winWindow);
}

void platformEnd() {
    winFreeBitmap();
    // The preview's window may be gone with its host already.
    if (winWindow != nullptr && IsWindow(winWindow)) DestroyWindow(winWindow);
    winWindow = nullptr;
    winFrame = nullptr;
    winHideCursor(false);
    if (winHasTimerPeriod) timeEndPeriod(1);
    winHasTimerPeriod = 0;
}

void platformToggleFullScreen() {
    if (winModeNow != WIN_MODE_PLAIN) return; // a screensaver's window keeps its place
    platformWindowed = !platformWindowed;
    winPlace();
    platformRefresh();
}

// }=====

// Microseconds on the performance counter since the platform was set up.
static uint64_t winMicroseconds() {
    if (winClockFrequency.QuadPart == 0) {
        QueryPerformanceFrequency(&winClockFrequency);
        QueryPerformanceCounter(&winClockStart);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t elapsed = (uint64_t)(now.QuadPart - winClockStart.QuadPart);
    uint64_t frequency = (uint64_t)winClockFrequency.QuadPart;
    return elapsed / frequency * 1000000 + elapsed % frequency * 1000000 / frequency;
}

uint32_t platformTicks() {
    return (uint32_t)(winMicroseconds() / 1000);
}

// A screensaver ends where velmora waits, with status 0, as a hack does.
static void winEndIfAsked() {
    if (winModeNow == WIN_MODE_PREVIEW && winWindow != nullptr && !IsWindow(winParent)) winEnds = 1;
    if (!winEnds) return;
    platformEnd();
    exit(0);
}

// Handles the window's messages: the window procedure queues what velmora reacts to.
static void winPump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            winPush(PLATFORM_QUIT, 0, 0);
            continue;
        }
        DispatchMessageA(&message);
    }
    // The preview follows its host's size.
    if (winModeNow == WIN_MODE_PREVIEW && winWindow != nullptr && IsWindow(winParent)) {
        RECT host, own;
        if (GetClientRect(winParent, &host) && GetClientRect(winWindow, &own) &&
            (host.right != own.right || host.bottom != own.bottom))
            MoveWindow(winWindow, 0, 0, host.right, host.bottom, TRUE);
    }
    winEndIfAsked();
}

// How much longer than asked the sleeps that ran their course have lasted, in microseconds:
// the system wakes a sleeper a fraction of a millisecond late, and 20 ms ticks waited in steps
// of 5 ms would each last about a millisecond too long. The excess is taken off the next
// sleeps, so that a run of them lasts what was asked on average.
static int64_t winSleepExcess = 0;

void platformSleep(uint32_t ms) {
    int64_t asked = (int64_t)ms * 1000, wanted = asked - winSleepExcess;
    DWORD timeout = wanted > 0 ? (DWORD)((wanted + 500) / 1000) : 0;
    uint64_t start = winMicroseconds();
    // Wakes as soon as a message comes, so that input is handled within the wait.
    DWORD woken = MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout, QS_ALLINPUT);
    int64_t slept = (int64_t)(winMicroseconds() - start);
    if (woken == WAIT_TIMEOUT) {
        winSleepExcess += slept - asked;
        // Never more than one sleep's worth either way: a stall of the system is not made up.
        if (winSleepExcess > asked) winSleepExcess = asked;
        if (winSleepExcess < -1000) winSleepExcess = -1000;
    }
    winPump();
}

// The wait to the next frame: wakes when it is due or as soon as a message comes.
void platformWaitEvent(uint32_t ms) {
    if (ms > PLATFORM_WAIT_MAX_MS) ms = PLATFORM_WAIT_MAX_MS;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    winPump();
}

bool platformPollEvent(PlatformEvent *event) {
    if (winQueueCount == 0) winPump();
    if (winQueueCount == 0) return false;
    *event = winQueue[winQueueHead];
    winQueueHead = (winQueueHead + 1) % WIN_NUM_QUEUED;
    winQueueCount--;
    return true;
}
