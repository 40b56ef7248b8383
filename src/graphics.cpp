// graphics: the frame velmora owns and the compositor, layers, drawing primitives, palette and
// pictures, fade-outs.
#include "graphics.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "resource.h"
#include "utils.h"

int grDx = 0;
int grDy = 0;
SDL_Surface *grBackgroundSfc = nullptr;

static SDL_Surface *grFrame = nullptr;       // the frame velmora composes and presents
static uint8_t ttmPalette[GR_NUM_COLORS][4]; // blue, green, red, 0: the pixel value's bytes
static Layer grSavedZonesLayer = nullptr;

// The transparent colour of every layer and sprite.
enum { GR_KEY_RED = 168, GR_KEY_GREEN = 0, GR_KEY_BLUE = 168 };

static SDL_Surface *grNewSurface(int width, int height);

// {===== the frame and the compositor

void graphicsInit() {
    platformInit();
    grFrame = grNewSurface(GR_WIDTH, GR_HEIGHT);
    platformPresent(grFramePixels());
    grLoadPalette(numPalResources > 0 ? palResources[0] : nullptr);
}

void graphicsEnd() {
    platformEnd();
    if (grFrame != nullptr) SDL_FreeSurface(grFrame);
    grFrame = nullptr;
}

const uint32_t *grFramePixels() {
    return (const uint32_t *)grFrame->pixels;
}

static SDL_Surface *grNewSurface(int width, int height) {
    SDL_Surface *sfc = SDL_CreateRGBSurface(0, width, height, 32, 0, 0, 0, 0);
    if (sfc == nullptr) fatalError("Could not create a surface: %s", SDL_GetError());
    return sfc;
}

static uint32_t grKeyColor(const SDL_Surface *sfc) {
    return SDL_MapRGB(sfc->format, GR_KEY_RED, GR_KEY_GREEN, GR_KEY_BLUE);
}

Layer grNewLayer() {
    Layer layer = grNewSurface(GR_WIDTH, GR_HEIGHT);
    SDL_Rect all = { 0, 0, GR_WIDTH, GR_HEIGHT };
    SDL_FillRect(layer, &all, grKeyColor(layer));
    SDL_SetColorKey(layer, SDL_TRUE, grKeyColor(layer));
    return layer;
}

void grFreeLayer(Layer layer) {
    SDL_FreeSurface(layer);
}

static void grBlitToFrame(SDL_Surface *sfc) {
    SDL_Rect origin = { 0, 0, 0, 0 };
    SDL_BlitSurface(sfc, nullptr, grFrame, &origin);
}

void grComposeFrame(const Layer *layers, int numLayers) {
    if (grBackgroundSfc != nullptr) grBlitToFrame(grBackgroundSfc);
    if (grSavedZonesLayer != nullptr) grBlitToFrame(grSavedZonesLayer);
    for (int i = 0; i < numLayers; i++) grBlitToFrame(layers[i]);
}

// }=====

// {===== drawing primitives

// A coordinate plus the drawing offset, in 16 bits: only the offset's low 16 bits count, and
// no offset, however large, can overflow the sum.
static inline int16_t grOffsetX(int v) {
    return (int16_t)(uint16_t)((unsigned)v + (unsigned)grDx);
}
static inline int16_t grOffsetY(int v) {
    return (int16_t)(uint16_t)((unsigned)v + (unsigned)grDy);
}

// Colours above 15 have no palette entry; they take the entry of their low four bits.
static inline const uint8_t *grColor(uint8_t color) {
    return ttmPalette[color & (GR_NUM_COLORS - 1)];
}

uint32_t grPaletteColor(uint8_t color) {
    const uint8_t *c = grColor(color);
    return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16;
}

// Assumes a 640 x 480 target, as all its callers use.
static inline void grPutPixel(SDL_Surface *sfc, uint16_t x, uint16_t y, uint8_t color) {
    if (x >= GR_WIDTH || y >= GR_HEIGHT) return;
    memcpy((uint8_t *)sfc->pixels + y * sfc->pitch + x * 4, grColor(color), 4);
}

static void grDrawHorizontalLine(SDL_Surface *sfc, int16_t x1, int16_t x2, int16_t y, uint8_t color) {
    if (y < 0 || y >= GR_HEIGHT) return;
    int first = x1 < 0 ? 0 : x1;
    int last = x2 >= GR_WIDTH ? GR_WIDTH - 1 : x2;
    for (int x = first; x <= last; x++) grPutPixel(sfc, (uint16_t)x, (uint16_t)y, color);
}

void grDrawPixel(Layer layer, int16_t x, int16_t y, uint8_t color) {
    grPutPixel(layer, (uint16_t)grOffsetX(x), (uint16_t)grOffsetY(y), color);
}

void grDrawLine(Layer layer, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    int xa = grOffsetX(x1), ya = grOffsetY(y1);
    int xb = grOffsetX(x2), yb = grOffsetY(y2);
    SDL_LockSurface(layer);
    int dx = abs(xb - xa), dy = abs(yb - ya);
    int sx = xb > xa ? 1 : -1, sy = yb > ya ? 1 : -1;
    int x = xa, y = ya;
    if (dy < dx) {
        int e = (dx + 1) / 2;
        for (int i = 0; i < dx; i++) {
            grPutPixel(layer, (uint16_t)x, (uint16_t)y, color);
            x += sx;
            e += dy;
            if (e > dx) {
                e -= dx;
                y += sy;
            }
        }
    } else {
        int e = (dy + 1) / 2;
        for (int i = 0; i < dy; i++) {
            grPutPixel(layer, (uint16_t)x, (uint16_t)y, color);
            y += sy;
            e += dx;
            if (e > dy) {
                e -= dy;
                x += sx;
            }
        }
    }
    SDL_UnlockSurface(layer);
}

void grDrawRect(SDL_Surface *sfc, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t color) {
    SDL_Rect rect = { grOffsetX(x), grOffsetY(y), width, height };
    const uint8_t *c = grColor(color);
    SDL_FillRect(sfc, &rect, SDL_MapRGB(sfc->format, c[2], c[1], c[0]));
}

void grDrawCircle(Layer layer, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fgColor,
                  uint8_t bgColor) {
    x = grOffsetX(x);
    y = grOffsetY(y);
    if (width != height) {
        warningMsg("Warning : grDrawCircle() : unable to draw ellipse");
        return;
    }
    if (width % 2 != 0) {
        warningMsg("Warning : grDrawCircle() : unable to process odd diameters");
        return;
    }
    if (width == 0) return; // the walk would paint a 2 x 2 block outside the empty box
    SDL_LockSurface(layer);
    int16_t r = (int16_t)(width / 2 - 1);
    int16_t cx = (int16_t)(x + r), cy = (int16_t)(y + r);
    // The centre lies between pixels, at (cx + 1/2, cy + 1/2): hence the + 1 on one side.
    for (int pass = 0; pass < 2; pass++) {
        bool isFill = pass == 0;
        if (!isFill && fgColor == bgColor) break;
        int16_t px = 0, py = r, d = (int16_t)(1 - r);
        for (;;) {
            if (isFill) {
                grDrawHorizontalLine(layer, (int16_t)(cx - px), (int16_t)(cx + px + 1),
                                     (int16_t)(cy + py + 1), bgColor);
                grDrawHorizontalLine(layer, (int16_t)(cx - px), (int16_t)(cx + px + 1), (int16_t)(cy - py),
                                     bgColor);
                grDrawHorizontalLine(layer, (int16_t)(cx - py), (int16_t)(cx + py + 1),
                                     (int16_t)(cy + px + 1), bgColor);
                grDrawHorizontalLine(layer, (int16_t)(cx - py), (int16_t)(cx + py + 1), (int16_t)(cy - px),
                                     bgColor);
            } else {
                const int16_t points[8][2] = {
                    { (int16_t)(cx - px), (int16_t)(cy + py + 1) },
                    { (int16_t)(cx + px + 1), (int16_t)(cy + py + 1) },
                    { (int16_t)(cx - px), (int16_t)(cy - py) },
                    { (int16_t)(cx + px + 1), (int16_t)(cy - py) },
                    { (int16_t)(cx - py), (int16_t)(cy + px + 1) },
                    { (int16_t)(cx + py + 1), (int16_t)(cy + px + 1) },
                    { (int16_t)(cx - py), (int16_t)(cy - px) },
                    { (int16_t)(cx + py + 1), (int16_t)(cy - px) },
                };
                for (const auto &p : points) grPutPixel(layer, (uint16_t)p[0], (uint16_t)p[1], fgColor);
            }
            if (py - px <= 1) break;
            if (d < 0)
                d = (int16_t)(d + 2 * px + 3);
            else {
                d = (int16_t)(d + 2 * (px - py) + 5);
                py--;
            }
            px++;
        }
    }
    SDL_UnlockSurface(layer);
}

// The sprite, or nullptr (with the caller's warning) when the bank does not hold it.
static SDL_Surface *grFindSprite(const TtmSlot *slot, uint16_t spriteNo, uint16_t bankNo,
                                 const char *caller) {
    int numSprites = bankNo < TTM_NUM_BANKS ? slot->numSprites[bankNo] : 0;
    if (spriteNo < numSprites) return slot->sprites[bankNo][spriteNo];
    warningMsg("Warning : %s(): less than %d sprites loaded in slot %d", caller, spriteNo, bankNo);
    return nullptr;
}

void grDrawSprite(SDL_Surface *sfc, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                  uint16_t bankNo) {
    SDL_Surface *sprite = grFindSprite(slot, spriteNo, bankNo, "grDrawSprite");
    if (sprite == nullptr) return;
    SDL_Rect dest = { grOffsetX(x), grOffsetY(y), 0, 0 };
    SDL_BlitSurface(sprite, nullptr, sfc, &dest);
}

void grDrawSpriteFlip(SDL_Surface *sfc, const TtmSlot *slot, int16_t x, int16_t y, uint16_t spriteNo,
                      uint16_t bankNo) {
    SDL_Surface *sprite = grFindSprite(slot, spriteNo, bankNo, "grDrawSpriteFlip");
    if (sprite == nullptr) return;
    // One blit per column, so that no mirrored copy of the sprite is ever stored.
    int right = grOffsetX(x) + sprite->w - 1;
    for (int i = 0; i < sprite->w; i++) {
        SDL_Rect src = { i, 0, 1, sprite->h };
        SDL_Rect dest = { right - i, grOffsetY(y), 0, 0 };
        SDL_BlitSurface(sprite, &src, sfc, &dest);
    }
}

void grSetClipZone(Layer layer, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    int16_t left = grOffsetX(x1), top = grOffsetY(y1);
    int16_t right = grOffsetX(x2), bottom = grOffsetY(y2);
    SDL_Rect zone = { left, top, right - left, bottom - top };
    SDL_SetClipRect(layer, &zone);
}

void grClearScreen(Layer layer) {
    SDL_Rect clip;
    SDL_GetClipRect(layer, &clip);
    SDL_SetClipRect(layer, nullptr);
    SDL_FillRect(layer, nullptr, grKeyColor(layer));
    SDL_SetClipRect(layer, &clip);
}

void grCopyZoneToBg(Layer layer, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    SDL_Rect zone = { grOffsetX(x), grOffsetY(y), width + 2, height };
    if (grSavedZonesLayer == nullptr) grSavedZonesLayer = grNewLayer();
    SDL_Rect dest = zone;
    SDL_BlitSurface(layer, &zone, grSavedZonesLayer, &dest);
}

void grSaveImage1(Layer, uint16_t, uint16_t, uint16_t, uint16_t) {}

void grSaveZone(Layer, uint16_t, uint16_t, uint16_t, uint16_t) {}

static void grReleaseSavedLayer() {
    if (grSavedZonesLayer == nullptr) return;
    grFreeLayer(grSavedZonesLayer);
    grSavedZonesLayer = nullptr;
}

void grRestoreZone(Layer, uint16_t, uint16_t, uint16_t, uint16_t) {
    grReleaseSavedLayer();
}

Layer grSavedZones() {
    return grSavedZonesLayer;
}

// }=====

// {===== palette and pictures

void grLoadPalette(const PalResource *pal) {
    if (pal == nullptr) fatalError("NULL palette\n");
    for (int i = 0; i < GR_NUM_COLORS; i++) {
        ttmPalette[i][0] = (uint8_t)(pal->colors[i][2] * 4);
        ttmPalette[i][1] = (uint8_t)(pal->colors[i][1] * 4);
        ttmPalette[i][2] = (uint8_t)(pal->colors[i][0] * 4);
        ttmPalette[i][3] = 0;
    }
}

// A surface of 32-bit pixels unpacked from 4-bit ones, two to a byte, left pixel in the high
// nibble. Pixels past the end of the source (a short block, or the last pixel of an odd count)
// take colour 0. The surface does not own its pixel buffer: grFreePicture frees both.
static SDL_Surface *grUnpackPicture(const uint8_t *src, uint64_t srcSize, uint16_t width, uint16_t height) {
    uint64_t numPixels = (uint64_t)width * height;
    if (numPixels * 4 > UINT32_MAX)
        fatalError("failed to malloc() %llu bytes", (unsigned long long)numPixels * 4);
    uint8_t *pixels = (uint8_t *)safe_malloc((uint32_t)(numPixels * 4));
    uint8_t *out = pixels;
    uint64_t numFull = numPixels / 2 < srcSize ? numPixels / 2 : srcSize;
    for (uint64_t k = 0; k < numFull; k++) {
        memcpy(out, ttmPalette[src[k] >> 4], 4);
        memcpy(out + 4, ttmPalette[src[k] & 0x0F], 4);
        out += 8;
    }
    for (uint64_t i = 2 * numFull; i < numPixels; i++, out += 4) memcpy(out, ttmPalette[0], 4);
    SDL_Surface *sfc = SDL_CreateRGBSurfaceFrom(pixels, width, height, 32, width * 4, 0, 0, 0, 0);
    if (sfc == nullptr) fatalError("Could not create a surface: %s", SDL_GetError());
    return sfc;
}

static void grFreePicture(SDL_Surface *sfc) {
    void *pixels = sfc->pixels;
    SDL_FreeSurface(sfc);
    free(pixels);
}

static void grReleaseScreen() {
    if (grBackgroundSfc == nullptr) return;
    grFreePicture(grBackgroundSfc);
    grBackgroundSfc = nullptr;
}

void grLoadScreen(const char *name) {
    grReleaseScreen();
    grReleaseSavedLayer();
    ScrResource *scr = findScrResource(name);
    if (scr->width % 2 != 0) warningMsg("Warning: grLoadScreen(): can't manage odd widths");
    if (scr->width > GR_WIDTH || scr->height > GR_HEIGHT)
        fatalError("grLoadScreen(): can't manage more than 640x480 resolutions");
    grBackgroundSfc = grUnpackPicture(scr->data, scr->dataSize, scr->width, scr->height);
}

void grInitEmptyBackground() {
    grReleaseScreen();
    grReleaseSavedLayer();
    uint8_t *pixels = (uint8_t *)safe_malloc(GR_WIDTH * GR_HEIGHT * 4);
    memset(pixels, 0, GR_WIDTH * GR_HEIGHT * 4);
    grBackgroundSfc = SDL_CreateRGBSurfaceFrom(pixels, GR_WIDTH, GR_HEIGHT, 32, GR_WIDTH * 4, 0, 0, 0, 0);
    if (grBackgroundSfc == nullptr) fatalError("Could not create a surface: %s", SDL_GetError());
}

void grLoadBmp(TtmSlot *slot, uint16_t bankNo, const char *name) {
    if (bankNo >= TTM_NUM_BANKS) {
        warningMsg("Warning : grLoadBmp(): there is no sprite bank %d, %s not loaded", bankNo, name);
        return;
    }
    if (slot->numSprites[bankNo] != 0) grReleaseBmp(slot, bankNo);
    BmpResource *bmp = findBmpResource(name);
    int numImages = bmp->numImages;
    if (numImages > TTM_MAX_SPRITES) {
        warningMsg("Warning : grLoadBmp(): %s holds %d images, only the first %d are kept", bmp->name,
                   numImages, TTM_MAX_SPRITES);
        numImages = TTM_MAX_SPRITES;
    }
    slot->numSprites[bankNo] = numImages;
    uint64_t position = 0;
    for (int i = 0; i < numImages; i++) {
        uint16_t width = bmp->widths[i], height = bmp->heights[i];
        if (width % 2 != 0) fatalError("grLoadBmp(): can't manage odd widths");
        uint64_t left = position < bmp->dataSize ? bmp->dataSize - position : 0;
        SDL_Surface *sprite = grUnpackPicture(
            bmp->data + (position < bmp->dataSize ? position : bmp->dataSize), left, width, height);
        SDL_SetColorKey(sprite, SDL_TRUE, grKeyColor(sprite));
        slot->sprites[bankNo][i] = sprite;
        position += resImageBytes(width, height);
    }
}

void grReleaseBmp(TtmSlot *slot, uint16_t bankNo) {
    if (bankNo >= TTM_NUM_BANKS) return;
    for (int i = 0; i < slot->numSprites[bankNo]; i++) grFreePicture(slot->sprites[bankNo][i]);
    slot->numSprites[bankNo] = 0;
}

// }=====

// {===== fade-outs

enum { GR_FADE_COLOR = 5, GR_NUM_FADES = 5 };

static int grFadeType = 0;          // the rotation runs on for the life of the process
static Layer grFadeLayer = nullptr; // the growing disc's

int grFadeOutBegin() {
    grFadeLayer = grNewLayer();
    grDx = 0;
    grDy = 0;
    return grFadeType <= 1 ? 20 : 16;
}

void grFadeOutStep(int step) {
    switch (grFadeType) {
    case 0: { // a growing disc, centred between pixels (319, 239) and (320, 240)
        int r = 20 * (step + 1);
        grDrawCircle(grFadeLayer, (int16_t)(320 - r), (int16_t)(240 - r), (uint16_t)(2 * r),
                     (uint16_t)(2 * r), GR_FADE_COLOR, GR_FADE_COLOR);
        grBlitToFrame(grFadeLayer);
        break;
    }
    case 1: { // a growing rectangle
        int i = step + 1;
        grDrawRect(grFrame, (int16_t)(320 - 16 * i), (int16_t)(240 - 12 * i), (uint16_t)(32 * i),
                   (uint16_t)(24 * i), GR_FADE_COLOR);
        break;
    }
    case 2: // bands from right to left
        grDrawRect(grFrame, (int16_t)(600 - 40 * step), 0, 40, GR_HEIGHT, GR_FADE_COLOR);
        break;
    case 3: // bands from left to right
        grDrawRect(grFrame, (int16_t)(40 * step), 0, 40, GR_HEIGHT, GR_FADE_COLOR);
        break;
    default: // bands from the centre outwards
        grDrawRect(grFrame, (int16_t)(320 + 20 * step), 0, 20, GR_HEIGHT, GR_FADE_COLOR);
        grDrawRect(grFrame, (int16_t)(300 - 20 * step), 0, 20, GR_HEIGHT, GR_FADE_COLOR);
        break;
    }
}

void grFadeOutEnd() {
    grFreeLayer(grFadeLayer);
    grFadeLayer = nullptr;
    grFadeType = (grFadeType + 1) % GR_NUM_FADES;
}

// }=====
