// The inputs of the archive and dump targets: the map's size (4 bytes), the map, then the
// archive, each copied into a block of its own.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz.h"
#include "resource.h"
#include "resource_hooks.h"
#include "utils.h"

struct FuzzArchiveInput {
    uint8_t *map;
    uint32_t mapSize;
    uint8_t *archive;
    uint32_t archiveSize;
};

// A map that lists one offset twice loads the same bytes twice, and each copy may claim a
// block thousands of times larger than the archive: such inputs would only measure memory.
inline bool fuzzHasDistinctOffsets(const uint8_t *map, uint32_t size) {
    uint32_t at = 6;
    for (uint32_t n = 0; at < size && n < RES_NAME_SIZE; n++)
        if (map[at++] == 0) break;
    if (size < 2 || at > size - 2) return true;
    uint32_t count = map[at] | map[at + 1] << 8;
    at += 2;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count && size - at >= 8; i++, at += 8)
        offsets.push_back(fuzzUint32(map + at + 4));
    std::sort(offsets.begin(), offsets.end());
    return std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end();
}

// Splits an input; false, with nothing allocated, for one too short or large, or whose map
// lists an offset twice.
inline bool fuzzSplitArchiveInput(const uint8_t *data, size_t size, FuzzArchiveInput *input) {
    if (size < 4 || size > UINT32_MAX) return false;
    uint32_t mapSize = fuzzUint32(data);
    uint32_t rest = (uint32_t)(size - 4);
    if (mapSize > rest) mapSize = rest;
    if (!fuzzHasDistinctOffsets(data + 4, mapSize)) return false;
    input->mapSize = mapSize;
    input->archiveSize = rest - mapSize;
    input->map = fuzzCopy(data + 4, mapSize);
    input->archive = fuzzCopy(data + 4 + mapSize, input->archiveSize);
    return true;
}

inline void fuzzFreeArchiveInput(FuzzArchiveInput *input) {
    free(input->map);
    free(input->archive);
}

// Parses the map, and when it parses the archive it names, through r, checking that each
// parse and its reader agree, with the debug lines off. Returns how many of the two parsed: 0,
// 1 or 2.
inline int fuzzParseArchiveInput(const FuzzArchiveInput *input, Reader *r) {
    debugMode = 0;
    readerInit(r, input->map, input->mapSize, "RESOURCE.MAP");
    bool isParsed = resParseMapImage(r);
    FUZZ_CHECK(isParsed != r->failure.hasFailed, "the map parse and its reader disagree");
    if (!isParsed) return 0;
    readerInit(r, input->archive, input->archiveSize, resArchiveName());
    isParsed = resParseArchiveImage(r);
    FUZZ_CHECK(isParsed != r->failure.hasFailed, "the archive parse and its reader disagree");
    return isParsed ? 2 : 1;
}
