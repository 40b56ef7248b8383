// utils: diagnostics, checked allocation, and the little-endian readers of files and of
// bytecode held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// 1 when debug lines go to standard output: the `debug` option, or the dump mode.
extern int debugMode;

// Writes "\n\n Fatal error : ", the message and "\n\n" to standard error, exits with status 1.
[[noreturn]] void fatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// When set, fatalError also hands it the message as written (without the frame of newlines and
// "Fatal error : ") before the program ends: a platform without a console shows it.
extern void (*utilsFatalErrorSink)(const char *message);
// In debug mode, prints the formatted text and a newline on standard output.
void debugMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A recoverable oddity: the formatted text and a newline on standard error, in every mode. The
// format carries the "Warning : " that begins the line. Here and in fatalError, control and
// non-ASCII bytes (from names read in the archive) are shown as '?', but for the newlines that
// end the format.
void warningMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// malloc that never returns without a block; the caller owns and frees it.
void *safe_malloc(uint32_t size);
// Called first by main: blocks of 64 KiB and more (pictures, layers, the archive while it is
// read) come from the system and go back to it when freed, and so does a free top of the heap,
// so that what a scene released is not kept for the next. Where the C library cannot, nothing.
void utilsTuneAllocator();
// Gives the pages of the heap's free blocks back to the system: called when a scene has
// released its sprites and tables, so that their holes do not stay resident.
void utilsGiveBackFreeMemory();
// fopen that never returns without a stream.
FILE *safe_fopen(const char *path, const char *mode);
// A debugging aid: the bytes in rows of 16, with a double gap after the eighth.
void hexdump(const uint8_t *data, uint32_t length);

// A checked reader over bytes held in memory: every read is checked against the size. A read
// past the end fails the reader with "truncated file: NAME\n"; a parser that meets bad data
// fails it with its own message. Only the first failure is kept, and every read after it
// returns 0 without moving, so a parser tests failure.hasFailed only where it must (before it trusts
// a value it read) and hands the message up; the program ends with it through fatalError.
// Room for every message of the loader: its names take at most 13 bytes, and the map path is
// the program's own.
enum { READER_ERROR_SIZE = 256 };
// A failure handed up to whoever decides what it costs: the first one's message, without the
// fatal frame. A reader keeps one; work that reads nothing (a look-up, a file written) fails
// one of its own.
struct Failure {
    bool hasFailed;
    char error[READER_ERROR_SIZE];
    uint8_t numOwnNewlines; // the newlines that end the message's format, not an argument
};
void failureInit(Failure *f);
// Records a failure with a message (the first one wins). Returns false, for
// `return failureSet(...)`.
bool failureSet(Failure *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Ends the program with the failure, byte for byte as fatalError with the failing format and
// arguments would.
[[noreturn]] void failureFatal(const Failure *f);

struct Reader {
    const uint8_t *data;
    uint32_t size;
    uint32_t offset;
    const char *name; // the file the bytes came from, for the truncation message
    Failure failure;
};

void readerInit(Reader *r, const uint8_t *data, uint32_t size, const char *name);
// Fails the reader with a message (the first failure wins). Returns false, for `return readerFail(...)`.
bool readerFail(Reader *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Fails the reader as a read past its end would.
bool readerFailTruncated(Reader *r);
// Bytes left after the position.
inline uint32_t readerLeft(const Reader *r) {
    return r->size - r->offset;
}
int readUint8(Reader *r);
uint16_t readUint16(Reader *r);
uint32_t readUint32(Reader *r);
// Moves past numBytes bytes, or fails when fewer are left.
void readSkip(Reader *r, uint32_t numBytes);
// Reads up to maxLength bytes, stopping after a zero byte. The new block always ends with a
// zero byte: one is added when none was met within maxLength bytes. *length (if given) gets
// the number of bytes taken. After a failure the block is empty.
char *getString(Reader *r, int maxLength, uint32_t *length = nullptr);
// New blocks of count values; a count that the bytes left cannot hold fails the reader before
// anything is allocated, and the result is then nullptr.
uint8_t *readUint8Block(Reader *r, uint32_t count);
uint16_t *readUint16Block(Reader *r, uint32_t count);

// Reads a whole open file into a new block (owned by the caller) and gives its size; a read
// error ends the data there, as the end of the file would. Data past 4 GiB - 1 is not read.
uint8_t *utilsReadWholeFile(FILE *f, uint32_t *size);
// Reads the file at path whole into a new block (owned by the caller) and gives its size; nullptr,
// never the end of the program, when it cannot be opened, read or held (the sound samples).
uint8_t *utilsReadFileOrNull(const char *path, size_t *size);

// Cursor readers over bytecode in memory. They check nothing: callers first ask
// peekHasBytes / peekHasWords whether the data holds what they are about to read.
uint16_t peekUint16(const uint8_t *data, uint32_t *offset);
void peekUint16Block(const uint8_t *data, uint32_t *offset, uint16_t *dest, int count);
inline bool peekHasBytes(uint32_t dataSize, uint32_t offset, uint32_t numBytes) {
    return offset <= dataSize && dataSize - offset >= numBytes;
}
inline bool peekHasWords(uint32_t dataSize, uint32_t offset, uint32_t numWords) {
    // A count whose byte size wraps around 32 bits never fits.
    return numWords <= UINT32_MAX / 2 && peekHasBytes(dataSize, offset, 2 * numWords);
}

// Local time, from the system clock and its time-zone rules; the three always agree.
int utilsGetDayOfYear();           // 0 for 1 January to 365
int utilsGetHour();                // 0 to 23
const char *utilsGetMonthAndDay(); // "MMDD" in a static buffer that each call overwrites
// For tests and benchmarks: the clock reads this time instead of the system's; 0 goes back to
// the system clock.
void utilsSetTime(time_t t);
