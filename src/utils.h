// utils: diagnostics, checked allocation, and the little-endian readers of archive
// streams and of bytecode held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// 1 when debug lines go to standard output: the `debug` option, or the dump mode.
extern int debugMode;

// Writes "\n\n Fatal error : ", the message and "\n\n" to standard error, exits with status 1.
[[noreturn]] void fatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// In debug mode, prints the formatted text and a newline on standard output.
void debugMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A recoverable oddity: the formatted text and a newline on standard error, in every mode. The
// format carries the "Warning : " that begins the line. Here and in fatalError, control and
// non-ASCII bytes (from names read in the archive) are shown as '?', but for the newlines that
// end the format.
void warningMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// malloc that never returns without a block; the caller owns and frees it.
void *safe_malloc(uint32_t size);
// fopen that never returns without a stream.
FILE *safe_fopen(const char *path, const char *mode);
// A debugging aid: the bytes in rows of 16, with a double gap after the eighth.
void hexdump(const uint8_t *data, uint32_t length);

// Stream readers. Every read checks for the end of the stream: a short file ends the program
// with "truncated file: NAME", NAME being what the loader last gave readerSetName.
void readerSetName(const char *name);
int readUint8(FILE *f);
uint16_t readUint16(FILE *f);
uint32_t readUint32(FILE *f);
// Reads up to maxLength bytes, stopping after a zero byte. The new block always ends with a
// zero byte: one is added when none was met within maxLength bytes. *length (if given) gets
// the number of bytes taken from the stream.
char *getString(FILE *f, int maxLength, uint32_t *length = nullptr);
uint8_t *readUint8Block(FILE *f, uint32_t count);
uint16_t *readUint16Block(FILE *f, uint32_t count);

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
int getDayOfYear();           // 0 for 1 January to 365
int getHour();                // 0 to 23
const char *getMonthAndDay(); // "MMDD" in a static buffer that each call overwrites
// For tests and benchmarks: the clock reads this time instead of the system's; 0 goes back to
// the system clock.
void utilsSetTime(time_t t);
