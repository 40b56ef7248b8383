// The archive writer: RLE and LZW encoders whose output the engine's decoders read back,
// writers of every chunk layout, and of the resource map with its archive. The tests build
// every fixture with it, and velmora-pack builds archives from sources with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace writer {

using Bytes = std::vector<uint8_t>;

enum Method : uint8_t { METHOD_BEST = 0, METHOD_RLE = 1, METHOD_LZW = 2 };

// Runs of three or more equal bytes become runs; everything else is copied in groups of up
// to 127 bytes.
Bytes encodeRle(const uint8_t *data, size_t size);
inline Bytes encodeRle(const Bytes &data) {
    return encodeRle(data.data(), data.size());
}

struct LzwOptions {
    bool clearWhenFull = true;  // start a new table once all 4096 codes are taken
    size_t clearEveryCodes = 0; // also emit a clear code after every so many codes (0: never)
};
// Codes of 9 to 12 bits, least significant bit first. data must not be empty.
Bytes encodeLzw(const uint8_t *data, size_t size, const LzwOptions &options = {});
inline Bytes encodeLzw(const Bytes &data, const LzwOptions &options = {}) {
    return encodeLzw(data.data(), data.size(), options);
}

// A compressed block as the archive holds it: chunk size S, method, uncompressed size U,
// then S - 5 bytes of compressed data. METHOD_BEST takes whichever method is smaller (RLE for
// empty data, which LZW cannot encode).
Bytes compressedBlock(const Bytes &data, Method method = METHOD_BEST);
// The method METHOD_BEST would choose.
Method bestMethod(const Bytes &data);

// Little-endian building blocks of the chunk layouts.
struct ByteWriter {
    Bytes bytes;
    ByteWriter &u8(uint8_t v);
    ByteWriter &u16(uint16_t v);
    ByteWriter &u32(uint32_t v);
    ByteWriter &tag(const char *fourChars);
    ByteWriter &raw(const Bytes &b);
    ByteWriter &raw(const void *data, size_t size);
    ByteWriter &text(const std::string &s); // the characters and a zero byte
    // A TTM string argument: the characters, a zero byte, and a pad byte to an even length.
    ByteWriter &ttmString(const std::string &s);
    // 16-bit words, such as opcodes and their arguments.
    ByteWriter &words(std::initializer_list<uint16_t> list);
};

// One entry of a RES or TAG list: a 16-bit id and a text of at most 39 characters.
struct Ref {
    uint16_t id;
    std::string text;
};

struct Image {
    uint16_t width;
    uint16_t height;
    Bytes pixels; // packed 4-bit pixels, left pixel in the high nibble: width x height / 2 bytes
};

// The body of a resource (what follows its name and 4-byte value), kind by kind.
Bytes adsResource(const std::vector<Ref> &resources, const Bytes &script, const std::vector<Ref> &tags,
                  Method method = METHOD_BEST);
Bytes ttmResource(const Bytes &script, const std::vector<Ref> &tags, Method method = METHOD_BEST);
Bytes bmpResource(const std::vector<Image> &images, Method method = METHOD_BEST);
Bytes scrResource(const Image &picture, Method method = METHOD_BEST);
// 256 colours of red, green, blue, each 0 to 63; missing colours are written as black.
Bytes palResource(const std::vector<std::array<uint8_t, 3>> &colors);

// A whole archive: resources in map order, each a name of at most 12 characters and a body.
class Archive {
  public:
    void add(const std::string &name, const Bytes &body);
    // Writes the map at mapPath and the archive at dir/archiveName; the map names the archive
    // by archiveName, relative to the directory the player runs in.
    void write(const std::string &dir, const std::string &mapName = "RESOURCE.MAP",
               const std::string &archiveName = "RESOURCE.001") const;
    // The two files as bytes, for tests that alter them.
    Bytes mapBytes(const std::string &archiveName = "RESOURCE.001") const;
    Bytes archiveBytes() const;

  private:
    struct Entry {
        std::string name;
        Bytes body;
    };
    std::vector<Entry> entries;
};

// Writes bytes to a file, replacing it through a temporary file in the same directory so that
// a failure leaves no half-written file. Returns false (with errno set) on failure.
bool writeFileAtomic(const std::string &path, const Bytes &bytes);

} // namespace writer
