// graphics: the window, layers and compositor, drawing primitives, palette and pictures.
#pragma once

// 1: play in a window instead of full screen (the `window` option).
extern int grWindowed;
