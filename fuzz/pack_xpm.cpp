// Fuzz target: velmora-pack's reader of XPM pictures. An input is the text of one picture, read
// as a full-screen picture and as a sprite: for its colours (a folder without a palette file),
// and for its pixels with a fixed palette of 16 colours and with the palette of its own
// colours, as velmora-pack reads a folder. Each read either fails with one of the reader's
// messages, naming its file and a line of the text that is not blank, or returns a picture
// within the player's limits whose pixels are colours of the palette, and which written again
// as the dump writes it reads back the same.
#include <string>

#include "fuzz.h"
#include "pack.h"
#include "pack_oracles.h"

namespace {

const oracle::Message xpmMessages[] = {
    { "a string is not closed", false },
    { "not an XPM picture: no header string", true },
    { "the header must give width, height, colours and characters per pixel", false },
    { "picture larger than 65535 pixels", false },
    { "odd width %u", false },
    { "picture of %u x %u, larger than 640 x 480", false },
    { "image of %u x %u, more than the 1073741823 pixels the player can hold", false },
    { "fewer colour or pixel rows than the header says", false },
    { "colour line too short", false },
    { "colour line without a 'c #rrggbb' colour", false },
    { "row of %u pixels, the header says %u", false },
    { "colour '%s' is not #rrggbb, #rrrrggggbbbb, None or the name of a palette colour", false },
    { "None (transparent) in a full-screen picture, which has no transparency", false },
    { "pixel '%s' has no colour line", false },
    { "None (transparent) needs a palette colour shown as #a800a8 (42 0 42); the palette has none", false },
    { "colour #%s is not in the palette%s; %u pixel%s it lacks: map them with 'convert in.png +dither -remap "
      "palette.png out.png' (velmora-pack --write-palette palette.png SOURCE-FOLDER writes palette.png), or "
      "pack "
      "with --nearest",
      false },
    { "without a palette file, colour keys must be the digits 0 to f", false },
    { "colour #%s is no palette colour (components times 4)", false },
};

// The tests' palette: the transparent colour (42 0 42) is entry 5.
const pack::Palette fixedPalette = {
    { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
    { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
    { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
};

void checkPicture(const writer::Image &image, const pack::Palette &palette, pack::PictureKind kind,
                  const std::string &file) {
    FUZZ_CHECK(image.width % 2 == 0, "odd width %u", image.width);
    FUZZ_CHECK(image.pixels.size() == (size_t)image.width * image.height / 2, "%zu pixel bytes for %u x %u",
               image.pixels.size(), image.width, image.height);
    if (kind == pack::PictureKind::SCREEN)
        FUZZ_CHECK(image.width <= 640 && image.height <= 480, "a full-screen picture of %u x %u", image.width,
                   image.height);
    else
        FUZZ_CHECK((uint64_t)image.width * image.height <= UINT32_MAX / 4, "a sprite of %u x %u", image.width,
                   image.height);
    size_t numColours = palette.size() < 16 ? palette.size() : 16;
    for (uint8_t b : image.pixels)
        FUZZ_CHECK((b >> 4) < numColours && (b & 0xF) < numColours, "pixel byte %02x of a palette of %zu", b,
                   palette.size());
    std::string again = oracle::writeXpm(image, palette);
    writer::Image back;
    try {
        back = pack::parseXpm(again, file, palette, kind);
    } catch (const pack::SourceError &e) {
        fuzzFail("the picture written again does not read: %s", e.what());
    }
    FUZZ_CHECK(back.width == image.width && back.height == image.height && back.pixels == image.pixels,
               "the picture written again reads as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text((const char *)data, size);
    for (pack::PictureKind kind : { pack::PictureKind::SCREEN, pack::PictureKind::SPRITE }) {
        const std::string file =
            kind == pack::PictureKind::SCREEN ? "src/SCR/S.SCR.xpm" : "src/BMP/B.BMP.000.xpm";
        pack::Palette own;
        bool hasOwn =
            oracle::readOrFail(file, text, xpmMessages, [&] { own = pack::xpmColours(text, file, kind); });
        if (hasOwn) {
            FUZZ_CHECK(own.size() == 16, "%zu colours", own.size());
            for (const auto &c : own)
                FUZZ_CHECK(c[0] <= 63 && c[1] <= 63 && c[2] <= 63, "colour %u %u %u", c[0], c[1], c[2]);
        }
        for (const pack::Palette *palette : { &fixedPalette, (const pack::Palette *)&own }) {
            if (palette == &own && !hasOwn) continue;
            writer::Image image;
            if (oracle::readOrFail(file, text, xpmMessages,
                                   [&] { image = pack::parseXpm(text, file, *palette, kind); }))
                checkPicture(image, *palette, kind, file);
        }
        // Mapped to the nearest colours, a picture read as it is reads the same, and one the
        // palette cannot show fails only for what no mapping mends.
        writer::Image exact, mapped;
        bool isExact = oracle::readOrFail(file, text, xpmMessages,
                                          [&] { exact = pack::parseXpm(text, file, fixedPalette, kind); });
        pack::Mapping mapping;
        mapping.isNearest = true;
        std::string failure;
        try {
            mapped = pack::parseXpm(text, file, fixedPalette, kind, &mapping);
        } catch (const pack::SourceError &e) { failure = e.what(); }
        FUZZ_CHECK(failure.find("is not in the palette") == std::string::npos, "mapped, yet %s",
                   failure.c_str());
        if (isExact) {
            FUZZ_CHECK(failure.empty() && mapping.numChanged == 0 && mapped.pixels == exact.pixels,
                       "mapping changed a picture of palette colours");
        } else if (failure.empty()) {
            checkPicture(mapped, fixedPalette, kind, file);
            FUZZ_CHECK(mapping.numChanged > 0 && mapping.numChanged <= (uint64_t)mapped.width * mapped.height,
                       "%llu pixels changed", (unsigned long long)mapping.numChanged);
        }
    }
    return 0;
}
