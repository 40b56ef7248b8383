// Fuzz target: the resource map and the archive parsed from memory, all five kinds of
// resource. An input is the map's size (4 bytes), the map, then the archive. The loader either
// loads both or fails with one of its own messages; every record in the tables, also after a
// failure, is whole (names and list texts end within their fields, every array and block holds
// what its count says), every picture unpacks to the pixels its bytes hold, and releasing the
// tables frees everything (the leak checker sees the rest).
#include <cstdint>
#include <cstring>

#include "archive_input.h"
#include "fuzz.h"
#include "oracles.h"
#include "resource.h"
#include "resource_hooks.h"
#include "utils.h"

namespace {

// Pictures larger than this are not unpacked: the check would only be slower.
const uint64_t FUZZ_MAX_PIXELS = 1u << 22;

// The messages the loader fails with, as printf formats; tag messages are checked apart.
const char *const archiveMessages[] = {
    "chunk size %u below 5 in resource %s",
    "unknown compression method %d in resource %s",
    "uncompressed size %u of resource %s is more than %u compressed bytes can hold",
    "error while uncompressing RLE",
    "error while uncompressing LZW",
    "uncompressLZW() : can't uncompress to 0 bytes\n",
    "the archive holds more than 100 ADS resources",
    "the archive holds more than 200 BMP resources",
    "the archive holds more than 1 PAL resources",
    "the archive holds more than 20 SCR resources",
    "the archive holds more than 100 TTM resources",
};
// Each row holds the kind's name, then the tags its messages may name. Shorter rows are filled up
// with nullptr, which is where the loop in fuzzIsArchiveMessage stops.
const char *const tagsOfKinds[][6] = {
    { "ADS", "VER:", "ADS:", "RES:", "SCR:", "TAG:" },
    { "BMP", "BMP:", "INF:", "BIN:" },
    { "PAL", "PAL:", "VGA:" },
    { "SCR", "SCR:", "DIM:", "BIN:" },
    { "TTM", "VER:", "PAG:", "TT3:", "TTI:", "TAG:" },
};

// Tries the truncation message with the archive's own name, then the formats, then one message
// built for each tag of each kind. The text must match as a whole, so a message with anything
// extra before or after it is refused.
bool fuzzIsArchiveMessage(const char *message, const char *archiveName) {
    char expected[128];
    snprintf(expected, sizeof(expected), "truncated file: %s\n", archiveName);
    if (strcmp(message, expected) == 0) return true;
    for (const char *format : archiveMessages)
        if (fuzzMatches(format, message)) return true;
    for (const auto &kind : tagsOfKinds)
        for (int i = 1; i < 6 && kind[i] != nullptr; i++) {
            snprintf(expected, sizeof(expected), "'%s' string not found while parsing %s resource", kind[i],
                     kind[0]);
            if (strcmp(message, expected) == 0) return true;
        }
    return false;
}

// Volatile, so that the compiler must keep the stores, and with them the reads whose results end
// up here.
volatile uint32_t fuzzSink;

// Every byte of a block is read, so that a block shorter than its count is seen.
void fuzzTouch(const void *block, uint64_t size) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i < size; i++) sum += ((const uint8_t *)block)[i];
    fuzzSink = sum;
}

// The search for the zero byte stops at the field's size, so an unterminated name is reported
// rather than read past. The length check comes before memcmp, as a name under 4 characters would
// put its start before the field.
void fuzzCheckName(const char *name, const char *ending) {
    size_t length = strnlen(name, RES_NAME_SIZE);
    FUZZ_CHECK(length < RES_NAME_SIZE, "a name fills its field without a zero byte");
    FUZZ_CHECK(length >= 4 && memcmp(name + length - 4, ending, 4) == 0, "%s in the table of %s", name,
               ending);
}

// The list must exist even when count is 0. A text may have up to RES_LIST_TEXT_SIZE characters,
// its zero byte not counted.
void fuzzCheckList(const ResourceRef *list, uint16_t count) {
    FUZZ_CHECK(list != nullptr, "a list is missing");
    for (uint16_t i = 0; i < count; i++) {
        fuzzSink = list[i].id;
        FUZZ_CHECK(strlen(list[i].name) < RES_LIST_TEXT_SIZE + 1, "a list text is longer than its field");
    }
}

// The used entries must be packed at the front: with a count of 2 in a table of 100, entries 0 and
// 1 are set and 2 to 99 are null. The loops in fuzzCheckTables rely on this when they follow the
// pointers without a test.
template <typename T, int N> void fuzzCheckTable(T *const (&table)[N], int count) {
    FUZZ_CHECK(count >= 0 && count <= N, "a table holds %d of %d", count, N);
    for (int i = 0; i < N; i++) FUZZ_CHECK((table[i] != nullptr) == (i < count), "table entry %d", i);
}

void fuzzCheckTables() {
    fuzzCheckTable(adsResources, numAdsResources);
    fuzzCheckTable(bmpResources, numBmpResources);
    fuzzCheckTable(palResources, numPalResources);
    fuzzCheckTable(scrResources, numScrResources);
    fuzzCheckTable(ttmResources, numTtmResources);
    for (int i = 0; i < numAdsResources; i++) {
        const AdsResource *r = adsResources[i];
        fuzzCheckName(r->name, ".ADS");
        fuzzCheckList(r->resources, r->numResources);
        fuzzCheckList(r->tags, r->numTags);
        FUZZ_CHECK(r->data != nullptr, "ADS data missing");
        fuzzTouch(r->data, r->dataSize);
    }
    // One budget for all the pictures of an input, sheet images first, then screens. A 640x480
    // picture takes 307200 of the 4194304 pixels, so 13 of them are unpacked. A picture that no
    // longer fits is skipped, but a smaller one after it may still be checked.
    uint64_t pixelBudget = FUZZ_MAX_PIXELS;
    for (int i = 0; i < numBmpResources; i++) {
        const BmpResource *r = bmpResources[i];
        fuzzCheckName(r->name, ".BMP");
        FUZZ_CHECK(r->widths != nullptr && r->heights != nullptr && r->block.bytes != nullptr,
                   "BMP arrays missing");
        fuzzTouch(r->widths, 2 * (uint64_t)r->numImages);
        fuzzTouch(r->heights, 2 * (uint64_t)r->numImages);
        fuzzTouch(r->block.bytes, r->block.size);
        uint8_t *data = resDecodeBmp(r);
        fuzzTouch(data, r->dataSize);
        // Where image k starts in the decoded bytes, as the images lie one after another. 64 bits
        // keep the sum from wrapping.
        uint64_t position = 0;
        for (uint16_t k = 0; k < r->numImages; k++) {
            // Without the cast the product would be computed as int, which 65535 x 65535
            // overflows.
            uint64_t numPixels = (uint64_t)r->widths[k] * r->heights[k];
            if (numPixels <= pixelBudget) {
                pixelBudget -= numPixels;
                // Exactly as large as the picture, so that the sanitizers see a write past it. An
                // empty picture gets one byte, as malloc(0) may return null.
                uint8_t *pixels = (uint8_t *)malloc(numPixels > 0 ? numPixels : 1);
                resUnpackBmp(r, data, k, pixels);
                // The sizes may claim more than the data holds. With 10 bytes of data and a 4x2
                // image at position 8, left is 2: the first 4 pixels come from those bytes and the
                // other 4 must be colour 0.
                uint64_t left = position < r->dataSize ? r->dataSize - position : 0;
                // Past the end, src falls back to the block's start, so no pointer outside it is
                // formed; left is 0 then.
                const uint8_t *src = data + (position < r->dataSize ? position : 0);
                FUZZ_CHECK(oracleMatchesPixels(pixels, numPixels, src, left), "image %d of %s", k, r->name);
                free(pixels);
            }
            // Also done for an image the budget skipped, or the next ones would be compared with
            // the wrong bytes.
            position += resImageBytes(r->widths[k], r->heights[k]);
        }
        free(data);
    }
    for (int i = 0; i < numPalResources; i++) fuzzCheckName(palResources[i]->name, ".PAL");
    for (int i = 0; i < numScrResources; i++) {
        const ScrResource *r = scrResources[i];
        fuzzCheckName(r->name, ".SCR");
        FUZZ_CHECK(r->block.bytes != nullptr, "SCR data missing");
        fuzzTouch(r->block.bytes, r->block.size);
        uint8_t *data = resDecodeScr(r);
        fuzzTouch(data, r->dataSize);
        // A screen is a single picture, so its pixels start at the first decoded byte.
        uint64_t numPixels = (uint64_t)r->width * r->height;
        if (numPixels <= pixelBudget) {
            pixelBudget -= numPixels;
            uint8_t *pixels = (uint8_t *)malloc(numPixels > 0 ? numPixels : 1);
            resUnpackScr(r, data, pixels);
            FUZZ_CHECK(oracleMatchesPixels(pixels, numPixels, data, r->dataSize), "%s", r->name);
            free(pixels);
        }
        free(data);
    }
    for (int i = 0; i < numTtmResources; i++) {
        const TtmResource *r = ttmResources[i];
        fuzzCheckName(r->name, ".TTM");
        fuzzCheckList(r->tags, r->numTags);
        FUZZ_CHECK(r->data != nullptr, "TTM data missing");
        fuzzTouch(r->data, r->dataSize);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArchiveInput input;
    // A refused input has allocated nothing, so there is nothing to free here.
    if (!fuzzSplitArchiveInput(data, size, &input)) return 0;

    Reader r;
    int numParsed = fuzzParseArchiveInput(&input, &r);
    // The map has only one way to fail: ending too early.
    if (numParsed == 0)
        FUZZ_CHECK(strcmp(r.failure.error, "truncated file: RESOURCE.MAP\n") == 0, "map message \"%s\"",
                   r.failure.error);
    if (numParsed > 0)
        FUZZ_CHECK(strlen(resArchiveName()) < RES_NAME_SIZE + 1, "the archive's name is too long");
    if (numParsed == 1)
        FUZZ_CHECK(fuzzIsArchiveMessage(r.failure.error, resArchiveName()), "archive message \"%s\"",
                   r.failure.error);
    // Runs whatever numParsed is, so the resources loaded before a failure are checked too.
    fuzzCheckTables();

    // The tables are global and the fuzzer calls this function again in the same process, so they
    // must be empty before the next input.
    resReleaseResources();
    FUZZ_CHECK(numAdsResources + numBmpResources + numPalResources + numScrResources + numTtmResources == 0,
               "the tables are not empty after the release");
    fuzzFreeArchiveInput(&input);
    return 0;
}
