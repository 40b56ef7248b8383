// record: what a mode plays, written as an animated GIF instead of shown, and the words that
// pin the seed and the clock so that any run can be replayed.
#include "record.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gif_lib.h>

#include "events.h"
#include "utils.h"

enum {
    RECORD_TRANSPARENT = RECORD_NUM_COLORS, // the pixel keeps what the frame before left
    RECORD_MAP_SIZE = 32,                   // a GIF colour table has a power of two entries
    RECORD_MAP_BITS = 5,
    RECORD_NUM_PIXELS = RECORD_WIDTH * RECORD_HEIGHT,
};
static_assert(1 << RECORD_MAP_BITS == RECORD_MAP_SIZE && RECORD_TRANSPARENT < RECORD_MAP_SIZE);

static GifFileType *recordGif = nullptr;
static const char *recordFileName = nullptr; // for the error messages
static uint32_t recordPalette[RECORD_NUM_COLORS];

// Two whole frames, pixels masked to 0x00RRGGBB: what the file shows after the images written
// so far, and the latest frame, whose image waits until its delay is known (the frames that
// follow may be the same, each adding its delay). The two differ only from row latestTop to
// row latestBottom, and differ in both of those rows.
static uint32_t recordCanvas[RECORD_NUM_PIXELS];
static uint32_t recordLatest[RECORD_NUM_PIXELS];
static int recordHasLatest = 0;
static int recordLatestTop = 0;
static int recordLatestBottom = 0;
static uint64_t recordLatestMs = 0; // how long the latest frame has been on screen
static int recordNumImages = 0;
static uint64_t recordTotalMs = 0; // play time, the frames' delays added up
static uint32_t recordCarryMs = 0;
static uint8_t recordIndices[RECORD_NUM_PIXELS]; // the palette indices of one image
// The palette colours by pixel value, for a lookup in a probe or two: 64 slots for 16 colours.
enum { RECORD_HASH_SIZE = 64, RECORD_HASH_SHIFT = 26 };
static_assert(1u << (32 - RECORD_HASH_SHIFT) == RECORD_HASH_SIZE, "a hash is always a slot");
static uint32_t recordHashPixel[RECORD_HASH_SIZE];
static int8_t recordHashIndex[RECORD_HASH_SIZE]; // -1: a free slot
static uint32_t recordLastPixel = 0;             // the last colour off the palette, and its index
static uint8_t recordLastIndex = 0;
static bool recordHasLastPixel = false;

// {===== colours

static unsigned recordHash(uint32_t pixel) {
    return (pixel * 2654435761u) >> RECORD_HASH_SHIFT;
}

static void recordHashPalette() {
    memset(recordHashIndex, -1, sizeof(recordHashIndex));
    for (int i = 0; i < RECORD_NUM_COLORS; i++) {
        unsigned h = recordHash(recordPalette[i]);
        while (recordHashIndex[h] >= 0 && recordHashPixel[h] != recordPalette[i])
            h = (h + 1) % RECORD_HASH_SIZE;
        if (recordHashIndex[h] >= 0) continue; // a colour twice: the lower index is the one
        recordHashPixel[h] = recordPalette[i];
        recordHashIndex[h] = (int8_t)i;
    }
}

static uint8_t recordColorIndex(uint32_t pixel) {
    for (unsigned h = recordHash(pixel); recordHashIndex[h] >= 0; h = (h + 1) % RECORD_HASH_SIZE)
        if (recordHashPixel[h] == pixel) return (uint8_t)recordHashIndex[h];
    if (recordHasLastPixel && pixel == recordLastPixel) return recordLastIndex;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < RECORD_NUM_COLORS && bestDistance != 0; i++) {
        int64_t dr = (int64_t)(pixel >> 16 & 0xFF) - (recordPalette[i] >> 16 & 0xFF);
        int64_t dg = (int64_t)(pixel >> 8 & 0xFF) - (recordPalette[i] >> 8 & 0xFF);
        int64_t db = (int64_t)(pixel & 0xFF) - (recordPalette[i] & 0xFF);
        int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    recordLastPixel = pixel;
    recordLastIndex = (uint8_t)best;
    recordHasLastPixel = true;
    return (uint8_t)best;
}

// }=====

// {===== the GIF file

uint64_t recordHundredths(uint64_t delayMs, uint32_t *carryMs) {
    uint64_t ms = delayMs + *carryMs;
    *carryMs = (uint32_t)(ms % 10);
    return ms / 10;
}

[[noreturn]] static void recordWriteFailed() {
    fatalError("Could not write %s: %s", recordFileName, GifErrorString(recordGif->Error));
}

static void recordPutGraphicsControl(uint16_t hundredths) {
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSE_DO_NOT; // the next image is drawn over this one
    control.UserInputFlag = false;
    control.DelayTime = hundredths;
    control.TransparentColor = RECORD_TRANSPARENT;
    GifByteType bytes[4];
    size_t length = EGifGCBToExtension(&control, bytes);
    if (EGifPutExtension(recordGif, GRAPHICS_EXT_FUNC_CODE, (int)length, bytes) == GIF_ERROR)
        recordWriteFailed();
}

static void recordPutImage(int left, int top, int width, int height, uint16_t hundredths) {
    recordPutGraphicsControl(hundredths);
    if (EGifPutImageDesc(recordGif, left, top, width, height, false, nullptr) == GIF_ERROR)
        recordWriteFailed();
    for (int y = 0; y < height; y++)
        if (EGifPutLine(recordGif, recordIndices + y * width, width) == GIF_ERROR) recordWriteFailed();
}

void recordOpen(const char *path, const uint32_t palette[RECORD_NUM_COLORS]) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) fatalError("Could not create %s for recording: %s", path, strerror(errno));
    int error = 0;
    recordGif = EGifOpenFileHandle(fd, &error);
    if (recordGif == nullptr)
        fatalError("Could not create %s for recording: %s", path, GifErrorString(error));
    recordFileName = path;
    for (int i = 0; i < RECORD_NUM_COLORS; i++) recordPalette[i] = palette[i] & 0xFFFFFF;
    recordHashPalette();
    recordHasLatest = 0;
    recordLatestMs = 0;
    recordNumImages = 0;
    recordTotalMs = 0;
    recordCarryMs = 0;
    recordHasLastPixel = false;

    GifColorType colors[RECORD_MAP_SIZE];
    memset(colors, 0, sizeof(colors)); // the transparent entry and the unused ones: black
    for (int i = 0; i < RECORD_NUM_COLORS; i++)
        colors[i] = GifColorType{ (GifByteType)(palette[i] >> 16), (GifByteType)(palette[i] >> 8),
                                  (GifByteType)palette[i] };
    ColorMapObject *map = GifMakeMapObject(RECORD_MAP_SIZE, colors);
    if (map == nullptr) fatalError("Could not create %s for recording: out of memory", path);
    EGifSetGifVersion(recordGif, true);
    int status = EGifPutScreenDesc(recordGif, RECORD_WIDTH, RECORD_HEIGHT, 8, 0, map);
    GifFreeMapObject(map);
    if (status == GIF_ERROR) recordWriteFailed();

    // Loop for ever: the application extension that players read for it, repeat count 0.
    static const GifByteType loopName[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
    static const GifByteType loopForever[] = { 1, 0, 0 };
    if (EGifPutExtensionLeader(recordGif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(recordGif, sizeof(loopName), loopName) == GIF_ERROR ||
        EGifPutExtensionBlock(recordGif, sizeof(loopForever), loopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(recordGif) == GIF_ERROR)
        recordWriteFailed();
}

int recordIsOpen() {
    return recordGif != nullptr ? 1 : 0;
}

uint64_t recordPlayMs() {
    return recordTotalMs;
}

// }=====

// {===== frames

// Writes the latest frame as the rectangle that differs from the canvas, with its delay, and
// makes it the canvas. The first image is the whole frame.
static void recordWriteLatest() {
    bool isFirst = recordNumImages == 0;
    int top = 0, bottom = RECORD_HEIGHT - 1, left = 0, right = RECORD_WIDTH - 1;
    if (!isFirst) {
        top = recordLatestTop;
        bottom = recordLatestBottom;
        left = RECORD_WIDTH - 1;
        right = 0;
        for (int y = top; y <= bottom; y++) {
            const uint32_t *was = recordCanvas + y * RECORD_WIDTH, *is = recordLatest + y * RECORD_WIDTH;
            for (int x = 0; x < left; x++)
                if (was[x] != is[x]) {
                    left = x;
                    break;
                }
            for (int x = RECORD_WIDTH - 1; x > right; x--)
                if (was[x] != is[x]) {
                    right = x;
                    break;
                }
        }
    }
    int width = right - left + 1, height = bottom - top + 1;
    uint8_t *out = recordIndices;
    for (int y = top; y <= bottom; y++) {
        uint32_t *was = recordCanvas + y * RECORD_WIDTH;
        const uint32_t *is = recordLatest + y * RECORD_WIDTH;
        for (int x = left; x <= right; x++) {
            *out++ = !isFirst && was[x] == is[x] ? (uint8_t)RECORD_TRANSPARENT : recordColorIndex(is[x]);
            was[x] = is[x];
        }
    }

    // A delay longer than the 16-bit field holds goes on in images of one unchanged pixel.
    uint64_t hundredths = recordHundredths(recordLatestMs, &recordCarryMs);
    const uint64_t maxDelay = RECORD_MAX_DELAY;
    uint16_t first = (uint16_t)(hundredths > maxDelay ? maxDelay : hundredths);
    recordPutImage(left, top, width, height, first);
    for (hundredths -= first; hundredths > 0;) {
        uint16_t more = (uint16_t)(hundredths > maxDelay ? maxDelay : hundredths);
        recordIndices[0] = RECORD_TRANSPARENT;
        recordPutImage(0, 0, 1, 1, more);
        hundredths -= more;
    }
    recordNumImages++;
    recordHasLatest = 0;
    recordLatestMs = 0;
}

static bool recordRowDiffers(const uint32_t *frame, int pitchPixels, int y) {
    const uint32_t *row = frame + (size_t)y * (size_t)pitchPixels, *latest = recordLatest + y * RECORD_WIDTH;
    uint32_t differ = 0;
    for (int x = 0; x < RECORD_WIDTH; x++) differ |= (row[x] ^ latest[x]) & 0xFFFFFF;
    return differ != 0;
}

static void recordCopyRows(const uint32_t *frame, int pitchPixels, int top, int bottom) {
    for (int y = top; y <= bottom; y++) {
        const uint32_t *row = frame + (size_t)y * (size_t)pitchPixels;
        uint32_t *latest = recordLatest + y * RECORD_WIDTH;
        for (int x = 0; x < RECORD_WIDTH; x++) latest[x] = row[x] & 0xFFFFFF;
    }
    recordLatestTop = top;
    recordLatestBottom = bottom;
    recordHasLatest = 1;
}

bool recordFrame(const uint32_t *frame, int pitchPixels, uint16_t ticks) {
    if (recordGif == nullptr) return false;
    if (pitchPixels < RECORD_WIDTH) fatalError("recordFrame(): rows of %d pixels are too short", pitchPixels);
    uint64_t ms = (uint64_t)ticks * EV_TICK_MS;
    uint64_t limitMs = (uint64_t)recordSeconds * 1000;
    bool isTimeUp = false;
    if (recordSeconds > 0) {
        if (recordTotalMs >= limitMs) return true;
        if (ms >= limitMs - recordTotalMs) {
            ms = limitMs - recordTotalMs;
            isTimeUp = true;
        }
    }
    // A frame of no ticks is replaced before it is ever seen; only the first one is kept, to
    // have something to show should every frame be of no ticks.
    if (ms == 0 && (recordHasLatest || recordNumImages > 0)) return isTimeUp;
    recordTotalMs += ms;
    // The first frame, or one that replaces a first frame of no ticks: nothing written yet.
    if (!recordHasLatest || recordLatestMs == 0) {
        recordCopyRows(frame, pitchPixels, 0, RECORD_HEIGHT - 1);
        recordLatestMs = ms;
        return isTimeUp;
    }
    int top = 0;
    while (top < RECORD_HEIGHT && !recordRowDiffers(frame, pitchPixels, top)) top++;
    if (top == RECORD_HEIGHT) {
        recordLatestMs += ms;
        return isTimeUp;
    }
    int bottom = RECORD_HEIGHT - 1;
    while (bottom > top && !recordRowDiffers(frame, pitchPixels, bottom)) bottom--;
    recordWriteLatest();
    recordCopyRows(frame, pitchPixels, top, bottom);
    recordLatestMs = ms;
    return isTimeUp;
}

void recordClose() {
    if (recordGif == nullptr) return;
    if (recordHasLatest) recordWriteLatest();
    int error = 0;
    if (EGifCloseFile(recordGif, &error) == GIF_ERROR)
        fatalError("Could not write %s: %s", recordFileName, GifErrorString(error));
    recordGif = nullptr;
}

// }=====
