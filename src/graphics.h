// graphics: the window, layers and compositor, drawing primitives, palette and pictures.
#pragma once

#include <cstdint>

#include "ttm.h"

struct SDL_Surface;
struct PalResource;

enum {
    GR_WIDTH = 640,
    GR_HEIGHT = 480,
    GR_NUM_COLORS = 16,
};

// 1: play in a window instead of full screen (the `window` option); flipped by Alt+Return.
extern int grWindowed;
// The drawing offset every primitive adds to its coordinates (only the low 16 bits count).
extern int grDx;
extern int grDy;
// Ticks that the next grUpdateDisplay waits between composing and presenting the frame.
extern int grUpdateDelay;
// The background picture, drawn first in every frame; nullptr for none.
extern SDL_Surface *grBackgroundSfc;

// Called by main once, before any mode that shows something: window, palette, random seed,
// tick clock. Ends the program when SDL or the window cannot be set up.
void graphicsInit();
// Destroys the window and shuts SDL down; called at the end of a mode and by the events
// module before it ends the program.
void graphicsEnd();

// A new fully transparent layer, owned by the caller until grFreeLayer.
Layer grNewLayer();
void grFreeLayer(Layer layer);

// Composes background, saved zones, the layers of threads in use (0 to 9, 9 on top) and the
// holiday layer (may be nullptr), waits grUpdateDelay ticks, then presents the frame.
void grUpdateDisplay(const TtmThread *threads, Layer holiday);
// Hot key Alt+Return: between full screen and a window.
void grToggleFullScreen();
// Presents the window surface as it stands (window events).
void grRefreshDisplay();

// The window surface, for the fade-outs that draw straight onto it.
SDL_Surface *grWindowSurface();

// Wipes the screen with the next of five patterns in colour 5, one step a tick; leaves the
// drawing offset at (0, 0). Called by the story after each sequence and after the intro.
void grFadeOut();

// Drawing primitives. Colours are palette indices; coordinates get the drawing offset.
// Pixels, lines and circles are bounded only by the 640 x 480 area; rectangles, sprites and
// zone copies also by the target's clip zone.
void grDrawPixel(Layer layer, int16_t x, int16_t y, uint8_t color);
void grDrawLine(Layer layer, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color);
void grDrawRect(SDL_Surface *sfc, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t color);
void grDrawCircle(Layer layer, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fgColor,
                  uint8_t bgColor);
void grDrawSprite(SDL_Surface *sfc, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                  uint16_t bankNo);
void grDrawSpriteFlip(SDL_Surface *sfc, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                      uint16_t bankNo);
void grSetClipZone(Layer layer, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Clears the whole layer to transparent, whatever its clip zone, and keeps the clip zone.
void grClearScreen(Layer layer);
// Copies a zone of the layer (two columns wider than asked) onto the saved-zones layer.
void grCopyZoneToBg(Layer layer, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void grSaveImage1(Layer layer, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
void grSaveZone(Layer layer, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
// Drops the saved-zones layer, whatever the arguments.
void grRestoreZone(Layer layer, uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// Palette and pictures.
// Called by graphicsInit with the archive's palette (nullptr when it has none: fatal).
void grLoadPalette(const PalResource *pal);
// The display colour of a palette index as a pixel value (0x00RRGGBB).
uint32_t grPaletteColor(uint8_t color);
// Replaces the background by the named SCR picture and drops the saved zones.
void grLoadScreen(const char *name);
// Replaces the background by a black 640 x 480 one and drops the saved zones.
void grInitEmptyBackground();
// Fills sprite bank bankNo of the slot with the images of the named BMP sheet.
void grLoadBmp(TtmSlot *slot, uint16_t bankNo, const char *name);
void grReleaseBmp(TtmSlot *slot, uint16_t bankNo);
// The saved-zones layer, or nullptr: for tests and the benchmark.
Layer grSavedZones();
