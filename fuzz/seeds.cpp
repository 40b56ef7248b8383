// velmora-fuzz-seeds: writes the seed corpora of the fuzz targets, from the archive writer and
// from the demo island's archive: velmora-fuzz-seeds DEMO_DIR OUT_DIR fills OUT_DIR/archive,
// OUT_DIR/rle and OUT_DIR/lzw (tools/fuzz.sh --seeds runs it into fuzz/corpus). Every file is
// small, so that the corpora stay a few hundred KB and every run of a target stays fast.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "writer.h"

using writer::Bytes;
using writer::ByteWriter;

namespace {

const size_t MAX_SEED = 8000; // bytes; larger demo resources are left out

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int numWritten = 0;
size_t bytesWritten = 0;

void writeSeed(const std::string &dir, const std::string &name, const Bytes &bytes) {
    if (!writer::writeFileAtomic(dir + "/" + name, bytes)) throw std::runtime_error("cannot write " + name);
    numWritten++;
    bytesWritten += bytes.size();
}

// An input of the archive target: the map's size, the map, the archive.
Bytes archiveInput(const Bytes &map, const Bytes &archive) {
    return ByteWriter().u32((uint32_t)map.size()).raw(map).raw(archive).bytes;
}
Bytes archiveInput(const writer::Archive &a) {
    return archiveInput(a.mapBytes(), a.archiveBytes());
}

// An input of a decoder target: U, C, then the stream.
Bytes decoderInput(uint32_t u, uint32_t c, const Bytes &stream) {
    return ByteWriter().u32(u).u32(c).raw(stream).bytes;
}

std::vector<std::array<uint8_t, 3>> palette() {
    std::vector<std::array<uint8_t, 3>> colors;
    for (int i = 0; i < 16; i++)
        colors.push_back({ (uint8_t)(i * 4), (uint8_t)(63 - i * 4), (uint8_t)(i * 2) });
    return colors;
}

Bytes pattern(size_t n, uint32_t seed, int numValues) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(rng() % 4 == 0 ? rng() % numValues : (i / 7) % numValues);
    return b;
}

// The resources of a demo archive, each with its bytes up to the next resource (the writer
// stores them one after another, in map order).
struct DemoResource {
    std::string name;
    Bytes bytes; // header and body
};

std::vector<DemoResource> demoResources(const Bytes &map, const Bytes &archive) {
    size_t at = 6;
    while (at < map.size() && map[at] != 0) at++;
    at++;
    uint32_t count = map.at(at) | map.at(at + 1) << 8;
    at += 2;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; i++, at += 8)
        offsets.push_back((uint32_t)(map.at(at + 4) | map.at(at + 5) << 8 | map.at(at + 6) << 16 |
                                     (uint32_t)map.at(at + 7) << 24));
    std::vector<uint32_t> sorted = offsets;
    sorted.push_back((uint32_t)archive.size());
    std::sort(sorted.begin(), sorted.end());
    std::vector<DemoResource> out;
    for (uint32_t offset : offsets) {
        uint32_t end = *std::upper_bound(sorted.begin(), sorted.end(), offset);
        DemoResource r;
        r.bytes.assign(archive.begin() + offset, archive.begin() + end);
        r.name = std::string((const char *)r.bytes.data());
        out.push_back(r);
    }
    return out;
}

// The compressed blocks of a resource: after each tag that opens one, S, method, U, data.
struct DemoBlock {
    uint8_t method;
    uint32_t u;
    Bytes codes;
};

std::vector<DemoBlock> demoBlocks(const DemoResource &r) {
    std::vector<DemoBlock> blocks;
    std::string kind = r.name.size() >= 4 ? r.name.substr(r.name.size() - 4) : "";
    const char *tag = kind == ".ADS" ? "SCR:" : kind == ".TTM" ? "TT3:" : "BIN:";
    const Bytes &b = r.bytes;
    auto it = std::search(b.begin() + 17, b.end(), tag, tag + 4);
    if (it == b.end() || b.end() - it < 13) return blocks;
    size_t at = (size_t)(it - b.begin()) + 4;
    auto u32 = [&](size_t p) {
        return (uint32_t)(b[p] | b[p + 1] << 8 | b[p + 2] << 16 | (uint32_t)b[p + 3] << 24);
    };
    uint32_t s = u32(at);
    if (s < 5 || at + 4 + s > b.size()) return blocks;
    DemoBlock blk{ b[at + 4], u32(at + 5), Bytes(b.begin() + (long)at + 9, b.begin() + (long)(at + 4 + s)) };
    blocks.push_back(blk);
    return blocks;
}

void archiveSeeds(const std::string &dir, const Bytes &demoMap, const Bytes &demoArchive) {
    // Each kind alone and all five together, with both methods.
    for (writer::Method m : { writer::METHOD_RLE, writer::METHOD_LZW }) {
        std::string suffix = m == writer::METHOD_RLE ? "-rle" : "-lzw";
        Bytes script = ByteWriter().words({ 0x1111, 1, 0x1021, 4, 0x0FF0, 0x0110 }).bytes;
        Bytes ads = ByteWriter().words({ 1, 0x2005, 1, 1, 0, 1, 0x1510, 0xFFFF }).bytes;
        writer::Image picture{ 8, 4, pattern(16, 1, 16) };
        std::vector<writer::Image> sprites = { { 4, 2, pattern(4, 2, 16) }, { 6, 3, pattern(9, 3, 16) } };
        writer::Archive one;
        one.add("A.ADS", writer::adsResource({ { 1, "T.TTM" } }, ads, { { 1, "start" } }, m));
        writeSeed(dir, "ads" + suffix, archiveInput(one));
        writer::Archive two;
        two.add("B.BMP", writer::bmpResource(sprites, m));
        writeSeed(dir, "bmp" + suffix, archiveInput(two));
        writer::Archive three;
        three.add("S.SCR", writer::scrResource(picture, m));
        writeSeed(dir, "scr" + suffix, archiveInput(three));
        writer::Archive four;
        four.add("T.TTM", writer::ttmResource(script, { { 1, "first" }, { 2, "second" } }, m));
        writeSeed(dir, "ttm" + suffix, archiveInput(four));
        writer::Archive all;
        all.add("P.PAL", writer::palResource(palette()));
        all.add("A.ADS", writer::adsResource({ { 1, "T.TTM" }, { 2, "U.TTM" } }, ads, { { 1, "start" } }, m));
        all.add("B.BMP", writer::bmpResource(sprites, m));
        all.add("S.SCR", writer::scrResource(picture, m));
        all.add("T.TTM", writer::ttmResource(script, { { 1, "first" } }, m));
        all.add("NOTES.TXT", Bytes{ 'n', 'o', 't', 'e' });
        writeSeed(dir, "all" + suffix, archiveInput(all));
    }
    writer::Archive pal;
    pal.add("P.PAL", writer::palResource(palette()));
    writeSeed(dir, "pal", archiveInput(pal));
    writeSeed(dir, "empty-map", archiveInput(writer::Archive()));
    // Lists at their edges: no entry, a 39-character text, a 40-byte text without zero.
    Bytes lists = ByteWriter()
                      .tag("VER:")
                      .u32(5)
                      .raw("4.09", 5)
                      .tag("ADS:")
                      .u32(0)
                      .tag("RES:")
                      .u32(0)
                      .u16(0)
                      .tag("SCR:")
                      .raw(writer::compressedBlock({ 0xFF, 0xFF }, writer::METHOD_RLE))
                      .tag("TAG:")
                      .u32(0)
                      .u16(2)
                      .u16(1)
                      .text(std::string(39, 'n'))
                      .u16(2)
                      .raw(Bytes(40, 'f'))
                      .bytes;
    writer::Archive edges;
    edges.add("L.ADS", lists);
    writeSeed(dir, "list-edges", archiveInput(edges));
    // An LZW block whose output fills before its codes end: the next tag is read from inside it.
    Bytes codes = writer::encodeLzw(Bytes{ 'A', 'B', 'C', 'D' });
    Bytes early = ByteWriter()
                      .tag("VER:")
                      .u32(5)
                      .raw("4.09", 5)
                      .tag("PAG:")
                      .u32(2)
                      .u16(0)
                      .tag("TT3:")
                      .u32(5 + (uint32_t)codes.size())
                      .u8(2)
                      .u32(1)
                      .raw(codes)
                      .tag("TTI:")
                      .u32(0)
                      .tag("TAG:")
                      .u32(0)
                      .u16(0)
                      .bytes;
    writer::Archive lzwEarly;
    lzwEarly.add("E.TTM", early);
    writeSeed(dir, "lzw-early-return", archiveInput(lzwEarly));

    // The demo island's resources, each alone, and the first few together.
    std::vector<DemoResource> demo = demoResources(demoMap, demoArchive);
    writer::Archive firstFew;
    size_t numFew = 0;
    for (const DemoResource &r : demo) {
        if (r.bytes.size() + 40 > MAX_SEED) continue;
        writer::Archive a;
        a.add(r.name, Bytes(r.bytes.begin() + 17, r.bytes.end()));
        writeSeed(dir, "demo-" + r.name, archiveInput(a));
        if (numFew < 6 && r.bytes.size() < 2000) {
            firstFew.add(r.name, Bytes(r.bytes.begin() + 17, r.bytes.end()));
            numFew++;
        }
    }
    writeSeed(dir, "demo-several", archiveInput(firstFew));
}

void decoderSeeds(const std::string &rleDir, const std::string &lzwDir, const Bytes &demoMap,
                  const Bytes &demoArchive) {
    struct Data {
        std::string name;
        Bytes bytes;
    };
    std::vector<Data> data = {
        { "one-byte", { 0x41 } },
        { "abab", { 'A', 'B', 'A', 'B' } },
        { "run", Bytes(300, 7) },
        { "few-values", pattern(600, 4, 3) },
        { "many-values", pattern(900, 5, 256) },
        { "text", Bytes(std::begin("the islander walks to the palm tree and back to the raft, and back"),
                        std::end("the islander walks to the palm tree and back to the raft, and back")) },
        { "wide-codes", pattern(5000, 6, 200) },
    };
    for (const Data &d : data) {
        Bytes rle = writer::encodeRle(d.bytes);
        writeSeed(rleDir, d.name, decoderInput((uint32_t)d.bytes.size(), (uint32_t)rle.size(), rle));
        Bytes lzw = writer::encodeLzw(d.bytes);
        writeSeed(lzwDir, d.name, decoderInput((uint32_t)d.bytes.size(), (uint32_t)lzw.size(), lzw));
    }
    // LZW with clear codes at many places, and a table that fills up.
    Bytes varied = pattern(4000, 7, 40);
    for (size_t every : { 1, 7, 8, 9, 255, 300 }) {
        writer::LzwOptions options;
        options.clearEveryCodes = every;
        Bytes lzw = writer::encodeLzw(varied, options);
        writeSeed(lzwDir, "clear-every-" + std::to_string(every),
                  decoderInput((uint32_t)varied.size(), (uint32_t)lzw.size(), lzw));
    }
    Bytes filling = pattern(9000, 8, 256);
    for (bool whenFull : { true, false }) {
        writer::LzwOptions options;
        options.clearWhenFull = whenFull;
        Bytes lzw = writer::encodeLzw(filling, options);
        if (lzw.size() < MAX_SEED)
            writeSeed(lzwDir, whenFull ? "full-table-clear" : "full-table-kept",
                      decoderInput((uint32_t)filling.size(), (uint32_t)lzw.size(), lzw));
    }
    // Outputs that fill early or stay short, and streams that are cut off.
    Bytes text = writer::encodeLzw(data[5].bytes);
    writeSeed(lzwDir, "early-return", decoderInput(10, (uint32_t)text.size(), text));
    writeSeed(lzwDir, "short-codes", decoderInput(200, (uint32_t)text.size(), text));
    writeSeed(lzwDir, "cut-off",
              decoderInput((uint32_t)data[5].bytes.size(), (uint32_t)text.size(),
                           Bytes(text.begin(), text.begin() + (long)text.size() / 2)));
    Bytes rleText = writer::encodeRle(data[5].bytes);
    writeSeed(rleDir, "cut-off",
              decoderInput((uint32_t)data[5].bytes.size(), (uint32_t)rleText.size(),
                           Bytes(rleText.begin(), rleText.begin() + 20)));
    writeSeed(rleDir, "block-longer-than-codes", decoderInput(3, 3, { 0x83, 0x41, 0x00 }));
    writeSeed(rleDir, "control-eighty", decoderInput(3, 4, { 0x80, 0x55, 0x83, 0x41 }));

    // The demo's blocks.
    for (const DemoResource &r : demoResources(demoMap, demoArchive))
        for (const DemoBlock &b : demoBlocks(r)) {
            if (b.codes.size() + 8 > MAX_SEED) continue;
            const std::string &dir = b.method == writer::METHOD_RLE ? rleDir : lzwDir;
            writeSeed(dir, "demo-" + r.name, decoderInput(b.u, (uint32_t)b.codes.size(), b.codes));
        }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: velmora-fuzz-seeds DEMO_DIR OUT_DIR\n");
        return 1;
    }
    try {
        std::string demo = argv[1], out = argv[2];
        Bytes map = readFile(demo + "/RESOURCE.MAP"), archive = readFile(demo + "/RESOURCE.001");
        for (const char *sub : { "", "/archive", "/rle", "/lzw" }) mkdir((out + sub).c_str(), 0755);
        archiveSeeds(out + "/archive", map, archive);
        decoderSeeds(out + "/rle", out + "/lzw", map, archive);
        printf("%d seeds, %zu bytes\n", numWritten, bytesWritten);
    } catch (const std::exception &e) {
        fprintf(stderr, "velmora-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
