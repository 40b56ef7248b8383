// Fuzz target: velmora-pack's reader of palette text. An input is the text of one palette file.
// The reader either fails with one of its own messages, naming its file and a line of the text
// that is not blank, or returns one colour for each line that holds one, at most 256, of
// components 0 to 63, which written again reads back the same.
#include <string>

#include "fuzz.h"
#include "pack.h"
#include "pack_oracles.h"

namespace {

const char paletteFile[] = "src/PAL/P.PAL.txt";

const oracle::Message paletteMessages[] = {
    { "a colour is written 'red green blue'", false },
    { "'%s' is not a 16-bit number", false },
    { "component %s above 63", false },
    { "more than 256 colours", false },
    { "no colour", true },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text((const char *)data, size);
    pack::Palette palette;
    if (!oracle::readOrFail(paletteFile, text, paletteMessages,
                            [&] { palette = pack::parsePalette(text, paletteFile); }))
        return 0;
    FUZZ_CHECK(!palette.empty() && palette.size() <= 256, "%zu colours", palette.size());
    FUZZ_CHECK(palette.size() == oracle::countContentLines(text), "%zu colours from %zu lines",
               palette.size(), oracle::countContentLines(text));
    for (const auto &c : palette)
        FUZZ_CHECK(c[0] <= 63 && c[1] <= 63 && c[2] <= 63, "colour %u %u %u", c[0], c[1], c[2]);
    pack::Palette back;
    try {
        back = pack::parsePalette(oracle::writePalette(palette), paletteFile);
    } catch (const pack::SourceError &e) {
        fuzzFail("the palette written again does not read: %s", e.what());
    }
    FUZZ_CHECK(back == palette, "the palette written again reads as another");
    return 0;
}
