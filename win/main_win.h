// main_win: velmora.cpp's main, renamed velmoraMain in the Windows build (this header is forced
// into it), which main_win.cpp's main calls once it has handled a screensaver host's words.
#pragma once

int velmoraMain(int argc, char **argv);
