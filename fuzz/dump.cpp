// Fuzz target: the dump of an archive, into a folder of its own under the system's temporary
// folder. An input is that of the archive target (archive_input.h). Once both files load, the
// dump either fails with its one message about the archive (pictures without a palette),
// having written nothing, or writes exactly the files the tables call for, and nothing else:
// the dump folder and its four folders, in them one listing per script and one XPM file per
// picture and sheet image that can be dumped, each picture as large as its header says. Names
// that are no plain file names are not dumped.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_input.h"
#include "dump.h"
#include "dump_hooks.h"
#include "fuzz.h"
#include "resource.h"
#include "resource_hooks.h"
#include "utils.h"

namespace {

std::string fuzzHome; // the folder each dump is written in, emptied after each input

void fuzzRemoveHome() {
    if (!fuzzHome.empty()) rmdir(fuzzHome.c_str());
}

// The folder to dump in: tmpfs when there is one, as the dump writes many small files.
void fuzzMakeHome() {
    if (!fuzzHome.empty()) return;
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/velmora-fuzz-dump-XXXXXX";
    FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, "cannot make a folder: %s", strerror(errno));
    fuzzHome = pattern;
    atexit(fuzzRemoveHome);
}

// A name the dump takes as it is: no path, nothing a terminal would show otherwise.
bool fuzzIsPlain(const char *name) {
    if (*name == 0) return false;
    for (const char *c = name; *c != 0; c++) {
        if (c[0] == '.' && c[1] == '.') return false;
        if (*c == '/' || *c == '\\' || (unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7F) return false;
    }
    return true;
}

// The files the dump must leave, as paths under the dump folder, with the size of each XPM
// file (0 for a listing); of two resources of one name, the later one's file stays.
std::map<std::string, uint64_t> fuzzExpectedFiles() {
    std::map<std::string, uint64_t> files;
    // Header, 16 colours, then the rows: quote, two digits a byte, quote, comma or brace, newline.
    auto xpmSize = [](uint16_t width, uint16_t height) {
        char header[32];
        uint64_t size =
            10 + 29 + (uint64_t)snprintf(header, sizeof(header), "\"%d %d 16 1\",\n", width, height);
        size += 16 * 15;
        size += height == 0 ? 2 : (uint64_t)height * (width / 2 * 2 + 4);
        return size;
    };
    for (int i = 0; i < numScrResources; i++) {
        const ScrResource *r = scrResources[i];
        if (fuzzIsPlain(r->name) && r->width % 2 == 0 && resImageBytes(r->width, r->height) <= r->dataSize)
            files[std::string("SCR/") + r->name + ".xpm"] = xpmSize(r->width, r->height);
    }
    for (int i = 0; i < numBmpResources; i++) {
        const BmpResource *r = bmpResources[i];
        if (!fuzzIsPlain(r->name)) continue;
        uint64_t position = 0;
        for (int k = 0; k < r->numImages; k++) {
            uint16_t width = r->widths[k], height = r->heights[k];
            if (width % 2 != 0 || position + resImageBytes(width, height) > r->dataSize) break;
            position += resImageBytes(width, height);
            char number[8];
            snprintf(number, sizeof(number), ".%03d", k);
            files[std::string("BMP/") + r->name + number + ".xpm"] = xpmSize(width, height);
        }
    }
    for (int i = 0; i < numAdsResources; i++)
        if (fuzzIsPlain(adsResources[i]->name))
            files[std::string("ADS/") + adsResources[i]->name + ".txt"] = 0;
    for (int i = 0; i < numTtmResources; i++)
        if (fuzzIsPlain(ttmResources[i]->name))
            files[std::string("TTM/") + ttmResources[i]->name + ".txt"] = 0;
    return files;
}

// The entries of a folder, without . and ..
std::set<std::string> fuzzList(const std::string &path) {
    std::set<std::string> names;
    DIR *dir = opendir(path.c_str());
    FUZZ_CHECK(dir != nullptr, "cannot read %s", path.c_str());
    while (dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(dir);
    return names;
}

// Checks what the dump wrote against what it should have, and removes it.
void fuzzCheckAndClear(bool isDumped) {
    std::set<std::string> top = fuzzList(fuzzHome);
    if (!isDumped) {
        FUZZ_CHECK(top.empty(), "a failed dump wrote %zu entries", top.size());
        return;
    }
    FUZZ_CHECK(top == std::set<std::string>{ "dump" }, "the dump wrote %zu entries beside its folder",
               top.size() - 1);
    const std::string root = fuzzHome + "/dump";
    FUZZ_CHECK((fuzzList(root) == std::set<std::string>{ "ADS", "BMP", "SCR", "TTM" }),
               "the dump's folders differ");
    std::map<std::string, uint64_t> expected = fuzzExpectedFiles(), written;
    for (const char *sub : { "ADS", "BMP", "SCR", "TTM" }) {
        for (const std::string &name : fuzzList(root + "/" + sub)) {
            std::string path = root + "/" + sub + "/" + name;
            struct stat st;
            FUZZ_CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "%s is no plain file",
                       path.c_str());
            std::string relative = std::string(sub) + "/" + name;
            bool isPicture = relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".xpm") == 0;
            written[relative] = isPicture ? (uint64_t)st.st_size : 0;
            FUZZ_CHECK(unlink(path.c_str()) == 0, "cannot remove %s", path.c_str());
        }
        FUZZ_CHECK(rmdir((root + "/" + sub).c_str()) == 0, "cannot remove %s", sub);
    }
    FUZZ_CHECK(rmdir(root.c_str()) == 0, "cannot remove the dump folder");
    for (const auto &[path, bytes] : expected)
        FUZZ_CHECK(written.count(path) == 1 && written[path] == bytes,
                   "%s of %llu bytes is missing or of another size", path.c_str(), (unsigned long long)bytes);
    for (const auto &[path, bytes] : written)
        FUZZ_CHECK(expected.count(path) == 1, "%s of %llu bytes was not called for", path.c_str(),
                   (unsigned long long)bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArchiveInput input;
    if (!fuzzSplitArchiveInput(data, size, &input)) return 0;
    Reader r;
    if (fuzzParseArchiveInput(&input, &r) == 2) {
        fuzzMakeHome();
        int here = open(".", O_RDONLY | O_DIRECTORY);
        FUZZ_CHECK(here >= 0 && chdir(fuzzHome.c_str()) == 0, "cannot enter %s", fuzzHome.c_str());
        Failure failure;
        failureInit(&failure);
        bool isDumped = dumpTryAllResources(&failure);
        fflush(stdout);
        bool hasPictures = numScrResources > 0 || numBmpResources > 0;
        if (!isDumped)
            FUZZ_CHECK(strcmp(failure.error, "the archive holds pictures but no PAL resource") == 0 &&
                           numPalResources == 0 && hasPictures,
                       "the dump failed with \"%s\"", failure.error);
        else
            FUZZ_CHECK(numPalResources > 0 || !hasPictures, "pictures were dumped without a palette");
        fuzzCheckAndClear(isDumped);
        FUZZ_CHECK(fchdir(here) == 0, "cannot go back");
        close(here);
    }
    resReleaseResources();
    fuzzFreeArchiveInput(&input);
    return 0;
}
