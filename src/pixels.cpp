// pixels: copy loops over 32-bit pixel buffers, in plain C, in AVX2 and AVX-512 variants and, on
// the web, in WebAssembly's 128-bit SIMD.
#include "pixels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "utils.h"

#if defined(__x86_64__) || defined(__i386__)
#define PIX_X86 1
#include <immintrin.h>
// Only these functions are built for the wider instructions, so the program runs on any CPU of
// the architecture and takes them only where the CPU check says they exist.
#define PIX_AVX2 __attribute__((target("avx2")))
#define PIX_AVX512 __attribute__((target("avx512f")))
// The blends multiply 16-bit lanes: AVX-512's byte and word instructions.
#define PIX_AVX512BW __attribute__((target("avx512f,avx512bw")))
#else
#define PIX_X86 0
#endif

// WebAssembly has no run-time check for its SIMD: a build made with it (-msimd128) runs only
// where the browser has it, and then always takes it.
#if defined(__wasm_simd128__)
#define PIX_WASM 1
#include <wasm_simd128.h>
#else
#define PIX_WASM 0
#endif

static PixPath pixPath = PIX_NUM_PATHS; // PIX_NUM_PATHS: not chosen yet

static const char *const pixPathNames[PIX_NUM_PATHS] = { "plain", "avx2", "avx512", "simd128" };

// {===== plain C: the reference, and the path for any CPU

// A few pixels by hand, then the filled part copied onto the rest in doubling steps and onto
// the other rows: memcpy is the fastest plain loop the C library has on any CPU.
static void pixFillPlain(uint32_t *row, int pitch, ptrdiff_t n, int h, uint32_t value) {
    ptrdiff_t done = n < 16 ? n : 16;
    for (ptrdiff_t i = 0; i < done; i++) row[i] = value;
    for (; done < n; done *= 2)
        memcpy(row + done, row, (size_t)(done < n - done ? done : n - done) * sizeof *row);
    for (uint32_t *next = row + pitch; h > 1; h--, next += pitch) memcpy(next, row, (size_t)n * sizeof *row);
}

static void pixCopyPlain(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, ptrdiff_t n, int h) {
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) memcpy(dst, src, (size_t)n * sizeof *dst);
}

static inline void pixKeyRowPlain(uint32_t *dst, const uint32_t *src, ptrdiff_t n, uint32_t key) {
    for (ptrdiff_t i = 0; i < n; i++)
        if (src[i] != key) dst[i] = src[i] & PIX_RGB_MASK;
}

static void pixCopyKeyedPlain(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, ptrdiff_t n,
                              int h, uint32_t key) {
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) pixKeyRowPlain(dst, src, n, key);
}

// The columns of a span that lie in [lo, hi), as [*a, *b); false when none does.
static inline bool pixCut(PixSpan span, int lo, int hi, int *a, int *b) {
    *a = span.x0 > lo ? span.x0 : lo;
    *b = span.x1 < hi ? span.x1 : hi;
    return *a < *b;
}

static inline void pixIndexRowPlain(uint32_t *dst, const uint8_t *src, ptrdiff_t n, const uint32_t *palette,
                                    uint32_t key) {
    for (ptrdiff_t i = 0; i < n; i++) {
        uint32_t c = palette[src[i] & (PIX_PALETTE_SIZE - 1)];
        if (c != key) dst[i] = c & PIX_RGB_MASK;
    }
}

static void pixCopyIndexedSpansPlain(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch,
                                     const PixSpan *spans, int h, int lo, int hi, const uint32_t *palette,
                                     uint32_t key) {
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++)
        if (pixCut(*spans, lo, hi, &a, &b)) pixIndexRowPlain(dst + (a - lo), src + a, b - a, palette, key);
}

static void pixCopyIndexedMirroredPlain(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int w,
                                        int h, const uint32_t *palette, uint32_t key) {
    for (; h > 0; h--, dst += dstPitch, src += srcPitch)
        for (int i = 0; i < w; i++) {
            uint32_t c = palette[src[w - 1 - i] & (PIX_PALETTE_SIZE - 1)];
            if (c != key) dst[i] = c & PIX_RGB_MASK;
        }
}

static void pixCopyKeyedSpansPlain(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                   const PixSpan *spans, int h, int lo, int hi, uint32_t key) {
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++)
        if (pixCut(*spans, lo, hi, &a, &b)) pixKeyRowPlain(dst + (a - lo), src + a, b - a, key);
}

static void pixFillSpansPlain(uint32_t *row, int pitch, const PixSpan *spans, int h, uint32_t value) {
    for (; h > 0; h--, row += pitch, spans++)
        for (int i = spans->x0; i < spans->x1; i++) row[i] = value;
}

static void pixCopyKeyedMirroredPlain(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w,
                                      int h, uint32_t key) {
    for (; h > 0; h--, dst += dstPitch, src += srcPitch)
        for (int i = 0; i < w; i++)
            if (src[w - 1 - i] != key) dst[i] = src[w - 1 - i] & PIX_RGB_MASK;
}

static void pixScaleRowPlain(uint32_t *dst, const uint32_t *src, const uint16_t *columns, int n) {
    for (int i = 0; i < n; i++) dst[i] = src[columns[i]];
}

static void pixScaleRowBlendedPlain(uint32_t *dst, const uint32_t *src, const uint16_t *columns,
                                    const uint8_t *weights, int n) {
    for (int i = 0; i < n; i++) {
        const uint32_t *s = src + columns[i];
        dst[i] = weights[i] == 0 ? s[0] & PIX_RGB_MASK : pixBlend(s[0], s[1], weights[i]);
    }
}

static void pixBlendRowsPlain(uint32_t *dst, const uint32_t *a, const uint32_t *b, int weight, int n) {
    for (int i = 0; i < n; i++) dst[i] = pixBlend(a[i], b[i], (uint32_t)weight);
}

// }=====

#if PIX_X86

// {===== AVX2: 8 pixels a step
// A row of at least 8 pixels ends with one whole block that overlaps the block before it: every
// loop here gives the same pixels when it runs twice over the same place, and this avoids the
// masked stores, which are slow on some CPUs. Rows below 8 pixels take masked loads and stores.

// All ones in the first n lanes (n below 8).
PIX_AVX2 static inline __m256i pixLanesAvx2(ptrdiff_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32((int)n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// A row of at least 8 pixels.
PIX_AVX2 static inline void pixFillRowAvx2(uint32_t *row, ptrdiff_t n, __m256i v) {
    for (ptrdiff_t i = 0; i + 8 <= n; i += 8) _mm256_storeu_si256((__m256i *)(row + i), v);
    if (n % 8) _mm256_storeu_si256((__m256i *)(row + n - 8), v);
}

PIX_AVX2 static void pixFillAvx2(uint32_t *row, int pitch, ptrdiff_t n, int h, uint32_t value) {
    __m256i v = _mm256_set1_epi32((int)value);
    if (n < 8) {
        __m256i lanes = pixLanesAvx2(n);
        for (; h > 0; h--, row += pitch) _mm256_maskstore_epi32((int *)row, lanes, v);
        return;
    }
    for (; h > 0; h--, row += pitch) pixFillRowAvx2(row, n, v);
}

PIX_AVX2 static void pixFillSpansAvx2(uint32_t *row, int pitch, const PixSpan *spans, int h, uint32_t value) {
    __m256i v = _mm256_set1_epi32((int)value);
    for (; h > 0; h--, row += pitch, spans++) {
        ptrdiff_t n = spans->x1 - spans->x0;
        if (n >= 8)
            pixFillRowAvx2(row + spans->x0, n, v);
        else if (n > 0)
            _mm256_maskstore_epi32((int *)(row + spans->x0), pixLanesAvx2(n), v);
    }
}

PIX_AVX2 static void pixCopyAvx2(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, ptrdiff_t n,
                                 int h) {
    if (n < 8) {
        __m256i lanes = pixLanesAvx2(n);
        for (; h > 0; h--, dst += dstPitch, src += srcPitch)
            _mm256_maskstore_epi32((int *)dst, lanes, _mm256_maskload_epi32((const int *)src, lanes));
        return;
    }
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        for (ptrdiff_t i = 0; i + 8 <= n; i += 8)
            _mm256_storeu_si256((__m256i *)(dst + i), _mm256_loadu_si256((const __m256i *)(src + i)));
        if (n % 8)
            _mm256_storeu_si256((__m256i *)(dst + n - 8), _mm256_loadu_si256((const __m256i *)(src + n - 8)));
    }
}

// Draws the 8 pixels s at dst. Blocks wholly transparent or wholly opaque, the common case in
// sprites and layers, skip the blend; the blend rewrites dst's own pixels under the key.
PIX_AVX2 static inline void pixKeyBlockAvx2(uint32_t *dst, __m256i s, __m256i key, __m256i rgb) {
    __m256i clear = _mm256_cmpeq_epi32(s, key);
    int isClear = _mm256_movemask_ps(_mm256_castsi256_ps(clear));
    if (isClear == 0xFF) return;
    __m256i px = _mm256_and_si256(s, rgb);
    if (isClear != 0) px = _mm256_blendv_epi8(px, _mm256_loadu_si256((const __m256i *)dst), clear);
    _mm256_storeu_si256((__m256i *)dst, px);
}

// The first n (below 8) pixels of s, drawn at dst without touching dst past them.
PIX_AVX2 static inline void pixKeyLanesAvx2(uint32_t *dst, __m256i s, __m256i lanes, __m256i key,
                                            __m256i rgb) {
    __m256i draw = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, key), lanes);
    _mm256_maskstore_epi32((int *)dst, draw, _mm256_and_si256(s, rgb));
}

// A row of at least 8 pixels.
PIX_AVX2 static inline void pixKeyRowAvx2(uint32_t *dst, const uint32_t *src, ptrdiff_t n, __m256i k,
                                          __m256i rgb) {
    for (ptrdiff_t i = 0; i + 8 <= n; i += 8)
        pixKeyBlockAvx2(dst + i, _mm256_loadu_si256((const __m256i *)(src + i)), k, rgb);
    if (n % 8) pixKeyBlockAvx2(dst + n - 8, _mm256_loadu_si256((const __m256i *)(src + n - 8)), k, rgb);
}

PIX_AVX2 static void pixCopyKeyedAvx2(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                      ptrdiff_t n, int h, uint32_t key) {
    __m256i k = _mm256_set1_epi32((int)key);
    __m256i rgb = _mm256_set1_epi32((int)PIX_RGB_MASK);
    if (n < 8) {
        __m256i lanes = pixLanesAvx2(n);
        for (; h > 0; h--, dst += dstPitch, src += srcPitch)
            pixKeyLanesAvx2(dst, _mm256_maskload_epi32((const int *)src, lanes), lanes, k, rgb);
        return;
    }
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) pixKeyRowAvx2(dst, src, n, k, rgb);
}

PIX_AVX2 static void pixCopyKeyedSpansAvx2(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                           const PixSpan *spans, int h, int lo, int hi, uint32_t key) {
    __m256i k = _mm256_set1_epi32((int)key);
    __m256i rgb = _mm256_set1_epi32((int)PIX_RGB_MASK);
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++) {
        if (!pixCut(*spans, lo, hi, &a, &b)) continue;
        if (b - a >= 8)
            pixKeyRowAvx2(dst + (a - lo), src + a, b - a, k, rgb);
        else {
            __m256i lanes = pixLanesAvx2(b - a);
            pixKeyLanesAvx2(dst + (a - lo), _mm256_maskload_epi32((const int *)(src + a), lanes), lanes, k,
                            rgb);
        }
    }
}

PIX_AVX2 static void pixCopyKeyedMirroredAvx2(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                              int w, int h, uint32_t key) {
    __m256i k = _mm256_set1_epi32((int)key);
    __m256i rgb = _mm256_set1_epi32((int)PIX_RGB_MASK);
    if (w < 8) {
        // Lane i takes source pixel w - 1 - i; the lanes past w are never stored.
        __m256i lanes = pixLanesAvx2(w);
        __m256i rev = _mm256_sub_epi32(_mm256_set1_epi32(w - 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
            __m256i s = _mm256_permutevar8x32_epi32(_mm256_maskload_epi32((const int *)src, lanes), rev);
            pixKeyLanesAvx2(dst, s, lanes, k, rgb);
        }
        return;
    }
    __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        for (int i = 0; i + 8 <= w; i += 8) {
            __m256i s = _mm256_loadu_si256((const __m256i *)(src + w - 8 - i));
            pixKeyBlockAvx2(dst + i, _mm256_permutevar8x32_epi32(s, rev), k, rgb);
        }
        if (w % 8) {
            __m256i s = _mm256_loadu_si256((const __m256i *)src);
            pixKeyBlockAvx2(dst + w - 8, _mm256_permutevar8x32_epi32(s, rev), k, rgb);
        }
    }
}

// Eight colours of eight indices (in the low bytes of the lanes' words): two permutes over the
// palette's halves, and bit 3 of each index picks one.
PIX_AVX2 static inline __m256i pixColorsAvx2(__m256i indices, __m256i low, __m256i high) {
    __m256i a = _mm256_permutevar8x32_epi32(low, indices), b = _mm256_permutevar8x32_epi32(high, indices);
    __m256 isHigh = _mm256_castsi256_ps(_mm256_slli_epi32(indices, 28));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), isHigh));
}

// The colours of eight indices, from memory.
PIX_AVX2 static inline __m256i pixColorsAtAvx2(const uint8_t *from, __m256i low, __m256i high) {
    return pixColorsAvx2(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)from)), low, high);
}

// A row of n indices: blocks of 8, the last one ending at the row's end over the one before
// (a keyed copy gives the same pixels twice); a row shorter than 8 through a copy of its
// indices, so that nothing past it is read, and stored in its lanes only.
PIX_AVX2 static inline void pixIndexRowAvx2(uint32_t *to, const uint8_t *from, ptrdiff_t n, __m256i low,
                                            __m256i high, __m256i k, __m256i rgb) {
    if (n >= 8) {
        for (ptrdiff_t i = 0; i + 8 <= n; i += 8)
            pixKeyBlockAvx2(to + i, pixColorsAtAvx2(from + i, low, high), k, rgb);
        if (n % 8) pixKeyBlockAvx2(to + n - 8, pixColorsAtAvx2(from + n - 8, low, high), k, rgb);
        return;
    }
    uint8_t few[8] = {};
    memcpy(few, from, (size_t)n);
    pixKeyLanesAvx2(to, pixColorsAtAvx2(few, low, high), pixLanesAvx2(n), k, rgb);
}

PIX_AVX2 static void pixCopyIndexedSpansAvx2(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch,
                                             const PixSpan *spans, int h, int lo, int hi,
                                             const uint32_t *palette, uint32_t key) {
    __m256i k = _mm256_set1_epi32((int)key), rgb = _mm256_set1_epi32((int)PIX_RGB_MASK);
    __m256i low = _mm256_loadu_si256((const __m256i *)palette),
            high = _mm256_loadu_si256((const __m256i *)(palette + 8));
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++)
        if (pixCut(*spans, lo, hi, &a, &b))
            pixIndexRowAvx2(dst + (a - lo), src + a, b - a, low, high, k, rgb);
}

PIX_AVX2 static void pixCopyIndexedMirroredAvx2(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch,
                                                int w, int h, const uint32_t *palette, uint32_t key) {
    __m256i k = _mm256_set1_epi32((int)key), rgb = _mm256_set1_epi32((int)PIX_RGB_MASK);
    __m256i low = _mm256_loadu_si256((const __m256i *)palette),
            high = _mm256_loadu_si256((const __m256i *)(palette + 8));
    __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        if (w < 8) { // the row's indices turned around, then one block in its lanes
            uint8_t few[8] = {};
            for (int i = 0; i < w; i++) few[i] = src[w - 1 - i];
            pixKeyLanesAvx2(dst, pixColorsAtAvx2(few, low, high), pixLanesAvx2(w), k, rgb);
            continue;
        }
        // Block i takes indices w - 8 - i to w - 1 - i, turned around; the last ends at index 0.
        for (int i = 0; i + 8 <= w; i += 8) {
            __m256i indices = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(src + w - 8 - i)));
            pixKeyBlockAvx2(dst + i, pixColorsAvx2(_mm256_permutevar8x32_epi32(indices, rev), low, high), k,
                            rgb);
        }
        if (w % 8) {
            __m256i indices = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)src));
            pixKeyBlockAvx2(dst + w - 8, pixColorsAvx2(_mm256_permutevar8x32_epi32(indices, rev), low, high),
                            k, rgb);
        }
    }
}

// Blocks of 8 output pixels that take their sources from 8 pixels in a row, as when the
// picture is scaled up, are one load and one permute; other blocks take the plain loop.
PIX_AVX2 static void pixScaleRowAvx2(uint32_t *dst, const uint32_t *src, int srcWidth,
                                     const uint16_t *columns, int n) {
    const __m256i seven = _mm256_set1_epi32(7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        int base = columns[i];
        __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(columns + i)));
        __m256i rel = _mm256_sub_epi32(c, _mm256_set1_epi32(base));
        // Every lane in [0, 8), as unsigned numbers.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(rel, seven), seven)) != -1) {
            pixScaleRowPlain(dst + i, src, columns + i, 8);
            continue;
        }
        // No read past the source row's end.
        int avail = srcWidth - base;
        __m256i s = avail >= 8 ? _mm256_loadu_si256((const __m256i *)(src + base))
                               : _mm256_maskload_epi32((const int *)(src + base), pixLanesAvx2(avail));
        _mm256_storeu_si256((__m256i *)(dst + i), _mm256_permutevar8x32_epi32(s, rel));
    }
    pixScaleRowPlain(dst + i, src, columns + i, n - i);
}

// pixBlend on 8 lanes, with w the weights of b (0 to 255) times 128 in both halves of each lane:
// red and blue, then green and the top byte, each colour in a 16-bit lane of its own, takes
// a + ((b - a) * weight + 128) / 256 (rounded down), which is pixBlend's colour: the rounded
// high half of (b - a) * weight * 128 is that quotient.
PIX_AVX2 static inline __m256i pixBlendAvx2(__m256i a, __m256i b, __m256i w) {
    const __m256i low = _mm256_set1_epi32(0xFF00FF);
    __m256i aRb = _mm256_and_si256(a, low), aG = _mm256_and_si256(_mm256_srli_epi32(a, 8), low);
    __m256i bRb = _mm256_and_si256(b, low), bG = _mm256_and_si256(_mm256_srli_epi32(b, 8), low);
    __m256i rb = _mm256_add_epi16(aRb, _mm256_mulhrs_epi16(_mm256_sub_epi16(bRb, aRb), w));
    __m256i g = _mm256_add_epi16(aG, _mm256_mulhrs_epi16(_mm256_sub_epi16(bG, aG), w));
    return _mm256_or_si256(rb, _mm256_and_si256(_mm256_slli_epi32(g, 8), _mm256_set1_epi32(0xFF00)));
}

// The weights of 8 pixels, times 128, in both halves of each lane.
PIX_AVX2 static inline __m256i pixWeightsAvx2(const uint8_t *weights) {
    __m256i w = _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)weights)), 7);
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Blocks of 8 pixels whose columns lie within 8 of the first, as when the picture is scaled up,
// take both pixels of each blend from two loads, at the first column and the one after, and one
// permute each; other blocks gather theirs. A weight of 0 takes nothing of the second pixel, and
// no pixel at or past the row's end is read.
PIX_AVX2 static void pixScaleRowBlendedAvx2(uint32_t *dst, const uint32_t *src, int srcWidth,
                                            const uint16_t *columns, const uint8_t *weights, int n) {
    const __m256i seven = _mm256_set1_epi32(7), zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        int base = columns[i];
        __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(columns + i)));
        __m256i w = pixWeightsAvx2(weights + i);
        __m256i rel = _mm256_sub_epi32(c, _mm256_set1_epi32(base));
        __m256i a, b;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(rel, seven), seven)) == -1) {
            int avail = srcWidth - base; // at least 1; the second load at least 0
            __m256i first = avail >= 8
                                ? _mm256_loadu_si256((const __m256i *)(src + base))
                                : _mm256_maskload_epi32((const int *)(src + base), pixLanesAvx2(avail));
            __m256i second =
                avail >= 9 ? _mm256_loadu_si256((const __m256i *)(src + base + 1))
                           : _mm256_maskload_epi32((const int *)(src + base + 1), pixLanesAvx2(avail - 1));
            a = _mm256_permutevar8x32_epi32(first, rel);
            b = _mm256_permutevar8x32_epi32(second, rel);
        } else {
            __m256i next = _mm256_sub_epi32(c, _mm256_cmpgt_epi32(w, zero));
            a = _mm256_i32gather_epi32((const int *)src, c, 4);
            b = _mm256_i32gather_epi32((const int *)src, next, 4);
        }
        _mm256_storeu_si256((__m256i *)(dst + i), pixBlendAvx2(a, b, w));
    }
    pixScaleRowBlendedPlain(dst + i, src, columns + i, weights + i, n - i);
}

PIX_AVX2 static void pixBlendRowsAvx2(uint32_t *dst, const uint32_t *a, const uint32_t *b, int weight,
                                      int n) {
    __m256i w = _mm256_set1_epi16((short)(weight * 128));
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256((__m256i *)(dst + i),
                            pixBlendAvx2(_mm256_loadu_si256((const __m256i *)(a + i)),
                                         _mm256_loadu_si256((const __m256i *)(b + i)), w));
    pixBlendRowsPlain(dst + i, a + i, b + i, weight, n - i);
}

// }=====

// {===== AVX-512: 16 pixels a step, and masked loads and stores for the ends of each row
// A long row starts with the pixels up to dst's next 64-byte boundary, so that the whole blocks
// after them are stored to one cache line each; on short rows the extra masked store costs more
// than the split lines. Fills and opaque copies of 16 pixels or more store no masked block at
// all (a masked store costs several plain ones on some CPUs): the first block whole, and the
// last whole over the one before, which stores the same pixels again.

// The first n lanes (n below 16).
static inline __mmask16 pixLanesAvx512(ptrdiff_t n) {
    return (__mmask16)((1u << n) - 1);
}

// How many pixels of a row of n at dst come before its first whole block.
static inline ptrdiff_t pixHeadAvx512(const uint32_t *dst, ptrdiff_t n) {
    return n < 64 ? 0 : (ptrdiff_t)((0u - (uintptr_t)dst) / sizeof *dst % 16);
}

// Where whole blocks start after the first one of a row of n (16 or more) at dst: at dst's next
// 64-byte boundary on a long row, right after it on a short one.
static inline ptrdiff_t pixSecondBlockAvx512(const uint32_t *dst, ptrdiff_t n) {
    ptrdiff_t i = pixHeadAvx512(dst, n);
    return i == 0 ? 16 : i;
}

PIX_AVX512 static inline void pixFillRowAvx512(uint32_t *row, ptrdiff_t n, __m512i v) {
    if (n >= 16) {
        _mm512_storeu_si512(row, v);
        for (ptrdiff_t i = pixSecondBlockAvx512(row, n); i + 16 < n; i += 16) _mm512_storeu_si512(row + i, v);
        _mm512_storeu_si512(row + n - 16, v);
        return;
    }
    ptrdiff_t i = pixHeadAvx512(row, n);
    if (i > 0) _mm512_mask_storeu_epi32(row, pixLanesAvx512(i), v);
    for (; i + 16 <= n; i += 16) _mm512_storeu_si512(row + i, v);
    if (i < n) _mm512_mask_storeu_epi32(row + i, pixLanesAvx512(n - i), v);
}

PIX_AVX512 static void pixFillAvx512(uint32_t *row, int pitch, ptrdiff_t n, int h, uint32_t value) {
    __m512i v = _mm512_set1_epi32((int)value);
    for (; h > 0; h--, row += pitch) pixFillRowAvx512(row, n, v);
}

PIX_AVX512 static void pixFillSpansAvx512(uint32_t *row, int pitch, const PixSpan *spans, int h,
                                          uint32_t value) {
    __m512i v = _mm512_set1_epi32((int)value);
    for (; h > 0; h--, row += pitch, spans++)
        if (spans->x0 < spans->x1) pixFillRowAvx512(row + spans->x0, spans->x1 - spans->x0, v);
}

PIX_AVX512 static void pixCopyAvx512(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                     ptrdiff_t n, int h) {
    if (n >= 16) {
        for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
            _mm512_storeu_si512(dst, _mm512_loadu_si512(src));
            for (ptrdiff_t i = pixSecondBlockAvx512(dst, n); i + 16 < n; i += 16)
                _mm512_storeu_si512(dst + i, _mm512_loadu_si512(src + i));
            _mm512_storeu_si512(dst + n - 16, _mm512_loadu_si512(src + n - 16));
        }
        return;
    }
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        ptrdiff_t i = pixHeadAvx512(dst, n);
        if (i > 0) {
            __mmask16 lanes = pixLanesAvx512(i);
            _mm512_mask_storeu_epi32(dst, lanes, _mm512_maskz_loadu_epi32(lanes, src));
        }
        for (; i + 16 <= n; i += 16) _mm512_storeu_si512(dst + i, _mm512_loadu_si512(src + i));
        if (i < n) {
            __mmask16 lanes = pixLanesAvx512(n - i);
            _mm512_mask_storeu_epi32(dst + i, lanes, _mm512_maskz_loadu_epi32(lanes, src + i));
        }
    }
}

PIX_AVX512 static inline void pixKeyBlockAvx512(uint32_t *dst, __m512i s, __mmask16 lanes, __m512i key,
                                                __m512i rgb) {
    __mmask16 draw = _mm512_mask_cmpneq_epi32_mask(lanes, s, key);
    _mm512_mask_storeu_epi32(dst, draw, _mm512_and_si512(s, rgb));
}

PIX_AVX512 static inline void pixKeyRowAvx512(uint32_t *dst, const uint32_t *src, ptrdiff_t n, __m512i k,
                                              __m512i rgb) {
    ptrdiff_t i = pixHeadAvx512(dst, n);
    if (i > 0) {
        __mmask16 lanes = pixLanesAvx512(i);
        pixKeyBlockAvx512(dst, _mm512_maskz_loadu_epi32(lanes, src), lanes, k, rgb);
    }
    for (; i + 16 <= n; i += 16) pixKeyBlockAvx512(dst + i, _mm512_loadu_si512(src + i), 0xFFFF, k, rgb);
    if (i < n) {
        __mmask16 lanes = pixLanesAvx512(n - i);
        pixKeyBlockAvx512(dst + i, _mm512_maskz_loadu_epi32(lanes, src + i), lanes, k, rgb);
    }
}

PIX_AVX512 static void pixCopyKeyedAvx512(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                          ptrdiff_t n, int h, uint32_t key) {
    __m512i k = _mm512_set1_epi32((int)key);
    __m512i rgb = _mm512_set1_epi32((int)PIX_RGB_MASK);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) pixKeyRowAvx512(dst, src, n, k, rgb);
}

PIX_AVX512 static void pixCopyKeyedSpansAvx512(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                               const PixSpan *spans, int h, int lo, int hi, uint32_t key) {
    __m512i k = _mm512_set1_epi32((int)key);
    __m512i rgb = _mm512_set1_epi32((int)PIX_RGB_MASK);
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++)
        if (pixCut(*spans, lo, hi, &a, &b)) pixKeyRowAvx512(dst + (a - lo), src + a, b - a, k, rgb);
}

PIX_AVX512 static void pixCopyKeyedMirroredAvx512(uint32_t *dst, int dstPitch, const uint32_t *src,
                                                  int srcPitch, int w, int h, uint32_t key) {
    __m512i k = _mm512_set1_epi32((int)key);
    __m512i rgb = _mm512_set1_epi32((int)PIX_RGB_MASK);
    __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i rev = _mm512_sub_epi32(_mm512_set1_epi32(15), iota);
    // The row's last pixels come from the first ones of the source: lane i of the tail takes
    // source pixel r - 1 - i.
    int r = w % 16;
    __mmask16 tail = pixLanesAvx512(r);
    __m512i revTail = _mm512_sub_epi32(_mm512_set1_epi32(r - 1), iota);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        int i = 0;
        for (; i + 16 <= w; i += 16) {
            // The zero-masked permute: GCC 12 warns on the plain one's undefined operand.
            __m512i s = _mm512_maskz_permutexvar_epi32(0xFFFF, rev, _mm512_loadu_si512(src + w - 16 - i));
            pixKeyBlockAvx512(dst + i, s, 0xFFFF, k, rgb);
        }
        __m512i s = _mm512_maskz_permutexvar_epi32(tail, revTail, _mm512_maskz_loadu_epi32(tail, src));
        pixKeyBlockAvx512(dst + i, s, tail, k, rgb);
    }
}

// Blocks of 16 output pixels whose sources lie within 16 pixels in a row (the picture scaled
// up) are one load and one permute, within 32 (scaled down to half) two loads and one permute.
PIX_AVX512 static void pixScaleRowAvx512(uint32_t *dst, const uint32_t *src, int srcWidth,
                                         const uint16_t *columns, int n) {
    const __m512i sixteen = _mm512_set1_epi32(16), thirtyTwo = _mm512_set1_epi32(32);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        int base = columns[i];
        // The zero-masked forms: GCC 12 warns on the plain ones' undefined operand.
        __m512i c = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256((const __m256i *)(columns + i)));
        __m512i rel = _mm512_sub_epi32(c, _mm512_set1_epi32(base));
        // No read past the source row's end.
        int avail = srcWidth - base;
        __mmask16 first = avail >= 16 ? (__mmask16)0xFFFF : pixLanesAvx512(avail);
        __m512i s = _mm512_maskz_loadu_epi32(first, src + base);
        if (_mm512_cmpge_epu32_mask(rel, sixteen) == 0) {
            _mm512_storeu_si512(dst + i, _mm512_maskz_permutexvar_epi32(0xFFFF, rel, s));
        } else if (_mm512_cmpge_epu32_mask(rel, thirtyTwo) == 0) {
            int rest = avail - 16; // rel < 32 and every column inside the row: rest is at least 1
            __mmask16 second = rest >= 16 ? (__mmask16)0xFFFF : pixLanesAvx512(rest);
            __m512i t = _mm512_maskz_loadu_epi32(second, src + base + 16);
            _mm512_storeu_si512(dst + i, _mm512_permutex2var_epi32(s, rel, t));
        } else
            pixScaleRowPlain(dst + i, src, columns + i, 16);
    }
    pixScaleRowPlain(dst + i, src, columns + i, n - i);
}

// As pixBlendAvx2, on 16 lanes (the zero-masked shifts and gathers, as above).
PIX_AVX512BW static inline __m512i pixBlendAvx512(__m512i a, __m512i b, __m512i w) {
    const __m512i low = _mm512_set1_epi32(0xFF00FF);
    __m512i aRb = _mm512_and_si512(a, low), aG = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, a, 8), low);
    __m512i bRb = _mm512_and_si512(b, low), bG = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, b, 8), low);
    __m512i rb = _mm512_add_epi16(aRb, _mm512_mulhrs_epi16(_mm512_sub_epi16(bRb, aRb), w));
    __m512i g = _mm512_add_epi16(aG, _mm512_mulhrs_epi16(_mm512_sub_epi16(bG, aG), w));
    return _mm512_or_si512(
        rb, _mm512_and_si512(_mm512_maskz_slli_epi32(0xFFFF, g, 8), _mm512_set1_epi32(0xFF00)));
}

// As pixScaleRowBlendedAvx2, 16 pixels a step; the rest of the row takes the AVX2 loop.
PIX_AVX512BW static void pixScaleRowBlendedAvx512(uint32_t *dst, const uint32_t *src, int srcWidth,
                                                  const uint16_t *columns, const uint8_t *weights, int n) {
    const __m512i sixteen = _mm512_set1_epi32(16), zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        int base = columns[i];
        __m512i c = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256((const __m256i *)(columns + i)));
        __m512i w = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128((const __m128i *)(weights + i)));
        w = _mm512_maskz_slli_epi32(0xFFFF, w, 7);
        w = _mm512_or_si512(w, _mm512_maskz_slli_epi32(0xFFFF, w, 16));
        __m512i rel = _mm512_sub_epi32(c, _mm512_set1_epi32(base));
        __m512i a, b;
        if (_mm512_cmpge_epu32_mask(rel, sixteen) == 0) {
            int avail = srcWidth - base; // at least 1; the second load at least 0
            __mmask16 first = avail >= 16 ? (__mmask16)0xFFFF : pixLanesAvx512(avail);
            __mmask16 second = avail >= 17 ? (__mmask16)0xFFFF : pixLanesAvx512(avail - 1);
            a = _mm512_maskz_permutexvar_epi32(0xFFFF, rel, _mm512_maskz_loadu_epi32(first, src + base));
            b = _mm512_maskz_permutexvar_epi32(0xFFFF, rel, _mm512_maskz_loadu_epi32(second, src + base + 1));
        } else {
            __m512i next = _mm512_mask_add_epi32(c, _mm512_cmpneq_epi32_mask(w, zero), c, one);
            a = _mm512_mask_i32gather_epi32(zero, 0xFFFF, c, (const int *)src, 4);
            b = _mm512_mask_i32gather_epi32(zero, 0xFFFF, next, (const int *)src, 4);
        }
        _mm512_storeu_si512(dst + i, pixBlendAvx512(a, b, w));
    }
    pixScaleRowBlendedAvx2(dst + i, src, srcWidth, columns + i, weights + i, n - i);
}

PIX_AVX512BW static void pixBlendRowsAvx512(uint32_t *dst, const uint32_t *a, const uint32_t *b, int weight,
                                            int n) {
    __m512i w = _mm512_set1_epi16((short)(weight * 128));
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_si512(dst + i, pixBlendAvx512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i), w));
    pixBlendRowsAvx2(dst + i, a + i, b + i, weight, n - i);
}

// Sixteen indices at a time: one permute over the whole palette (its low four bits pick the
// entry). Rows shorter than 16 go through a copy of their indices, so that nothing past them is
// read; longer ones end with a block over the one before.
PIX_AVX512 static inline void pixIndexBlockAvx512(uint32_t *to, const uint8_t *from, __mmask16 lanes,
                                                  __m512i palette, __m512i key, __m512i rgb) {
    // The zero-masked forms: GCC 12 takes the others' undefined inputs as uninitialised.
    __m512i indices = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128((const __m128i *)from));
    __m512i c = _mm512_maskz_permutexvar_epi32(0xFFFF, indices, palette);
    _mm512_mask_storeu_epi32(to, lanes & _mm512_cmpneq_epi32_mask(c, key), _mm512_and_si512(c, rgb));
}

PIX_AVX512 static void pixCopyIndexedSpansAvx512(uint32_t *dst, int dstPitch, const uint8_t *src,
                                                 int srcPitch, const PixSpan *spans, int h, int lo, int hi,
                                                 const uint32_t *palette, uint32_t key) {
    __m512i pal = _mm512_loadu_si512(palette), k = _mm512_set1_epi32((int)key),
            rgb = _mm512_set1_epi32((int)PIX_RGB_MASK);
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++) {
        if (!pixCut(*spans, lo, hi, &a, &b)) continue;
        uint32_t *to = dst + (a - lo);
        const uint8_t *from = src + a;
        int n = b - a;
        if (n < 16) {
            uint8_t few[16] = {};
            memcpy(few, from, (size_t)n);
            pixIndexBlockAvx512(to, few, (__mmask16)((1u << n) - 1), pal, k, rgb);
            continue;
        }
        for (int i = 0; i + 16 <= n; i += 16) pixIndexBlockAvx512(to + i, from + i, 0xFFFF, pal, k, rgb);
        if (n % 16) pixIndexBlockAvx512(to + n - 16, from + n - 16, 0xFFFF, pal, k, rgb);
    }
}

PIX_AVX512 static void pixCopyIndexedMirroredAvx512(uint32_t *dst, int dstPitch, const uint8_t *src,
                                                    int srcPitch, int w, int h, const uint32_t *palette,
                                                    uint32_t key) {
    __m512i pal = _mm512_loadu_si512(palette), k = _mm512_set1_epi32((int)key),
            rgb = _mm512_set1_epi32((int)PIX_RGB_MASK);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        // Turned around into a copy, 16 at a time, and drawn in order.
        for (int i = 0; i < w; i += 16) {
            int n = w - i < 16 ? w - i : 16;
            uint8_t few[16] = {};
            for (int j = 0; j < n; j++) few[j] = src[w - 1 - i - j];
            pixIndexBlockAvx512(dst + i, few, (__mmask16)((1u << n) - 1), pal, k, rgb);
        }
    }
}

// }=====

#endif // PIX_X86

#if PIX_WASM

// {===== WebAssembly SIMD128: 4 pixels a step, 16 in the long loops
// The browser's compiler neither unrolls loops nor merges blocks, so the loops take four
// vectors a step. As on AVX2, a row of at least 4 pixels ends with one whole block that
// overlaps the block before it; rows below 4 pixels take the plain loops. Fills and copies take
// the plain loops too: built with bulk memory (-mbulk-memory), their memcpy is one memory.copy,
// which the browser runs two to three times as fast as a loop of vectors.

// Draws the 4 pixels s at dst, clear marking those that are the key. Wholly transparent
// blocks leave dst alone, wholly opaque ones skip the blend.
static inline void pixKeyBlockSimd(uint32_t *dst, v128_t s, v128_t clear, v128_t rgb) {
    uint32_t isClear = wasm_i32x4_bitmask(clear);
    if (isClear == 0xF) return;
    v128_t px = wasm_v128_and(s, rgb);
    if (isClear != 0) px = wasm_v128_bitselect(wasm_v128_load(dst), px, clear);
    wasm_v128_store(dst, px);
}

// 16 pixels of src at dst; the four blocks are src0 to src3 in dst's order. A layer is mostly
// transparent: 16 pixels of the key cost one test.
static inline void pixKeyBlocks16Simd(uint32_t *dst, v128_t s0, v128_t s1, v128_t s2, v128_t s3, v128_t key,
                                      v128_t rgb) {
    v128_t c0 = wasm_i32x4_eq(s0, key), c1 = wasm_i32x4_eq(s1, key);
    v128_t c2 = wasm_i32x4_eq(s2, key), c3 = wasm_i32x4_eq(s3, key);
    if (wasm_i32x4_all_true(wasm_v128_and(wasm_v128_and(c0, c1), wasm_v128_and(c2, c3)))) return;
    pixKeyBlockSimd(dst, s0, c0, rgb);
    pixKeyBlockSimd(dst + 4, s1, c1, rgb);
    pixKeyBlockSimd(dst + 8, s2, c2, rgb);
    pixKeyBlockSimd(dst + 12, s3, c3, rgb);
}

// A row of at least 4 pixels.
static inline void pixKeyRowSimd(uint32_t *dst, const uint32_t *src, ptrdiff_t n, v128_t k, v128_t rgb) {
    ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16)
        pixKeyBlocks16Simd(dst + i, wasm_v128_load(src + i), wasm_v128_load(src + i + 4),
                           wasm_v128_load(src + i + 8), wasm_v128_load(src + i + 12), k, rgb);
    for (; i + 4 <= n; i += 4) {
        v128_t s = wasm_v128_load(src + i);
        pixKeyBlockSimd(dst + i, s, wasm_i32x4_eq(s, k), rgb);
    }
    if (i < n) {
        v128_t s = wasm_v128_load(src + n - 4);
        pixKeyBlockSimd(dst + n - 4, s, wasm_i32x4_eq(s, k), rgb);
    }
}

static void pixCopyKeyedSimd(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, ptrdiff_t n,
                             int h, uint32_t key) {
    if (n < 4) {
        pixCopyKeyedPlain(dst, dstPitch, src, srcPitch, n, h, key);
        return;
    }
    v128_t k = wasm_i32x4_splat((int)key);
    v128_t rgb = wasm_i32x4_splat((int)PIX_RGB_MASK);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) pixKeyRowSimd(dst, src, n, k, rgb);
}

static void pixCopyKeyedSpansSimd(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch,
                                  const PixSpan *spans, int h, int lo, int hi, uint32_t key) {
    v128_t k = wasm_i32x4_splat((int)key);
    v128_t rgb = wasm_i32x4_splat((int)PIX_RGB_MASK);
    for (int a, b; h > 0; h--, dst += dstPitch, src += srcPitch, spans++) {
        if (!pixCut(*spans, lo, hi, &a, &b)) continue;
        if (b - a >= 4)
            pixKeyRowSimd(dst + (a - lo), src + a, b - a, k, rgb);
        else
            pixKeyRowPlain(dst + (a - lo), src + a, b - a, key);
    }
}

// The 4 pixels at p, last first.
static inline v128_t pixLoadReversedSimd(const uint32_t *p) {
    v128_t s = wasm_v128_load(p);
    return wasm_i32x4_shuffle(s, s, 3, 2, 1, 0);
}

// Block i of dst (pixels i to i + 3) takes source pixels w - 4 - i to w - 1 - i, reversed.
static void pixCopyKeyedMirroredSimd(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w,
                                     int h, uint32_t key) {
    if (w < 4) {
        pixCopyKeyedMirroredPlain(dst, dstPitch, src, srcPitch, w, h, key);
        return;
    }
    v128_t k = wasm_i32x4_splat((int)key);
    v128_t rgb = wasm_i32x4_splat((int)PIX_RGB_MASK);
    for (; h > 0; h--, dst += dstPitch, src += srcPitch) {
        int i = 0;
        for (; i + 16 <= w; i += 16) {
            const uint32_t *from = src + w - 16 - i;
            pixKeyBlocks16Simd(dst + i, pixLoadReversedSimd(from + 12), pixLoadReversedSimd(from + 8),
                               pixLoadReversedSimd(from + 4), pixLoadReversedSimd(from), k, rgb);
        }
        for (; i + 4 <= w; i += 4) {
            v128_t s = pixLoadReversedSimd(src + w - 4 - i);
            pixKeyBlockSimd(dst + i, s, wasm_i32x4_eq(s, k), rgb);
        }
        if (i < w) {
            v128_t s = pixLoadReversedSimd(src);
            pixKeyBlockSimd(dst + w - 4, s, wasm_i32x4_eq(s, k), rgb);
        }
    }
}

// }=====

#endif // PIX_WASM

// {===== the path

bool pixHasPath(PixPath path) {
    switch (path) {
    case PIX_PATH_PLAIN: return true;
#if PIX_X86
    case PIX_PATH_AVX2: return __builtin_cpu_supports("avx2");
    case PIX_PATH_AVX512: return __builtin_cpu_supports("avx512f");
#endif
#if PIX_WASM
    case PIX_PATH_SIMD128: return true;
#endif
    default: return false;
    }
}

const char *pixPathName(PixPath path) {
    return (unsigned)path < PIX_NUM_PATHS ? pixPathNames[path] : "none";
}

static PixPath pixFastestPath() {
    int path = PIX_NUM_PATHS - 1;
    while (!pixHasPath((PixPath)path)) path--;
    return (PixPath)path;
}

static PixPath pixChoosePath() {
#if PIX_X86
    __builtin_cpu_init(); // the first use may come from a static constructor
#endif
    PixPath best = pixFastestPath();
    const char *name = getenv("VELMORA_PIXELS");
    if (name == nullptr || name[0] == '\0') return best;
    for (int path = 0; path < PIX_NUM_PATHS; path++)
        if (strcmp(name, pixPathNames[path]) == 0 && pixHasPath((PixPath)path)) return (PixPath)path;
    warningMsg("Warning : VELMORA_PIXELS=%s : no such copy loops here, using %s", name, pixPathNames[best]);
    return best;
}

PixPath pixActivePath() {
    if (pixPath == PIX_NUM_PATHS) pixPath = pixChoosePath();
    return pixPath;
}

bool pixUsePath(PixPath path) {
    if (!pixHasPath(path)) return false;
    pixPath = path;
    return true;
}

// }=====

// {===== the loops

// Rows that lie end to end in both buffers make one long row, so a whole layer is one run.
static ptrdiff_t pixJoinRows(int w, int *h, int dstPitch, int srcPitch) {
    if (w != dstPitch || w != srcPitch) return w;
    ptrdiff_t n = (ptrdiff_t)w * *h;
    *h = 1;
    return n;
}

void pixFill(uint32_t *dst, int pitch, int x, int y, int w, int h, uint32_t value) {
    if (w <= 0 || h <= 0) return;
    uint32_t *row = dst + (ptrdiff_t)y * pitch + x;
    ptrdiff_t n = pixJoinRows(w, &h, pitch, pitch);
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixFillAvx512(row, pitch, n, h, value); break;
    case PIX_PATH_AVX2: pixFillAvx2(row, pitch, n, h, value); break;
#endif
    default: pixFillPlain(row, pitch, n, h, value); break;
    }
}

void pixCopy(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h) {
    if (w <= 0 || h <= 0) return;
    ptrdiff_t n = pixJoinRows(w, &h, dstPitch, srcPitch);
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixCopyAvx512(dst, dstPitch, src, srcPitch, n, h); break;
    case PIX_PATH_AVX2: pixCopyAvx2(dst, dstPitch, src, srcPitch, n, h); break;
#endif
    default: pixCopyPlain(dst, dstPitch, src, srcPitch, n, h); break;
    }
}

void pixCopyKeyed(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h,
                  uint32_t key) {
    if (w <= 0 || h <= 0) return;
    ptrdiff_t n = pixJoinRows(w, &h, dstPitch, srcPitch);
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixCopyKeyedAvx512(dst, dstPitch, src, srcPitch, n, h, key); break;
    case PIX_PATH_AVX2: pixCopyKeyedAvx2(dst, dstPitch, src, srcPitch, n, h, key); break;
#endif
#if PIX_WASM
    case PIX_PATH_SIMD128: pixCopyKeyedSimd(dst, dstPitch, src, srcPitch, n, h, key); break;
#endif
    default: pixCopyKeyedPlain(dst, dstPitch, src, srcPitch, n, h, key); break;
    }
}

void pixCopyKeyedSpans(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, const PixSpan *spans,
                       int h, int lo, int hi, uint32_t key) {
    if (h <= 0 || lo >= hi) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixCopyKeyedSpansAvx512(dst, dstPitch, src, srcPitch, spans, h, lo, hi, key); break;
    case PIX_PATH_AVX2: pixCopyKeyedSpansAvx2(dst, dstPitch, src, srcPitch, spans, h, lo, hi, key); break;
#endif
#if PIX_WASM
    case PIX_PATH_SIMD128: pixCopyKeyedSpansSimd(dst, dstPitch, src, srcPitch, spans, h, lo, hi, key); break;
#endif
    default: pixCopyKeyedSpansPlain(dst, dstPitch, src, srcPitch, spans, h, lo, hi, key); break;
    }
}

void pixFillSpans(uint32_t *row, int pitch, const PixSpan *spans, int h, uint32_t value) {
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixFillSpansAvx512(row, pitch, spans, h, value); break;
    case PIX_PATH_AVX2: pixFillSpansAvx2(row, pitch, spans, h, value); break;
#endif
    default: pixFillSpansPlain(row, pitch, spans, h, value); break;
    }
}

void pixScaleRow(uint32_t *dst, const uint32_t *src, int srcWidth, const uint16_t *columns, int n) {
    (void)srcWidth; // only the wide loops need it, to load no pixel past the row
    if (n <= 0) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixScaleRowAvx512(dst, src, srcWidth, columns, n); break;
    case PIX_PATH_AVX2: pixScaleRowAvx2(dst, src, srcWidth, columns, n); break;
#endif
    default: pixScaleRowPlain(dst, src, columns, n); break;
    }
}

// The blending loops' AVX-512 variants need its byte and word instructions too; without them they
// take the AVX2 ones (every CPU with AVX-512 has AVX2).
#if PIX_X86
static bool pixHasAvx512Bw() {
    return __builtin_cpu_supports("avx512bw");
}
#endif

void pixScaleRowBlended(uint32_t *dst, const uint32_t *src, int srcWidth, const uint16_t *columns,
                        const uint8_t *weights, int n) {
    if (n <= 0) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512:
        if (pixHasAvx512Bw()) {
            pixScaleRowBlendedAvx512(dst, src, srcWidth, columns, weights, n);
            break;
        }
        [[fallthrough]];
    case PIX_PATH_AVX2:
        if (pixHasPath(PIX_PATH_AVX2)) {
            pixScaleRowBlendedAvx2(dst, src, srcWidth, columns, weights, n);
            break;
        }
        [[fallthrough]];
#endif
    default: pixScaleRowBlendedPlain(dst, src, columns, weights, n); break;
    }
}

void pixBlendRows(uint32_t *dst, const uint32_t *a, const uint32_t *b, int weight, int n) {
    if (n <= 0) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512:
        if (pixHasAvx512Bw()) {
            pixBlendRowsAvx512(dst, a, b, weight, n);
            break;
        }
        [[fallthrough]];
    case PIX_PATH_AVX2:
        if (pixHasPath(PIX_PATH_AVX2)) {
            pixBlendRowsAvx2(dst, a, b, weight, n);
            break;
        }
        [[fallthrough]];
#endif
    default: pixBlendRowsPlain(dst, a, b, weight, n); break;
    }
}

void pixCopyKeyedMirrored(uint32_t *dst, int dstPitch, const uint32_t *src, int srcPitch, int w, int h,
                          uint32_t key) {
    if (w <= 0 || h <= 0) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512: pixCopyKeyedMirroredAvx512(dst, dstPitch, src, srcPitch, w, h, key); break;
    case PIX_PATH_AVX2: pixCopyKeyedMirroredAvx2(dst, dstPitch, src, srcPitch, w, h, key); break;
#endif
#if PIX_WASM
    case PIX_PATH_SIMD128: pixCopyKeyedMirroredSimd(dst, dstPitch, src, srcPitch, w, h, key); break;
#endif
    default: pixCopyKeyedMirroredPlain(dst, dstPitch, src, srcPitch, w, h, key); break;
    }
}

void pixCopyIndexedSpans(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch, const PixSpan *spans,
                         int h, int lo, int hi, const uint32_t *palette, uint32_t key) {
    if (h <= 0 || lo >= hi) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512:
        pixCopyIndexedSpansAvx512(dst, dstPitch, src, srcPitch, spans, h, lo, hi, palette, key);
        break;
    case PIX_PATH_AVX2:
        pixCopyIndexedSpansAvx2(dst, dstPitch, src, srcPitch, spans, h, lo, hi, palette, key);
        break;
#endif
    default: pixCopyIndexedSpansPlain(dst, dstPitch, src, srcPitch, spans, h, lo, hi, palette, key); break;
    }
}

void pixCopyIndexedMirrored(uint32_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int w, int h,
                            const uint32_t *palette, uint32_t key) {
    if (w <= 0 || h <= 0) return;
    switch (pixActivePath()) {
#if PIX_X86
    case PIX_PATH_AVX512:
        pixCopyIndexedMirroredAvx512(dst, dstPitch, src, srcPitch, w, h, palette, key);
        break;
    case PIX_PATH_AVX2: pixCopyIndexedMirroredAvx2(dst, dstPitch, src, srcPitch, w, h, palette, key); break;
#endif
    default: pixCopyIndexedMirroredPlain(dst, dstPitch, src, srcPitch, w, h, palette, key); break;
    }
}

// }=====

// {===== the geometry of scaling

int pixSourceOf(int d, int source, int scaled) {
    return (int)((int64_t)d * source / scaled);
}

int pixFirstScaled(int s, int source, int scaled) {
    return (int)(((int64_t)s * scaled + source - 1) / source);
}

bool pixBlends(int source, int scaled, bool isSharp) {
    return isSharp && scaled > source && scaled % source != 0;
}

// Pixel d covers [d, d + 1) and source pixel s covers [s * scaled / source, (s + 1) * scaled /
// source). Scaling up, d's share of s + 1 is below one whole pixel, and s + 1 is a source pixel.
int pixEdgeWeight(int d, int source, int scaled) {
    int64_t s = (int64_t)d * source / scaled;
    int64_t over = (int64_t)(d + 1) * source - (s + 1) * scaled; // the share, times source
    if (over <= 0 || s + 1 >= source) return 0;
    int64_t weight = (over * 256 + source / 2) / source;
    return weight < 1 ? 1 : weight > 255 ? 255 : (int)weight;
}

int pixFirstTouched(int s, int source, int scaled, bool isSharp) {
    if (pixBlends(source, scaled, isSharp)) return (int)((int64_t)s * scaled / source);
    return pixFirstScaled(s, source, scaled);
}

bool pixChooseSharp(bool isNearestAsked) {
    const char *mode = getenv("VELMORA_SCALING");
    if (isNearestAsked) return false;
    if (mode == nullptr || mode[0] == 0 || strcmp(mode, "sharp") == 0) return true;
    if (strcmp(mode, "nearest") == 0) return false;
    warningMsg("Warning: unknown VELMORA_SCALING \"%s\": sharp", mode);
    return true;
}

// }=====
