// graphics: layers and the frame velmora owns, the compositor, the drawing primitives, the
// palette, pictures and sprites made from palette indices, and the fade-out patterns.
#pragma once

#include <cstdint>

#include "frame.h"

struct PalResource;

enum {
    GR_NUM_COLORS = 16,
};

// A layer owns its pixels (0x00RRGGBB, row after row), its clip zone and the rectangle of what
// was drawn in it since it was last composed. The layers of the scene threads, the saved zones,
// the holiday decoration and the fades are 640 x 480 and keyed: their (168, 0, 168) pixels are
// transparent. The background picture and the frame are layers without a key.
typedef struct GrLayer *Layer;
// One image of a sprite sheet, its (168, 0, 168) pixels transparent.
struct GrSprite;

// Where a drawing goes: a layer, and the offset added to every coordinate given (in 16 bits:
// only the offset's low 16 bits count). Held by whoever draws: a scene thread, the island, the
// walker, a fade.
struct GrPen {
    Layer layer;
    int dx;
    int dy;
};

// Called once, before any mode that shows something: opens the window, presents the empty
// frame, and loads the archive's palette (fatal without one).
void graphicsInit();
// Closes the window and shuts the platform down; called at the end of a mode.
void graphicsEnd();

// The frame velmora composes, fades and presents, handed to an output as a Frame record that
// lives as long as the process and says what changed since the record handed down before. The
// frame is never cleared: what no layer covers keeps what the previous frame left there.
enum { GR_MAX_LAYERS = 16 }; // given to one composition
// Composes the frame: the background, the saved zones, then the layers given, the last on top;
// each of them counts as composed. The record's rectangles are what it recomposed, top to
// bottom: only what changed since the last composition (the damage compositor, which also
// copies them into the window as it goes: the record's staged ticket), or all of the frame
// (the literal one). Pixels outside them are as the composition before left them.
const Frame *grComposeFrame(const Layer *layers, int numLayers);
// The frame is not composed this time (nobody would see it): the record lists nothing, what
// changed waits, and the next composition is whole.
const Frame *grSkipComposition();
// The frame as it is, all of it changed: what a fade step drew on it, or the first present.
const Frame *grWholeFrame();
enum GrCompositor { GR_COMPOSE_DAMAGE, GR_COMPOSE_LITERAL };
// Chosen by graphicsInit from the environment variable VELMORA_COMPOSITOR ("damage", the
// default, or "literal"); grUseCompositor switches for tests and benchmarks, and makes the next
// composition whole.
GrCompositor grActiveCompositor();
void grUseCompositor(GrCompositor compositor);

// A new fully transparent 640 x 480 layer, owned by the caller until grFreeLayer.
Layer grNewLayer();
void grFreeLayer(Layer layer);

// Drawing primitives. Colours are palette indices (their low four bits); coordinates get the
// pen's offset. Pixels, lines and circles are bounded only by the layer; rectangles, sprites
// and zone copies also by its clip zone.
void grDrawPixel(const GrPen *pen, int16_t x, int16_t y, uint8_t color);
void grDrawLine(const GrPen *pen, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color);
void grDrawRect(const GrPen *pen, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t color);
void grDrawCircle(const GrPen *pen, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fgColor,
                  uint8_t bgColor);
void grDrawSprite(const GrPen *pen, const GrSprite *sprite, int16_t x, int16_t y);
void grDrawSpriteFlip(const GrPen *pen, const GrSprite *sprite, int16_t x, int16_t y);
// The zone from (x1, y1) up to, not including, (x2, y2).
void grSetClipZone(const GrPen *pen, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Clears the whole layer to transparent, whatever its clip zone, and keeps the clip zone; what
// counts as drawn is where it held something.
void grClearScreen(Layer layer);

// The saved zones: a layer over the background that keeps what scripts copy into it.
// Copies a zone of the pen's layer (two columns wider than asked) onto the saved zones.
void grCopyZoneToBg(const GrPen *pen, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
// Drops the saved zones (RESTORE_ZONE, the end of an ADS scene, any new background).
void grDropSavedZones();

// Palette and pictures. Pictures come as one palette index per pixel, row after row.
// Called by graphicsInit with the archive's palette (nullptr when it has none: fatal).
void grLoadPalette(const PalResource *pal);
// The display colour of a palette index as a pixel value (0x00RRGGBB).
uint32_t grPaletteColor(uint8_t color);
// Replaces the background by a picture and drops the saved zones; a picture larger than
// 640 x 480 ends the program (its pixels are then not read, and may be nullptr).
void grLoadScreen(const uint8_t *indices, uint16_t width, uint16_t height);
// Replaces the background by a black 640 x 480 one and drops the saved zones.
void grInitEmptyBackground();
// The background picture, drawn first in every frame; nullptr for none.
Layer grBackground();
// A sprite of the given pixels, owned by the caller until grFreeSprite.
GrSprite *grNewSprite(const uint8_t *indices, uint16_t width, uint16_t height);
void grFreeSprite(GrSprite *sprite);

// Fade-outs, drawn on the frame in colour 5: each begins the next of five patterns and returns
// its number of steps (20 or 16), one a tick.
int grFadeOutBegin();
void grFadeOutStep(int step);
void grFadeOutEnd();
