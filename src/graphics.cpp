// graphics: layers and the frame velmora owns, the compositor, the drawing primitives, the
// palette, pictures and sprites, and the fade-out patterns.
#include "graphics.h"
#include "graphics_hooks.h"

#include <cstdlib>
#include <cstring>
#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#endif

#include "pixels.h"
#include "platform.h"
#include "resource.h"
#include "utils.h"

struct GrLayer {
    int width, height;
    bool isKeyed;     // GR_KEY pixels are transparent when it is composed or copied from
    FrameBox clip;    // fills, sprites and zone copies stay inside it
    FrameBox drawn;   // what was drawn since it was last composed
    FrameBox cleared; // what a clear made transparent since then: apart from drawn, so that a
                      // sprite that jumps across the layer damages two places, not all between
    FrameBox content; // holds every pixel that is not transparent (a keyed layer's, since it was cleared)
    PixSpan *rows;    // a keyed layer's: in each row, the columns that hold all its pixels that are not
                      // transparent, so that a boat costs its own pixels, not its box; all inside content
    uint32_t serial;  // tells a new layer from a freed one at the same address
    uint32_t *pixels; // width x height, row after row
    // A keyed layer's rows [readyY0, readyY1) hold its pixels; the others were never touched
    // (pages the system has not given yet) and are transparent. An unkeyed layer's are all ready.
    int readyY0, readyY1;
};

struct GrSprite {
    int width, height;
    FrameBox opaque;  // the box of its pixels that are not GR_KEY: a keyed copy of the rest changes
                      // nothing, so only the box is kept
    uint8_t *indices; // the box's palette indices, opaque.w x opaque.h, row after row, a byte a pixel
                      // (the palette never changes once loaded); GR_KEY colours are transparent
    PixSpan *rows;    // in each row of the box, the columns of the box from its first pixel that is
                      // not GR_KEY to its last; grNoSpan for none
};

enum : uint32_t { GR_KEY = 0x00A800A8 }; // (168, 0, 168), the transparent colour
static_assert((int)GR_NUM_COLORS == (int)PIX_PALETTE_SIZE, "sprites are drawn through the whole palette");

static uint32_t grPalette[GR_NUM_COLORS]; // 0x00RRGGBB
static GrLayer grFrameLayer;              // lives as long as the process: the window shows it
static Layer grBackgroundLayer = nullptr;
static Layer grSavedZonesLayer = nullptr;
static GrCompositor grCompositor = GR_COMPOSE_DAMAGE;
static uint32_t grNextSerial = 1;
static FrameBox grFreedContent = { 0, 0, 0, 0 }; // what the layers freed since the last composition held
static bool grComposing = false;                 // the compositor's own writes to the frame are no damage
static FrameBox grFrameTouched = { 0, 0, 0, 0 }; // drawn on the frame outside composition (fades)
// The layers of the last composition, and the union of what they held then.
static Layer grLastLayers[GR_MAX_LAYERS];
static uint32_t grLastSerials[GR_MAX_LAYERS];
static FrameBox grLastContents[GR_MAX_LAYERS];
static int grNumLastLayers = -1; // none composed yet: the first composition is whole
// The damage of one composition, gathered in bands of rows: in each band a few rectangles that
// lie apart, each the bounding box of the damage merged into it. Far-apart sprites cost their
// own pixels, not the box around them all.
enum {
    GR_BAND_ROWS = 8,
    GR_NUM_BANDS = FRAME_HEIGHT / GR_BAND_ROWS,
    GR_BAND_RECTS = FRAME_MAX_RECTS / GR_NUM_BANDS,
    // Pieces closer than this share one rectangle: a copy call costs about as much as that many
    // columns more of pixels.
    GR_MERGE_GAP = 16,
};
static_assert(GR_NUM_BANDS * GR_BAND_ROWS == FRAME_HEIGHT && GR_BAND_RECTS >= 1, "bands must tile the frame");
static FrameBox grBandRects[GR_NUM_BANDS][GR_BAND_RECTS];
static int grBandCounts[GR_NUM_BANDS];
static int grBandFirst = GR_NUM_BANDS, grBandEnd = 0; // the bands that hold any: [first, end)
static bool grDamageIsWhole = false;
// What the last composition recomposed: rectangles apart from one another, top to bottom.
static FrameBox grComposed[FRAME_MAX_RECTS];
static int grNumComposed = 0;
// The frame as the outputs take it; its pixels are set with the frame's.
static Frame grFrameRecord = { nullptr, grComposed, 0, 0 };
static Frame grWholeRecord = { nullptr, &FRAME_ALL, 1, 0 };
static Layer grShadowLayer = nullptr; // the differential test's literal frame
static GrShadowReport grShadow;

// {===== rectangles

static inline int grMin(int a, int b) {
    return a < b ? a : b;
}
static inline int grMax(int a, int b) {
    return a > b ? a : b;
}

static FrameBox grBounds(const GrLayer *layer) {
    return FrameBox{ 0, 0, layer->width, layer->height };
}

// The span of a row that holds nothing: widened by any span, cut to nothing by any range, and
// still empty when moved, or mirrored, by any offset that a pen or a sprite's width can give.
enum { GR_FAR = 1 << 29 };
static const PixSpan grNoSpan = { GR_FAR, -GR_FAR };

// Without branches: an empty span, far out, widens nothing.
static inline void grWidenSpan(PixSpan *row, int x0, int x1) {
    row->x0 = grMin(row->x0, x0);
    row->x1 = grMax(row->x1, x1);
}

// Adds r to what was drawn in the layer, and to what it holds.
static void grMarkDrawn(GrLayer *layer, FrameBox r) {
    frameBoxUnite(&layer->drawn, r);
    frameBoxUnite(&layer->content, r);
    if (layer->rows != nullptr) {
        FrameBox in = frameBoxIntersect(r, grBounds(layer));
        for (int y = in.y; y < in.y + in.h; y++) grWidenSpan(&layer->rows[y], in.x, in.x + in.w);
    }
    if (layer == &grFrameLayer && !grComposing) {
        frameBoxUnite(&grFrameTouched, r);
        grFrameRecord.staged = 0; // what went into the window early is no longer the frame
    }
}

// }=====

// {===== layers

static uint32_t *grAllocPixels(uint64_t numPixels) {
    if (numPixels * 4 > UINT32_MAX)
        fatalError("failed to malloc() %llu bytes", (unsigned long long)numPixels * 4);
    return (uint32_t *)safe_malloc((uint32_t)(numPixels * 4));
}

// A keyed layer's pixels come straight from the system, so that rows it never draws on cost no
// memory, and go back to it when the layer is freed.
static uint32_t *grMapPixels(uint64_t numPixels) {
#ifdef __EMSCRIPTEN__
    return grAllocPixels(numPixels);
#else
    void *block =
        mmap(nullptr, (size_t)numPixels * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) fatalError("failed to malloc() %llu bytes", (unsigned long long)numPixels * 4);
    return (uint32_t *)block;
#endif
}

static void grUnmapPixels(uint32_t *pixels, uint64_t numPixels) {
#ifdef __EMSCRIPTEN__
    (void)numPixels;
    free(pixels);
#else
    munmap(pixels, (size_t)numPixels * 4);
#endif
}

// Makes rows [y0, y1) of the layer (inside it) hold its pixels: the rows first touched are
// transparent.
static void grReadyRowsSlow(GrLayer *layer, int y0, int y1) {
    if (layer->readyY0 >= layer->readyY1) {
        pixFill(layer->pixels, layer->width, 0, y0, layer->width, y1 - y0, GR_KEY);
        layer->readyY0 = y0;
        layer->readyY1 = y1;
        return;
    }
    if (y0 < layer->readyY0) {
        pixFill(layer->pixels, layer->width, 0, y0, layer->width, layer->readyY0 - y0, GR_KEY);
        layer->readyY0 = y0;
    }
    if (y1 > layer->readyY1) {
        pixFill(layer->pixels, layer->width, 0, layer->readyY1, layer->width, y1 - layer->readyY1, GR_KEY);
        layer->readyY1 = y1;
    }
}

static inline void grReadyRows(GrLayer *layer, int y0, int y1) {
    if (y0 >= y1 || (y0 >= layer->readyY0 && y1 <= layer->readyY1)) return;
    grReadyRowsSlow(layer, y0, y1);
}

static Layer grMakeLayer(int width, int height, bool isKeyed) {
    Layer layer = (Layer)safe_malloc(sizeof(GrLayer));
    layer->width = width;
    layer->height = height;
    layer->isKeyed = isKeyed;
    layer->clip = FrameBox{ 0, 0, width, height };
    layer->drawn = FrameBox{ 0, 0, 0, 0 };
    layer->cleared = FrameBox{ 0, 0, 0, 0 };
    // An unkeyed layer holds all of itself: none of its pixels is transparent.
    layer->content = isKeyed ? FrameBox{ 0, 0, 0, 0 } : layer->clip;
    layer->rows = nullptr;
    if (isKeyed) {
        layer->rows = (PixSpan *)safe_malloc((uint32_t)(height * sizeof(PixSpan)));
        for (int y = 0; y < height; y++) layer->rows[y] = grNoSpan;
    }
    layer->serial = grNextSerial++;
    uint64_t numPixels = (uint64_t)width * height;
    layer->pixels = isKeyed ? grMapPixels(numPixels) : grAllocPixels(numPixels);
    layer->readyY0 = 0;
    layer->readyY1 = isKeyed ? 0 : height;
    return layer;
}

Layer grNewLayer() {
    return grMakeLayer(FRAME_WIDTH, FRAME_HEIGHT, true);
}

void grFreeLayer(Layer layer) {
    if (layer == nullptr) return;
    frameBoxUnite(&grFreedContent, layer->content); // wherever it showed, what lay under it shows again
    free(layer->rows);
    if (layer->isKeyed)
        grUnmapPixels(layer->pixels, (uint64_t)layer->width * layer->height);
    else
        free(layer->pixels);
    free(layer);
}

int grLayerWidth(Layer layer) {
    return layer->width;
}
int grLayerHeight(Layer layer) {
    return layer->height;
}
bool grLayerIsKeyed(Layer layer) {
    return layer->isKeyed;
}
const uint32_t *grLayerPixels(Layer layer) {
    grReadyRows(layer, 0, layer->height); // read whole by whoever asks
    return layer->pixels;
}
FrameBox grLayerClip(Layer layer) {
    return layer->clip;
}
FrameBox grLayerDrawn(Layer layer) {
    FrameBox r = layer->drawn;
    frameBoxUnite(&r, layer->cleared);
    return r;
}

// }=====

// {===== the frame and the compositor

void graphicsInit() {
    platformInit();
    const char *mode = getenv("VELMORA_COMPOSITOR");
    if (mode != nullptr && strcmp(mode, "literal") == 0)
        grUseCompositor(GR_COMPOSE_LITERAL);
    else {
        if (mode != nullptr && strcmp(mode, "damage") != 0)
            warningMsg("Warning: unknown VELMORA_COMPOSITOR \"%s\": damage", mode);
        grUseCompositor(GR_COMPOSE_DAMAGE);
    }
    if (grFrameLayer.pixels == nullptr) {
        grFrameLayer.width = FRAME_WIDTH;
        grFrameLayer.height = FRAME_HEIGHT;
        grFrameLayer.isKeyed = false;
        grFrameLayer.clip = grBounds(&grFrameLayer);
        grFrameLayer.pixels = grAllocPixels((uint64_t)FRAME_WIDTH * FRAME_HEIGHT);
        grFrameLayer.readyY0 = 0;
        grFrameLayer.readyY1 = FRAME_HEIGHT;
    }
    // A new window shows black until the first frame.
    pixFill(grFrameLayer.pixels, FRAME_WIDTH, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0);
    grFrameLayer.drawn = grBounds(&grFrameLayer);
    grFrameLayer.content = grBounds(&grFrameLayer);
    platformPresent(grWholeFrame());
    grLoadPalette(numPalResources > 0 ? palResources[0] : nullptr);
}

void graphicsEnd() {
    platformEnd();
}

Layer grFrame() {
    return &grFrameLayer;
}

const uint32_t *grFramePixels() {
    return grFrameLayer.pixels;
}

// Copies the rectangle r of src (in src's coordinates) to dst at (x, y): both already inside
// their layers. A keyed source leaves dst alone under its transparent pixels.
static void grCopyRect(GrLayer *dst, int x, int y, GrLayer *src, FrameBox r) {
    if (frameBoxIsEmpty(r)) return;
    grReadyRows(src, r.y, r.y + r.h);
    grReadyRows(dst, y, y + r.h);
    uint32_t *to = dst->pixels + (size_t)y * dst->width + x;
    const uint32_t *from = src->pixels + (size_t)r.y * src->width + r.x;
    if (src->isKeyed)
        pixCopyKeyed(to, dst->width, from, src->width, r.w, r.h, GR_KEY);
    else
        pixCopy(to, dst->width, from, src->width, r.w, r.h);
    grMarkDrawn(dst, FrameBox{ x, y, r.w, r.h });
}

// The part r of a layer onto the frame at the same place, as far as the frame reaches.
static void grComposeLayer(GrLayer *frame, Layer layer, FrameBox r) {
    r = frameBoxIntersect(frameBoxIntersect(r, grBounds(layer)), grBounds(frame));
    grCopyRect(frame, r.x, r.y, layer, r);
}

// The literal composition of the region r: the background, the saved zones, the layers.
static void grComposeRegion(GrLayer *frame, const Layer *layers, int numLayers, FrameBox r) {
    if (grBackgroundLayer != nullptr) grComposeLayer(frame, grBackgroundLayer, r);
    if (grSavedZonesLayer != nullptr) grComposeLayer(frame, grSavedZonesLayer, r);
    for (int i = 0; i < numLayers; i++) grComposeLayer(frame, layers[i], r);
}

// The damage composition of the rectangles given, each inside the frame: of each layer only
// what it holds, since a keyed layer's transparent rest changes nothing. Returns the platform's
// ticket for the copy of them into the window, 0 when it took none.
static uint32_t grComposeRects(const Layer *layers, int numLayers, const FrameBox *rects, int numRects) {
    Layer sources[GR_MAX_LAYERS + 2];
    FrameBox parts[GR_MAX_LAYERS + 2]; // what each holds, inside the frame
    int numSources = 0;
    for (int i = -2; i < numLayers; i++) {
        Layer layer = i == -2 ? grBackgroundLayer : i == -1 ? grSavedZonesLayer : layers[i];
        if (layer == nullptr) continue;
        FrameBox part =
            frameBoxIntersect(frameBoxIntersect(layer->content, grBounds(layer)), grBounds(&grFrameLayer));
        if (frameBoxIsEmpty(part)) continue;
        sources[numSources] = layer;
        parts[numSources++] = part;
    }
    // Each rectangle goes on into the window while its pixels are still in the cache.
    uint32_t ticket = platformStageBegin(grFrameLayer.pixels);
    for (int k = 0; k < numRects; k++) {
        FrameBox c = rects[k];
        for (int i = 0; i < numSources; i++) {
            FrameBox r = frameBoxIntersect(c, parts[i]);
            if (frameBoxIsEmpty(r)) continue;
            Layer layer = sources[i];
            uint32_t *to = grFrameLayer.pixels + (size_t)r.y * FRAME_WIDTH + r.x;
            const uint32_t *row = layer->pixels + (size_t)r.y * layer->width;
            if (layer->isKeyed) // every keyed layer has its rows' spans
                pixCopyKeyedSpans(to, FRAME_WIDTH, row, layer->width, layer->rows + r.y, r.h, r.x, r.x + r.w,
                                  GR_KEY);
            else
                pixCopy(to, FRAME_WIDTH, row + r.x, layer->width, r.w, r.h);
        }
        grMarkDrawn(&grFrameLayer, c);
        platformStageRect(c);
    }
    return ticket;
}

static inline long grArea(FrameBox r) {
    return frameBoxIsEmpty(r) ? 0 : (long)r.w * r.h;
}

// Adds the piece p, inside band b, to the band's rectangles: merged with every one it comes near
// in columns, and with the one it widens least when the band is full.
static void grBandAdd(int b, FrameBox p) {
    FrameBox *rects = grBandRects[b];
    int &n = grBandCounts[b];
    for (;;) {
        int near = -1;
        for (int i = 0; i < n && near < 0; i++)
            if (rects[i].x <= p.x + p.w + GR_MERGE_GAP && p.x <= rects[i].x + rects[i].w + GR_MERGE_GAP)
                near = i;
        if (near < 0 && n < GR_BAND_RECTS) break;
        if (near < 0) {
            long leastGrowth = 0;
            for (int i = 0; i < n; i++) {
                FrameBox u = rects[i];
                frameBoxUnite(&u, p);
                long growth = grArea(u) - grArea(rects[i]);
                if (near < 0 || growth < leastGrowth) near = i, leastGrowth = growth;
            }
        }
        // The widened piece may now come near others: it looks again.
        frameBoxUnite(&p, rects[near]);
        rects[near] = rects[--n];
    }
    rects[n++] = p;
}

static void grDamageAdd(FrameBox r) {
    r = frameBoxIntersect(r, grBounds(&grFrameLayer));
    if (frameBoxIsEmpty(r) || grDamageIsWhole) return;
    if (r.w == FRAME_WIDTH && r.h == FRAME_HEIGHT) {
        grDamageIsWhole = true;
        return;
    }
    int first = r.y / GR_BAND_ROWS, end = (r.y + r.h - 1) / GR_BAND_ROWS + 1;
    for (int b = first; b < end; b++)
        grBandAdd(b, frameBoxIntersect(r, FrameBox{ 0, b * GR_BAND_ROWS, FRAME_WIDTH, GR_BAND_ROWS }));
    grBandFirst = grMin(grBandFirst, first);
    grBandEnd = grMax(grBandEnd, end);
}

// The bands' rectangles as the list to compose: a rectangle that ends where one of the same
// columns starts in the next band grows down into it.
static void grDamageToRects() {
    grNumComposed = 0;
    if (grDamageIsWhole) {
        grComposed[grNumComposed++] = grBounds(&grFrameLayer);
        return;
    }
    int open[GR_BAND_RECTS], numOpen = 0; // those reaching the bottom of the band above
    for (int b = grBandFirst; b < grBandEnd; b++) {
        int nextOpen[GR_BAND_RECTS], numNextOpen = 0;
        int bandBottom = (b + 1) * GR_BAND_ROWS;
        for (int i = 0; i < grBandCounts[b]; i++) {
            FrameBox q = grBandRects[b][i];
            int to = -1;
            for (int j = 0; j < numOpen && to < 0; j++) {
                FrameBox &o = grComposed[open[j]];
                if (o.x == q.x && o.w == q.w && o.y + o.h == q.y) to = open[j];
            }
            if (to >= 0)
                grComposed[to].h += q.h;
            else {
                to = grNumComposed++;
                grComposed[to] = q;
            }
            if (q.y + q.h == bandBottom) nextOpen[numNextOpen++] = to;
        }
        for (int j = 0; j < numNextOpen; j++) open[j] = nextOpen[j];
        numOpen = numNextOpen;
    }
}

// What was drawn and cleared in the layer since it was last composed.
static void grDamageAddLayer(Layer layer) {
    // A sprite moved a little: one piece for both places costs less than two.
    FrameBox both = layer->drawn;
    frameBoxUnite(&both, layer->cleared);
    if (grArea(both) <= grArea(layer->drawn) + grArea(layer->cleared)) {
        grDamageAdd(both);
        return;
    }
    grDamageAdd(layer->drawn);
    grDamageAdd(layer->cleared);
}

// The layer counts as composed: nothing drawn or cleared since.
static void grLayerComposed(Layer layer) {
    layer->drawn = layer->cleared = FrameBox{ 0, 0, 0, 0 };
}

// What changed since the last composition: what was drawn or cleared in the layers composed and
// on the frame, what freed layers held and, when the layers are others, what the old and the new
// ones hold. Pixels outside it come out of a literal composition as they are: a keyed copy over
// its own result changes nothing.
static void grDamage(const Layer *layers, int numLayers) {
    for (int b = grBandFirst; b < grBandEnd; b++) grBandCounts[b] = 0;
    grBandFirst = GR_NUM_BANDS;
    grBandEnd = 0;
    grDamageIsWhole = grNumLastLayers < 0;
    grDamageAdd(grFreedContent);
    grDamageAdd(grFrameTouched);
    const Layer under[] = { grBackgroundLayer, grSavedZonesLayer };
    for (Layer layer : under)
        if (layer != nullptr) grDamageAddLayer(layer);
    bool isSameList = numLayers == grNumLastLayers;
    for (int i = 0; i < numLayers; i++) {
        grDamageAddLayer(layers[i]);
        if (isSameList && (layers[i] != grLastLayers[i] || layers[i]->serial != grLastSerials[i]))
            isSameList = false;
    }
    if (!isSameList) {
        for (int i = 0; i < grNumLastLayers; i++) grDamageAdd(grLastContents[i]);
        for (int i = 0; i < numLayers; i++) grDamageAdd(layers[i]->content);
    }
    grDamageToRects();
}

static void grShadowCompare();

const Frame *grComposeFrame(const Layer *layers, int numLayers) {
    if (numLayers > GR_MAX_LAYERS) fatalError("grComposeFrame(): too many layers");
    if (grShadowLayer != nullptr) grComposeRegion(grShadowLayer, layers, numLayers, grBounds(grShadowLayer));
    if (grCompositor == GR_COMPOSE_LITERAL) {
        grComposed[0] = grBounds(&grFrameLayer);
        grNumComposed = 1;
    } else
        grDamage(layers, numLayers);
    grComposing = true;
    grFrameLayer.drawn = FrameBox{ 0, 0, 0, 0 };
    uint32_t staged = 0;
    if (grCompositor == GR_COMPOSE_LITERAL)
        grComposeRegion(&grFrameLayer, layers, numLayers, grComposed[0]);
    else
        staged = grComposeRects(layers, numLayers, grComposed, grNumComposed);
    grComposing = false;
    const Layer under[] = { grBackgroundLayer, grSavedZonesLayer };
    for (Layer layer : under)
        if (layer != nullptr) grLayerComposed(layer);
    for (int i = 0; i < numLayers; i++) {
        grLayerComposed(layers[i]);
        grLastLayers[i] = layers[i];
        grLastSerials[i] = layers[i]->serial;
        grLastContents[i] = layers[i]->content;
    }
    grNumLastLayers = numLayers;
    grFreedContent = FrameBox{ 0, 0, 0, 0 };
    grFrameTouched = FrameBox{ 0, 0, 0, 0 };
    if (grShadowLayer != nullptr) grShadowCompare();
    grFrameRecord.pixels = grFrameLayer.pixels;
    grFrameRecord.numRects = grNumComposed;
    grFrameRecord.staged = staged;
    return &grFrameRecord;
}

const Frame *grSkipComposition() {
    grNumLastLayers = -1;
    grNumComposed = 0;
    grFrameRecord.pixels = grFrameLayer.pixels;
    grFrameRecord.numRects = 0;
    grFrameRecord.staged = 0;
    return &grFrameRecord;
}

const Frame *grWholeFrame() {
    grWholeRecord.pixels = grFrameLayer.pixels;
    return &grWholeRecord;
}

GrCompositor grActiveCompositor() {
    return grCompositor;
}

void grUseCompositor(GrCompositor compositor) {
    grCompositor = compositor;
    grNumLastLayers = -1; // the next composition is whole
}

void grShadowBegin() {
    if (grShadowLayer == nullptr) grShadowLayer = grMakeLayer(FRAME_WIDTH, FRAME_HEIGHT, false);
    memcpy(grShadowLayer->pixels, grFrameLayer.pixels, (size_t)FRAME_WIDTH * FRAME_HEIGHT * 4);
    grShadow = GrShadowReport{ 0, -1, 0, 0, 0, 0 };
}

static void grShadowCompare() {
    long n = grShadow.numFrames++;
    if (grShadow.firstBad >= 0) return;
    if (memcmp(grShadowLayer->pixels, grFrameLayer.pixels, (size_t)FRAME_WIDTH * FRAME_HEIGHT * 4) == 0)
        return;
    for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; i++)
        if (grShadowLayer->pixels[i] != grFrameLayer.pixels[i]) {
            grShadow = GrShadowReport{ grShadow.numFrames,       n,
                                       i % FRAME_WIDTH,          i / FRAME_WIDTH,
                                       grShadowLayer->pixels[i], grFrameLayer.pixels[i] };
            return;
        }
}

GrShadowReport grShadowEnd() {
    grFreeLayer(grShadowLayer);
    grShadowLayer = nullptr;
    return grShadow;
}

// }=====

// {===== drawing primitives

// A coordinate plus the pen's offset, in 16 bits: only the offset's low 16 bits count, and no
// offset, however large, can overflow the sum.
static inline int16_t grOffset(int v, int offset) {
    return (int16_t)(uint16_t)((unsigned)v + (unsigned)offset);
}

// Colours above 15 have no palette entry; they take the entry of their low four bits.
static inline uint32_t grColor(uint8_t color) {
    return grPalette[color & (GR_NUM_COLORS - 1)];
}

uint32_t grPaletteColor(uint8_t color) {
    return grColor(color);
}

// Outside the layer (negative coordinates read as unsigned are) nothing is drawn.
static inline void grPutPixel(GrLayer *layer, uint16_t x, uint16_t y, uint8_t color) {
    if (x >= layer->width || y >= layer->height) return;
    grReadyRows(layer, y, y + 1);
    layer->pixels[(size_t)y * layer->width + x] = grColor(color);
    grMarkDrawn(layer, FrameBox{ x, y, 1, 1 });
}

static void grDrawHorizontalLine(GrLayer *layer, int16_t x1, int16_t x2, int16_t y, uint8_t color) {
    if (y < 0 || y >= layer->height) return;
    int first = x1 < 0 ? 0 : x1;
    int last = x2 >= layer->width ? layer->width - 1 : x2;
    if (first > last) return;
    grReadyRows(layer, y, y + 1);
    pixFill(layer->pixels, layer->width, first, y, last - first + 1, 1, grColor(color));
    grMarkDrawn(layer, FrameBox{ first, y, last - first + 1, 1 });
}

void grDrawPixel(const GrPen *pen, int16_t x, int16_t y, uint8_t color) {
    grPutPixel(pen->layer, (uint16_t)grOffset(x, pen->dx), (uint16_t)grOffset(y, pen->dy), color);
}

void grDrawLine(const GrPen *pen, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    Layer layer = pen->layer;
    int xa = grOffset(x1, pen->dx), ya = grOffset(y1, pen->dy);
    int xb = grOffset(x2, pen->dx), yb = grOffset(y2, pen->dy);
    int dx = abs(xb - xa), dy = abs(yb - ya);
    int sx = xb > xa ? 1 : -1, sy = yb > ya ? 1 : -1;
    int x = xa, y = ya;
    // The start is drawn, the end is not.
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
}

void grDrawRect(const GrPen *pen, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t color) {
    Layer layer = pen->layer;
    FrameBox r =
        frameBoxIntersect(FrameBox{ grOffset(x, pen->dx), grOffset(y, pen->dy), width, height }, layer->clip);
    if (frameBoxIsEmpty(r)) return;
    grReadyRows(layer, r.y, r.y + r.h);
    pixFill(layer->pixels, layer->width, r.x, r.y, r.w, r.h, grColor(color));
    grMarkDrawn(layer, r);
}

void grDrawCircle(const GrPen *pen, int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t fgColor,
                  uint8_t bgColor) {
    Layer layer = pen->layer;
    x = grOffset(x, pen->dx);
    y = grOffset(y, pen->dy);
    if (width != height) {
        warningMsg("Warning : grDrawCircle() : unable to draw ellipse");
        return;
    }
    if (width % 2 != 0) {
        warningMsg("Warning : grDrawCircle() : unable to process odd diameters");
        return;
    }
    if (width == 0) return; // the walk would paint a 2 x 2 block outside the empty box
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
}

// Marks what a sprite drew into the rectangle to of the layer, the top-left corner of the box
// of its pixels at (left, top), mirrored or not: each row's span, as far as it lies in to.
static void grMarkSprite(GrLayer *layer, const GrSprite *sprite, int left, int top, FrameBox to,
                         bool isMirrored) {
    if (layer->rows == nullptr) {
        grMarkDrawn(layer, to);
        return;
    }
    const PixSpan *spans = sprite->rows + (to.y - top);
    PixSpan *rows = layer->rows + to.y;
    const FrameBox &o = sprite->opaque;
    if (to.w == o.w && to.h == o.h) {
        // Drawn whole: each row's span moved, or mirrored, and the box of them the sprite's own.
        // An empty span, far out, stays empty when moved.
        if (isMirrored) {
            int right = left + o.w;
            for (int i = 0; i < to.h; i++) grWidenSpan(&rows[i], right - spans[i].x1, right - spans[i].x0);
        } else
            for (int i = 0; i < to.h; i++) grWidenSpan(&rows[i], left + spans[i].x0, left + spans[i].x1);
        frameBoxUnite(&layer->drawn, to);
        frameBoxUnite(&layer->content, to);
        return;
    }
    // Each row's span cut to the columns drawn, and the box of them. Without branches on the
    // rows: a sprite's rows come in every kind, and mispredictions cost more than the marking.
    int x0 = GR_FAR, x1 = -GR_FAR, y0 = GR_FAR, y1 = 0;
    for (int i = 0; i < to.h; i++) {
        int a = grMax(left + (isMirrored ? o.w - spans[i].x1 : spans[i].x0), to.x);
        int b = grMin(left + (isMirrored ? o.w - spans[i].x0 : spans[i].x1), to.x + to.w);
        bool has = a < b;
        a = has ? a : GR_FAR; // an empty cut widens nothing
        b = has ? b : -GR_FAR;
        grWidenSpan(&rows[i], a, b);
        x0 = grMin(x0, a);
        x1 = grMax(x1, b);
        y0 = has ? grMin(y0, to.y + i) : y0;
        y1 = has ? to.y + i + 1 : y1;
    }
    if (x0 >= x1) return;
    FrameBox r = { x0, y0, x1 - x0, y1 - y0 };
    frameBoxUnite(&layer->drawn, r);
    frameBoxUnite(&layer->content, r);
}

void grDrawSprite(const GrPen *pen, const GrSprite *sprite, int16_t x, int16_t y) {
    Layer layer = pen->layer;
    int left = grOffset(x, pen->dx), top = grOffset(y, pen->dy);
    const FrameBox &o = sprite->opaque;
    int boxLeft = left + o.x, boxTop = top + o.y;
    FrameBox to = frameBoxIntersect(FrameBox{ boxLeft, boxTop, o.w, o.h }, layer->clip);
    if (frameBoxIsEmpty(to)) return;
    grReadyRows(layer, to.y, to.y + to.h);
    // Each row only where the sprite has pixels.
    pixCopyIndexedSpans(layer->pixels + (size_t)to.y * layer->width + to.x, layer->width,
                        sprite->indices + (size_t)(to.y - boxTop) * o.w, o.w, sprite->rows + (to.y - boxTop),
                        to.h, to.x - boxLeft, to.x - boxLeft + to.w, grPalette, GR_KEY);
    grMarkSprite(layer, sprite, boxLeft, boxTop, to, false);
}

void grDrawSpriteFlip(const GrPen *pen, const GrSprite *sprite, int16_t x, int16_t y) {
    Layer layer = pen->layer;
    // Column i of the sprite lands at the box's right edge minus i: the mirrored sprite covers
    // the plain one's box, and its pixels the mirror of their box.
    int left = grOffset(x, pen->dx), top = grOffset(y, pen->dy);
    const FrameBox &o = sprite->opaque;
    int boxLeft = left + sprite->width - o.x - o.w, boxTop = top + o.y;
    FrameBox to = frameBoxIntersect(FrameBox{ boxLeft, boxTop, o.w, o.h }, layer->clip);
    if (frameBoxIsEmpty(to)) return;
    grReadyRows(layer, to.y, to.y + to.h);
    int b = to.x - boxLeft + to.w; // the mirrored box's columns [a, b) are drawn, from the box's o.w - b on
    pixCopyIndexedMirrored(layer->pixels + (size_t)to.y * layer->width + to.x, layer->width,
                           sprite->indices + (size_t)(to.y - boxTop) * o.w + (o.w - b), o.w, to.w, to.h,
                           grPalette, GR_KEY);
    grMarkSprite(layer, sprite, boxLeft, boxTop, to, true);
}

void grSetClipZone(const GrPen *pen, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    int16_t left = grOffset(x1, pen->dx), top = grOffset(y1, pen->dy);
    int16_t right = grOffset(x2, pen->dx), bottom = grOffset(y2, pen->dy);
    pen->layer->clip =
        frameBoxIntersect(FrameBox{ left, top, right - left, bottom - top }, grBounds(pen->layer));
}

void grClearScreen(Layer layer) {
    // A keyed layer is transparent outside what it holds already: only that changes.
    if (layer->isKeyed) {
        FrameBox c = frameBoxIntersect(layer->content, grBounds(layer));
        if (!frameBoxIsEmpty(c)) {
            // Row by row, only where it holds something.
            pixFillSpans(layer->pixels + (size_t)c.y * layer->width, layer->width, layer->rows + c.y, c.h,
                         GR_KEY);
            for (int y = c.y; y < c.y + c.h; y++) layer->rows[y] = grNoSpan;
        }
        frameBoxUnite(&layer->cleared, c);
        layer->content = FrameBox{ 0, 0, 0, 0 };
    } else {
        pixFill(layer->pixels, layer->width, 0, 0, layer->width, layer->height, GR_KEY);
        grMarkDrawn(layer, grBounds(layer));
    }
}

void grCopyZoneToBg(const GrPen *pen, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    Layer from = pen->layer;
    if (grSavedZonesLayer == nullptr) grSavedZonesLayer = grNewLayer();
    FrameBox zone = { grOffset(x, pen->dx), grOffset(y, pen->dy), width + 2, height };
    // The same place in both layers, as far as the source reaches and the target's clip zone.
    FrameBox r = frameBoxIntersect(frameBoxIntersect(zone, grBounds(from)), grSavedZonesLayer->clip);
    grCopyRect(grSavedZonesLayer, r.x, r.y, from, r);
}

void grDropSavedZones() {
    grFreeLayer(grSavedZonesLayer);
    grSavedZonesLayer = nullptr;
}

Layer grSavedZones() {
    return grSavedZonesLayer;
}

// }=====

// {===== palette and pictures

void grLoadPalette(const PalResource *pal) {
    if (pal == nullptr) fatalError("NULL palette\n");
    for (int i = 0; i < GR_NUM_COLORS; i++) {
        // VGA components of 0 to 63, times 4, each kept in 8 bits.
        uint8_t r = (uint8_t)(pal->colors[i][0] * 4), g = (uint8_t)(pal->colors[i][1] * 4),
                b = (uint8_t)(pal->colors[i][2] * 4);
        grPalette[i] = (uint32_t)r << 16 | (uint32_t)g << 8 | b;
    }
}

// Palette colours for count pixels of indices.
static void grColorPixels(uint32_t *pixels, const uint8_t *indices, uint64_t count) {
    for (uint64_t i = 0; i < count; i++) pixels[i] = grColor(indices[i]);
}

// A new background in place of the old one, drawn whole; the saved zones go with the old one.
static Layer grNewBackground(int width, int height) {
    grFreeLayer(grBackgroundLayer);
    grDropSavedZones();
    grBackgroundLayer = grMakeLayer(width, height, false);
    grBackgroundLayer->drawn = grBounds(grBackgroundLayer);
    return grBackgroundLayer;
}

void grLoadScreen(const uint8_t *indices, uint16_t width, uint16_t height) {
    if (width % 2 != 0) warningMsg("Warning: grLoadScreen(): can't manage odd widths");
    if (width > FRAME_WIDTH || height > FRAME_HEIGHT)
        fatalError("grLoadScreen(): can't manage more than 640x480 resolutions");
    Layer bg = grNewBackground(width, height);
    grColorPixels(bg->pixels, indices, (uint64_t)width * height);
}

void grInitEmptyBackground() {
    Layer bg = grNewBackground(FRAME_WIDTH, FRAME_HEIGHT);
    pixFill(bg->pixels, FRAME_WIDTH, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0);
}

Layer grBackground() {
    return grBackgroundLayer;
}

GrSprite *grNewSprite(const uint8_t *indices, uint16_t width, uint16_t height) {
    GrSprite *sprite = (GrSprite *)safe_malloc(sizeof(GrSprite));
    *sprite = GrSprite{ width, height, FrameBox{ 0, 0, 0, 0 }, nullptr, nullptr };
    // Each row's span and their box, from the colours: a palette entry may come out as the key.
    int first = height, last = -1, x0 = width, x1 = 0;
    for (int y = 0; y < height; y++) {
        const uint8_t *row = indices + (size_t)y * width;
        int a = 0, b = width;
        while (a < b && grColor(row[a]) == GR_KEY) a++;
        while (b > a && grColor(row[b - 1]) == GR_KEY) b--;
        if (a == b) continue;
        first = grMin(first, y);
        last = y;
        x0 = grMin(x0, a);
        x1 = grMax(x1, b);
    }
    if (last >= 0) sprite->opaque = FrameBox{ x0, first, x1 - x0, last - first + 1 };
    const FrameBox &o = sprite->opaque;
    sprite->indices = (uint8_t *)safe_malloc(frameBoxIsEmpty(o) ? 1 : (uint32_t)o.w * (uint32_t)o.h);
    sprite->rows = (PixSpan *)safe_malloc((uint32_t)((frameBoxIsEmpty(o) ? 1 : o.h) * sizeof(PixSpan)));
    for (int y = 0; y < o.h; y++) {
        uint8_t *row = sprite->indices + (size_t)y * o.w;
        memcpy(row, indices + (size_t)(o.y + y) * width + o.x, (size_t)o.w);
        int a = 0, b = o.w;
        while (a < b && grColor(row[a]) == GR_KEY) a++;
        while (b > a && grColor(row[b - 1]) == GR_KEY) b--;
        sprite->rows[y] = a < b ? PixSpan{ a, b } : grNoSpan;
    }
    return sprite;
}

void grFreeSprite(GrSprite *sprite) {
    if (sprite == nullptr) return;
    free(sprite->rows);
    free(sprite->indices);
    free(sprite);
}

int grSpriteWidth(const GrSprite *sprite) {
    return sprite->width;
}
int grSpriteHeight(const GrSprite *sprite) {
    return sprite->height;
}
uint32_t grSpritePixel(const GrSprite *sprite, int x, int y) {
    const FrameBox &o = sprite->opaque;
    if (x < o.x || y < o.y || x >= o.x + o.w || y >= o.y + o.h) return GR_KEY;
    return grColor(sprite->indices[(size_t)(y - o.y) * o.w + (x - o.x)]);
}

// }=====

// {===== fade-outs

enum { GR_FADE_COLOR = 5, GR_NUM_FADES = 5 };

static int grFadeType = 0;          // the rotation runs on for the life of the process
static Layer grFadeLayer = nullptr; // the growing disc's

int grFadeOutBegin() {
    grFadeLayer = grNewLayer();
    return grFadeType <= 1 ? 20 : 16;
}

static void grFadeOutStepOn(GrLayer *target, int step);

void grFadeOutStep(int step) {
    grFadeOutStepOn(&grFrameLayer, step);
    if (grShadowLayer != nullptr) grFadeOutStepOn(grShadowLayer, step);
}

static void grFadeOutStepOn(GrLayer *target, int step) {
    const GrPen frame = { target, 0, 0 };
    switch (grFadeType) {
    case 0: { // a growing disc, centred between pixels (319, 239) and (320, 240)
        int r = 20 * (step + 1);
        // Drawn straight on the target, unless its colour is the transparent one: the disc's layer
        // would then copy nothing, and it would cost a whole layer once the disc fills the frame.
        if (grColor(GR_FADE_COLOR) != GR_KEY) {
            grDrawCircle(&frame, (int16_t)(320 - r), (int16_t)(240 - r), (uint16_t)(2 * r), (uint16_t)(2 * r),
                         GR_FADE_COLOR, GR_FADE_COLOR);
            break;
        }
        const GrPen disc = { grFadeLayer, 0, 0 };
        grDrawCircle(&disc, (int16_t)(320 - r), (int16_t)(240 - r), (uint16_t)(2 * r), (uint16_t)(2 * r),
                     GR_FADE_COLOR, GR_FADE_COLOR);
        // Only where the disc is: the rest is transparent.
        FrameBox d = frameBoxIntersect(grFadeLayer->content, grBounds(grFadeLayer));
        grCopyRect(target, d.x, d.y, grFadeLayer, d);
        break;
    }
    case 1: { // a growing rectangle
        int i = step + 1;
        grDrawRect(&frame, (int16_t)(320 - 16 * i), (int16_t)(240 - 12 * i), (uint16_t)(32 * i),
                   (uint16_t)(24 * i), GR_FADE_COLOR);
        break;
    }
    case 2: // bands from right to left
        grDrawRect(&frame, (int16_t)(600 - 40 * step), 0, 40, FRAME_HEIGHT, GR_FADE_COLOR);
        break;
    case 3: // bands from left to right
        grDrawRect(&frame, (int16_t)(40 * step), 0, 40, FRAME_HEIGHT, GR_FADE_COLOR);
        break;
    default: // bands from the centre outwards
        grDrawRect(&frame, (int16_t)(320 + 20 * step), 0, 20, FRAME_HEIGHT, GR_FADE_COLOR);
        grDrawRect(&frame, (int16_t)(300 - 20 * step), 0, 20, FRAME_HEIGHT, GR_FADE_COLOR);
        break;
    }
}

void grFadeOutEnd() {
    grFreeLayer(grFadeLayer);
    grFadeLayer = nullptr;
    grFadeType = (grFadeType + 1) % GR_NUM_FADES;
}

// }=====
