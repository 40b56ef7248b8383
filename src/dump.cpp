// dump: exports every picture as an XPM file and every script as a text listing under ./dump/.
#include "dump.h"
#include "dump_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "adscode.h"
#include "resource.h"
#include "ttmcode.h"
#include "utils.h"

// The directory names end in a slash and the paths built from them add another, as in
// ./dump//ADS//NAME.txt; the system takes a run of slashes as one.
const char dumpDir[] = "./dump/";
const char dumpAdsDir[] = "ADS/";
const char dumpBmpDir[] = "BMP/";
const char dumpScrDir[] = "SCR/";
const char dumpTtmDir[] = "TTM/";

enum { DUMP_PATH_SIZE = 2048 };

// Every failure of the dump is one of these: the program ends with its message.
static bool dumpMakeDir(const char *path, Failure *failure) {
    // Whatever already has this name, a plain file included, counts as existing, so a dump never
    // writes into the tree of an earlier one.
    struct stat st;
    if (stat(path, &st) == 0) return failureSet(failure, "directory %s already exists", path);
    if (mkdir(path, 0755) != 0) return failureSet(failure, "couldn't create directory %s", path);
    return true;
}

// The parent comes first, since mkdir makes only the last part of a path. A failure midway leaves
// the directories already made, and a later run then stops at the first of them.
static bool dumpTryCreateDirs(Failure *failure) {
    char path[DUMP_PATH_SIZE];
    if (!dumpMakeDir(dumpDir, failure)) return false;
    static const char *const subDirs[] = { dumpAdsDir, dumpBmpDir, dumpScrDir, dumpTtmDir };
    for (const char *sub : subDirs) {
        snprintf(path, sizeof(path), "%s/%s", dumpDir, sub);
        if (!dumpMakeDir(path, failure)) return false;
    }
    return true;
}

void createDumpDirs() {
    Failure failure;
    failureInit(&failure);
    if (!dumpTryCreateDirs(&failure)) failureFatal(&failure);
}

// On failure the message is already in failure, so a caller only has to return false.
static FILE *dumpOpen(const char *path, Failure *failure) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) failureSet(failure, "unable to open file %s in mode '%s'", path, "w");
    return f;
}

// Names come from the archive: only a plain file name may become part of a path, so that no
// name can reach outside the dump tree.
static bool dumpIsPlainName(const char *name) {
    // Two dots are refused anywhere in the name, so A..B is turned down as well as a bare parent
    // directory.
    if (name[0] == 0 || strstr(name, "..") != nullptr) return false;
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\' || (unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7F) return false;
    return true;
}

// Callers answer a refused name with true: the resource is skipped and the dump goes on, whereas
// false would end it.
static bool dumpCheckName(const char *name) {
    if (dumpIsPlainName(name)) return true;
    warningMsg("Warning : resource name %s is not a plain file name, resource not dumped", name);
    return false;
}

// Expects width / 2 * height bytes at pixels, two pixels to a byte, and an even width; the callers
// check both before the call. The row buffer is static, so two pictures cannot be written at the
// same time.
static bool dumpXpm(const char *path, uint16_t width, uint16_t height, const uint8_t *pixels,
                    const PalResource *pal, Failure *failure) {
    static const char hexDigits[] = "0123456789abcdef";
    FILE *f = dumpOpen(path, failure);
    if (f == nullptr) return false;
    fputs("/* XPM */\n", f);
    fputs("static char * mellvane[] = {\n", f);
    // The XPM header gives width, height, 16 colours and one character per pixel.
    fprintf(f, "\"%d %d 16 1\",\n", width, height);
    // The character that stands for a colour is its own index as a hex digit, so the digits of a
    // pixel byte can go into a row unchanged. Palette components are scaled by 4: 63 becomes 252,
    // written fc.
    for (int i = 0; i < 16; i++)
        fprintf(f, "\"%1x c #%02x%02x%02x\",\n", i, (uint8_t)(pal->colors[i][0] * 4),
                (uint8_t)(pal->colors[i][1] * 4), (uint8_t)(pal->colors[i][2] * 4));
    // A row of 65535 pixels takes 65535 digits, the quotes and the line end.
    static char row[2 * 32768 + 8];
    uint32_t rowBytes = width / 2u;
    for (uint32_t y = 0; y < height; y++) {
        char *p = row;
        *p++ = '"';
        for (uint32_t i = 0; i < rowBytes; i++) {
            // The high half of the byte is the left pixel: 0x3c gives the characters 3c, colour 3
            // and then colour 12.
            uint8_t b = *pixels++;
            *p++ = hexDigits[b >> 4];
            *p++ = hexDigits[b & 0xF];
        }
        // Both endings are exactly three characters, copied without their zero byte, as fwrite
        // gets the length. The last row closes the array instead of adding a comma.
        memcpy(p, y + 1 == height ? "\"}\n" : "\",\n", 3);
        fwrite(row, 1, (size_t)(p + 3 - row), f);
    }
    if (height == 0) fputs("}\n", f); // close the picture even without a row
    fclose(f);
    return true;
}

static bool dumpScr(const ScrResource *scr, const PalResource *pal, Failure *failure) {
    printf("---- Dumping SCR : %s  \n", scr->name);
    if (!dumpCheckName(scr->name)) return true;
    // With an odd width the halved row length would drop a pixel: 5 / 2 gives 2 bytes, which hold
    // only 4 pixels.
    if (scr->width % 2 != 0) {
        puts("Error : can't manage odd widths");
        return true;
    }
    // Checked before decoding, because dumpXpm reads as many bytes as the size asks for and has no
    // bound of its own.
    if (resImageBytes(scr->width, scr->height) > scr->dataSize) {
        warningMsg("Warning : SCR resource %s holds fewer pixel bytes than its size needs, not dumped",
                   scr->name);
        return true;
    }
    char path[DUMP_PATH_SIZE];
    snprintf(path, sizeof(path), "%s/%s/%s.xpm", dumpDir, dumpScrDir, scr->name);
    uint8_t *data = resDecodeScr(scr);
    bool isDumped = dumpXpm(path, scr->width, scr->height, data, pal, failure);
    free(data);
    return isDumped;
}

// The images lie one after another in data, so each starts where the sizes of those before it add
// up to: after two images of 80 bytes the third starts at 160. An image that cannot be written
// therefore ends the sheet, and the files already written stay.
static bool dumpBmpImages(const BmpResource *bmp, const uint8_t *data, const PalResource *pal,
                          Failure *failure) {
    uint64_t position = 0;
    for (int i = 0; i < bmp->numImages; i++) {
        uint16_t width = bmp->widths[i];
        uint16_t height = bmp->heights[i];
        if (width % 2 != 0) {
            puts("Error : can't manage odd widths");
            return true;
        }
        // The sum is kept in 64 bits so that it cannot wrap round and pass the check against
        // dataSize.
        uint64_t numBytes = resImageBytes(width, height);
        if (position + numBytes > bmp->dataSize) {
            warningMsg(
                "Warning : BMP resource %s holds fewer pixel bytes than its images need, image %03d and "
                "later not dumped",
                bmp->name, i);
            return true;
        }
        char path[DUMP_PATH_SIZE];
        snprintf(path, sizeof(path), "%s/%s/%s.%03d.xpm", dumpDir, dumpBmpDir, bmp->name, i);
        if (!dumpXpm(path, width, height, data + position, pal, failure)) return false;
        position += numBytes;
    }
    return true;
}

// The loop over the images is a function of its own so that each of its early returns still comes
// back here, where the decoded sheet is freed.
static bool dumpBmp(const BmpResource *bmp, const PalResource *pal, Failure *failure) {
    printf("---- Dumping BMP : %s (%d images) \n", bmp->name, bmp->numImages);
    if (!dumpCheckName(bmp->name)) return true;
    uint8_t *data = resDecodeBmp(bmp);
    bool isDumped = dumpBmpImages(bmp, data, pal, failure);
    free(data);
    return isDumped;
}

static void dumpList(FILE *f, const ResourceRef *list, int count) {
    for (int i = 0; i < count; i++) fprintf(f, "%d : %s\n", list[i].id, list[i].name);
}

static bool dumpAds(const AdsResource *ads, Failure *failure) {
    printf("---- Dumping ADS : %s  \n", ads->name);
    if (!dumpCheckName(ads->name)) return true;
    char path[DUMP_PATH_SIZE];
    snprintf(path, sizeof(path), "%s/%s/%s.txt", dumpDir, dumpAdsDir, ads->name);
    FILE *f = dumpOpen(path, failure);
    if (f == nullptr) return false;
    fputs("\n ======== Resources list ========\n\n", f);
    dumpList(f, ads->resources, ads->numResources);
    fputs("\n\n ======== Tags list ========\n\n", f);
    dumpList(f, ads->tags, ads->numTags);
    fputs("\n\n ======== ADS script ========\n", f);
    uint32_t offset = 0;
    AdsInstruction ins;
    // A cut-off last instruction lists the words that are there.
    while (adsNextInstruction(ads->data, ads->dataSize, &offset, &ins)) {
        // A word outside the opcode table is a label and its value is the tag number: the word 5
        // lists as :TAG 5 after an empty line.
        if (ins.op == nullptr) {
            fprintf(f, "\n:TAG %d", ins.word);
        } else {
            fputs(ins.op->name, f);
            for (int i = 0; i < ins.numArgs; i++) fprintf(f, " %d", ins.args[i]);
        }
        fputc('\n', f);
    }
    fclose(f);
    return true;
}

// The instruction must have an opcode entry; dumpTtm passes over those without one.
static void dumpTtmInstruction(FILE *f, const TtmInstruction *ins) {
    const TtmOpInfo *op = ins->op;
    if (op->isSilent) {
        fprintf(f, "%s \n", op->name);
        return;
    }
    if (op->isTagLabel) fputc('\n', f);
    fputs(op->name, f);
    // Unless it is TTM_STRING_ARG, argKind is itself the number of numeric arguments to print.
    if (op->argKind == TTM_STRING_ARG)
        fprintf(f, " %s", ins->text); // at most 19 characters of the string
    else
        for (int i = 0; i < op->argKind; i++) fprintf(f, " %d", ins->args[i]);
    fputc('\n', f);
}

static bool dumpTtm(const TtmResource *ttm, Failure *failure) {
    printf("---- Dumping TTM : %s  \n", ttm->name);
    if (!dumpCheckName(ttm->name)) return true;
    char path[DUMP_PATH_SIZE];
    snprintf(path, sizeof(path), "%s/%s/%s.txt", dumpDir, dumpTtmDir, ttm->name);
    FILE *f = dumpOpen(path, failure);
    if (f == nullptr) return false;
    fputs("\n ======== Tags list ========\n", f);
    dumpList(f, ttm->tags, ttm->numTags);
    fputs("\n\n ======== TTM script ========\n", f);
    // The decoder moves offset past what it reads, so the loop must not advance it.
    uint32_t offset = 0;
    TtmInstruction ins;
    // A word without a name lists nothing; an instruction cut off by the end ends the listing.
    while (ttmNextInstruction(ttm->data, ttm->dataSize, &offset, &ins))
        if (ins.op != nullptr) dumpTtmInstruction(f, &ins);
    fclose(f);
    return true;
}

bool dumpTryAllResources(Failure *failure) {
    // Every picture is written with the first palette of the archive.
    const PalResource *pal = numPalResources > 0 ? palResources[0] : nullptr;
    // Tested before any directory is made, so that this failure leaves no ./dump/ behind. An
    // archive of scripts alone passes with a null palette, which is then never read.
    if (pal == nullptr && (numScrResources > 0 || numBmpResources > 0))
        return failureSet(failure, "the archive holds pictures but no PAL resource");
    if (!dumpTryCreateDirs(failure)) return false;
    for (int i = 0; i < numScrResources; i++)
        if (!dumpScr(scrResources[i], pal, failure)) return false;
    for (int i = 0; i < numBmpResources; i++)
        if (!dumpBmp(bmpResources[i], pal, failure)) return false;
    for (int i = 0; i < numAdsResources; i++)
        if (!dumpAds(adsResources[i], failure)) return false;
    for (int i = 0; i < numTtmResources; i++)
        if (!dumpTtm(ttmResources[i], failure)) return false;
    return true;
}

void dumpAllResources() {
    Failure failure;
    failureInit(&failure);
    if (!dumpTryAllResources(&failure)) failureFatal(&failure);
}
