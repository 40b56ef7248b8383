// record: what a mode plays, written as an animated GIF instead of shown, and the words that
// pin the seed and the clock so that any run can be replayed.
#include "record.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "events.h"
#include "utils.h"

enum {
    RECORD_NUM_PIXELS = FRAME_WIDTH * FRAME_HEIGHT,
    RECORD_TABLE_SIZE = 256, // the most a GIF colour table holds
    // One index stays free in every image for the unchanged pixels, and 0xFF marks them until
    // the image's own transparent index is known.
    RECORD_MAX_COLORS = RECORD_TABLE_SIZE - 1,
    RECORD_UNCHANGED = 0xFF,
    // The draft's own table: the palette and the first 16 other colours met (left black in the
    // draft; the final file has a table of its own). An image of more carries its own table.
    RECORD_GLOBAL_COLORS = 32,
    RECORD_GLOBAL_BITS = 5,
    RECORD_TABLE_OFFSET = 13, // after the signature and the screen descriptor
    RECORD_COLOR_HASH_SIZE = 512,
    RECORD_LZW_CODES = 4096,
    RECORD_OUT_SIZE = 1 << 16,
};
static_assert(1 << RECORD_GLOBAL_BITS == RECORD_GLOBAL_COLORS &&
              (int)RECORD_NUM_COLORS <= (int)RECORD_GLOBAL_COLORS);

// Loop for ever: the application extension that players read for it, repeat count 0.
static const uint8_t recordLoopForever[] = { 0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                             'E',  '2',  '.', '0', 3,   1,   0,   0,   0 };
static_assert(sizeof(recordLoopForever) == 19);

// {===== the file

static int recordFd = -1;                  // the file being written, -1 when no recording is open
static char recordTempPath[PATH_MAX];      // the images as recorded: "" once removed
static char recordFinalPath[PATH_MAX];     // the file as it ends: "" once renamed or removed
static int recordDraftFd = -1;             // recordTempPath, read back at the end
static mode_t recordMode = 0;              // the permissions the file gets
static const char *recordFileName = "";    // the path asked for, for the messages
static uint8_t recordOut[RECORD_OUT_SIZE]; // bytes not yet written
static size_t recordOutLength = 0;
static uint64_t recordOutFlushed = 0; // bytes of the file already written
static bool recordHasCleanup = false;

[[noreturn]] static void recordWriteFailed(int error) {
    fatalError("Could not write %s: %s", recordFileName, strerror(error));
}

// All of the bytes at the file offset, whatever write does in pieces.
static void recordWriteAt(const uint8_t *bytes, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(recordFd, bytes, length, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) recordWriteFailed(n < 0 ? errno : ENOSPC);
        bytes += n;
        length -= (size_t)n;
        offset += (uint64_t)n;
    }
}

static void recordFlush() {
    recordWriteAt(recordOut, recordOutLength, recordOutFlushed);
    recordOutFlushed += recordOutLength;
    recordOutLength = 0;
}

static uint64_t recordOutOffset() {
    return recordOutFlushed + recordOutLength;
}

static void recordPutByte(uint8_t byte) {
    if (recordOutLength == sizeof(recordOut)) recordFlush();
    recordOut[recordOutLength++] = byte;
}

static void recordPutBytes(const uint8_t *bytes, size_t length) {
    while (length > 0) {
        if (recordOutLength == sizeof(recordOut)) recordFlush();
        size_t n = sizeof(recordOut) - recordOutLength;
        if (n > length) n = length;
        memcpy(recordOut + recordOutLength, bytes, n);
        recordOutLength += n;
        bytes += n;
        length -= n;
    }
}

static void recordPutWord(uint16_t word) {
    recordPutByte((uint8_t)word);
    recordPutByte((uint8_t)(word >> 8));
}

// Bytes already put, at their file offset: still in the buffer, or in the file.
static void recordPatch(uint64_t offset, const uint8_t *bytes, size_t length) {
    if (offset >= recordOutFlushed && offset + length <= recordOutOffset()) {
        memcpy(recordOut + (offset - recordOutFlushed), bytes, length);
        return;
    }
    recordFlush();
    recordWriteAt(bytes, length, offset);
}

// A fatal error, or any other exit, before the file is complete: no half-written clip stays.
static void recordRemoveTemporary() {
    if (recordFd >= 0) close(recordFd);
    recordFd = -1;
    if (recordDraftFd >= 0) close(recordDraftFd);
    recordDraftFd = -1;
    char *paths[] = { recordTempPath, recordFinalPath };
    for (char *path : paths) {
        if (path[0] != '\0') unlink(path);
        path[0] = '\0';
    }
}

// }=====

// {===== signals

static volatile sig_atomic_t recordSignal = 0;
static const int recordSignals[] = { SIGTERM, SIGINT, SIGHUP };
static struct sigaction recordOldActions[3];
static_assert(sizeof(recordOldActions) / sizeof(recordOldActions[0]) ==
              sizeof(recordSignals) / sizeof(recordSignals[0]));

static void recordOnSignal(int) {
    recordSignal = 1;
}

static void recordCatchSignals() {
    struct sigaction action = {};
    action.sa_handler = recordOnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    recordSignal = 0;
    for (int i = 0; i < 3; i++) sigaction(recordSignals[i], &action, &recordOldActions[i]);
}

static void recordReleaseSignals() {
    for (int i = 0; i < 3; i++) sigaction(recordSignals[i], &recordOldActions[i], nullptr);
}

// }=====

// {===== colours

// Every colour of the file by index: the palette first, then the others in the order met.
static uint32_t recordColors[RECORD_MAX_COLORS];
static int recordNumColors = 0;
static uint32_t recordHashPixel[RECORD_COLOR_HASH_SIZE];
static int16_t recordHashIndex[RECORD_COLOR_HASH_SIZE]; // -1: a free slot
static uint32_t recordNearPixel = 0;                    // the last colour past the 255th, and its nearest
static uint8_t recordNearIndex = 0;
static bool recordHasNearPixel = false;

static unsigned recordHash(uint32_t pixel) {
    return (pixel * 2654435761u) >> 23;
}
static_assert(1u << (32 - 23) == RECORD_COLOR_HASH_SIZE, "a hash is always a slot");

// The slot of the colour, or the free slot where it goes.
static unsigned recordColorSlot(uint32_t pixel) {
    unsigned h = recordHash(pixel);
    while (recordHashIndex[h] >= 0 && recordHashPixel[h] != pixel) h = (h + 1) % RECORD_COLOR_HASH_SIZE;
    return h;
}

static void recordAddColor(uint32_t pixel) {
    unsigned h = recordColorSlot(pixel);
    if (recordHashIndex[h] < 0) { // a colour twice: the lower index is the one
        recordHashPixel[h] = pixel;
        recordHashIndex[h] = (int16_t)recordNumColors;
    }
    recordColors[recordNumColors++] = pixel;
}

static uint8_t recordNearest(uint32_t pixel) {
    if (recordHasNearPixel && pixel == recordNearPixel) return recordNearIndex;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < recordNumColors && bestDistance != 0; i++) {
        int64_t dr = (int64_t)(pixel >> 16 & 0xFF) - (recordColors[i] >> 16 & 0xFF);
        int64_t dg = (int64_t)(pixel >> 8 & 0xFF) - (recordColors[i] >> 8 & 0xFF);
        int64_t db = (int64_t)(pixel & 0xFF) - (recordColors[i] & 0xFF);
        int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    recordNearPixel = pixel;
    recordNearIndex = (uint8_t)best;
    recordHasNearPixel = true;
    return (uint8_t)best;
}

static uint8_t recordColorIndex(uint32_t pixel) {
    unsigned h = recordColorSlot(pixel);
    if (recordHashIndex[h] >= 0) return (uint8_t)recordHashIndex[h];
    if (recordNumColors == RECORD_MAX_COLORS) return recordNearest(pixel);
    recordAddColor(pixel);
    return (uint8_t)(recordNumColors - 1);
}

static void recordPutColors(int count) {
    for (int i = 0; i < count; i++) {
        uint32_t c = i < recordNumColors ? recordColors[i] : 0;
        recordPutByte((uint8_t)(c >> 16));
        recordPutByte((uint8_t)(c >> 8));
        recordPutByte((uint8_t)c);
    }
}

// }=====

// {===== LZW

// Codings of an image: every pixel in its colour; the unchanged ones transparent, or in their
// colour where that makes a longer string; two ways of runs (recordMakeRuns); and every
// unchanged pixel transparent.
enum {
    RECORD_PLAIN,
    RECORD_EITHER,
    RECORD_RUNS,
    RECORD_NEAR_RUNS,
    RECORD_TRANSPARENT,
    RECORD_NUM_CODINGS,
    // Codes of at most 12 bits for fewer codes than pixels, a few clear codes, and a byte per
    // sub-block.
    RECORD_CODED_SIZE = RECORD_NUM_PIXELS * 3 / 2 + RECORD_NUM_PIXELS / 128 + 64,
    // The codings go on side by side this many pixels at a time; one longer than the shortest
    // by a twentieth and 64 bytes is given up.
    RECORD_CODER_STRIDE = 4096,
    RECORD_GIVE_UP_PART = 20,
    RECORD_GIVE_UP_BYTES = 64,
    RECORD_MIN_RUN = 4, // the shortest run taken whole
};

// One coder of GIF image data, with its own dictionary and output: the codings of an image run
// side by side, so that those far behind stop early.
struct RecordCoder {
    const uint8_t *indices, *others; // others: nullptr, or what an unchanged pixel may take instead
    uint16_t *child;                 // the dictionary: for each code, its row of children
    uint8_t *out;
    size_t length;
    unsigned alphabet, clear, end, next, prefix, last;
    int minBits, width;
    uint32_t bits; // bits not yet put, from the lowest
    int numBits;
    int blockLength; // of the data sub-block being filled, in out after its length byte
    bool isGivenUp;  // far behind another coding of the image
    // The string so far is runLength times the index runIndex (0: not a run of one index); the
    // index last taken is then runIndex.
    unsigned runIndex, runLength;
    uint16_t *runs;                      // for each index, the codes of its runs (recordLzwRuns)
    uint16_t runMost[RECORD_TABLE_SIZE]; // the longest run of each index in the dictionary
    uint16_t runTop[RECORD_TABLE_SIZE];  // and its code
};

// For each code, a row of the codes of its strings one index longer (0: none), as wide as the
// image's alphabet. A row is emptied when its code is made (the roots' at each clear), so that a
// look-up is one read.
static uint16_t recordLzwChild[RECORD_NUM_CODINGS][RECORD_LZW_CODES * RECORD_TABLE_SIZE];
// For each index, the codes of the strings of it twice, three times ... runMost times (at 1 to
// runMost - 1; once is the index itself). Most pixels of an image lie in long runs of one index
// (the unchanged ones above all): a run as long as a string of the dictionary is taken whole,
// with no look-up for each pixel.
static uint16_t recordLzwRuns[RECORD_NUM_CODINGS][RECORD_TABLE_SIZE * RECORD_LZW_CODES];
// Room past the bound for the sub-block being filled.
static uint8_t recordCoded[RECORD_NUM_CODINGS][RECORD_CODED_SIZE + 256];
static RecordCoder recordCoders[RECORD_NUM_CODINGS];

static void recordCoderByte(RecordCoder *c, uint8_t byte) {
    if (c->length == RECORD_CODED_SIZE) fatalError("recordCoderByte(): image data past its bound");
    c->out[c->length++] = byte;
}

static void recordCoderEndBlock(RecordCoder *c) {
    c->out[c->length] = (uint8_t)c->blockLength;
    c->length += 1 + (size_t)c->blockLength;
    c->blockLength = 0;
    if (c->length > RECORD_CODED_SIZE) fatalError("recordCoderEndBlock(): image data past its bound");
}

static void recordCoderPut(RecordCoder *c, unsigned code, int width) {
    uint32_t bits = c->bits | (uint32_t)code << c->numBits;
    int numBits = c->numBits + width, blockLength = c->blockLength;
    uint8_t *block = c->out + c->length + 1;
    for (; numBits >= 8; numBits -= 8, bits >>= 8) {
        block[blockLength++] = (uint8_t)bits;
        if (blockLength == 255) {
            c->blockLength = blockLength;
            recordCoderEndBlock(c);
            block = c->out + c->length + 1;
            blockLength = 0;
        }
    }
    c->bits = bits;
    c->numBits = numBits;
    c->blockLength = blockLength;
}

// The bits not yet put, to the byte, the last sub-block and the terminator.
static void recordCoderEnd(RecordCoder *c) {
    if (c->numBits > 0) recordCoderPut(c, 0, 8 - c->numBits);
    if (c->blockLength > 0) recordCoderEndBlock(c);
    recordCoderByte(c, 0);
}

static void recordCoderClear(RecordCoder *c) {
    memset(c->child, 0, (size_t)c->alphabet * c->alphabet * sizeof(c->child[0]));
    for (unsigned i = 0; i < c->alphabet; i++) {
        c->runMost[i] = 1;
        c->runTop[i] = (uint16_t)i;
    }
}

// Starts coder k on the indices (others may be nullptr) at the minimum code size, with the
// first pixel taken. Writes into recordCoded[k].
static RecordCoder *recordCoderStart(int k, const uint8_t *indices, const uint8_t *others, int minBits) {
    RecordCoder *c = &recordCoders[k];
    c->indices = indices;
    c->others = others;
    c->child = recordLzwChild[k];
    c->runs = recordLzwRuns[k];
    c->out = recordCoded[k];
    c->length = 0;
    c->alphabet = c->clear = 1u << minBits;
    c->end = c->clear + 1;
    c->next = c->end + 1;
    c->minBits = minBits;
    c->width = minBits + 1;
    c->bits = 0;
    c->numBits = 0;
    c->blockLength = 0;
    c->isGivenUp = false;
    recordCoderByte(c, (uint8_t)minBits);
    recordCoderClear(c);
    recordCoderPut(c, c->clear, c->width);
    c->prefix = c->last = c->runIndex = indices[0];
    c->runLength = 1;
    return c;
}

// The string of coder c ends before pixel: its code is put, and the string one index longer
// becomes a code (the index's longest run when it is one run more). Codes grow a bit when the
// next free code reaches the width, and the dictionary starts again once it holds 4095 codes.
[[gnu::always_inline]] static inline void recordCoderAdd(RecordCoder *c, unsigned prefix, unsigned pixel) {
    recordCoderPut(c, prefix, c->width);
    if (c->next >= (1u << c->width) && c->width < 12) c->width++;
    if (c->next >= RECORD_LZW_CODES - 1) {
        recordCoderPut(c, c->clear, c->width);
        recordCoderClear(c);
        c->width = c->minBits + 1;
        c->next = c->end + 1;
        return;
    }
    uint16_t *child = c->child;
    child[prefix * c->alphabet + pixel] = (uint16_t)c->next;
    memset(child + c->next * c->alphabet, 0, c->alphabet * sizeof(child[0]));
    if (prefix == c->runTop[pixel]) { // the index's longest run, once more
        unsigned most = c->runMost[pixel];
        c->runs[pixel * RECORD_LZW_CODES + most] = (uint16_t)c->next;
        c->runMost[pixel] = (uint16_t)(most + 1);
        c->runTop[pixel] = (uint16_t)c->next;
    }
    c->next++;
}

// Bytes whose high bit tells that the byte of x is not 0.
static uint64_t recordNonZero(uint64_t x) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((x & low7) + low7) | x) & ~low7;
}

static uint64_t recordLoad8(const uint8_t *bytes) {
    uint64_t x;
    memcpy(&x, bytes, sizeof(x));
    return x;
}

// Bytes whose high bit tells that the byte of the 8 at bytes is value.
static uint64_t recordEquals8(const uint8_t *bytes, unsigned value) {
    return ~recordNonZero(recordLoad8(bytes) ^ 0x0101010101010101ull * value) & 0x8080808080808080ull;
}

// Of flags as recordEquals8 gives them, how many bytes come before the first one flagged; 8 when
// none is. Eight at a time is the usual case: the images are mostly long runs.
static size_t recordFirstFlagged(uint64_t flags) {
    if (flags == 0) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (size_t)__builtin_ctzll(flags) / 8; // the first byte is the lowest
#else
    uint8_t bytes[8];
    memcpy(bytes, &flags, sizeof(bytes));
    size_t n = 0;
    while (!(bytes[n] & 0x80)) n++;
    return n;
#endif
}

static bool recordTakes(const uint8_t *indices, const uint8_t *others, size_t at, unsigned index) {
    return indices[at] == index || (others != nullptr && others[at] == index);
}

// Sixteen indices compared at once (the compiler's vectors: SIMD where the machine has it).
typedef uint8_t RecordBytes16 __attribute__((vector_size(16)));

static RecordBytes16 recordLoad16(const uint8_t *bytes) {
    RecordBytes16 x;
    memcpy(&x, bytes, sizeof(x));
    return x;
}

// How many of the first pixels, up to most, take index (in indices or, when not nullptr, in
// others).
static size_t recordRunLength(const uint8_t *indices, const uint8_t *others, unsigned index, size_t most) {
    size_t n = 0;
    const RecordBytes16 all = (RecordBytes16){} + (uint8_t)index;
    for (; n + 16 <= most; n += 16) {
        RecordBytes16 takes = (RecordBytes16)(recordLoad16(indices + n) == all);
        if (others != nullptr) takes |= (RecordBytes16)(recordLoad16(others + n) == all);
        uint64_t halves[2];
        memcpy(halves, &takes, sizeof(halves));
        if ((halves[0] & halves[1]) != ~0ull) {
            size_t first = recordFirstFlagged(~halves[0] & 0x8080808080808080ull);
            if (first == 8) first += recordFirstFlagged(~halves[1] & 0x8080808080808080ull);
            return n + first;
        }
    }
    for (; n + 8 <= most; n += 8) {
        uint64_t takes = recordEquals8(indices + n, index);
        if (others != nullptr) takes |= recordEquals8(others + n, index);
        size_t first = recordFirstFlagged(~takes & 0x8080808080808080ull);
        if (first < 8) return n + first;
    }
    while (n < most && recordTakes(indices, others, n, index)) n++;
    return n;
}

// Pixels from to to (end excluded): each string goes on, or its code is put and a new string
// starts (recordCoderAdd). Of an unchanged pixel's two indices (hasOthers: the coder has
// others), the one that goes on as the pixel before, else the one that makes the longer string.
// A string that is a run of one index takes at once the pixels that go on with that index, as
// far as a longer run is a code. The state lives in locals here: the bytes put could be anything
// to the compiler.
[[gnu::always_inline]] static inline void recordCoderRunWith(RecordCoder *c, size_t from, size_t to,
                                                             bool hasOthers) {
    const uint8_t *indices = c->indices, *others = hasOthers ? c->others : nullptr;
    const uint16_t *child = c->child;
    const unsigned shift = (unsigned)c->minBits;
    unsigned prefix = c->prefix, last = c->last, runIndex = c->runIndex, runLength = c->runLength;
    for (size_t i = from; i < to; i++) {
        // Not worth it for a few pixels: they are as quickly looked up.
        size_t most = runLength > 0 ? c->runMost[runIndex] - runLength : 0;
        if (most > to - i) most = to - i;
        if (most >= RECORD_MIN_RUN && recordTakes(indices, others, i, runIndex) &&
            recordTakes(indices, others, i + RECORD_MIN_RUN - 1, runIndex)) {
            size_t n = recordRunLength(indices + i, others != nullptr ? others + i : nullptr, runIndex, most);
            if (n > 0) {
                runLength += (unsigned)n;
                prefix = c->runs[runIndex * RECORD_LZW_CODES + runLength - 1];
                i += n;
                if (i == to) break;
            }
        }
        unsigned pixel = indices[i], other = hasOthers ? others[i] : pixel;
        if (hasOthers && other != pixel && other == last) {
            other = pixel;
            pixel = last;
        }
        const uint16_t *row = child + (prefix << shift);
        unsigned found = row[pixel];
        if (hasOthers && found == 0 && other != pixel && row[other] != 0) {
            pixel = other;
            found = row[other];
        }
        last = pixel;
        if (found != 0) {
            prefix = found;
            runLength = runLength > 0 && pixel == runIndex ? runLength + 1 : 0;
            continue;
        }
        recordCoderAdd(c, prefix, pixel);
        prefix = runIndex = pixel;
        runLength = 1;
    }
    c->prefix = prefix;
    c->last = last;
    c->runIndex = runIndex;
    c->runLength = runLength;
}

// The loop made twice by the compiler: with others, and without, where it is shorter.
static void recordCoderRun(RecordCoder *c, size_t from, size_t to) {
    if (c->others != nullptr)
        recordCoderRunWith(c, from, to, true);
    else
        recordCoderRunWith(c, from, to, false);
}

// The last string, the end code and the sub-blocks' terminator; the coded length, SIZE_MAX when
// given up.
static size_t recordCoderFinish(RecordCoder *c) {
    if (c->isGivenUp) return SIZE_MAX;
    recordCoderPut(c, c->prefix, c->width);
    if (c->next >= (1u << c->width) && c->width < 12) c->width++;
    recordCoderPut(c, c->end, c->width);
    recordCoderEnd(c);
    return c->length;
}

// count indices as GIF image data of the given minimum code size, with coder k alone.
static size_t recordCodeLzw(const uint8_t *indices, size_t count, int minBits, int k) {
    RecordCoder *c = recordCoderStart(k, indices, nullptr, minBits);
    recordCoderRun(c, 1, count);
    return recordCoderFinish(c);
}

// }=====

// {===== images

// What the file shows after the images written so far, and the frame presented last (its top
// bytes cleared), kept up to date from the rectangles each frame says changed: they differ only
// inside recordDirty, what changed since the canvas was last written. The frame is pending when
// it differs from the canvas and is not written yet; it is written once it has been on screen
// for some time (a frame replaced at once is never seen).
static uint32_t recordCanvas[RECORD_NUM_PIXELS];
static uint32_t recordPending[RECORD_NUM_PIXELS];
static bool recordHasFrame = false; // recordPending holds a frame, all of it
static FrameBox recordDirty = { 0, 0, 0, 0 };
static bool recordHasPending = false;
static int recordNumImages = 0;
static uint64_t recordDelayOffset = 0; // where the delay of the last image written is in the file
static uint64_t recordLastMs = 0;      // how long the last image written has been on screen
static uint64_t recordTotalMs = 0;     // play time: the time every picture was on screen
static uint32_t recordCarryMs = 0;
static uint8_t recordIndices[RECORD_NUM_PIXELS];     // the colour indices of one image
static uint8_t recordOthers[RECORD_NUM_PIXELS];      // and the one an unchanged pixel may take instead
static uint8_t recordShown[RECORD_NUM_PIXELS];       // every pixel's colour index
static uint8_t recordRuns[RECORD_NUM_PIXELS];        // the unchanged pixels by runs
static uint8_t recordNearRuns[RECORD_NUM_PIXELS];    // and by runs that go on a changed one
static uint8_t recordCanvasIndex[RECORD_NUM_PIXELS]; // the canvas's pixels as colour indices

uint64_t recordHundredths(uint64_t delayMs, uint32_t *carryMs) {
    uint64_t ms = delayMs + *carryMs;
    *carryMs = (uint32_t)(ms % 10);
    return ms / 10;
}

// An image's graphics control: the next image is drawn over it, after the delay, and pixels of
// the transparent index (-1: none) keep what was there. Returns where the delay is.
static uint64_t recordPutControl(uint16_t hundredths, int transparent) {
    recordPutByte(0x21);
    recordPutByte(0xF9);
    recordPutByte(4);
    recordPutByte((uint8_t)(1 << 2 | (transparent >= 0 ? 1 : 0)));
    uint64_t at = recordOutOffset();
    recordPutWord(hundredths);
    recordPutByte((uint8_t)(transparent >= 0 ? transparent : 0));
    recordPutByte(0);
    return at;
}

static int recordBitsFor(int highest) {
    int bits = 2;
    while ((1 << bits) <= highest) bits++;
    return bits;
}

static int recordHighest(const bool *isUsed) {
    int highest = 0;
    for (int i = 0; i < RECORD_MAX_COLORS; i++)
        if (isUsed[i]) highest = i;
    return highest;
}

// The unchanged pixels of recordIndices get the transparent index, and recordOthers what each
// pixel may take instead: its colour when the codes can have it, else the same index. Eight
// pixels at a time, each byte of a word on its own.
static void recordMakeOthers(size_t count, uint8_t transparent, int bits) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // The bits of an index past the codes' width: none of 8.
    const uint64_t past = bits >= 8 ? 0 : ones * (uint8_t)(0xFF << bits);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t index = recordLoad8(recordIndices + i), shown = recordLoad8(recordShown + i);
        uint64_t unchanged = (recordEquals8(recordIndices + i, RECORD_UNCHANGED) >> 7) * 0xFF;
        uint64_t tooHigh = ((recordNonZero(shown & past) & highs) >> 7) * 0xFF;
        uint64_t newIndex = (index & ~unchanged) | (ones * transparent & unchanged);
        uint64_t other =
            (index & ~unchanged) | (unchanged & ((shown & ~tooHigh) | (ones * transparent & tooHigh)));
        memcpy(recordIndices + i, &newIndex, sizeof(newIndex));
        memcpy(recordOthers + i, &other, sizeof(other));
    }
    for (; i < count; i++) {
        if (recordIndices[i] != RECORD_UNCHANGED) {
            recordOthers[i] = recordIndices[i];
            continue;
        }
        recordIndices[i] = transparent;
        recordOthers[i] = recordShown[i] < (1 << bits) ? recordShown[i] : transparent;
    }
}

// recordRuns and recordNearRuns from recordIndices, whose unchanged pixels are transparent: in
// recordRuns a stretch of unchanged pixels of one colour keeps it (transparent, the run would be
// as long, and it may go on in the changed pixels around it) and a stretch of several colours is
// transparent; in recordNearRuns a stretch of one colour keeps it only where the changed pixel
// just before or after it has it too.
static void recordMakeRuns(size_t count, uint8_t transparent, int bits) {
    for (size_t i = 0; i < count;) {
        size_t end = i;
        if (recordIndices[i] != transparent) { // changed pixels, up to the next unchanged one
            while (end + 8 <= count) {
                size_t first = recordFirstFlagged(recordEquals8(recordIndices + end, transparent));
                end += first;
                if (first < 8) break;
            }
            while (end < count && recordIndices[end] != transparent) end++;
            memcpy(recordRuns + i, recordIndices + i, end - i);
            memcpy(recordNearRuns + i, recordIndices + i, end - i);
            i = end;
            continue;
        }
        uint8_t colour = recordShown[i];
        end = i + 1;
        while (end + 8 <= count) {
            uint64_t same =
                recordEquals8(recordIndices + end, transparent) & recordEquals8(recordShown + end, colour);
            size_t first = recordFirstFlagged(~same & 0x8080808080808080ull);
            end += first;
            if (first < 8) break;
        }
        while (end < count && recordIndices[end] == transparent && recordShown[end] == colour) end++;
        bool isOneColour = end == count || recordIndices[end] != transparent;
        end += recordRunLength(recordIndices + end, nullptr, transparent, count - end);
        bool isKept = isOneColour && colour < (1 << bits);
        bool isNear = isKept && ((i > 0 && recordNearRuns[i - 1] == colour) ||
                                 (end < count && recordIndices[end] == colour));
        memset(recordRuns + i, isKept ? colour : transparent, end - i);
        memset(recordNearRuns + i, isNear ? colour : transparent, end - i);
        i = end;
    }
}

// The rectangle as one image: recordShown holds every pixel's colour index, recordIndices the
// same but RECORD_UNCHANGED for the pixels that keep what was there; isShown tells the indices
// of the one, isUsed those of the other (and whether a pixel is unchanged). Coded in each of the
// codings (RECORD_PLAIN ...), the smallest written.
static void recordPutImage(int left, int top, int width, int height, const bool *isUsed,
                           const bool *isShown) {
    size_t count = (size_t)width * (size_t)height;
    int plainBits = recordBitsFor(recordHighest(isShown));
    int best = RECORD_PLAIN, transparent = -1;
    size_t length = 0;
    if (!isUsed[RECORD_UNCHANGED]) {
        length = recordCodeLzw(recordShown, count, plainBits, RECORD_PLAIN);
    } else {
        // The lowest index that no changed pixel takes, so that the codes stay as short as the
        // image's colours allow.
        int t = 0;
        while (t < RECORD_UNCHANGED && isUsed[t]) t++;
        int highest = recordHighest(isUsed);
        int bits = recordBitsFor(highest > t ? highest : t);
        recordMakeOthers(count, (uint8_t)t, bits);
        recordMakeRuns(count, (uint8_t)t, bits);
        RecordCoder *coders[RECORD_NUM_CODINGS] = {
            recordCoderStart(RECORD_PLAIN, recordShown, nullptr, plainBits),
            recordCoderStart(RECORD_EITHER, recordIndices, recordOthers, bits),
            recordCoderStart(RECORD_RUNS, recordRuns, nullptr, bits),
            recordCoderStart(RECORD_NEAR_RUNS, recordNearRuns, nullptr, bits),
            recordCoderStart(RECORD_TRANSPARENT, recordIndices, nullptr, bits),
        };
        // A coding far behind the best one so far is given up: it would not catch up.
        int numActive = RECORD_NUM_CODINGS;
        for (size_t from = 1; from < count;) {
            size_t to = count - from > RECORD_CODER_STRIDE ? from + RECORD_CODER_STRIDE : count;
            for (int k = 0; k < numActive; k++) recordCoderRun(coders[k], from, to);
            from = to;
            if (to == count) continue;
            size_t least = SIZE_MAX;
            for (int k = 0; k < numActive; k++) {
                size_t at = coders[k]->length + (size_t)coders[k]->blockLength;
                if (at < least) least = at;
            }
            for (int k = 0; k < numActive;) {
                size_t at = coders[k]->length + (size_t)coders[k]->blockLength;
                if (at > least + least / RECORD_GIVE_UP_PART + RECORD_GIVE_UP_BYTES) {
                    coders[k]->isGivenUp = true;
                    coders[k] = coders[--numActive];
                    coders[numActive] = nullptr;
                    continue;
                }
                k++;
            }
        }
        // The shortest; on a tie the lower coding.
        length = SIZE_MAX;
        for (int k = 0; k < RECORD_NUM_CODINGS; k++) {
            size_t coded = recordCoderFinish(&recordCoders[k]);
            if (coded < length) {
                best = k;
                length = coded;
            }
        }
        transparent = best == RECORD_PLAIN ? -1 : t;
    }
    int bits = recordCoded[best][0];
    recordDelayOffset = recordPutControl(0, transparent);
    recordPutByte(0x2C);
    recordPutWord((uint16_t)left);
    recordPutWord((uint16_t)top);
    recordPutWord((uint16_t)width);
    recordPutWord((uint16_t)height);
    if (bits > RECORD_GLOBAL_BITS) { // colours past the file's table
        recordPutByte((uint8_t)(0x80 | (bits - 1)));
        recordPutColors(1 << bits);
    } else {
        recordPutByte(0);
    }
    recordPutBytes(recordCoded[best], length);
    recordNumImages++;
}

// The last image's delay, now that it is known; a delay longer than the 16-bit field holds goes
// on in images of one unchanged pixel.
static void recordFinishImage() {
    if (recordNumImages == 0) return;
    uint64_t hundredths = recordHundredths(recordLastMs, &recordCarryMs);
    const uint64_t maxDelay = RECORD_MAX_DELAY;
    uint16_t first = (uint16_t)(hundredths > maxDelay ? maxDelay : hundredths);
    const uint8_t delay[2] = { (uint8_t)first, (uint8_t)(first >> 8) };
    recordPatch(recordDelayOffset, delay, sizeof(delay));
    for (hundredths -= first; hundredths > 0;) {
        uint16_t more = (uint16_t)(hundredths > maxDelay ? maxDelay : hundredths);
        recordPutControl(more, 0);
        static const uint8_t onePixel[] = { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0 };
        recordPutBytes(onePixel, sizeof(onePixel));
        recordIndices[0] = 0;
        recordPutBytes(recordCoded[0], recordCodeLzw(recordIndices, 1, 2, 0));
        hundredths -= more;
    }
    recordLastMs = 0;
}

// Whether row y of the canvas and of the pending frame differ in the columns [x0, x1); both are
// masked already, so whole stretches compare at once.
static bool recordRowDiffers(int y, int x0, int x1) {
    size_t at = (size_t)y * FRAME_WIDTH + (size_t)x0;
    return memcmp(recordCanvas + at, recordPending + at, (size_t)(x1 - x0) * sizeof(recordCanvas[0])) != 0;
}

// Writes the pending frame as the rectangle where it differs from the canvas (recordPutImage)
// and makes it the canvas; it has been on screen for ms so far. The first image is the whole
// frame.
static void recordWritePending(uint64_t ms) {
    recordFinishImage();
    bool isFirst = recordNumImages == 0;
    int top = 0, bottom = FRAME_HEIGHT - 1, left = 0, right = FRAME_WIDTH - 1;
    if (!isFirst) {
        // Only what changed since the canvas was written can differ from it.
        int x0 = recordDirty.x, x1 = recordDirty.x + recordDirty.w;
        top = recordDirty.y;
        bottom = recordDirty.y + recordDirty.h - 1;
        while (top < bottom && !recordRowDiffers(top, x0, x1)) top++;
        while (bottom > top && !recordRowDiffers(bottom, x0, x1)) bottom--;
        left = x1 - 1;
        right = x0;
        for (int y = top; y <= bottom; y++) {
            const uint32_t *was = recordCanvas + y * FRAME_WIDTH, *is = recordPending + y * FRAME_WIDTH;
            if (left > x0 && memcmp(was + x0, is + x0, (size_t)(left - x0) * sizeof(was[0])) != 0)
                for (int x = x0; x < left; x++)
                    if (was[x] != is[x]) {
                        left = x;
                        break;
                    }
            if (right < x1 - 1 &&
                memcmp(was + right + 1, is + right + 1, (size_t)(x1 - 1 - right) * sizeof(was[0])) != 0)
                for (int x = x1 - 1; x > right; x--)
                    if (was[x] != is[x]) {
                        right = x;
                        break;
                    }
        }
        if (left > right) left = right = 0; // nothing differs after all: one unchanged pixel
    }
    uint8_t *out = recordIndices, *shown = recordShown;
    bool isUsed[RECORD_TABLE_SIZE] = {}, isShown[RECORD_TABLE_SIZE] = {};
    uint32_t lastPixel = recordPending[top * FRAME_WIDTH + left];
    uint8_t lastIndex = recordColorIndex(lastPixel);
    for (int y = top; y <= bottom; y++) {
        uint32_t *was = recordCanvas + y * FRAME_WIDTH;
        uint8_t *wasIndex = recordCanvasIndex + y * FRAME_WIDTH;
        const uint32_t *is = recordPending + y * FRAME_WIDTH;
        for (int x = left; x <= right; x++) {
            if (!isFirst && was[x] == is[x]) {
                *out++ = RECORD_UNCHANGED;
                *shown++ = wasIndex[x];
                isUsed[RECORD_UNCHANGED] = true;
                isShown[wasIndex[x]] = true;
                continue;
            }
            if (is[x] != lastPixel) { // runs of one colour are the usual case
                lastPixel = is[x];
                lastIndex = recordColorIndex(lastPixel);
            }
            uint8_t index = lastIndex;
            isUsed[index] = true;
            isShown[index] = true;
            *out++ = index;
            *shown++ = index;
            was[x] = is[x];
            wasIndex[x] = index;
        }
    }
    recordPutImage(left, top, right - left + 1, bottom - top + 1, isUsed, isShown);
    recordLastMs = ms;
    recordHasPending = false;
    recordDirty = FrameBox{ 0, 0, 0, 0 }; // the canvas is the frame
}

// }=====

// {===== the file as it ends: the colours numbered by use

// The images as recorded use the colours' indices in the order met. At the end they are read
// back and written again with the colours most images use first, so that each image's codes
// start as narrow as its colours allow: a permutation of the indices keeps every string of the
// dictionary, only the root codes change and the others move by the change of the clear code.
static uint8_t recordIn[RECORD_OUT_SIZE];
static size_t recordInLength = 0, recordInAt = 0;
static uint64_t recordInOffset = 0;
enum { RECORD_MAX_CODES = RECORD_NUM_PIXELS + RECORD_NUM_PIXELS / 1024 + 8 };
static uint16_t recordCodes[RECORD_MAX_CODES]; // one image's codes; clears and the end as below
enum { RECORD_CODE_CLEAR = 0xFFFF, RECORD_CODE_END = 0xFFFE };
static size_t recordNumCodes = 0;

[[noreturn]] static void recordReadFailed(const char *why) {
    fatalError("Could not write %s: its images read back %s", recordFileName, why);
}

static uint8_t recordGetByte() {
    if (recordInAt == recordInLength) {
        ssize_t n;
        do n = pread(recordDraftFd, recordIn, sizeof(recordIn), (off_t)recordInOffset);
        while (n < 0 && errno == EINTR);
        if (n < 0) recordReadFailed(strerror(errno));
        if (n == 0) recordReadFailed("cut short");
        recordInOffset += (uint64_t)n;
        recordInLength = (size_t)n;
        recordInAt = 0;
    }
    return recordIn[recordInAt++];
}

static uint16_t recordGetWord() {
    uint16_t low = recordGetByte();
    return (uint16_t)(low | recordGetByte() << 8);
}

// After the header, the file's table and the loop for ever: the first image's control.
static void recordStartReading() {
    recordInOffset = RECORD_TABLE_OFFSET + 3 * RECORD_GLOBAL_COLORS + sizeof(recordLoopForever);
    recordInLength = recordInAt = 0;
}

// One image's data, from its minimum code size on, into recordCodes; marks the roots it uses.
// Returns the minimum code size. The widths follow the codes as the writer made them.
static int recordReadCodes(bool *isRoot) {
    int minBits = recordGetByte();
    if (minBits < 2 || minBits > 8) recordReadFailed("with a bad code size");
    const unsigned clear = 1u << minBits, end = clear + 1;
    int width = minBits + 1;
    unsigned next = end + 1;
    bool isAfterData = false;
    uint32_t bits = 0;
    int numBits = 0, blockLeft = 0;
    recordNumCodes = 0;
    for (;;) {
        while (numBits < width) {
            if (blockLeft == 0 && (blockLeft = recordGetByte()) == 0) recordReadFailed("without their end");
            bits |= (uint32_t)recordGetByte() << numBits;
            numBits += 8;
            blockLeft--;
        }
        unsigned code = bits & ((1u << width) - 1);
        bits >>= width;
        numBits -= width;
        if (recordNumCodes == RECORD_MAX_CODES) recordReadFailed("too long");
        if (code == clear) {
            recordCodes[recordNumCodes++] = RECORD_CODE_CLEAR;
            width = minBits + 1;
            next = end + 1;
            isAfterData = false;
            continue;
        }
        if (code == end) {
            recordCodes[recordNumCodes++] = RECORD_CODE_END;
            break;
        }
        if (isAfterData) next++;
        if (code < clear) isRoot[code] = true;
        recordCodes[recordNumCodes++] = (uint16_t)code;
        if (next >= (1u << width) && width < 12) width++;
        isAfterData = true;
    }
    for (;;) { // the rest of the last sub-block, and the terminator
        while (blockLeft-- > 0) recordGetByte();
        if ((blockLeft = recordGetByte()) == 0) break;
    }
    return minBits;
}

// recordCodes again at the new minimum code size, the roots through rootMap.
static void recordPutCodes(int oldBits, int minBits, const uint8_t *rootMap) {
    const unsigned oldClear = 1u << oldBits, clear = 1u << minBits, end = clear + 1;
    static const uint8_t none[1] = { 0 };
    RecordCoder *c = recordCoderStart(RECORD_PLAIN, none, nullptr, minBits);
    // The coder's own clear code is put; the draft's first code is its clear too.
    c->length = 0;
    c->numBits = 0;
    c->bits = 0;
    c->blockLength = 0;
    recordCoderByte(c, (uint8_t)minBits);
    int width = minBits + 1;
    unsigned next = end + 1;
    bool isAfterData = false;
    for (size_t i = 0; i < recordNumCodes; i++) {
        unsigned code = recordCodes[i];
        if (code == RECORD_CODE_CLEAR) {
            recordCoderPut(c, clear, width);
            width = minBits + 1;
            next = end + 1;
            isAfterData = false;
            continue;
        }
        if (code == RECORD_CODE_END) {
            recordCoderPut(c, end, width);
            break;
        }
        if (isAfterData) next++;
        recordCoderPut(c, code < oldClear ? rootMap[code] : code - (oldClear + 2) + end + 1, width);
        if (next >= (1u << width) && width < 12) width++;
        isAfterData = true;
    }
    recordCoderEnd(c);
    recordPutBytes(c->out, c->length);
}

// One image read back, from the byte after its descriptor's introducer: where it lies, its
// codes, the old transparent index (-1: none) and the roots it shows besides.
struct RecordImage {
    uint16_t left, top, width, height, delay;
    int transparent;
    int minBits;
    bool isRoot[RECORD_TABLE_SIZE];
};

// The next image of the draft, its control first; false at the end of the file.
static bool recordReadImage(RecordImage *image) {
    uint8_t introducer = recordGetByte();
    if (introducer == 0x3B) return false;
    if (introducer != 0x21 || recordGetByte() != 0xF9 || recordGetByte() != 4)
        recordReadFailed("out of order");
    uint8_t flags = recordGetByte();
    image->delay = recordGetWord();
    uint8_t transparent = recordGetByte();
    image->transparent = flags & 1 ? transparent : -1;
    if (recordGetByte() != 0 || recordGetByte() != 0x2C) recordReadFailed("out of order");
    image->left = recordGetWord();
    image->top = recordGetWord();
    image->width = recordGetWord();
    image->height = recordGetWord();
    uint8_t packed = recordGetByte();
    if (packed & 0x80)
        for (int i = 0; i < 3 * (2 << (packed & 7)); i++) recordGetByte();
    memset(image->isRoot, 0, sizeof(image->isRoot));
    image->minBits = recordReadCodes(image->isRoot);
    if (image->transparent >= 0) image->isRoot[image->transparent] = false;
    return true;
}

// The image's transparent index in the new numbering, the lowest its colours leave; the
// highest index it uses. hasTransparent: whether the image has a transparent index.
static int recordNewTransparent(const bool *isRoot, bool hasTransparent, const uint8_t *order, int *highest) {
    bool isTaken[RECORD_TABLE_SIZE + 1] = {};
    *highest = 0;
    for (int c = 0; c < RECORD_TABLE_SIZE; c++) {
        if (!isRoot[c]) continue;
        isTaken[order[c]] = true;
        if (order[c] > *highest) *highest = order[c];
    }
    if (!hasTransparent) return -1;
    int t = 0;
    while (isTaken[t]) t++;
    if (t > *highest) *highest = t;
    return t;
}

// Writes the final file from the draft: the colours that most images use first.
static void recordRenumber() {
    // Each image's colours, 256 bits, then whether it has a transparent index and whether it
    // is still counted (below): RECORD_SET_WORDS words an image.
    enum { RECORD_SET_WORDS = 5, RECORD_SET_TRANSPARENT = 1, RECORD_SET_COUNTED = 2 };
    RecordImage image;
    size_t numImages = 0, capacity = 0;
    uint64_t *sets = nullptr;
    recordStartReading();
    while (recordReadImage(&image)) {
        if (numImages == capacity) {
            capacity = capacity == 0 ? 1024 : capacity * 2;
            if (capacity * RECORD_SET_WORDS * sizeof(uint64_t) > UINT32_MAX)
                fatalError("Could not write %s: too many images", recordFileName);
            uint64_t *bigger =
                (uint64_t *)safe_malloc((uint32_t)(capacity * RECORD_SET_WORDS * sizeof(uint64_t)));
            if (sets != nullptr) memcpy(bigger, sets, numImages * RECORD_SET_WORDS * sizeof(uint64_t));
            free(sets);
            sets = bigger;
        }
        uint64_t *set = sets + numImages * RECORD_SET_WORDS;
        memset(set, 0, RECORD_SET_WORDS * sizeof(uint64_t));
        for (int c = 0; c < RECORD_TABLE_SIZE; c++)
            if (image.isRoot[c]) set[c / 64] |= (uint64_t)1 << (c % 64);
        set[4] = RECORD_SET_COUNTED | (image.transparent >= 0 ? RECORD_SET_TRANSPARENT : 0);
        numImages++;
    }
    // The colours from the last place on: each time the one that the fewest images still
    // counted use (the higher index on a tie), and those images no longer count, since they
    // need that place whatever comes before it.
    int numUsing[RECORD_TABLE_SIZE] = {};
    for (size_t k = 0; k < numImages; k++)
        for (int c = 0; c < RECORD_TABLE_SIZE; c++)
            numUsing[c] += (int)(sets[k * RECORD_SET_WORDS + c / 64] >> (c % 64) & 1);
    uint8_t order[RECORD_TABLE_SIZE], byOrder[RECORD_TABLE_SIZE];
    bool isPlaced[RECORD_TABLE_SIZE] = {};
    for (int place = RECORD_TABLE_SIZE - 1; place >= 0; place--) {
        int pick = -1;
        for (int c = RECORD_TABLE_SIZE - 1; c >= 0; c--)
            if (!isPlaced[c] && (pick < 0 || numUsing[c] < numUsing[pick])) pick = c;
        isPlaced[pick] = true;
        order[pick] = (uint8_t)place;
        byOrder[place] = (uint8_t)pick;
        for (size_t k = 0; k < numImages; k++) {
            uint64_t *set = sets + k * RECORD_SET_WORDS;
            if (!(set[4] & RECORD_SET_COUNTED) || !(set[pick / 64] >> (pick % 64) & 1)) continue;
            for (int c = 0; c < RECORD_TABLE_SIZE; c++) numUsing[c] -= (int)(set[c / 64] >> (c % 64) & 1);
            set[4] &= ~(uint64_t)RECORD_SET_COUNTED;
        }
    }
    // The table as large as the images need.
    int tableBits = 1;
    for (size_t k = 0; k < numImages; k++) {
        const uint64_t *set = sets + k * RECORD_SET_WORDS;
        bool isRoot[RECORD_TABLE_SIZE];
        for (int c = 0; c < RECORD_TABLE_SIZE; c++) isRoot[c] = set[c / 64] >> (c % 64) & 1;
        int highest = 0;
        recordNewTransparent(isRoot, (set[4] & RECORD_SET_TRANSPARENT) != 0, order, &highest);
        while ((1 << tableBits) <= highest) tableBits++;
    }
    free(sets);

    static const uint8_t signature[] = { 'G', 'I', 'F', '8', '9', 'a' };
    recordPutBytes(signature, sizeof(signature));
    recordPutWord(FRAME_WIDTH);
    recordPutWord(FRAME_HEIGHT);
    recordPutByte((uint8_t)(0x80 | 7 << 4 | (tableBits - 1)));
    recordPutByte(0);
    recordPutByte(0);
    for (int i = 0; i < 1 << tableBits; i++) {
        uint32_t c = byOrder[i] < recordNumColors ? recordColors[byOrder[i]] : 0;
        recordPutByte((uint8_t)(c >> 16));
        recordPutByte((uint8_t)(c >> 8));
        recordPutByte((uint8_t)c);
    }
    recordPutBytes(recordLoopForever, sizeof(recordLoopForever));
    recordStartReading();
    while (recordReadImage(&image)) {
        int highest = 0;
        int transparent = recordNewTransparent(image.isRoot, image.transparent >= 0, order, &highest);
        uint8_t rootMap[RECORD_TABLE_SIZE];
        for (int c = 0; c < RECORD_TABLE_SIZE; c++) rootMap[c] = order[c];
        if (image.transparent >= 0) rootMap[image.transparent] = (uint8_t)transparent;
        recordPutControl(image.delay, transparent);
        recordPutByte(0x2C);
        recordPutWord(image.left);
        recordPutWord(image.top);
        recordPutWord(image.width);
        recordPutWord(image.height);
        recordPutByte(0);
        recordPutCodes(image.minBits, recordBitsFor(highest), rootMap);
    }
    recordPutByte(0x3B);
}

// }=====

// {===== a recording

void recordOpen(const char *path, const uint32_t palette[RECORD_NUM_COLORS]) {
    recordFileName = path;
    // Only a regular file is replaced: a FIFO would block, a device is no clip.
    struct stat st;
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if (path[0] == '\0') fatalError("Could not create %s for recording: %s", path, strerror(ENOENT));
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) fatalError("Could not create %s for recording: %s", path, strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) fatalError("Could not create %s for recording: not a regular file", path);
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        fatalError("Could not create %s for recording: %s", path, strerror(errno));
    }
    // The temporary file beside it, made new (never through a link planted there).
    const char *slash = strrchr(path, '/');
    int dirLength = slash != nullptr ? (int)(slash - path) + 1 : 0;
    int length =
        snprintf(recordTempPath, sizeof(recordTempPath), "%.*s.%s.XXXXXX", dirLength, path, path + dirLength);
    if (length < 0 || (size_t)length >= sizeof(recordTempPath))
        fatalError("Could not create %s for recording: %s", path, strerror(ENAMETOOLONG));
    recordCatchSignals();
    if (!recordHasCleanup) atexit(recordRemoveTemporary);
    recordHasCleanup = true;
    int fd = mkstemp(recordTempPath);
    if (fd < 0) {
        int error = errno;
        recordTempPath[0] = '\0';
        recordReleaseSignals();
        fatalError("Could not create %s for recording: %s", path, strerror(error));
    }
    recordFd = fd;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    recordMode = mode;
    if (fchmod(fd, mode) != 0) recordWriteFailed(errno);
    recordOutLength = 0;
    recordOutFlushed = 0;

    memset(recordHashIndex, -1, sizeof(recordHashIndex));
    recordNumColors = 0;
    recordHasNearPixel = false;
    for (int i = 0; i < RECORD_NUM_COLORS; i++) recordAddColor(palette[i] & 0xFFFFFF);
    recordHasPending = false;
    recordHasFrame = false;
    recordDirty = FrameBox{ 0, 0, 0, 0 };
    recordNumImages = 0;
    recordLastMs = 0;
    recordTotalMs = 0;
    recordCarryMs = 0;

    static const uint8_t signature[] = { 'G', 'I', 'F', '8', '9', 'a' };
    recordPutBytes(signature, sizeof(signature));
    recordPutWord(FRAME_WIDTH);
    recordPutWord(FRAME_HEIGHT);
    recordPutByte(0x80 | 7 << 4 | (RECORD_GLOBAL_BITS - 1)); // a table, 8 bits a component
    recordPutByte(0);                                        // background colour
    recordPutByte(0);                                        // no aspect ratio
    recordPutColors(RECORD_GLOBAL_COLORS);
    recordPutBytes(recordLoopForever, sizeof(recordLoopForever));
}

int recordIsOpen() {
    return recordFd >= 0 ? 1 : 0;
}

uint64_t recordPlayMs() {
    return recordTotalMs;
}

// The picture on screen stays ms more; false when the time asked for is up first.
static bool recordPass(uint64_t ms) {
    if (!recordHasPending && recordNumImages == 0) return true; // nothing shown yet: no play time
    bool isTimeUp = false;
    if (recordSeconds > 0) {
        uint64_t limitMs = (uint64_t)recordSeconds * 1000;
        if (ms >= limitMs - recordTotalMs) {
            ms = limitMs - recordTotalMs;
            isTimeUp = true;
        }
    }
    recordTotalMs += ms;
    if (recordHasPending) {
        if (ms > 0)
            recordWritePending(ms);
        else if (recordNumImages > 0)
            recordHasPending = false; // replaced before it was seen
    } else {
        recordLastMs += ms;
    }
    return !isTimeUp;
}

static bool recordIsTimeUp() {
    return recordSeconds > 0 && recordTotalMs >= (uint64_t)recordSeconds * 1000;
}

// Copies the rectangle of the frame into the pending one, its top bytes cleared.
static void recordCopy(const uint32_t *pixels, FrameBox r) {
    for (int y = r.y; y < r.y + r.h; y++) {
        const uint32_t *row = pixels + (size_t)y * FRAME_WIDTH;
        uint32_t *pending = recordPending + (size_t)y * FRAME_WIDTH;
        for (int x = r.x; x < r.x + r.w; x++) pending[x] = row[x] & 0xFFFFFF;
    }
}

// The frame presented now becomes the pending one, unless the file shows it already. Only its
// changed rectangles are read, all of it the first time.
static void recordTake(const Frame *frame) {
    if (!recordHasFrame) {
        recordCopy(frame->pixels, FRAME_ALL);
        frameBoxUnite(&recordDirty, FRAME_ALL);
        recordHasFrame = true;
    } else {
        if (frame->numRects < 0 || frame->numRects > FRAME_MAX_RECTS)
            fatalError("recordFrame(): %d rectangles", frame->numRects);
        for (int i = 0; i < frame->numRects; i++) {
            FrameBox r = frameBoxIntersect(frame->rects[i], FRAME_ALL);
            if (frameBoxIsEmpty(r)) continue;
            recordCopy(frame->pixels, r);
            frameBoxUnite(&recordDirty, r);
        }
    }
    if (recordNumImages > 0) {
        bool differs = false;
        for (int y = recordDirty.y; y < recordDirty.y + recordDirty.h && !differs; y++)
            differs = recordRowDiffers(y, recordDirty.x, recordDirty.x + recordDirty.w);
        if (!differs) { // the picture on screen goes on
            recordHasPending = false;
            recordDirty = FrameBox{ 0, 0, 0, 0 };
            return;
        }
    }
    recordHasPending = true;
}

bool recordFrame(const Frame *frame, uint16_t ticks) {
    if (recordFd < 0) return false;
    if (recordIsTimeUp()) return true;
    bool hasShown = recordHasPending || recordNumImages > 0;
    if (!recordPass((uint64_t)ticks * EV_TICK_MS)) return true;
    // A signal ends the clip where it is; the first frame stays, to have something to show.
    if (recordSignal && hasShown) return true;
    recordTake(frame);
    return recordSignal != 0;
}

void recordClose(uint16_t ticks) {
    if (recordFd < 0) return;
    if (!recordSignal && !recordIsTimeUp()) recordPass((uint64_t)ticks * EV_TICK_MS);
    // The last frame shown for no time is never seen, unless it is the only one.
    if (recordHasPending && recordNumImages == 0) recordWritePending(0);
    recordHasPending = false;
    recordFinishImage();
    recordPutByte(0x3B);
    recordFlush();
    // The final file beside the draft, made new as the draft was.
    memcpy(recordFinalPath, recordTempPath, sizeof(recordFinalPath));
    memcpy(recordFinalPath + strlen(recordFinalPath) - 6, "XXXXXX", 6);
    int fd = mkstemp(recordFinalPath);
    if (fd < 0) {
        int error = errno;
        recordFinalPath[0] = '\0';
        recordWriteFailed(error);
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (fchmod(fd, recordMode) != 0) recordWriteFailed(errno);
    recordDraftFd = recordFd;
    recordFd = fd;
    recordOutLength = 0;
    recordOutFlushed = 0;
    recordRenumber();
    recordFlush();
    fd = recordFd;
    recordFd = -1;
    if (close(fd) != 0) {
        int error = errno;
        recordRemoveTemporary();
        recordWriteFailed(error);
    }
    if (rename(recordFinalPath, recordFileName) != 0) {
        int error = errno;
        recordRemoveTemporary();
        fatalError("Could not write %s: %s", recordFileName, strerror(error));
    }
    recordFinalPath[0] = '\0';
    recordRemoveTemporary(); // the draft
    recordReleaseSignals();
}

// }=====
