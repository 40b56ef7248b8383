// utils: diagnostics, checked allocation, and the little-endian readers.
#include "utils.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

int debugMode = 0;
void (*utilsFatalErrorSink)(const char *message) = nullptr;

// Writes a formatted message to standard error with every byte that could upset a terminal
// (control bytes other than the format's closing newlines, and bytes past ASCII) as '?'.
static void utilsPrintSafe(const char *format, va_list ap, bool isFatal) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int length = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) return;
    char *text = small;
    if ((size_t)length >= sizeof(small)) {
        // Not safe_malloc, which reports its own failure here: without memory the text is cut.
        char *whole = (char *)malloc((size_t)length + 1);
        if (whole != nullptr) {
            vsnprintf(whole, (size_t)length + 1, format, ap);
            text = whole;
        } else {
            length = (int)sizeof(small) - 1;
        }
    }
    // The newlines that end the format are its own; any other one came with an argument.
    int numOwnNewlines = 0;
    for (size_t n = strlen(format); n > 0 && format[n - 1] == '\n'; n--) numOwnNewlines++;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        bool isOwnNewline = c == '\n' && i >= length - numOwnNewlines;
        if ((c < 0x20 && !isOwnNewline) || c >= 0x7F) text[i] = '?';
    }
    fwrite(text, 1, (size_t)length, stderr);
    if (isFatal && utilsFatalErrorSink != nullptr) {
        text[length] = 0;
        utilsFatalErrorSink(text);
    }
    if (text != small) free(text);
}

void fatalError(const char *format, ...) {
    fflush(stdout);
    fputs("\n\n Fatal error : ", stderr);
    va_list ap;
    va_start(ap, format);
    utilsPrintSafe(format, ap, true);
    va_end(ap);
    fputs("\n\n", stderr);
    exit(1);
}

void warningMsg(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    utilsPrintSafe(format, ap, false);
    va_end(ap);
    fputc('\n', stderr);
}

void debugMsg(const char *format, ...) {
    if (!debugMode) return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    putchar('\n');
}

void *safe_malloc(uint32_t size) {
    void *block = malloc(size);
    // malloc(0) may legally return NULL; a 0-byte request is not a failure.
    if (block == nullptr && size != 0) fatalError("failed to malloc() %u bytes", size);
    if (block == nullptr) block = malloc(1);
    if (block == nullptr) fatalError("failed to malloc() %u bytes", size);
    return block;
}

void utilsTuneAllocator() {
#ifdef __GLIBC__
    // A fixed threshold: glibc would otherwise raise it to the size of every large block freed,
    // and keep later pictures and their freed holes in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void utilsGiveBackFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

FILE *safe_fopen(const char *path, const char *mode) {
    FILE *f = fopen(path, mode);
    if (f == nullptr) fatalError("unable to open file %s in mode '%s'", path, mode);
    return f;
}

void hexdump(const uint8_t *data, uint32_t length) {
    if (data == nullptr) {
        puts("Can't dump NULL data");
        length = 0;
    }
    putchar('\n');
    for (uint32_t i = 0; i < length; i++) {
        printf("%02x ", data[i]);
        if (i % 16 == 7) putchar(' ');
        if (i % 16 == 15) putchar('\n');
    }
    putchar('\n');
}

void readerInit(Reader *r, const uint8_t *data, uint32_t size, const char *name) {
    r->data = data;
    r->size = data != nullptr ? size : 0;
    r->offset = 0;
    r->name = name;
    failureInit(&r->failure);
}

void failureInit(Failure *f) {
    f->hasFailed = false;
    f->error[0] = 0;
    f->numOwnNewlines = 0;
}

static bool failureSetList(Failure *f, const char *format, va_list ap) {
    if (f->hasFailed) return false;
    f->hasFailed = true;
    vsnprintf(f->error, sizeof(f->error), format, ap);
    f->numOwnNewlines = 0;
    for (size_t n = strlen(format); n > 0 && format[n - 1] == '\n'; n--) f->numOwnNewlines++;
    return false;
}

bool failureSet(Failure *f, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    failureSetList(f, format, ap);
    va_end(ap);
    return false;
}

bool readerFail(Reader *r, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    failureSetList(&r->failure, format, ap);
    va_end(ap);
    return false;
}

void failureFatal(const Failure *f) {
    // fatalError tells the format's own newlines from those of its arguments (a name read from
    // a file): the message goes through a format that ends in the same newlines.
    size_t length = strlen(f->error);
    char format[16] = "%.*s";
    size_t numNewlines = 0;
    while (numNewlines < f->numOwnNewlines && numNewlines < length && numNewlines < sizeof(format) - 5 &&
           f->error[length - 1 - numNewlines] == '\n')
        numNewlines++;
    memset(format + 4, '\n', numNewlines);
    format[4 + numNewlines] = 0;
    fatalError(format, (int)(length - numNewlines), f->error);
}

bool readerFailTruncated(Reader *r) {
    return readerFail(r, "truncated file: %s\n", r->name);
}

// Whether numBytes more can be read; fails the reader when not.
static inline bool readerTake(Reader *r, uint32_t numBytes) {
    if (r->failure.hasFailed) return false;
    if (numBytes > r->size - r->offset) return readerFailTruncated(r);
    return true;
}

int readUint8(Reader *r) {
    if (!readerTake(r, 1)) return 0;
    return r->data[r->offset++];
}

uint16_t readUint16(Reader *r) {
    if (!readerTake(r, 2)) return 0;
    const uint8_t *p = r->data + r->offset;
    r->offset += 2;
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t readUint32(Reader *r) {
    if (!readerTake(r, 4)) return 0;
    const uint8_t *p = r->data + r->offset;
    r->offset += 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void readSkip(Reader *r, uint32_t numBytes) {
    if (readerTake(r, numBytes)) r->offset += numBytes;
}

char *getString(Reader *r, int maxLength, uint32_t *length) {
    char buffer[256];
    int n = 0;
    while (n < maxLength && n < (int)sizeof(buffer) && (n == 0 || buffer[n - 1] != 0)) {
        if (!readerTake(r, 1)) {
            n = 0; // what was read is of no use once the reader has failed
            break;
        }
        buffer[n++] = (char)r->data[r->offset++];
    }
    bool terminated = n > 0 && buffer[n - 1] == 0;
    char *s = (char *)safe_malloc((uint32_t)n + (terminated ? 0 : 1));
    memcpy(s, buffer, (size_t)n);
    if (!terminated) s[n] = 0;
    if (length != nullptr) *length = (uint32_t)n;
    return s;
}

uint8_t *readUint8Block(Reader *r, uint32_t count) {
    if (!readerTake(r, count)) return nullptr;
    uint8_t *block = (uint8_t *)safe_malloc(count);
    memcpy(block, r->data + r->offset, count);
    r->offset += count;
    return block;
}

uint16_t *readUint16Block(Reader *r, uint32_t count) {
    if (count > UINT32_MAX / 2) {
        readerFailTruncated(r); // no reader holds that many bytes
        return nullptr;
    }
    if (!readerTake(r, 2 * count)) return nullptr;
    uint16_t *block = (uint16_t *)safe_malloc(2 * count);
    const uint8_t *p = r->data + r->offset;
    for (uint32_t i = 0; i < count; i++) block[i] = (uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    r->offset += 2 * count;
    return block;
}

uint8_t *utilsReadWholeFile(FILE *f, uint32_t *size) {
    struct stat st;
    uint64_t capacity = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size + 1 : 65536;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    uint8_t *data = (uint8_t *)safe_malloc((uint32_t)capacity);
    uint64_t used = 0;
    for (;;) {
        if (used == capacity) {
            // Not a regular file, or one that grew: make room.
            if (capacity == UINT32_MAX) break;
            capacity = capacity * 2 > UINT32_MAX ? UINT32_MAX : capacity * 2;
            uint8_t *bigger = (uint8_t *)realloc(data, (size_t)capacity);
            if (bigger == nullptr) fatalError("failed to malloc() %u bytes", (uint32_t)capacity);
            data = bigger;
        }
        size_t n = fread(data + used, 1, (size_t)(capacity - used), f);
        used += n;
        if (n == 0) break;
    }
    *size = (uint32_t)used;
    return data;
}

uint8_t *utilsReadFileOrNull(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return nullptr;
    uint8_t *data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0) {
        long length = ftell(f);
        if (length >= 0 && length < INT32_MAX && fseek(f, 0, SEEK_SET) == 0) {
            // A file too large to hold is a sample that did not load, never the end of the program.
            data = (uint8_t *)malloc(length > 0 ? (size_t)length : 1);
            if (data != nullptr && fread(data, 1, (size_t)length, f) != (size_t)length) {
                free(data);
                data = nullptr;
            }
            *size = (size_t)length;
        }
    }
    fclose(f);
    return data;
}

uint16_t peekUint16(const uint8_t *data, uint32_t *offset) {
    uint16_t value = (uint16_t)(data[*offset] | (data[*offset + 1] << 8));
    *offset += 2;
    return value;
}

void peekUint16Block(const uint8_t *data, uint32_t *offset, uint16_t *dest, int count) {
    for (int i = 0; i < count; i++) dest[i] = peekUint16(data, offset);
}

static time_t utilsFixedTime = 0;

void utilsSetTime(time_t t) {
    utilsFixedTime = t;
}

static struct tm utilsLocalTime() {
    time_t now = utilsFixedTime != 0 ? utilsFixedTime : time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) memset(&local, 0, sizeof(local));
    return local;
}

int utilsGetDayOfYear() {
    return utilsLocalTime().tm_yday;
}

int utilsGetHour() {
    return utilsLocalTime().tm_hour;
}

const char *utilsGetMonthAndDay() {
    static char buffer[5];
    struct tm local = utilsLocalTime();
    strftime(buffer, sizeof(buffer), "%m%d", &local);
    return buffer;
}
