// win_platform: what the Windows entry point tells the Windows platform before velmora's main
// runs, and asks of it around a message box.
#pragma once

#include <windows.h>

enum WinMode {
    WIN_MODE_PLAIN,   // velmora's own window, as on the desktop: full screen or `window`
    WIN_MODE_SAVER,   // `/s`: every monitor, ended by any input, status 0
    WIN_MODE_PREVIEW, // `/p HWND`: inside the settings dialog's little monitor
};

// Called once before platformInit; parent is the preview's host window.
void winSetMode(int mode, HWND parent);
// Out of the way of a message box: hidden, and no longer on top.
void winHideWindow();

enum { WIN_MAX_VIEWS = 16 }; // monitors a screensaver covers, each with a picture of its own
// For tests: lays out the views of a client area of width x height whose corner is at (x0, y0)
// on the screen over the monitors given (screen coordinates), as the screensaver's window
// does, and gives the picture of each (client coordinates); returns how many there are.
int winLayOutViews(const RECT *monitors, int numMonitors, int x0, int y0, int width, int height,
                   RECT *pictures);
