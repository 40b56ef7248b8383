// Fuzz target: velmora-pack's readers of palette text and of GIMP palettes. An input is the text
// of one palette file, read as both, and as a GIMP palette after a first line of its own. Each
// reader either fails with one of its own messages, naming its file and a line of the text that
// is not blank, or returns colours of components 0 to 63, at most 256, which written again read
// back the same; the text reader returns one colour for each line that holds one.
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

const char gplFile[] = "src/PAL/P.gpl";

const oracle::Message gplMessages[] = {
    { "not a GIMP palette: its first line is not 'GIMP Palette'", true },
    { "a colour is written 'red green blue [name]'", false },
    { "component '%s' is not a number from 0 to 255", false },
    { "component %u is not a multiple of 4: the screen shows 0, 4, 8 ... 252 (palette components times 4)",
      false },
    { "more than 256 colours", false },
    { "no colour", true },
};

// The same text as a GIMP palette: colours of components 0 to 63, whose first 16 written again
// as velmora-pack writes a .gpl read back the same.
void checkGpl(const std::string &text) {
    pack::Palette palette;
    if (!oracle::readOrFail(gplFile, text, gplMessages, [&] { palette = pack::parseGpl(text, gplFile); }))
        return;
    FUZZ_CHECK(!palette.empty() && palette.size() <= 256, "%zu colours", palette.size());
    for (const auto &c : palette)
        FUZZ_CHECK(c[0] <= 63 && c[1] <= 63 && c[2] <= 63, "colour %u %u %u", c[0], c[1], c[2]);
    pack::Palette back;
    try {
        back = pack::parseGpl(pack::gplText(palette, "P.PAL"), gplFile);
    } catch (const pack::SourceError &e) {
        fuzzFail("the palette written again does not read: %s", e.what());
    }
    palette.resize(palette.size() < 16 ? palette.size() : 16);
    FUZZ_CHECK(back == palette, "the palette written again reads as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text((const char *)data, size);
    checkGpl(text);
    checkGpl("GIMP Palette\n" + text); // most inputs would not pass the first line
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
