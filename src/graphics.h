// graphics: the frame velmora owns and the compositor, layers, drawing primitives, palette and
// pictures, fade-outs.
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

// The drawing offset every primitive adds to its coordinates (only the low 16 bits count).
extern int grDx;
extern int grDy;
// The background picture, drawn first in every frame; nullptr for none.
extern SDL_Surface *grBackgroundSfc;

// Called once, before any mode that shows something: opens the window (the platform's), makes
// the frame and presents it empty, and loads the palette. Ends the program when the window or
// the palette is missing.
void graphicsInit();
// Closes the window and shuts SDL down; called at the end of a mode.
void graphicsEnd();

// The 640 x 480 frame, 0x00RRGGBB row after row, that velmora composes, fades and presents. It
// is never cleared: what no layer covers keeps what the previous frame left there.
const uint32_t *grFramePixels();
// Composes the frame: the background, the saved zones, then the layers given, the last on top.
void grComposeFrame(const Layer *layers, int numLayers);

// A new fully transparent layer, owned by the caller until grFreeLayer.
Layer grNewLayer();
void grFreeLayer(Layer layer);

// Fade-outs, drawn on the frame in colour 5: each begins the next of five patterns and returns
// its number of steps (20 or 16), one a tick; leaves the drawing offset at (0, 0).
int grFadeOutBegin();
void grFadeOutStep(int step);
void grFadeOutEnd();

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
