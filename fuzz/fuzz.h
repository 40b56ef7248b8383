// Helpers of the fuzz targets: the check that stops a run with a message, little-endian
// fields of the inputs, and a matcher for the loader's printf-style messages.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The entry point every target defines; libFuzzer's main calls it, and so does replay.cpp.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A property that must hold: stop with a message and a crash that libFuzzer keeps.
[[noreturn]] inline void fuzzFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void fuzzFail(const char *format, ...) {
    fputs("fuzz check failed: ", stderr);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
    abort();
}
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) fuzzFail(__VA_ARGS__);                                                             \
    } while (0)

inline uint32_t fuzzUint32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Whether text matches a printf format whose conversions are only %d, %u (one or more digits)
// and %s (any text, empty included).
inline bool fuzzMatches(const char *format, const char *text) {
    if (*format == 0) return *text == 0;
    if (format[0] == '%' && (format[1] == 'd' || format[1] == 'u')) {
        if (*text < '0' || *text > '9') return false;
        while (*text >= '0' && *text <= '9') text++;
        return fuzzMatches(format + 2, text);
    }
    if (format[0] == '%' && format[1] == 's') {
        for (const char *t = text;; t++) {
            if (fuzzMatches(format + 2, t)) return true;
            if (*t == 0) return false;
        }
    }
    return *format == *text && fuzzMatches(format + 1, text + 1);
}

// Copies of bytes in blocks of their own, so that the sanitizers see any read past them.
inline uint8_t *fuzzCopy(const uint8_t *data, size_t size) {
    uint8_t *copy = (uint8_t *)malloc(size > 0 ? size : 1);
    if (copy == nullptr) abort();
    if (size > 0) memcpy(copy, data, size);
    return copy;
}
