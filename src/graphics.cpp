// graphics: the window, layers and compositor, drawing primitives, palette and pictures.
#include "graphics.h"

int grWindowed = 0;
