// velmora-pack: PNG pictures, read with libspng within a fixed memory budget.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <spng.h>

#include "colours.h"
#include "graphics.h"
#include "pack.h"

namespace pack {

namespace {

// What libspng may hold at once besides the picture: its row buffers (at most 65535 pixels of
// 16-bit RGBA, twice), the inflate window and the chunks it keeps. A hostile file cannot make
// it take more: its allocations beyond the budget fail, and so does the read.
const size_t pngBudget = 16u << 20;
// The metadata chunks (text, profiles) it may keep: far more than image tools write.
const size_t pngChunkCache = 4u << 20;

// libspng's allocator takes no context: the budget of the one read in progress.
thread_local size_t pngBytesLeft = 0;

struct alignas(std::max_align_t) BlockHead {
    size_t size;
};

void *pngMalloc(size_t size) {
    if (size > pngBytesLeft || size > SIZE_MAX - sizeof(BlockHead)) return nullptr;
    auto *head = (BlockHead *)malloc(sizeof(BlockHead) + size);
    if (head == nullptr) return nullptr;
    head->size = size;
    pngBytesLeft -= size;
    return head + 1;
}

void pngFree(void *p) {
    if (p == nullptr) return;
    BlockHead *head = (BlockHead *)p - 1;
    pngBytesLeft += head->size;
    free(head);
}

void *pngRealloc(void *p, size_t size) {
    if (p == nullptr) return pngMalloc(size);
    BlockHead *head = (BlockHead *)p - 1;
    if (size > head->size && size - head->size > pngBytesLeft) return nullptr;
    if (size > SIZE_MAX - sizeof(BlockHead)) return nullptr;
    size_t old = head->size;
    auto *grown = (BlockHead *)realloc(head, sizeof(BlockHead) + size);
    if (grown == nullptr) return nullptr;
    grown->size = size;
    pngBytesLeft = pngBytesLeft + old - size;
    return grown + 1;
}

void *pngCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *p = pngMalloc(count * size);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
}

// One read: the context and its budget, released whatever way the read ends.
struct PngReader {
    spng_ctx *ctx = nullptr;
    PngReader() {
        pngBytesLeft = pngBudget;
        spng_alloc alloc = { pngMalloc, pngRealloc, pngCalloc, pngFree };
        ctx = spng_ctx_new2(&alloc, 0);
    }
    ~PngReader() { spng_ctx_free(ctx); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;
};

std::string pngFault(int error) {
    if (error == SPNG_EMEM)
        return "not a PNG picture velmora-pack can read: it needs more memory than a picture may";
    return std::string("not a PNG picture velmora-pack can read: ") + spng_strerror(error);
}

// Adam7: the first column and the column step of each of the seven passes.
const uint32_t passColumn[7] = { 0, 4, 0, 2, 0, 1, 0 };
const uint32_t passStep[7] = { 8, 8, 4, 4, 2, 2, 1 };

std::string at(uint32_t x, uint32_t y) {
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

} // namespace

bool isPng(const std::string &bytes) {
    return bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

writer::Image parsePng(const std::string &bytes, const std::string &file, const Palette &palette,
                       PictureKind kind, Mapping *mapping) {
    if (!isPng(bytes))
        throw SourceError(file, 0, "not a PNG picture: its first 8 bytes are not the PNG signature");
    PngReader reader;
    if (reader.ctx == nullptr) throw SourceError(file, 0, pngFault(SPNG_EMEM));
    spng_ctx *ctx = reader.ctx;
    // A damaged chunk of any kind makes the picture suspect: none is skipped.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(ctx, bytes.size(), pngChunkCache);
    int error = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (error == 0) error = spng_get_ihdr(ctx, &ihdr);
    if (error != 0) throw SourceError(file, 0, pngFault(error));

    // The limits of the XPM reader, checked before any pixel is decoded.
    uint64_t width = ihdr.width, height = ihdr.height;
    std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > 65535 || height > 65535) throw SourceError(file, 0, "picture larger than 65535 pixels");
    if (width % 2 != 0) throw SourceError(file, 0, "odd width " + std::to_string(width));
    if (kind == PictureKind::SCREEN && (width > FRAME_WIDTH || height > FRAME_HEIGHT))
        throw SourceError(file, 0,
                          "picture of " + size + ", larger than " + std::to_string(FRAME_WIDTH) + " x " +
                              std::to_string(FRAME_HEIGHT));
    const uint64_t maxSpritePixels = UINT32_MAX / 4;
    if (kind == PictureKind::SPRITE && width * height > maxSpritePixels)
        throw SourceError(file, 0,
                          "image of " + size + ", more than the " + std::to_string(maxSpritePixels) +
                              " pixels the player can hold");

    // Decoded a row at a time into RGBA, transparency applied, no gamma: the colours as stored.
    error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error != 0) throw SourceError(file, 0, pngFault(error));
    std::vector<uint8_t> row(width * 4 + 4);
    // The picture's 4-bit pixels, grown as rows arrive, so that a file holds memory only for the
    // rows its data really has.
    writer::Image image{ (uint16_t)width, (uint16_t)height, {} };
    ShownPalette shown(palette);
    int key = shown.find(transparentRgb);
    bool isNearest = mapping != nullptr && mapping->isNearest;

    // The first pixel (in reading order) of each fault, and how many pixels have it.
    struct Fault {
        uint64_t count = 0, x = 0, y = 0;
        Rgb rgb{};
        uint8_t alpha = 0;
        void note(uint64_t px, uint64_t py, const Rgb &c, uint8_t a) {
            if (count++ == 0 || py < y || (py == y && px < x)) x = px, y = py, rgb = c, alpha = a;
        }
    } stranger, seeThrough, partly;
    uint64_t numChanged = 0;
    // The last colour looked up and its entry (-1: none): pictures are runs of a few colours.
    struct {
        bool isKnown = false;
        Rgb rgb{};
        int index = -1;
        bool isExact = false;
    } last;

    for (;;) {
        spng_row_info info{};
        error = spng_get_row_info(ctx, &info);
        if (error == 0) error = spng_decode_row(ctx, row.data(), width * 4);
        if (error != 0 && error != SPNG_EOI) throw SourceError(file, 0, pngFault(error));
        uint64_t y = info.row_num;
        if (y >= height) throw SourceError(file, 0, pngFault(SPNG_EINTERNAL));
        if (image.pixels.size() < (y + 1) * width / 2) {
            // Grown by halves at most up to the picture's size, never beyond it.
            size_t total = width * height / 2, wanted = (y + 1) * width / 2;
            if (wanted > image.pixels.capacity())
                image.pixels.reserve(std::min(total, std::max(wanted, image.pixels.capacity() * 3 / 2)));
            image.pixels.resize(wanted, 0);
        }
        uint8_t *pixels = &image.pixels[y * width / 2];
        bool isInterlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
        int pass = info.pass >= 0 && info.pass < 7 ? info.pass : 6;
        uint64_t first = isInterlaced ? passColumn[pass] : 0, step = isInterlaced ? passStep[pass] : 1;
        for (uint64_t x = first; x < width; x += step) {
            const uint8_t *p = &row[x * 4];
            Rgb rgb = { p[0], p[1], p[2] };
            uint8_t alpha = p[3];
            int index = -1;
            if (alpha == 0 || (alpha < 128 && isNearest && kind == PictureKind::SPRITE)) {
                if (kind == PictureKind::SCREEN || key < 0) {
                    seeThrough.note(x, y, rgb, alpha);
                    continue;
                }
                index = key;
                numChanged += alpha != 0;
            } else if (alpha != 255 && !isNearest) {
                partly.note(x, y, rgb, alpha);
                continue;
            } else {
                if (!last.isKnown || last.rgb != rgb) {
                    last.isKnown = true;
                    last.rgb = rgb;
                    last.index = shown.find(rgb);
                    last.isExact = last.index >= 0;
                    if (!last.isExact && isNearest) last.index = shown.nearest(rgb, kind);
                }
                if (last.index < 0) {
                    stranger.note(x, y, rgb, alpha);
                    continue;
                }
                index = last.index;
                numChanged += !last.isExact || alpha != 255;
            }
            pixels[x / 2] =
                (uint8_t)(x % 2 == 0 ? (pixels[x / 2] & 0x0F) | index << 4 : (pixels[x / 2] & 0xF0) | index);
        }
        if (error == SPNG_EOI) break;
    }
    // The chunks after the pixels, through IEND: the last data chunk's checksum is checked here.
    error = spng_decode_chunks(ctx);
    if (error != 0) throw SourceError(file, 0, pngFault(error));
    if (image.pixels.size() != width * height / 2) throw SourceError(file, 0, pngFault(SPNG_EOI));

    if (seeThrough.count != 0)
        throw SourceError(
            file, 0,
            kind == PictureKind::SCREEN
                ? at(seeThrough.x, seeThrough.y) +
                      " is transparent, and a full-screen picture has no transparency (" +
                      std::to_string(seeThrough.count) + " pixels in all)"
                : at(seeThrough.x, seeThrough.y) +
                      " is transparent, which needs a palette colour shown as #a800a8 (42 0 42); "
                      "the palette has none");
    if (partly.count != 0)
        throw SourceError(
            file, 0,
            at(partly.x, partly.y) + " is partly transparent (alpha " + std::to_string(partly.alpha) + "), " +
                std::to_string(partly.count) +
                " pixels in all: a pixel is opaque, or wholly transparent in a sprite; flatten the "
                "picture ('convert in.png -background \"#a800a8\" -flatten out.png' for a "
                "sprite), or pack with --nearest");
    if (stranger.count != 0)
        throw SourceError(file, 0,
                          at(stranger.x, stranger.y) + ": " +
                              notInPalette(shown, stranger.rgb, kind, stranger.count));
    if (mapping != nullptr) mapping->numChanged += numChanged;
    return image;
}

std::string palettePng(const Palette &palette) {
    ShownPalette shown(palette);
    std::vector<uint8_t> rgb;
    for (int p = 0; p < shown.numColours; p++)
        rgb.insert(rgb.end(), shown.colours[p].begin(), shown.colours[p].end());
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) throw std::runtime_error("out of memory");
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = (uint32_t)shown.numColours;
    ihdr.height = 1;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int error = spng_set_ihdr(ctx, &ihdr);
    if (error == 0)
        error = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    void *bytes = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
    std::string out = bytes != nullptr ? std::string((const char *)bytes, size) : std::string();
    free(bytes);
    spng_ctx_free(ctx);
    if (error != 0 || out.empty())
        throw std::runtime_error(std::string("cannot make the PNG: ") + spng_strerror(error));
    return out;
}

} // namespace pack
