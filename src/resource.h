// resource: the resource map, the archive's five kinds of records, and lookup by name.
#pragma once

#include <cstdint>

struct Failure;
struct Reader;

enum {
    RES_MAX_ADS = 100,
    RES_MAX_BMP = 200,
    RES_MAX_PAL = 1,
    RES_MAX_SCR = 20,
    RES_MAX_TTM = 100,
    RES_NAME_SIZE = 13,     // a resource name and its zero byte
    RES_LIST_TEXT_SIZE = 40 // a RES or TAG list text and its zero byte
};

// One entry of a RES or TAG list.
struct ResourceRef {
    uint16_t id; // a slot number in a RES list, a tag number in a TAG list
    char *name;  // always zero-terminated
};

struct AdsResource {
    char *name;
    uint16_t numResources;
    ResourceRef *resources; // the TTM scripts the scene uses, by slot
    uint32_t dataSize;
    uint8_t *data; // the ADS bytecode
    uint16_t numTags;
    ResourceRef *tags;
};

// A compressed block as the archive holds it: pictures and sheets keep theirs, most often a
// small part of their pixels, and decode it again each time a script loads them (resDecodeScr,
// resDecodeBmp).
struct ResBlock {
    uint8_t method; // COMPRESSION_RLE or COMPRESSION_LZW
    uint32_t size;  // bytes of codes
    uint8_t *bytes; // the codes, checked to decode to dataSize bytes when the archive was loaded
};

struct BmpResource {
    char *name;
    uint16_t numImages;
    uint16_t *widths;
    uint16_t *heights;
    uint32_t dataSize; // bytes of packed 4-bit pixels of every image, one after another
    ResBlock block;
};

struct PalResource {
    char *name;
    uint8_t colors[256][3]; // red, green, blue as stored: VGA values 0 to 63
};

struct ScrResource {
    char *name;
    uint16_t width;
    uint16_t height;
    uint32_t dataSize; // bytes of packed 4-bit pixels
    ResBlock block;
};

struct TtmResource {
    char *name;
    uint32_t dataSize;
    uint8_t *data; // the TTM bytecode
    uint16_t numTags;
    ResourceRef *tags;
};

// The tables, filled in map order by parseResourceFiles; records live until the process ends.
extern AdsResource *adsResources[RES_MAX_ADS];
extern BmpResource *bmpResources[RES_MAX_BMP];
extern PalResource *palResources[RES_MAX_PAL];
extern ScrResource *scrResources[RES_MAX_SCR];
extern TtmResource *ttmResources[RES_MAX_TTM];
extern int numAdsResources;
extern int numBmpResources;
extern int numPalResources;
extern int numScrResources;
extern int numTtmResources;

// Called once by main before any mode: reads the map at mapPath and every resource of the
// archive it names (relative to the current directory), decoding all of them. A missing or bad
// file ends the program.
void parseResourceFiles(const char *mapPath);

// The same two steps over images of the files in memory, which parseResourceFiles reads whole.
// Each returns false with the reader failed on bad data; its error is the message
// parseResourceFiles ends the program with. The map's reader is named by the map's path, the
// archive's by resArchiveName(), the name the map gives; resParseArchiveImage prints the
// progress line in debug mode. A failed step leaves in the tables the records loaded before
// it; no half-parsed record stays allocated.
bool resParseMapImage(Reader *map);
bool resParseArchiveImage(Reader *archive);

// Lookups by full name; each ends the program when no record carries the name.
AdsResource *findAdsResource(const char *name);
BmpResource *findBmpResource(const char *name);
ScrResource *findScrResource(const char *name);
TtmResource *findTtmResource(const char *name);
// The same lookups for the pictures a script names, without the end of the program: nullptr,
// with the failure holding the message the find ends the program with.
BmpResource *resLookupBmpResource(const char *name, Failure *failure);
ScrResource *resLookupScrResource(const char *name, Failure *failure);

// Bytes of packed pixels an image of width w and height h takes: w x h / 2.
inline uint64_t resImageBytes(uint16_t width, uint16_t height) {
    return (uint64_t)width * height / 2;
}

// The packed pixels of a picture or a sheet, decoded from its block: a new block of dataSize
// bytes, owned by the caller.
uint8_t *resDecodeScr(const ScrResource *scr);
uint8_t *resDecodeBmp(const BmpResource *bmp);

// Unpacked pixels, for the modules that draw pictures and sprites, from the dataSize bytes of
// packed pixels that data holds: one palette index (0 to 15) a byte, rows from top to bottom,
// the left pixel of a packed byte first. dest holds width x height bytes; pixels the data does
// not hold (a short block, the last pixel of an odd count) are colour 0.
void resUnpackScr(const ScrResource *scr, const uint8_t *data, uint8_t *dest);
// Image `image` (below numImages) of the sheet, whose pixels follow those of every image before it.
void resUnpackBmp(const BmpResource *bmp, const uint8_t *data, uint16_t image, uint8_t *dest);
