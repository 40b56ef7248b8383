// platform, for tests and benchmarks only.
#pragma once

struct SDL_Surface;

// The window's surface, as presented: for tests that read what is on the screen.
SDL_Surface *platformWindowSurface();
