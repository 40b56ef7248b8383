// Fuzz target: velmora-pack's reader of pack.txt. An input is the text of one manifest. The
// reader either fails with one of its own messages, naming its file and a line of the text
// that is not blank, or returns an archive name that is a file name beside the map, and
// methods each from a line of its own, which written again read back the same.
#include <string>

#include "fuzz.h"
#include "pack.h"
#include "pack_oracles.h"

namespace {

const char manifestFile[] = "src/pack.txt";
const char mapName[] = "RESOURCE.MAP";

const oracle::Message manifestMessages[] = {
    { "archive name %s is too long for its 13-byte field (12 characters at most)", false },
    { "archive name %s is not a file name beside RESOURCE.MAP", false },
    { "a zero byte in a name", false },
    { "expected 'archive NAME' or 'method RESOURCE rle|lzw|best'", false },
};

// The line of text numbered line (from 1), as the reader splits lines.
std::string lineOf(const std::string &text, int line) {
    size_t start = 0;
    for (int i = 1; i < line && start != std::string::npos; i++) {
        start = text.find('\n', start);
        if (start != std::string::npos) start++;
    }
    if (start == std::string::npos || start >= text.size()) return "";
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text((const char *)data, size);
    pack::Manifest manifest;
    if (!oracle::readOrFail(manifestFile, text, manifestMessages,
                            [&] { manifest = pack::parseManifest(text, manifestFile, mapName); }))
        return 0;
    FUZZ_CHECK(manifest.path == manifestFile, "the manifest of %s", manifest.path.c_str());
    const std::string &name = manifest.archiveName;
    FUZZ_CHECK(name.size() < 13 && name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
                   name != "." && name != ".." && name != mapName,
               "the archive name %s", name.c_str());
    for (const auto &[resource, choice] : manifest.methods) {
        std::string line = lineOf(text, choice.line);
        FUZZ_CHECK(line.find("method") != std::string::npos && line.find(resource) != std::string::npos,
                   "the method of %s from line %d", resource.c_str(), choice.line);
    }
    pack::Manifest back;
    try {
        back = pack::parseManifest(oracle::writeManifest(manifest), manifestFile, mapName);
    } catch (const pack::SourceError &e) {
        fuzzFail("the manifest written again does not read: %s", e.what());
    }
    FUZZ_CHECK(back.archiveName == manifest.archiveName && back.methods.size() == manifest.methods.size(),
               "the manifest written again reads as another");
    for (const auto &[resource, choice] : manifest.methods)
        FUZZ_CHECK(back.methods.count(resource) == 1 && back.methods.at(resource).method == choice.method,
                   "the method of %s written again reads as another", resource.c_str());
    return 0;
}
