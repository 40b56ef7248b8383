// Fuzz target: velmora-pack's reader of PNG pictures. An input is the bytes of one picture, read
// as a full-screen picture and as a sprite with a fixed palette of 16 colours, as it is and mapped
// to the nearest colours; and read again with its chunks' checksums made right, since libspng,
// not built for coverage, would otherwise stop most changes at their checksum. Each read either fails with
// one of the reader's messages, naming its file as a whole, or returns a picture within the player's limits
// whose pixels are colours of the palette, and which written again as an indexed PNG reads back the same. The
// reader's memory budget keeps every input, whatever its header claims, within the fuzzer's limits.
#include <cstdlib>
#include <spng.h>
#include <string>

#include "fuzz.h"
#include "pack.h"
#include "pack_oracles.h"

namespace {

const oracle::Message pngMessages[] = {
    { "not a PNG picture: its first 8 bytes are not the PNG signature", true },
    { "not a PNG picture velmora-pack can read: %s", true },
    { "picture larger than 65535 pixels", true },
    { "odd width %u", true },
    { "picture of %u x %u, larger than 640 x 480", true },
    { "image of %u x %u, more than the 1073741823 pixels the player can hold", true },
    { "pixel (%u, %u) is transparent, and a full-screen picture has no transparency (%u pixels in all)",
      true },
    { "pixel (%u, %u) is transparent, which needs a palette colour shown as #a800a8 (42 0 42); the palette "
      "has "
      "none",
      true },
    { "pixel (%u, %u) is partly transparent (alpha %u), %u pixels in all: a pixel is opaque, or wholly "
      "transparent in a sprite; flatten the picture ('convert in.png -background \"#a800a8\" -flatten "
      "out.png' "
      "for a sprite), or pack with --nearest",
      true },
    { "pixel (%u, %u): colour #%s is not in the palette%s; %u pixel%s it lacks: map them with 'convert "
      "in.png "
      "+dither -remap palette.png out.png' (velmora-pack --write-palette palette.png SOURCE-FOLDER writes "
      "palette.png), or pack with --nearest",
      true },
};

// The tests' palette: the transparent colour (42 0 42) is entry 5.
const pack::Palette fixedPalette = {
    { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
    { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
    { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
};

// The picture as an 8-bit indexed PNG of the palette, as an image tool writes one.
std::string writePng(const writer::Image &image) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) abort();
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = 16;
    for (size_t i = 0; i < 16; i++)
        plte.entries[i] = { (uint8_t)(fixedPalette[i][0] * 4), (uint8_t)(fixedPalette[i][1] * 4),
                            (uint8_t)(fixedPalette[i][2] * 4), 255 };
    std::vector<uint8_t> indices;
    for (uint8_t b : image.pixels) indices.insert(indices.end(), { (uint8_t)(b >> 4), (uint8_t)(b & 0xF) });
    int error = spng_set_ihdr(ctx, &ihdr);
    if (error == 0) error = spng_set_plte(ctx, &plte);
    if (error == 0)
        error = spng_encode_image(ctx, indices.data(), indices.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    void *bytes = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
    FUZZ_CHECK(bytes != nullptr, "the picture cannot be written again: %s", spng_strerror(error));
    std::string out((const char *)bytes, size);
    free(bytes);
    spng_ctx_free(ctx);
    return out;
}

void checkPicture(const writer::Image &image, pack::PictureKind kind, const std::string &file) {
    FUZZ_CHECK(image.width % 2 == 0, "odd width %u", image.width);
    FUZZ_CHECK(image.pixels.size() == (size_t)image.width * image.height / 2, "%zu pixel bytes for %u x %u",
               image.pixels.size(), image.width, image.height);
    if (kind == pack::PictureKind::SCREEN)
        FUZZ_CHECK(image.width <= 640 && image.height <= 480, "a full-screen picture of %u x %u", image.width,
                   image.height);
    if (image.pixels.empty()) return; // a PNG has at least one pixel
    std::string again = writePng(image);
    writer::Image back;
    try {
        back = pack::parsePng(again, file, fixedPalette, kind);
    } catch (const pack::SourceError &e) {
        fuzzFail("the picture written again does not read: %s", e.what());
    }
    FUZZ_CHECK(back.width == image.width && back.height == image.height && back.pixels == image.pixels,
               "the picture written again reads as another");
}

uint32_t crc32Of(const char *bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; i++) {
        crc ^= (uint8_t)bytes[i];
        for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The input with the checksum of every whole chunk made right, so that a change inside a chunk
// reaches the decoder instead of ending at its checksum.
std::string withChecksums(std::string bytes) {
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint8_t *p = (const uint8_t *)bytes.data() + at;
        uint64_t length = (uint64_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (length > bytes.size() - at - 12) break;
        uint32_t crc = crc32Of(bytes.data() + at + 4, (size_t)length + 4);
        for (int k = 0; k < 4; k++) bytes[at + 8 + (size_t)length + (size_t)k] = (char)(crc >> (24 - 8 * k));
        at += 12 + (size_t)length;
    }
    return bytes;
}

void readAsBothKinds(const std::string &bytes) {
    for (pack::PictureKind kind : { pack::PictureKind::SCREEN, pack::PictureKind::SPRITE }) {
        const std::string file =
            kind == pack::PictureKind::SCREEN ? "src/SCR/S.SCR.png" : "src/BMP/B.BMP.000.png";
        writer::Image exact, mapped;
        bool isExact = oracle::readOrFail(file, bytes, pngMessages,
                                          [&] { exact = pack::parsePng(bytes, file, fixedPalette, kind); });
        if (isExact) checkPicture(exact, kind, file);
        pack::Mapping mapping;
        mapping.isNearest = true;
        bool isMapped = oracle::readOrFail(file, bytes, pngMessages, [&] {
            mapped = pack::parsePng(bytes, file, fixedPalette, kind, &mapping);
        });
        // What reads as it is reads the same mapped; what mapping mends, it counts.
        if (isExact)
            FUZZ_CHECK(isMapped && mapping.numChanged == 0 && mapped.pixels == exact.pixels,
                       "mapping changed a picture of palette colours");
        if (isMapped) {
            checkPicture(mapped, kind, file);
            FUZZ_CHECK(isExact || mapping.numChanged > 0, "mapped without a change, yet refused as it is");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes((const char *)data, size);
    readAsBothKinds(bytes);
    std::string mended = withChecksums(bytes);
    if (mended != bytes) readAsBothKinds(mended);
    return 0;
}
