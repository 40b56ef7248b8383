// The archive writer: encoders, chunk layouts, the resource map and the archive.
#include "writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace writer {

// Bytes outside a run wait between literalStart and i. AAABC becomes 83 41 02 42 43 in hex: a
// control byte with the high bit set repeats the next byte, one without it counts bytes to copy.
// Empty input gives empty output.
Bytes encodeRle(const uint8_t *data, size_t size) {
    Bytes out;
    size_t i = 0;
    size_t literalStart = 0;
    auto flushLiterals = [&](size_t end) {
        while (literalStart < end) {
            size_t n = std::min<size_t>(127, end - literalStart);
            out.push_back((uint8_t)n);
            out.insert(out.end(), data + literalStart, data + literalStart + n);
            literalStart += n;
        }
    };
    while (i < size) {
        // The cap of 127 keeps 0x80 + run within a byte, so a run of 130 becomes 127 and then 3.
        size_t run = 1;
        while (i + run < size && run < 127 && data[i + run] == data[i]) run++;
        if (run >= 3) {
            flushLiterals(i);
            out.push_back((uint8_t)(0x80 + run));
            out.push_back(data[i]);
            i += run;
            literalStart = i;
        } else {
            // literalStart stays put, so a run of one or two joins the waiting literals.
            i += run;
        }
    }
    flushLiterals(size);
    return out;
}

namespace {

// Packs codes least significant bit first, mirroring the decoder's width and bit counting.
struct LzwBitWriter {
    Bytes out;
    // Fewer than 8 bits remain between calls, so adding up to 16 stays well within 32. A value
    // must fit its width, or its high bits would spill into the next code.
    uint32_t acc = 0;
    int numBits = 0;
    void put(uint32_t value, int width) {
        acc |= value << numBits;
        numBits += width;
        while (numBits >= 8) {
            out.push_back((uint8_t)acc);
            acc >>= 8;
            numBits -= 8;
        }
    }
    void finish() {
        if (numBits > 0) out.push_back((uint8_t)acc);
        acc = 0;
        numBits = 0;
    }
};

} // namespace

// Greedy matching: w is the code of the longest known phrase, and when the next byte does not
// extend it, w goes out and the longer phrase takes the next free code. ABABAB gives 65, 66, 257,
// 257, where 257 stands for AB.
Bytes encodeLzw(const uint8_t *data, size_t size, const LzwOptions &options) {
    if (size == 0) throw std::invalid_argument("LZW cannot encode empty data");
    enum { CLEAR = 256, TABLE = 4096 };
    // The encoder's table, a trie: child[code * 256 + byte], 0 for none.
    std::vector<uint16_t> child((size_t)TABLE * 256, 0);
    // At most 3839 of the trie's million or so slots are in use, so a clear resets those instead
    // of wiping it all.
    std::vector<size_t> usedSlots; // the trie slots to forget at a clear
    uint32_t nextCode = 257;

    LzwBitWriter bits;
    // The decoder's view: width, its next free code and the bits read since the width was set.
    int width = 9;
    // While the table fills, this runs one behind nextCode after each added phrase, because a
    // decoder learns a phrase's last byte from the following code. The width must follow this
    // count.
    uint32_t decoderFree = 257;
    uint32_t bitCount = 0;
    size_t numCodes = 0;
    size_t codesSinceClear = 0;

    auto emit = [&](uint32_t code) {
        bits.put(code, width);
        if (numCodes++ == 0) return; // the stream's first code adds no entry and is not counted
        bitCount += (uint32_t)width;
        if (decoderFree < TABLE) {
            decoderFree++;
            // The 256th code brings the count from 257 to 512, so the 257th is the first of 10
            // bits. At 12 bits the width stays.
            if (decoderFree >= (1u << width) && width < 12) {
                width++;
                bitCount = 0;
            }
        }
    };
    auto emitClear = [&]() {
        bits.put(CLEAR, width);
        bitCount += (uint32_t)width;
        uint32_t group = 8u * (uint32_t)width;
        // Pads to a whole group of eight codes, counted from the last width change or clear. At
        // width 9 a group is 72 bits: with 36 counted, the clear included, 36 zero bits follow;
        // with 72, none.
        uint32_t skip = group - 1 - ((bitCount - 1) % group);
        while (skip > 0) {
            int n = skip > 16 ? 16 : (int)skip;
            bits.put(0, n);
            skip -= (uint32_t)n;
        }
        width = 9;
        // One below the starting value, because emit counts the first code after a clear, unlike
        // the stream's first; that code brings it to 257.
        decoderFree = CLEAR;
        bitCount = 0;
        for (size_t slot : usedSlots) child[slot] = 0;
        usedSlots.clear();
        nextCode = 257;
        codesSinceClear = 0;
    };

    uint32_t w = data[0];
    for (size_t i = 1; i < size; i++) {
        uint8_t c = data[i];
        uint16_t next = child[(size_t)w * 256 + c];
        if (next != 0) {
            w = next;
            continue;
        }
        emit(w);
        codesSinceClear++;
        bool isFull = nextCode >= TABLE;
        bool wantClear = (options.clearWhenFull && isFull) ||
                         (options.clearEveryCodes != 0 && codesSinceClear >= options.clearEveryCodes);
        // At a clear the phrase w + c is not added, but c still starts the next phrase below, so
        // no byte is lost. A full table without clearing stays frozen and in use.
        if (wantClear)
            emitClear();
        else if (!isFull) {
            child[(size_t)w * 256 + c] = (uint16_t)nextCode++;
            usedSlots.push_back((size_t)w * 256 + c);
        }
        w = c;
    }
    // The phrase still being matched when the input ends; for one byte of input this is the only
    // code.
    emit(w);
    bits.finish();
    return bits.out;
}

// Encodes the data both ways to compare sizes; a tie goes to RLE.
Method bestMethod(const Bytes &data) {
    if (data.empty()) return METHOD_RLE;
    return encodeLzw(data).size() < encodeRle(data).size() ? METHOD_LZW : METHOD_RLE;
}

Bytes compressedBlock(const Bytes &data, Method method) {
    if (method == METHOD_BEST) method = bestMethod(data);
    Bytes packed = method == METHOD_LZW ? encodeLzw(data) : encodeRle(data);
    ByteWriter w;
    // The 5 covers the method byte and the four bytes of uncompressed size, so an empty RLE block
    // has chunk size 5.
    w.u32((uint32_t)packed.size() + 5).u8(method).u32((uint32_t)data.size()).raw(packed);
    return w.bytes;
}

ByteWriter &ByteWriter::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}
ByteWriter &ByteWriter::u16(uint16_t v) {
    return u8((uint8_t)v).u8((uint8_t)(v >> 8));
}
ByteWriter &ByteWriter::u32(uint32_t v) {
    return u16((uint16_t)v).u16((uint16_t)(v >> 16));
}
ByteWriter &ByteWriter::tag(const char *fourChars) {
    return raw(fourChars, 4);
}
ByteWriter &ByteWriter::raw(const Bytes &b) {
    return raw(b.data(), b.size());
}
ByteWriter &ByteWriter::raw(const void *data, size_t size) {
    const uint8_t *p = (const uint8_t *)data;
    bytes.insert(bytes.end(), p, p + size);
    return *this;
}
ByteWriter &ByteWriter::text(const std::string &s) {
    return raw(s.data(), s.size()).u8(0);
}
ByteWriter &ByteWriter::ttmString(const std::string &s) {
    text(s);
    // BOAT.BMP takes 8 + 1 bytes and gets a pad; OCEAN00.SCR takes 11 + 1 and gets none.
    if ((s.size() + 1) % 2 != 0) u8(0);
    return *this;
}
ByteWriter &ByteWriter::words(std::initializer_list<uint16_t> list) {
    for (uint16_t v : list) u16(v);
    return *this;
}

static void writeList(ByteWriter &w, const std::vector<Ref> &list) {
    w.u16((uint16_t)list.size());
    for (const Ref &r : list) w.u16(r.id).text(r.text);
}

// The version texts and unused values that the player reads past.
static const char versionText[5] = { '4', '.', '0', '9', 0 };

Bytes adsResource(const std::vector<Ref> &resources, const Bytes &script, const std::vector<Ref> &tags,
                  Method method) {
    ByteWriter w;
    w.tag("VER:").u32(5).raw(versionText, 5);
    w.tag("ADS:").u32(0);
    w.tag("RES:").u32(0);
    writeList(w, resources);
    w.tag("SCR:").raw(compressedBlock(script, method));
    w.tag("TAG:").u32(0);
    writeList(w, tags);
    return w.bytes;
}

Bytes ttmResource(const Bytes &script, const std::vector<Ref> &tags, Method method) {
    ByteWriter w;
    w.tag("VER:").u32(5).raw(versionText, 5);
    w.tag("PAG:").u32(2).u16(0);
    w.tag("TT3:").raw(compressedBlock(script, method));
    w.tag("TTI:").u32(0);
    w.tag("TAG:").u32(0);
    writeList(w, tags);
    return w.bytes;
}

// All widths come before all heights, and the pixels form one compressed stream without
// boundaries. Each image's pixel count must therefore match its dimensions: after a 16 x 8 image
// the next starts at byte 64.
Bytes bmpResource(const std::vector<Image> &images, Method method) {
    ByteWriter w;
    w.tag("BMP:").u16(0).u16(0);
    w.tag("INF:").u32(0);
    w.u16((uint16_t)images.size());
    for (const Image &im : images) w.u16(im.width);
    for (const Image &im : images) w.u16(im.height);
    Bytes pixels;
    for (const Image &im : images) pixels.insert(pixels.end(), im.pixels.begin(), im.pixels.end());
    w.tag("BIN:").raw(compressedBlock(pixels, method));
    return w.bytes;
}

Bytes scrResource(const Image &picture, Method method) {
    ByteWriter w;
    w.tag("SCR:").u16(0).u16(0);
    w.tag("DIM:").u32(0);
    w.u16(picture.width).u16(picture.height);
    w.tag("BIN:").raw(compressedBlock(picture.pixels, method));
    return w.bytes;
}

// The body is always 784 bytes: 16 of headers and 256 x 3 of colour. Colours past the 256th are
// ignored.
Bytes palResource(const std::vector<std::array<uint8_t, 3>> &colors) {
    ByteWriter w;
    w.tag("PAL:").u16(0).u8(0).u8(0);
    w.tag("VGA:").u32(0);
    for (size_t i = 0; i < 256; i++) {
        std::array<uint8_t, 3> c = i < colors.size() ? colors[i] : std::array<uint8_t, 3>{ 0, 0, 0 };
        w.u8(c[0]).u8(c[1]).u8(c[2]);
    }
    return w.bytes;
}

// Twelve characters leave room for a closing zero in the 13-byte name field.
void Archive::add(const std::string &name, const Bytes &body) {
    if (name.size() > 12) throw std::invalid_argument("resource name longer than 12 characters: " + name);
    entries.push_back({ name, body });
}

Bytes Archive::archiveBytes() const {
    ByteWriter w;
    for (const Entry &e : entries) {
        char field[13] = {};
        memcpy(field, e.name.data(), e.name.size());
        w.raw(field, 13).u32((uint32_t)e.body.size()).raw(e.body);
    }
    return w.bytes;
}

// The map holds no resource names, just offsets, so it must walk the entries in the same order as
// archiveBytes.
Bytes Archive::mapBytes(const std::string &archiveName) const {
    if (archiveName.size() > 12) throw std::invalid_argument("archive name longer than 12 characters");
    ByteWriter w;
    w.u32(0).u16(0); // six bytes the player does not use
    w.text(archiveName);
    w.u16((uint16_t)entries.size());
    uint32_t offset = 0;
    for (const Entry &e : entries) {
        w.u32(0).u32(offset);
        // The name field, the size and the body, as archiveBytes lays them out: after a first body
        // of 784 bytes the second entry starts at 801.
        offset += 13 + 4 + (uint32_t)e.body.size();
    }
    return w.bytes;
}

bool writeFileAtomic(const std::string &path, const Bytes &bytes) {
    std::string temp = path + ".tmp-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close and unlink may change errno, which the caller reads for the reason.
            int saved = errno;
            close(fd);
            unlink(name.data());
            errno = saved;
            return false;
        }
        done += (size_t)n;
    }
    // mkstemp creates the file readable by its owner alone, hence the fchmod. The rename comes
    // last, so path is replaced only by complete contents.
    if (fchmod(fd, 0644) != 0 || close(fd) != 0 || rename(name.data(), path.c_str()) != 0) {
        int saved = errno;
        unlink(name.data());
        errno = saved;
        return false;
    }
    return true;
}

void Archive::write(const std::string &dir, const std::string &mapName,
                    const std::string &archiveName) const {
    // An empty dir would otherwise turn the paths into ones at the file system root.
    std::string base = dir.empty() ? std::string(".") : dir;
    // The archive goes first: if it cannot be written, the existing map is left untouched.
    if (!writeFileAtomic(base + "/" + archiveName, archiveBytes()))
        throw std::runtime_error("cannot write " + base + "/" + archiveName + ": " + strerror(errno));
    if (!writeFileAtomic(base + "/" + mapName, mapBytes(archiveName)))
        throw std::runtime_error("cannot write " + base + "/" + mapName + ": " + strerror(errno));
}

} // namespace writer
