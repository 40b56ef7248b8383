// resource: the resource map, the archive's five kinds of records, and lookup by name.
#include "resource.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "datadir.h"
#include "uncompress.h"
#include "utils.h"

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

struct ResourceMapEntry {
    uint32_t offset;
    char *name;
};

static struct {
    char *archiveName;
    uint16_t numResources;
    ResourceMapEntry *resources;
} mapFile;

// The resource being parsed, for the messages of the load-time checks.
static const char *resCurrentName = "";
// The archive's size: no block may claim more bytes than the file still holds.
static uint64_t resArchiveSize = 0;

static void resExpectTag(FILE *f, const char *tag, const char *kind) {
    char bytes[4];
    for (char &c : bytes) c = (char)readUint8(f);
    if (memcmp(bytes, tag, 4) != 0) fatalError("'%s' string not found while parsing %s resource", tag, kind);
}

static void resSkip(FILE *f, int numBytes) {
    for (int i = 0; i < numBytes; i++) readUint8(f);
}

static ResourceRef *resReadList(FILE *f, uint16_t *count) {
    *count = readUint16(f);
    ResourceRef *list = (ResourceRef *)safe_malloc((uint32_t)*count * sizeof(ResourceRef));
    for (uint16_t i = 0; i < *count; i++) {
        list[i].id = readUint16(f);
        list[i].name = getString(f, RES_LIST_TEXT_SIZE);
    }
    return list;
}

// A compressed block: chunk size S, method, uncompressed size U, then S - 5 bytes of codes.
static uint8_t *resReadBlock(FILE *f, uint32_t *dataSize) {
    uint32_t chunkSize = readUint32(f);
    uint8_t method = (uint8_t)readUint8(f);
    uint32_t size = readUint32(f);
    if (chunkSize < 5) fatalError("chunk size %u below 5 in resource %s", chunkSize, resCurrentName);
    uint32_t compressedSize = chunkSize - 5;
    if (method != COMPRESSION_RLE && method != COMPRESSION_LZW)
        fatalError("unknown compression method %d in resource %s", method, resCurrentName);
    long position = ftell(f);
    // A block larger than the rest of the file is cut off; found before its output is allocated.
    if (position < 0 || compressedSize > resArchiveSize - (uint64_t)position)
        fatalError("truncated file: %s\n", mapFile.archiveName);
    if (size > uncompressMaxOutput(method, compressedSize))
        fatalError("uncompressed size %u of resource %s is more than %u compressed bytes can hold", size,
                   resCurrentName, compressedSize);
    *dataSize = size;
    return uncompress(f, method, compressedSize, size);
}

static AdsResource *parseAdsResource(FILE *f) {
    AdsResource *res = (AdsResource *)safe_malloc(sizeof(AdsResource));
    resExpectTag(f, "VER:", "ADS");
    resSkip(f, 4 + 5);
    resExpectTag(f, "ADS:", "ADS");
    resSkip(f, 4);
    resExpectTag(f, "RES:", "ADS");
    resSkip(f, 4);
    res->resources = resReadList(f, &res->numResources);
    resExpectTag(f, "SCR:", "ADS");
    res->data = resReadBlock(f, &res->dataSize);
    resExpectTag(f, "TAG:", "ADS");
    resSkip(f, 4);
    res->tags = resReadList(f, &res->numTags);
    return res;
}

static BmpResource *parseBmpResource(FILE *f) {
    BmpResource *res = (BmpResource *)safe_malloc(sizeof(BmpResource));
    resExpectTag(f, "BMP:", "BMP");
    resSkip(f, 4);
    resExpectTag(f, "INF:", "BMP");
    resSkip(f, 4);
    res->numImages = readUint16(f);
    res->widths = readUint16Block(f, res->numImages);
    res->heights = readUint16Block(f, res->numImages);
    resExpectTag(f, "BIN:", "BMP");
    res->data = resReadBlock(f, &res->dataSize);
    uint64_t needed = 0;
    for (uint16_t i = 0; i < res->numImages; i++) needed += resImageBytes(res->widths[i], res->heights[i]);
    if (needed > res->dataSize)
        fprintf(stderr, "Warning : BMP resource %s: its images need %llu bytes of pixels, it holds %u\n",
                resCurrentName, (unsigned long long)needed, res->dataSize);
    return res;
}

static PalResource *parsePalResource(FILE *f) {
    PalResource *res = (PalResource *)safe_malloc(sizeof(PalResource));
    resExpectTag(f, "PAL:", "PAL");
    resSkip(f, 4);
    resExpectTag(f, "VGA:", "PAL");
    resSkip(f, 4);
    for (auto &color : res->colors)
        for (uint8_t &component : color) component = (uint8_t)readUint8(f);
    return res;
}

static ScrResource *parseScrResource(FILE *f) {
    ScrResource *res = (ScrResource *)safe_malloc(sizeof(ScrResource));
    resExpectTag(f, "SCR:", "SCR");
    resSkip(f, 4);
    resExpectTag(f, "DIM:", "SCR");
    resSkip(f, 4);
    res->width = readUint16(f);
    res->height = readUint16(f);
    resExpectTag(f, "BIN:", "SCR");
    res->data = resReadBlock(f, &res->dataSize);
    uint64_t needed = resImageBytes(res->width, res->height);
    if (needed > res->dataSize)
        fprintf(stderr, "Warning : SCR resource %s: its picture needs %llu bytes of pixels, it holds %u\n",
                resCurrentName, (unsigned long long)needed, res->dataSize);
    return res;
}

static TtmResource *parseTtmResource(FILE *f) {
    TtmResource *res = (TtmResource *)safe_malloc(sizeof(TtmResource));
    resExpectTag(f, "VER:", "TTM");
    resSkip(f, 4 + 5);
    resExpectTag(f, "PAG:", "TTM");
    resSkip(f, 4 + 2);
    resExpectTag(f, "TT3:", "TTM");
    res->data = resReadBlock(f, &res->dataSize);
    resExpectTag(f, "TTI:", "TTM");
    resSkip(f, 4);
    resExpectTag(f, "TAG:", "TTM");
    resSkip(f, 4);
    res->tags = resReadList(f, &res->numTags);
    return res;
}

static void resCheckRoom(int count, int capacity, const char *kind) {
    if (count >= capacity) fatalError("the archive holds more than %d %s resources", capacity, kind);
}

static void parseMapFile(const char *path) {
    FILE *f = fopen(dataPath(path), "rb");
    if (f == nullptr) fatalError("Resources map file not found: %s\n", path);
    readerSetName(path);
    resSkip(f, 6);
    mapFile.archiveName = getString(f, RES_NAME_SIZE);
    mapFile.numResources = readUint16(f);
    mapFile.resources =
        (ResourceMapEntry *)safe_malloc((uint32_t)mapFile.numResources * sizeof(ResourceMapEntry));
    for (uint16_t i = 0; i < mapFile.numResources; i++) {
        readUint32(f);
        mapFile.resources[i].offset = readUint32(f);
        mapFile.resources[i].name = nullptr;
    }
    fclose(f);
}

static bool resHasEnding(const char *name, uint32_t length, const char *ending) {
    return length >= 4 && memcmp(name + length - 4, ending, 4) == 0;
}

static void parseResourceFile() {
    FILE *f = fopen(dataPath(mapFile.archiveName), "rb");
    if (f == nullptr) fatalError("Main resources file not found: %s\n", mapFile.archiveName);
    readerSetName(mapFile.archiveName);
    struct stat st;
    resArchiveSize = fstat(fileno(f), &st) == 0 ? (uint64_t)st.st_size : 0;
    if (debugMode) {
        printf("Loading resources ");
        fflush(stdout);
    }
    for (uint16_t i = 0; i < mapFile.numResources; i++) {
        ResourceMapEntry *entry = &mapFile.resources[i];
        if (fseek(f, (long)entry->offset, SEEK_SET) != 0)
            fatalError("truncated file: %s\n", mapFile.archiveName);
        char *name = (char *)readUint8Block(f, RES_NAME_SIZE);
        // A full field without its zero byte is cut to 12 characters and has no kind.
        bool isTerminated = memchr(name, 0, RES_NAME_SIZE) != nullptr;
        name[RES_NAME_SIZE - 1] = 0;
        entry->name = name;
        readUint32(f);
        uint32_t length = isTerminated ? (uint32_t)strlen(name) : 0;
        resCurrentName = name;
        if (debugMode) {
            putchar('.');
            fflush(stdout);
        }
        if (resHasEnding(name, length, ".ADS")) {
            resCheckRoom(numAdsResources, RES_MAX_ADS, "ADS");
            AdsResource *res = parseAdsResource(f);
            res->name = name;
            adsResources[numAdsResources++] = res;
        } else if (resHasEnding(name, length, ".BMP")) {
            resCheckRoom(numBmpResources, RES_MAX_BMP, "BMP");
            BmpResource *res = parseBmpResource(f);
            res->name = name;
            bmpResources[numBmpResources++] = res;
        } else if (resHasEnding(name, length, ".PAL")) {
            resCheckRoom(numPalResources, RES_MAX_PAL, "PAL");
            PalResource *res = parsePalResource(f);
            res->name = name;
            palResources[numPalResources++] = res;
        } else if (resHasEnding(name, length, ".SCR")) {
            resCheckRoom(numScrResources, RES_MAX_SCR, "SCR");
            ScrResource *res = parseScrResource(f);
            res->name = name;
            scrResources[numScrResources++] = res;
        } else if (resHasEnding(name, length, ".TTM")) {
            resCheckRoom(numTtmResources, RES_MAX_TTM, "TTM");
            TtmResource *res = parseTtmResource(f);
            res->name = name;
            ttmResources[numTtmResources++] = res;
        }
    }
    fclose(f);
    if (debugMode) putchar('\n');
}

void parseResourceFiles(const char *mapPath) {
    parseMapFile(mapPath);
    parseResourceFile();
}

// One lookup for every kind: the first record of the table that carries the name.
template <typename T> static T *resFind(T *const *table, int count, const char *name, const char *kind) {
    for (int i = 0; i < count; i++)
        if (strcmp(table[i]->name, name) == 0) return table[i];
    fatalError("%s resource %s not found.", kind, name);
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
