// pixels: copy loops over 32-bit pixel buffers (fill, opaque copy, keyed copy, mirrored keyed
// copy, keyed copy and fill of a span per row, a row of a scaled picture, nearest or blended at
// the edges of its pixels, and the blend of two rows), in plain C and in
// AVX2 and AVX-512 variants picked once by a CPU check; on the web, in WebAssembly's 128-bit
// SIMD when the build has it (there, fills and copies are memory.copy).
#pragma once

#include <cstdint>

// The contract of every loop below:
// - pixels are uint32_t; pitches count pixels, not bytes, and are at least w;
// - the caller clips: the rectangle lies wholly inside every buffer it names, and nothing is
//   checked; a width or height of 0 or less touches no memory (the pointers may then be null);
// - source and destination do not overlap.

// What a keyed copy stores of a source pixel that is not the key. SDL's keyed blit between two
// RGB888 surfaces compares all 32 bits with the key but writes only the colour bits, so a pixel
// that differs from the key only in its top byte is drawn, with that byte cleared.
constexpr uint32_t PIX_RGB_MASK = 0x00FFFFFF;

// Fills the w x h rectangle at (x, y) of dst with value, all 32 bits of it (as SDL_FillRect).
void pixFill(uint32_t *dst, int pitch, int x, int y, int w, int h, uint32_t value);
// Copies w x h pixels from src to dst unchanged, top byte included (as an unkeyed blit).
void pixCopy(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h);
// Copies every source pixel whose 32-bit value is not key, ANDed with PIX_RGB_MASK; dst keeps
// its pixel under every key pixel (as a colour-keyed blit).
void pixCopyKeyed(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h, uint32_t key);
// As pixCopyKeyed, but each source row is read right to left: dst[i] takes src[w - 1 - i]. A
// mirrored sprite W pixels wide, cut to columns [a, b) of its box, is dst at column a of the
// box, src at column W - b of the sprite, and w = b - a.
void pixCopyKeyedMirrored(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h,
                          uint32_t key);

// The columns [x0, x1) of one row; empty when x1 <= x0. A keyed layer keeps one per row: the
// columns that hold all of the row's pixels that are not the key.
struct PixSpan {
    int32_t x0, x1;
};
// As pixCopyKeyed over h rows, each only in its own columns: row i in spans[i] cut to [lo, hi).
// src points at column 0 of its first row; src's column c lands at dst's column c - lo, so dst
// points at where src's column lo lands. Every cut span lies inside both buffers.
void pixCopyKeyedSpans(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, const PixSpan *spans,
                       int h, int lo, int hi, uint32_t key);
// Fills row i of h, from row on, in the columns spans[i] with value: each span lies inside the
// buffer or is empty.
void pixFillSpans(uint32_t *row, int pitch, const PixSpan *spans, int h, uint32_t value);

// Sprites of palette indices, a byte a pixel: index v stands for palette[v & 15], and a colour
// equal to key is transparent. Pitches of src count bytes.
enum { PIX_PALETTE_SIZE = 16 };
// As pixCopyKeyedSpans, of indices: each colour that is not key lands ANDed with PIX_RGB_MASK.
void pixCopyIndexedSpans(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch, const PixSpan *spans,
                         int h, int lo, int hi, const uint32_t *palette, uint32_t key);
// As pixCopyKeyedMirrored, of indices: dst[i] takes the colour of src[w - 1 - i].
void pixCopyIndexedMirrored(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int w, int h,
                            const uint32_t *palette, uint32_t key);

// One row of a scaled picture: dst[i] takes src[columns[i]] for i below n. Every column is
// below srcWidth, and nothing of src at or past srcWidth is read.
void pixScaleRow(uint32_t *dst, const uint32_t *src, int srcWidth, const uint16_t *columns, int n);

// The blend of two pixels that takes weight / 256 of b (weight 0 to 255) and the rest of a, each
// colour rounded to the nearest; the top byte is 0.
inline uint32_t pixBlend(uint32_t a, uint32_t b, uint32_t weight) {
    uint32_t rb = ((a & 0xFF00FF) * (256 - weight) + (b & 0xFF00FF) * weight + 0x800080) >> 8 & 0xFF00FF;
    uint32_t g = ((a & 0xFF00) * (256 - weight) + (b & 0xFF00) * weight + 0x8000) >> 8 & 0xFF00;
    return rb | g;
}
// One row of a picture scaled up by a factor that is not whole, sharp: where weights[i] is 0,
// dst[i] takes src[columns[i]] & PIX_RGB_MASK; elsewhere the pixel straddles two source pixels
// and takes pixBlend(src[columns[i]], src[columns[i] + 1], weights[i]). Every column read is
// below srcWidth.
void pixScaleRowBlended(uint32_t *dst, const uint32_t *src, int srcWidth, const uint16_t *columns,
                        const uint8_t *weights, int n);
// dst[i] takes pixBlend(a[i], b[i], weight) for i below n: a row that straddles two.
void pixBlendRows(uint32_t *dst, const uint32_t *a, const uint32_t *b, int weight, int n);

// The geometry of a frame of source pixels scaled to scaled pixels (one axis): pixel d of the
// scaled picture shows source pixel pixSourceOf(d), the one whose square holds d's top left
// corner; pixFirstScaled(s) is the first d that shows source pixel s or a later one. Sharp
// scaling (isSharp) blends where a scaled pixel straddles two source pixels, which only scaling
// up by a factor that is not whole has (pixBlends): there pixEdgeWeight(d) is the share of
// s + 1 in pixel d, in 256ths (1 to 255), where d holds the right edge of source pixel s, and 0
// where it holds no edge; pixFirstTouched(s) is the first d that shows any of s.
int pixSourceOf(int d, int source, int scaled);
int pixFirstScaled(int s, int source, int scaled);
bool pixBlends(int source, int scaled, bool isSharp);
int pixEdgeWeight(int d, int source, int scaled);
int pixFirstTouched(int s, int source, int scaled, bool isSharp);
// Whether the platform scales sharp: yes unless nearest-pixel scaling was asked for by the word
// (isNearestAsked) or by VELMORA_SCALING=nearest; an unknown VELMORA_SCALING warns and gives sharp.
bool pixChooseSharp(bool isNearestAsked);

// The variants of the loops. Every path gives the same pixels; they differ only in speed.
enum PixPath { PIX_PATH_PLAIN, PIX_PATH_AVX2, PIX_PATH_AVX512, PIX_PATH_SIMD128, PIX_NUM_PATHS };

// Whether this build and this CPU can run the path: simd128 only in a WebAssembly build made
// with it, the AVX paths only on x86.
bool pixHasPath(PixPath path);
// The path the loops take, chosen on the main thread where all drawing happens. On first use it
// is the fastest one available, unless the environment variable VELMORA_PIXELS names another
// ("plain", "avx2", "avx512", "simd128"); a name that is unknown or not available here gives a warning on
// standard error and the fastest path.
PixPath pixActivePath();
// For tests, benchmarks and bug reports: makes the loops take this path from now on. Returns
// false and changes nothing when the path is not available.
bool pixUsePath(PixPath path);
// "plain", "avx2", "avx512" or "simd128".
const char *pixPathName(PixPath path);
