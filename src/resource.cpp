// resource: the resource map, the archive's five kinds of records, and lookup by name.
#include "resource.h"
#include "resource_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datadir.h"
#include "uncompress.h"
#include "utils.h"

// Filled from index 0 by resLoad, in the archive's order, and emptied by resReleaseResources.
// Entries below the kind's count are complete records; a record whose parse fails is never
// entered.
AdsResource *adsResources[RES_MAX_ADS];
BmpResource *bmpResources[RES_MAX_BMP];
PalResource *palResources[RES_MAX_PAL];
ScrResource *scrResources[RES_MAX_SCR];
TtmResource *ttmResources[RES_MAX_TTM];
int numAdsResources = 0;
int numBmpResources = 0;
int numPalResources = 0;
int numScrResources = 0;
int numTtmResources = 0;

// Where one resource starts in the archive, and its name. The name is null until
// resParseArchiveImage reads it from the archive; from then on the entry owns the block and the
// typed record only borrows it.
struct ResourceMapEntry {
    uint32_t offset;
    char *name;
};

// Written by resParseMapImage and then walked by resParseArchiveImage, so the map has to be parsed
// first. It stays alive after loading because the records' names live in its entries.
static struct {
    char *archiveName;
    uint16_t numResources;
    ResourceMapEntry *resources;
} mapFile;

// The resource being parsed, for the messages of the load-time checks.
static const char *resCurrentName = "";

// A record with every pointer null, so that a half-parsed one can be freed.
template <typename T> static T *resNewRecord() {
    // Only the record itself is cleared here: its name is set by resLoad, once the parse has
    // succeeded.
    T *res = (T *)safe_malloc(sizeof(T));
    memset((void *)res, 0, sizeof(T));
    return res;
}

static bool resExpectTag(Reader *r, const char *tag, const char *kind) {
    uint8_t bytes[4];
    for (uint8_t &c : bytes) c = (uint8_t)readUint8(r);
    // Checked before the comparison so that a cut-off file keeps its own failure instead of being
    // reported as a missing tag. This also makes every tag a checkpoint: the parsers leave earlier
    // reads unchecked and stop here if one has failed.
    if (r->failure.hasFailed) return false;
    if (memcmp(bytes, tag, 4) != 0)
        return readerFail(r, "'%s' string not found while parsing %s resource", tag, kind);
    return true;
}

// Frees the names as well as the array, so count must be the number of entries whose name was
// assigned. A null list is accepted because a parse may fail before its list was read.
static void resFreeList(ResourceRef *list, uint16_t count) {
    if (list == nullptr) return;
    for (uint16_t i = 0; i < count; i++) free(list[i].name);
    free(list);
}

// Reads a count, then that many pairs of a 16-bit id and a text. The caller owns the list and
// frees it with resFreeList. On failure it gives null with a count of 0, so the two always agree;
// a count of 100 with fewer than 300 bytes left fails before anything is allocated.
static ResourceRef *resReadList(Reader *r, uint16_t *count) {
    *count = readUint16(r);
    // Every entry takes three bytes at least: a count the rest cannot hold is cut off.
    if (!r->failure.hasFailed && (uint32_t)*count * 3 > readerLeft(r)) readerFailTruncated(r);
    if (r->failure.hasFailed) {
        *count = 0;
        return nullptr;
    }
    ResourceRef *list = (ResourceRef *)safe_malloc((uint32_t)*count * sizeof(ResourceRef));
    // The loop does not stop at a failed read: resFreeList below frees all the names, so each one
    // must have been assigned by then.
    for (uint16_t i = 0; i < *count; i++) {
        list[i].id = readUint16(r);
        list[i].name = getString(r, RES_LIST_TEXT_SIZE);
    }
    if (r->failure.hasFailed) {
        resFreeList(list, *count);
        *count = 0;
        return nullptr;
    }
    return list;
}

// A compressed block: chunk size S, method, uncompressed size U, then S - 5 bytes of codes.
// Decoded here in any case, so that a bad block fails the load; with kept, its codes are copied
// there too.
static uint8_t *resReadBlock(Reader *r, uint32_t *dataSize, ResBlock *kept = nullptr) {
    uint32_t chunkSize = readUint32(r);
    uint8_t method = (uint8_t)readUint8(r);
    uint32_t size = readUint32(r);
    if (r->failure.hasFailed) return nullptr;
    // The chunk size covers the method byte and the four bytes of the uncompressed size. A chunk
    // of 105 thus has 100 bytes of codes, while one below 5 would wrap around to a huge unsigned
    // length in the subtraction.
    if (chunkSize < 5) {
        readerFail(r, "chunk size %u below 5 in resource %s", chunkSize, resCurrentName);
        return nullptr;
    }
    uint32_t compressedSize = chunkSize - 5;
    if (method != COMPRESSION_RLE && method != COMPRESSION_LZW) {
        readerFail(r, "unknown compression method %d in resource %s", method, resCurrentName);
        return nullptr;
    }
    // A block larger than the rest of the archive is cut off; found before its output is allocated.
    if (compressedSize > readerLeft(r)) {
        readerFailTruncated(r);
        return nullptr;
    }
    // Bounds the output by what the codes could produce at best, so that a damaged size field is
    // refused before memory of that size is asked for.
    if (size > uncompressMaxOutput(method, compressedSize)) {
        readerFail(r, "uncompressed size %u of resource %s is more than %u compressed bytes can hold", size,
                   resCurrentName, compressedSize);
        return nullptr;
    }
    *dataSize = size;
    // Copied before uncompress reads the codes, while r->offset still points at their first byte.
    // The record owns the copy from here on, so its release function frees it even when the
    // decoding below fails.
    if (kept != nullptr) {
        kept->method = method;
        kept->size = compressedSize;
        kept->bytes = (uint8_t *)safe_malloc(compressedSize);
        memcpy(kept->bytes, r->data + r->offset, compressedSize);
    }
    return uncompress(r, method, compressedSize, size);
}

// The pictures' and sheets' pixels are only checked at load time: what they keep is their block.
static bool resCheckBlock(Reader *r, uint32_t *dataSize, ResBlock *kept) {
    uint8_t *data = resReadBlock(r, dataSize, kept);
    free(data);
    return data != nullptr;
}

// Runs a reader of its own over the kept codes, so a picture can be decoded again at any time
// after the archive's bytes are gone. Each call gives a new buffer, which the caller frees.
static uint8_t *resDecode(const ResBlock *block, uint32_t dataSize, const char *name) {
    Reader r;
    readerInit(&r, block->bytes, block->size, name);
    uint8_t *data = uncompress(&r, block->method, block->size, dataSize);
    // The same codes decoded when the archive was loaded: this cannot fail.
    if (data == nullptr) failureFatal(&r.failure);
    return data;
}

uint8_t *resDecodeScr(const ScrResource *scr) {
    return resDecode(&scr->block, scr->dataSize, scr->name);
}

uint8_t *resDecodeBmp(const BmpResource *bmp) {
    return resDecode(&bmp->block, bmp->dataSize, bmp->name);
}

// The name is left alone here, as in the other release functions: it belongs to the map entry.
// Freeing it here too would free it twice in resReleaseResources.
static void resFreeAds(AdsResource *res) {
    resFreeList(res->resources, res->numResources);
    free(res->data);
    resFreeList(res->tags, res->numTags);
    free(res);
}

// The sections must come in exactly this order. Results of the list and block reads are not tested
// one by one: a failure stops the parse at the next tag, or at the final return, and resLoad then
// frees whatever was already stored in the record.
static bool resParseAds(Reader *r, AdsResource *res) {
    if (!resExpectTag(r, "VER:", "ADS")) return false;
    readSkip(r, 4 + 5);
    if (!resExpectTag(r, "ADS:", "ADS")) return false;
    readSkip(r, 4);
    if (!resExpectTag(r, "RES:", "ADS")) return false;
    readSkip(r, 4);
    res->resources = resReadList(r, &res->numResources);
    if (!resExpectTag(r, "SCR:", "ADS")) return false;
    res->data = resReadBlock(r, &res->dataSize);
    if (!resExpectTag(r, "TAG:", "ADS")) return false;
    readSkip(r, 4);
    res->tags = resReadList(r, &res->numTags);
    return !r->failure.hasFailed;
}

static void resFreeBmp(BmpResource *res) {
    free(res->widths);
    free(res->heights);
    free(res->block.bytes);
    free(res);
}

static bool resParseBmp(Reader *r, BmpResource *res) {
    if (!resExpectTag(r, "BMP:", "BMP")) return false;
    readSkip(r, 4);
    if (!resExpectTag(r, "INF:", "BMP")) return false;
    readSkip(r, 4);
    res->numImages = readUint16(r);
    // Two parallel arrays, all widths first and then all heights; index i of both describes image
    // i, whose pixels follow those of image i - 1 in the decoded block.
    res->widths = readUint16Block(r, res->numImages);
    res->heights = readUint16Block(r, res->numImages);
    if (!resExpectTag(r, "BIN:", "BMP")) return false;
    if (!resCheckBlock(r, &res->dataSize, &res->block) || r->failure.hasFailed) return false;
    // Summed in 64 bits, since up to 65535 images of 16-bit sides can exceed what 32 bits hold.
    uint64_t needed = 0;
    for (uint16_t i = 0; i < res->numImages; i++) needed += resImageBytes(res->widths[i], res->heights[i]);
    // Too few pixels only give a warning: resUnpackBmp fills what the block does not hold with 0,
    // so the sheet stays usable.
    if (needed > res->dataSize)
        warningMsg("Warning : BMP resource %s: its images need %llu bytes of pixels, it holds %u",
                   resCurrentName, (unsigned long long)needed, res->dataSize);
    return true;
}

static bool resParsePal(Reader *r, PalResource *res) {
    if (!resExpectTag(r, "PAL:", "PAL")) return false;
    readSkip(r, 4);
    if (!resExpectTag(r, "VGA:", "PAL")) return false;
    readSkip(r, 4);
    for (auto &color : res->colors)
        for (uint8_t &component : color) component = (uint8_t)readUint8(r);
    return !r->failure.hasFailed;
}

static void resFreeScr(ScrResource *res) {
    free(res->block.bytes);
    free(res);
}

static bool resParseScr(Reader *r, ScrResource *res) {
    if (!resExpectTag(r, "SCR:", "SCR")) return false;
    readSkip(r, 4);
    if (!resExpectTag(r, "DIM:", "SCR")) return false;
    readSkip(r, 4);
    res->width = readUint16(r);
    res->height = readUint16(r);
    if (!resExpectTag(r, "BIN:", "SCR")) return false;
    if (!resCheckBlock(r, &res->dataSize, &res->block) || r->failure.hasFailed) return false;
    uint64_t needed = resImageBytes(res->width, res->height);
    // As for the sheets, a short picture is still loaded, and resUnpackScr sets its missing pixels
    // to 0.
    if (needed > res->dataSize)
        warningMsg("Warning : SCR resource %s: its picture needs %llu bytes of pixels, it holds %u",
                   resCurrentName, (unsigned long long)needed, res->dataSize);
    return true;
}

static void resFreeTtm(TtmResource *res) {
    free(res->data);
    resFreeList(res->tags, res->numTags);
    free(res);
}

static bool resParseTtm(Reader *r, TtmResource *res) {
    if (!resExpectTag(r, "VER:", "TTM")) return false;
    readSkip(r, 4 + 5);
    if (!resExpectTag(r, "PAG:", "TTM")) return false;
    readSkip(r, 4 + 2);
    if (!resExpectTag(r, "TT3:", "TTM")) return false;
    res->data = resReadBlock(r, &res->dataSize);
    if (!resExpectTag(r, "TTI:", "TTM")) return false;
    readSkip(r, 4);
    if (!resExpectTag(r, "TAG:", "TTM")) return false;
    readSkip(r, 4);
    res->tags = resReadList(r, &res->numTags);
    return !r->failure.hasFailed;
}

// Parses one resource of a kind into the next free place of its table, or fails the reader
// (a full table, bad data) and frees what the parse allocated.
template <typename T, int N>
static bool resLoad(Reader *r, T *(&table)[N], int *count, const char *kind, char *name,
                    bool (*parse)(Reader *, T *), void (*release)(T *)) {
    // Tested before anything is allocated, so a full table leaves nothing to free.
    if (*count >= N) return readerFail(r, "the archive holds more than %d %s resources", N, kind);
    T *res = resNewRecord<T>();
    if (!parse(r, res)) {
        release(res);
        return false;
    }
    // Set only after a successful parse, and borrowed from the map entry. On failure the name
    // stays with that entry, which is why release does not touch it.
    res->name = name;
    table[(*count)++] = res;
    return true;
}

static void resFreePal(PalResource *res) {
    free(res);
}

bool resParseMapImage(Reader *r) {
    readSkip(r, 6);
    mapFile.archiveName = getString(r, RES_NAME_SIZE);
    mapFile.numResources = readUint16(r);
    // Entries take 8 bytes each: a count the rest cannot hold is cut off.
    if (!r->failure.hasFailed && (uint32_t)mapFile.numResources * 8 > readerLeft(r)) readerFailTruncated(r);
    if (r->failure.hasFailed) {
        // With the count at 0, no later loop walks entries that were never allocated.
        mapFile.numResources = 0;
        return false;
    }
    mapFile.resources =
        (ResourceMapEntry *)safe_malloc((uint32_t)mapFile.numResources * sizeof(ResourceMapEntry));
    for (uint16_t i = 0; i < mapFile.numResources; i++) {
        // Each entry is two 32-bit values; the first is read only to step over it, the second is
        // the resource's offset in the archive.
        readUint32(r);
        mapFile.resources[i].offset = readUint32(r);
        // Null until the archive is read, so that the names can be freed even if loading stops
        // halfway.
        mapFile.resources[i].name = nullptr;
    }
    return !r->failure.hasFailed;
}

const char *resArchiveName() {
    return mapFile.archiveName != nullptr ? mapFile.archiveName : "";
}

// The length test keeps the comparison from starting before the name. For "A.ADS", of length 5,
// the four bytes from index 1 are compared; case matters.
static bool resHasEnding(const char *name, uint32_t length, const char *ending) {
    return length >= 4 && memcmp(name + length - 4, ending, 4) == 0;
}

// Follows the map's order and jumps to each offset, so resources need not be contiguous or sorted
// in the archive. At each one it reads a name field, steps over 32 bits, then picks the parser by
// the name's ending. The first failure stops the whole load.
bool resParseArchiveImage(Reader *r) {
    if (debugMode) {
        printf("Loading resources ");
        fflush(stdout);
    }
    for (uint16_t i = 0; i < mapFile.numResources; i++) {
        ResourceMapEntry *entry = &mapFile.resources[i];
        if (entry->offset > r->size) return readerFailTruncated(r);
        r->offset = entry->offset;
        char *name = (char *)readUint8Block(r, RES_NAME_SIZE);
        if (name == nullptr) return false;
        // A full field without its zero byte is cut to 12 characters and has no kind.
        bool isTerminated = memchr(name, 0, RES_NAME_SIZE) != nullptr;
        name[RES_NAME_SIZE - 1] = 0;
        // Handed to the entry at once, so that resReleaseResources frees it whatever happens to
        // the resource itself.
        entry->name = name;
        readUint32(r);
        if (r->failure.hasFailed) return false;
        // A length of 0 matches no ending below, which is how an unterminated name ends up without
        // a kind.
        uint32_t length = isTerminated ? (uint32_t)strlen(name) : 0;
        resCurrentName = name;
        if (debugMode) {
            putchar('.');
            fflush(stdout);
        }
        // Stays true for a name with none of the five endings: such a resource is passed over
        // without failing the load, and only its name is kept.
        bool isLoaded = true;
        if (resHasEnding(name, length, ".ADS"))
            isLoaded = resLoad(r, adsResources, &numAdsResources, "ADS", name, resParseAds, resFreeAds);
        else if (resHasEnding(name, length, ".BMP"))
            isLoaded = resLoad(r, bmpResources, &numBmpResources, "BMP", name, resParseBmp, resFreeBmp);
        else if (resHasEnding(name, length, ".PAL"))
            isLoaded = resLoad(r, palResources, &numPalResources, "PAL", name, resParsePal, resFreePal);
        else if (resHasEnding(name, length, ".SCR"))
            isLoaded = resLoad(r, scrResources, &numScrResources, "SCR", name, resParseScr, resFreeScr);
        else if (resHasEnding(name, length, ".TTM"))
            isLoaded = resLoad(r, ttmResources, &numTtmResources, "TTM", name, resParseTtm, resFreeTtm);
        if (!isLoaded) return false;
    }
    if (debugMode) putchar('\n');
    return true;
}

// Reads an open file whole, closes it and parses it; a parse that fails ends the program with
// its message.
static void resParseFile(FILE *f, const char *name, bool (*parse)(Reader *)) {
    uint32_t size = 0;
    uint8_t *data = utilsReadWholeFile(f, &size);
    fclose(f);
    Reader r;
    readerInit(&r, data, size, name);
    bool isParsed = parse(&r);
    // Freed before the result is looked at, so a parser must copy whatever its records keep and
    // may not hold pointers into the file's bytes.
    free(data);
    if (!isParsed) failureFatal(&r.failure);
}

static void parseMapFile(const char *path) {
    FILE *f = fopen(dataPath(path), "rb");
    if (f == nullptr) fatalError("Resources map file not found: %s\n", path);
    resParseFile(f, path, resParseMapImage);
}

static void parseResourceFile() {
    FILE *f = fopen(dataPath(mapFile.archiveName), "rb");
    if (f == nullptr) fatalError("Main resources file not found: %s\n", mapFile.archiveName);
    resParseFile(f, mapFile.archiveName, resParseArchiveImage);
}

// The order matters: the map gives both the archive's file name and the offsets that the second
// step follows.
void parseResourceFiles(const char *mapPath) {
    parseMapFile(mapPath);
    parseResourceFile();
}

template <typename T, int N> static void resEmptyTable(T *(&table)[N], int *count, void (*release)(T *)) {
    for (int i = 0; i < *count; i++) {
        release(table[i]);
        table[i] = nullptr;
    }
    *count = 0;
}

// Releases the records before the names they borrow. Pointers and counts are reset, so a second
// call finds nothing to free; record and name pointers obtained earlier are invalid afterwards.
void resReleaseResources() {
    resEmptyTable(adsResources, &numAdsResources, resFreeAds);
    resEmptyTable(bmpResources, &numBmpResources, resFreeBmp);
    resEmptyTable(palResources, &numPalResources, resFreePal);
    resEmptyTable(scrResources, &numScrResources, resFreeScr);
    resEmptyTable(ttmResources, &numTtmResources, resFreeTtm);
    // The records' names are the map entries' blocks.
    for (uint16_t i = 0; i < mapFile.numResources; i++) free(mapFile.resources[i].name);
    free(mapFile.resources);
    free(mapFile.archiveName);
    mapFile.resources = nullptr;
    mapFile.archiveName = nullptr;
    mapFile.numResources = 0;
    // It pointed at a name that has just been freed.
    resCurrentName = "";
}

// Pixels k and k + 1 from byte k / 2 of src, high nibble first; those past srcSize are 0.
static void resUnpackPixels(const uint8_t *src, uint64_t srcSize, uint64_t numPixels, uint8_t *dest) {
    // The number of source bytes to unpack, two pixels each. With 10 pixels and 3 source bytes it
    // is 3: six pixels are unpacked and the last four are zeroed. A byte 0x3A gives the pixels 3
    // and 10.
    uint64_t numFull = numPixels / 2 < srcSize ? numPixels / 2 : srcSize;
    for (uint64_t k = 0; k < numFull; k++) {
        dest[2 * k] = (uint8_t)(src[k] >> 4);
        dest[2 * k + 1] = (uint8_t)(src[k] & 0x0F);
    }
    memset(dest + 2 * numFull, 0, (size_t)(numPixels - 2 * numFull));
}

// data must be what resDecodeScr returned for this same record, since its length is taken from
// scr->dataSize. dest needs width * height bytes, one per pixel.
void resUnpackScr(const ScrResource *scr, const uint8_t *data, uint8_t *dest) {
    resUnpackPixels(data, scr->dataSize, (uint64_t)scr->width * scr->height, dest);
}

void resUnpackBmp(const BmpResource *bmp, const uint8_t *data, uint16_t image, uint8_t *dest) {
    // Images have no stored offsets: the start of one is the sum of the byte sizes of those before
    // it.
    uint64_t position = 0;
    for (uint16_t i = 0; i < image && i < bmp->numImages; i++)
        position += resImageBytes(bmp->widths[i], bmp->heights[i]);
    // An image number past the last one becomes 0 by 0, so nothing is written to dest.
    uint16_t width = image < bmp->numImages ? bmp->widths[image] : 0;
    uint16_t height = image < bmp->numImages ? bmp->heights[image] : 0;
    // An image may start past the end of a short block. With a position of 120 in 100 bytes, left
    // is 0 and the source pointer is held at the block's end, so all its pixels become 0; at
    // position 80, 20 bytes remain for up to 40 pixels.
    uint64_t left = position < bmp->dataSize ? bmp->dataSize - position : 0;
    resUnpackPixels(data + (position < bmp->dataSize ? position : bmp->dataSize), left,
                    (uint64_t)width * height, dest);
}

// One lookup for every kind: the first record of the table that carries the name.
template <typename T> static T *resSearch(T *const *table, int count, const char *name) {
    // Exact, case-sensitive comparison in loading order: when two records of a kind share a name,
    // the later one is never returned.
    for (int i = 0; i < count; i++)
        if (strcmp(table[i]->name, name) == 0) return table[i];
    return nullptr;
}

// A name from the command line may be longer than a failure's message holds: the find ends the
// program itself.
#define RES_NOT_FOUND "%s resource %s not found."

// For callers that cannot go on without the record: a missing name ends the program, so the result
// needs no null check.
template <typename T> static T *resFind(T *const *table, int count, const char *name, const char *kind) {
    T *record = resSearch(table, count, name);
    if (record == nullptr) fatalError(RES_NOT_FOUND, kind, name);
    return record;
}

template <typename T>
static T *resLookup(T *const *table, int count, const char *name, const char *kind, Failure *failure) {
    // Unlike resFind, a missing name is noted in failure and null is returned, leaving the caller
    // to decide what happens next.
    T *record = resSearch(table, count, name);
    if (record == nullptr) failureSet(failure, RES_NOT_FOUND, kind, name);
    return record;
}

AdsResource *findAdsResource(const char *name) {
    return resFind(adsResources, numAdsResources, name, "ADS");
}
BmpResource *findBmpResource(const char *name) {
    return resFind(bmpResources, numBmpResources, name, "BMP");
}
ScrResource *findScrResource(const char *name) {
    return resFind(scrResources, numScrResources, name, "SCR");
}
TtmResource *findTtmResource(const char *name) {
    return resFind(ttmResources, numTtmResources, name, "TTM");
}

BmpResource *resLookupBmpResource(const char *name, Failure *failure) {
    return resLookup(bmpResources, numBmpResources, name, "BMP", failure);
}
ScrResource *resLookupScrResource(const char *name, Failure *failure) {
    return resLookup(scrResources, numScrResources, name, "SCR", failure);
}
