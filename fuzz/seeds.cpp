// velmora-fuzz-seeds: writes the seed corpora of the fuzz targets, from the archive writer and
// from the demo island's archive, sources and sounds: velmora-fuzz-seeds DEMO_DIR OUT_DIR fills
// OUT_DIR/archive, OUT_DIR/rle, OUT_DIR/lzw, the folders of velmora-pack's readers and
// OUT_DIR/sound and OUT_DIR/wav, OUT_DIR/dump, and the scripts of OUT_DIR/ttm and OUT_DIR/ads,
// the demo's decoded by the engine's loader (tools/fuzz.sh --seeds runs it into fuzz/corpus); the demo's
// sources are the folder demo-src beside DEMO_DIR, as the build makes them. Every file is small, so that the
// corpora stay a few hundred KB and every run of a target stays fast.
#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "adscode.h"
#include "loader_edges.h"
#include "resource.h"
#include "resource_hooks.h"
#include "ttmcode.h"
#include "utils.h"
#include "writer.h"

using writer::Bytes;
using writer::ByteWriter;

namespace {

// The limit is checked before framing is added, so callers allow for the bytes their input format
// puts around the resource: 40 in archiveSeeds, 8 in decoderSeeds. Seeds built from code are not
// checked against it, apart from the full-table ones.
const size_t MAX_SEED = 8000; // bytes; larger demo resources are left out

// Reads in binary mode, so carriage returns and zero bytes arrive unchanged. A file that cannot be
// opened throws, which main turns into exit status 1; an empty file gives an empty result.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder, in name order.
std::vector<std::string> filesOf(const std::string &dir) {
    // Names come back without their folder. Everything that starts with a dot is dropped, which
    // also removes "." and "..".
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error("cannot read the folder " + dir);
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order. packSeeds keeps the first fitting image of each sheet, so without
    // the sort the choice of seeds could differ from machine to machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Both totals are raised by writeSeed alone and printed by main at the end. They count writes, so
// a name written twice in one folder counts twice.
int numWritten = 0;
size_t bytesWritten = 0;

// The folder must exist already; main makes them all before the first call. One failed write
// throws and ends the whole run, leaving the seeds written before it in place.
void writeSeed(const std::string &dir, const std::string &name, const Bytes &bytes) {
    if (!writer::writeFileAtomic(dir + "/" + name, bytes)) throw std::runtime_error("cannot write " + name);
    numWritten++;
    bytesWritten += bytes.size();
}
// Copies the characters as they are, so the line endings spelled out in the texts below reach the
// file unchanged.
void writeSeed(const std::string &dir, const std::string &name, const std::string &text) {
    writeSeed(dir, name, Bytes(text.begin(), text.end()));
}

// An input of the archive target: the map's size, the map, the archive.
Bytes archiveInput(const Bytes &map, const Bytes &archive) {
    // Only the map's length is stored. The archive is whatever follows the map, so nothing may be
    // appended after it.
    return ByteWriter().u32((uint32_t)map.size()).raw(map).raw(archive).bytes;
}
// Takes both halves from one Archive object, so that the offsets in the map belong to the archive
// bytes stored beside it.
Bytes archiveInput(const writer::Archive &a) {
    return archiveInput(a.mapBytes(), a.archiveBytes());
}

// An input of a decoder target: U, C, then the stream.
Bytes decoderInput(uint32_t u, uint32_t c, const Bytes &stream) {
    // U is the size of the decoded output and C the number of code bytes. Neither is checked
    // against the stream: some callers pass values that disagree with it on purpose, to reach the
    // decoder's early and short endings.
    return ByteWriter().u32(u).u32(c).raw(stream).bytes;
}

// Every component stays within the palette's range of 0 to 63: entry 0 is 0 63 0 and entry 15 is
// 60 3 30.
std::vector<std::array<uint8_t, 3>> palette() {
    std::vector<std::array<uint8_t, 3>> colors;
    for (int i = 0; i < 16; i++)
        colors.push_back({ (uint8_t)(i * 4), (uint8_t)(63 - i * 4), (uint8_t)(i * 2) });
    return colors;
}

// Repeatable test data: the C++ standard fixes the sequence of mt19937 for a given seed, so the
// same arguments give the same bytes on every run and platform. numValues must be from 1 to 256
// for the values to fill a byte without being cut.
Bytes pattern(size_t n, uint32_t seed, int numValues) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // About a quarter of the bytes are random and the rest form runs of seven equal values, which
    // gives the encoders both repeats and breaks. With numValues 3, bytes 0 to 6 are 0, 7 to 13
    // are 1, 14 to 20 are 2 and 21 starts at 0 again, except where a random value falls.
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(rng() % 4 == 0 ? rng() % numValues : (i / 7) % numValues);
    return b;
}

// The resources of a demo archive, each with its bytes up to the next resource (the writer
// stores them one after another, in map order).
struct DemoResource {
    std::string name;
    // The header takes the first 17 bytes and begins with the name. Code that puts the resource in
    // a new archive skips them, since Archive::add is given the name and the body separately.
    Bytes bytes; // header and body
};

std::vector<DemoResource> demoResources(const Bytes &map, const Bytes &archive) {
    // Skips 6 bytes, then the archive's name up to its zero byte; the count must follow directly.
    // With a name of 12 characters, such as RESOURCE.001, the zero is at 18 and the count at 19.
    size_t at = 6;
    while (at < map.size() && map[at] != 0) at++;
    at++;
    // at() throws on a map that ends too soon, and main reports that as an error instead of this
    // loop reading past the end.
    uint32_t count = map.at(at) | map.at(at + 1) << 8;
    at += 2;
    std::vector<uint32_t> offsets;
    // An entry is 8 bytes, of which the last four are the offset, low byte first. The top byte is
    // made unsigned before the shift, since a value of 128 or more shifted by 24 does not fit a
    // signed int.
    for (uint32_t i = 0; i < count; i++, at += 8)
        offsets.push_back((uint32_t)(map.at(at + 4) | map.at(at + 5) << 8 | map.at(at + 6) << 16 |
                                     (uint32_t)map.at(at + 7) << 24));
    // The map holds offsets but the ends have to be derived, so the offsets are sorted with the
    // archive's size added as the end of the last resource. Offsets of 0, 100 and 40 in an archive
    // of 250 bytes give the ends 40, 250 and 100.
    std::vector<uint32_t> sorted = offsets;
    sorted.push_back((uint32_t)archive.size());
    std::sort(sorted.begin(), sorted.end());
    std::vector<DemoResource> out;
    for (uint32_t offset : offsets) {
        // upper_bound looks for a strictly greater offset, so two entries with the same offset
        // both get the full resource rather than an empty one. Every offset must lie below the
        // archive's size for such an end to exist.
        uint32_t end = *std::upper_bound(sorted.begin(), sorted.end(), offset);
        DemoResource r;
        r.bytes.assign(archive.begin() + offset, archive.begin() + end);
        // Stops at the zero byte that ends the name, so any rest of the name's field is left out.
        r.name = std::string((const char *)r.bytes.data());
        // The result follows the map's order, not the sorted one.
        out.push_back(r);
    }
    return out;
}

// The compressed blocks of a resource: after each tag that opens one, S, method, U, data.
struct DemoBlock {
    // decoderSeeds compares it with METHOD_RLE only; a block of any other method goes to the LZW
    // folder.
    uint8_t method;
    // The decoded size the block states, passed on unchanged as the seed's U.
    uint32_t u;
    Bytes codes;
};

// Returns no block or one: only the first match of the tag is taken. A resource without its tag,
// such as one stored uncompressed, gives an empty list and so no decoder seed.
std::vector<DemoBlock> demoBlocks(const DemoResource &r) {
    std::vector<DemoBlock> blocks;
    std::string kind = r.name.size() >= 4 ? r.name.substr(r.name.size() - 4) : "";
    // The tag is chosen by the ending of the name. Everything that is neither .ADS nor .TTM is
    // searched for the tag of picture data.
    const char *tag = kind == ".ADS" ? "SCR:" : kind == ".TTM" ? "TT3:" : "BIN:";
    const Bytes &b = r.bytes;
    // The search starts behind the 17-byte header, so that its bytes cannot be taken for a tag.
    // The resource must be at least that long.
    auto it = std::search(b.begin() + 17, b.end(), tag, tag + 4);
    // 13 bytes are the tag (4), S (4), the method (1) and U (4); with fewer left, the reads below
    // would pass the end.
    if (it == b.end() || b.end() - it < 13) return blocks;
    size_t at = (size_t)(it - b.begin()) + 4;
    auto u32 = [&](size_t p) {
        return (uint32_t)(b[p] | b[p + 1] << 8 | b[p + 2] << 16 | (uint32_t)b[p + 3] << 24);
    };
    uint32_t s = u32(at);
    // S counts the method, U and the codes, so it is at least 1 + 4 = 5, and the block it
    // describes must end within the resource.
    if (s < 5 || at + 4 + s > b.size()) return blocks;
    // With S = 105, the method is at at + 4, U at at + 5 to at + 8, and the codes run from at + 9
    // up to at + 109, which is 100 bytes, or S - 5.
    DemoBlock blk{ b[at + 4], u32(at + 5), Bytes(b.begin() + (long)at + 9, b.begin() + (long)(at + 4 + s)) };
    blocks.push_back(blk);
    return blocks;
}

// withEachDemoResource: also every demo resource in an archive of its own.
void archiveSeeds(const std::string &dir, const Bytes &demoMap, const Bytes &demoArchive,
                  bool withEachDemoResource = true) {
    // Each kind alone and all five together, with both methods.
    for (writer::Method m : { writer::METHOD_RLE, writer::METHOD_LZW }) {
        // Keeps the files of the two passes apart; without it the LZW pass would write over the
        // RLE one.
        std::string suffix = m == writer::METHOD_RLE ? "-rle" : "-lzw";
        Bytes script = ByteWriter().words({ 0x1111, 1, 0x1021, 4, 0x0FF0, 0x0110 }).bytes;
        Bytes ads = ByteWriter().words({ 1, 0x2005, 1, 1, 0, 1, 0x1510, 0xFFFF }).bytes;
        // A pixel byte holds two pixels, so 8 x 4 pixels take 16 bytes. Values below 16 leave the
        // upper four bits zero, so the first pixel of each pair is colour 0.
        writer::Image picture{ 8, 4, pattern(16, 1, 16) };
        // Two images of different sizes in one sheet: 4 x 2 pixels take 4 bytes and 6 x 3 take 9.
        std::vector<writer::Image> sprites = { { 4, 2, pattern(4, 2, 16) }, { 6, 3, pattern(9, 3, 16) } };
        writer::Archive one;
        // The script lists T.TTM, which this archive does not hold, so the seed also covers a
        // reference to an absent resource.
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
        // Of the two scripts listed, T.TTM is added below and U.TTM is not, so one input has a
        // reference that resolves and one that does not.
        all.add("A.ADS", writer::adsResource({ { 1, "T.TTM" }, { 2, "U.TTM" } }, ads, { { 1, "start" } }, m));
        all.add("B.BMP", writer::bmpResource(sprites, m));
        all.add("S.SCR", writer::scrResource(picture, m));
        all.add("T.TTM", writer::ttmResource(script, { { 1, "first" } }, m));
        // A name whose ending belongs to none of the five kinds, with a body that is only plain
        // bytes.
        all.add("NOTES.TXT", Bytes{ 'n', 'o', 't', 'e' });
        writeSeed(dir, "all" + suffix, archiveInput(all));
    }
    writer::Archive pal;
    pal.add("P.PAL", writer::palResource(palette()));
    writeSeed(dir, "pal", archiveInput(pal));
    // An archive to which nothing was added, for the case of a count of zero.
    writeSeed(dir, "empty-map", archiveInput(writer::Archive()));
    // Lists at their edges, and an LZW block whose output fills before its codes end: the next
    // tag is read from inside it.
    writer::Archive edges;
    edges.add("L.ADS", loader_edges::listEdgesAds());
    writeSeed(dir, "list-edges", archiveInput(edges));
    writer::Archive lzwEarly;
    lzwEarly.add("E.TTM", loader_edges::lzwFullFirstTtm(writer::Bytes{ 'A', 'B', 'C', 'D' }));
    writeSeed(dir, "lzw-early-return", archiveInput(lzwEarly));

    // The demo island's resources, each alone, and the first few together.
    std::vector<DemoResource> demo = demoResources(demoMap, demoArchive);
    writer::Archive firstFew;
    size_t numFew = 0;
    for (const DemoResource &r : demo) {
        // The 40 bytes leave room for what archiveInput adds: 4 for the map's size and, in the
        // layout demoResources reads, 6 + 13 + 2 + 8 = 29 for a map with one entry and a
        // 12-character name.
        if (r.bytes.size() + 40 > MAX_SEED) continue;
        // Only the separate files depend on the flag. The collection below goes on either way, so
        // dumpSeeds still gets its demo-several seed.
        if (withEachDemoResource) {
            writer::Archive a;
            // Drops the old header, because add is given the name again and would otherwise store
            // the header as part of the body.
            a.add(r.name, Bytes(r.bytes.begin() + 17, r.bytes.end()));
            writeSeed(dir, "demo-" + r.name, archiveInput(a));
        }
        // At most six resources, each under 2000 bytes with its header, which bounds this seed to
        // less than 12000 bytes of resources; MAX_SEED is not applied to the sum.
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
    // The order matters: the cut-off and wrong-size seeds below take the text as data[5], so a new
    // entry belongs at the end.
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
        // Each sample goes through both encoders under the same name, with U and C set to the true
        // sizes, so these streams decode in full.
        Bytes rle = writer::encodeRle(d.bytes);
        writeSeed(rleDir, d.name, decoderInput((uint32_t)d.bytes.size(), (uint32_t)rle.size(), rle));
        Bytes lzw = writer::encodeLzw(d.bytes);
        writeSeed(lzwDir, d.name, decoderInput((uint32_t)d.bytes.size(), (uint32_t)lzw.size(), lzw));
    }
    // LZW with clear codes at many places, and a table that fills up.
    Bytes varied = pattern(4000, 7, 40);
    // The input is the same each time, so the seeds differ only in where the clear codes fall. The
    // distances include neighbours of 8 and values on both sides of 256.
    for (size_t every : { 1, 7, 8, 9, 255, 300 }) {
        writer::LzwOptions options;
        options.clearEveryCodes = every;
        Bytes lzw = writer::encodeLzw(varied, options);
        writeSeed(lzwDir, "clear-every-" + std::to_string(every),
                  decoderInput((uint32_t)varied.size(), (uint32_t)lzw.size(), lzw));
    }
    Bytes filling = pattern(9000, 8, 256);
    // The same data encoded twice, clearing the table once it is full or going on with it as it
    // stands.
    for (bool whenFull : { true, false }) {
        writer::LzwOptions options;
        options.clearWhenFull = whenFull;
        Bytes lzw = writer::encodeLzw(filling, options);
        // Data this varied compresses poorly. If the codes reach the limit, the seed is left out
        // without a message, so its absence from the folder is no failed run.
        if (lzw.size() < MAX_SEED)
            writeSeed(lzwDir, whenFull ? "full-table-clear" : "full-table-kept",
                      decoderInput((uint32_t)filling.size(), (uint32_t)lzw.size(), lzw));
    }
    // Outputs that fill early or stay short, and streams that are cut off.
    Bytes text = writer::encodeLzw(data[5].bytes);
    // U of 10 is less than the text decodes to, so the output is full while codes remain.
    writeSeed(lzwDir, "early-return", decoderInput(10, (uint32_t)text.size(), text));
    // U of 200 is more than the text decodes to, so the codes run out before the output is full.
    writeSeed(lzwDir, "short-codes", decoderInput(200, (uint32_t)text.size(), text));
    // C still gives the full number of code bytes while only the first half of them follows, so
    // the input ends before C says it does.
    writeSeed(lzwDir, "cut-off",
              decoderInput((uint32_t)data[5].bytes.size(), (uint32_t)text.size(),
                           Bytes(text.begin(), text.begin() + (long)text.size() / 2)));
    Bytes rleText = writer::encodeRle(data[5].bytes);
    writeSeed(rleDir, "cut-off",
              decoderInput((uint32_t)data[5].bytes.size(), (uint32_t)rleText.size(),
                           Bytes(rleText.begin(), rleText.begin() + 20)));
    // This stream and the next are written by hand rather than by the encoder. Their C values, 3
    // and 4, match the bytes that follow.
    writeSeed(rleDir, "block-longer-than-codes", decoderInput(3, 3, { 0x83, 0x41, 0x00 }));
    writeSeed(rleDir, "control-eighty", decoderInput(3, 4, { 0x80, 0x55, 0x83, 0x41 }));

    // The demo's blocks.
    for (const DemoResource &r : demoResources(demoMap, demoArchive))
        for (const DemoBlock &b : demoBlocks(r)) {
            // Here the 8 bytes are exact: decoderInput puts U and C, four bytes each, before the
            // codes.
            if (b.codes.size() + 8 > MAX_SEED) continue;
            const std::string &dir = b.method == writer::METHOD_RLE ? rleDir : lzwDir;
            // A resource yields at most one block, so its name alone is enough to name the file.
            writeSeed(dir, "demo-" + r.name, decoderInput(b.u, (uint32_t)b.codes.size(), b.codes));
        }
}

// The lines of a text that fit in maxBytes, whole lines only.
std::string firstLines(const Bytes &text, size_t maxBytes) {
    std::string s(text.begin(), text.end());
    if (s.size() <= maxBytes) return s;
    // Searches backwards from the last index that may be kept, so the result, newline included,
    // never exceeds maxBytes. With a limit of 10 and newlines at 4, 9 and 14, ten characters stay;
    // with newlines at 4 and 10, five stay. If no newline is in reach the result is empty.
    size_t end = s.rfind('\n', maxBytes - 1);
    return s.substr(0, end == std::string::npos ? 0 : end + 1);
}

// velmora-pack's own test sources, and the demo island's sources (cut short where long).
void packSeeds(const std::string &out, const std::string &demoSources) {
    // These folder names must match the ones main creates.
    const std::string listing = out + "/pack_listing", xpm = out + "/pack_xpm",
                      palette = out + "/pack_palette", manifest = out + "/pack_manifest";
    // In the dump's own layout. One tag text contains the separator of the list itself, and 65535
    // is the largest number an operand can hold.
    writeSeed(listing, "ttm",
              std::string("\n ======== Tags list ========\n"
                          "1 : walk on the beach\n"
                          "7 : a tag with : inside\n"
                          "\n\n ======== TTM script ========\n"
                          "\n:TAG 1\nSET_DELAY 4\nSET_BMP_SLOT 0\nLOAD_IMAGE GULL.BMP\n"
                          "LOAD_SCREEN SKY.SCR\nSAVE_BACKGROUND \nSET_COLORS 15 3\n"
                          "DRAW_SPRITE 10 20 1 0\nDRAW_SPRITE_FLIP 65535 20 0 0\n"
                          "DRAW_CIRCLE 100 100 20 20\nFADE_OUT \n:LOCAL_TAG 3\n"
                          "DRAW_SCREEN 1 2 3 4 5 6\nPLAY_SAMPLE 3\nUPDATE\n"
                          "\n:TAG 7\nGOTO_TAG 1\nPURGE\n"));
    // Tag 2 has an empty text, and 65436 is what -100 looks like as an unsigned 16-bit operand
    // (65536 - 100).
    writeSeed(listing, "ads",
              std::string("\n ======== Resources list ========\n\n"
                          "1 : GULL.TTM\n"
                          "\n\n ======== Tags list ========\n\n"
                          "1 : gulls\n2 : \n"
                          "\n\n ======== ADS script ========\n"
                          "\n:TAG 1\nADD_SCENE 1 1 0 1\nPLAY_SCENE\nIF_LASTPLAYED 1 1\n"
                          "RANDOM_START\nADD_SCENE 1 7 65436 2\nNOP 1\nRANDOM_END\nEND\n"
                          "\n:TAG 2\nGOSUB_TAG 1\n"));
    // Forms a person may write by hand: comments, hexadecimal and negative numbers, a tab as
    // separator, stray control characters and doubled carriage returns. Of the two OPCODE lines
    // one carries numbers and the other a name.
    writeSeed(listing, "conveniences",
              std::string("# a comment\n\v\n ======== Tags list ========\r\r\n"
                          " ======== TTM script ========\n\f\n"
                          "SET_DELAY 0x10\nTIMER -1 3\nSAVE_BACKGROUND BACK\nOPCODE 0x1234 7 8 9 10\n"
                          "OPCODE 0x567F NAME\n\r\r\nLOAD_IMAGE\tX.BMP\nUPDATE\n"));
    // The resources heading comes twice with the tags between, one entry has nothing after its
    // colon, and one text has blanks at both ends, of which the last stands right before the
    // carriage return.
    writeSeed(listing, "crlf-and-empty-entries",
              std::string(" ======== Resources list ========\r\n0 : A.TTM\r\n"
                          " ======== Tags list ========\r\n3 :  text with blanks \r\n"
                          " ======== Resources list ========\r\n9 :\r\n"
                          " ======== ADS script ========\r\n:TAG 3\r\nSTOP_SCENE 0 1 2\r\nEND_IF\r\n"));
    // The texts are cut at whole lines because a line cut in the middle could lose operands, and
    // the reader would then stop at that error.
    for (const char *kind : { "ADS", "TTM" })
        for (const std::string &f : filesOf(demoSources + "/" + kind))
            writeSeed(listing, "demo-" + f, firstLines(readFile(demoSources + "/" + kind + "/" + f), 2000));

    // The dump's pictures of the tests' palette, pictures as image tools write them, and small
    // images of the demo, one of each sheet.
    writeSeed(xpm, "dump-4x3",
              std::string("/* XPM */\nstatic char * mellvane[] = {\n\"4 3 16 1\",\n"
                          "\"0 c #000000\",\n\"1 c #0000a8\",\n\"2 c #00a800\",\n\"3 c #00a8a8\",\n"
                          "\"4 c #a80000\",\n\"5 c #a800a8\",\n\"6 c #a85400\",\n\"7 c #a8a8a8\",\n"
                          "\"8 c #545454\",\n\"9 c #5454fc\",\n\"a c #54fc54\",\n\"b c #54fcfc\",\n"
                          "\"c c #fc5454\",\n\"d c #fc54fc\",\n\"e c #fcfc54\",\n\"f c #fcfcfc\",\n"
                          "\"0123\",\n\"4567\",\n\"89ab\"}\n"));
    // The header gives width 2, height 1, 2 colours and 2 characters per pixel, so the row of four
    // characters is the two pixels ab and cd.
    writeSeed(xpm, "two-chars-a-pixel",
              std::string("/* XPM */\nstatic char *k[] = {\n\"2 1 2 2\",\n"
                          "\"ab c #fcfcfc\",\n\"cd c #0000a8\",\n\"abcd\"};\n"));
    // Uses a blank as a key, colour names, 16-bit components and None. The colour #123456 cannot
    // be a palette component times 4, since 0x12 is 18, but no pixel row uses its key.
    writeSeed(xpm, "image-tool",
              std::string("/* XPM */\nstatic const char *g[] = {\n"
                          "/* columns rows colors chars-per-pixel */\n\"6 2 7 1 \",\n"
                          "\"  c black\",\n\". c GRAY33\",\n\"X c #FCFCFCFC5454\",\n\"o c None\",\n"
                          "\"O c #0000A8\",\n\"+ c white\",\n\"@ c #123456\",\n"
                          "/* pixels */\n\" .XoO \",\n\"oooXX.\"\n};\n"));
    // Strings only, without the comment and the array around them. The keys are hex digits, as the
    // reader demands where there is no palette file.
    writeSeed(xpm, "keys-as-digits",
              std::string("\"6 2 3 1\",\n\"0 c #000000\",\n\"5 c None\",\n\"f c #fcfcfc\",\n"
                          "\"005ff5\",\n\"f0f0f0\"\n"));
    std::set<std::string> sheets;
    for (const std::string &f : filesOf(demoSources + "/BMP")) {
        Bytes text = readFile(demoSources + "/BMP/" + f);
        // The sheet is the part before the first dot: B.BMP.000.xpm belongs to sheet B.
        std::string sheet = f.substr(0, f.find('.'));
        // The size is tested first on purpose: an image that is too large must not mark its sheet
        // as taken, or a smaller image of the same sheet would be passed over.
        if (text.size() > 3000 || !sheets.insert(sheet).second) continue;
        writeSeed(xpm, "demo-" + f, text);
    }

    writeSeed(
        palette, "sixteen",
        std::string("# sixteen colours\n"
                    "0 0 0\n0 0 42\n0 42 0\n0 42 42\n42 0 0\n42 0 42\n42 21 0\n42 42 42\n"
                    "21 21 21\n21 21 63\n21 63 21\n21 63 63\n63 21 21\n63 21 63\n63 63 21\n63 63 63\n"));
    // Three of the five lines hold a colour; the others are a comment and an empty line. This
    // exercises the target's comparison of colours with content lines, and 0x3f is 63, the highest
    // component.
    writeSeed(palette, "numbers-and-comments",
              std::string("0x3f 0X00 -0 # hexadecimal\r\n\t1\t2\t3\v\n  # only a comment\n\n63 63 63#\n"));
    std::string many;
    // 257 colours, one above the limit of 256. i % 64 keeps each component valid, so that the
    // count is the only thing wrong.
    for (int i = 0; i < 257; i++) many += std::to_string(i % 64) + " 0 0\n";
    writeSeed(palette, "one-colour-too-many", many);
    for (const std::string &f : filesOf(demoSources + "/PAL"))
        writeSeed(palette, "demo-" + f, readFile(demoSources + "/PAL/" + f));

    writeSeed(manifest, "archive-and-method",
              std::string("# choose for yourself\narchive ISLE.DAT\nmethod FLAT.SCR lzw\n"));
    // Names all three method choices, puts the archive lines after the method lines, and gives the
    // archive twice.
    writeSeed(manifest, "methods",
              std::string("method T.TTM rle\r\n\tmethod E.TTM   best\n  # a comment\n\nmethod A.ADS lzw\n"
                          "archive X.001\narchive RESOURCE.002\n"));
}

// A WAV file of the given chunks, each padded to an even size, under a RIFF header.
Bytes wavFile(const std::vector<std::pair<const char *, Bytes>> &chunks, uint32_t riffSize = 0) {
    ByteWriter body;
    body.tag("WAVE");
    for (const auto &[id, bytes] : chunks) {
        // The chunk's size field gets the length without padding; the zero byte added below is not
        // counted in it, as RIFF requires.
        body.tag(id).u32((uint32_t)bytes.size()).raw(bytes);
        if (bytes.size() % 2 != 0) body.u8(0);
    }
    // The RIFF size covers the WAVE tag, all chunk headers and the padding: for the pcm24 seed 4 +
    // (8 + 16) + (8 + 600) = 636. A riffSize other than 0 replaces it, so a caller can state a
    // false size.
    return ByteWriter()
        .tag("RIFF")
        .u32(riffSize != 0 ? riffSize : (uint32_t)body.bytes.size())
        .raw(body.bytes)
        .bytes;
}

Bytes fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
               const Bytes &extension = {}) {
    ByteWriter w;
    // These fields make 16 bytes, the whole chunk for plain PCM. Bytes per second are derived from
    // the rate and the frame size, for example 11025 * 4 = 44100 for pcm16-stereo.
    w.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
    // The extension is preceded by its own length; without one, that length field is left out as
    // well.
    if (!extension.empty()) w.u16((uint16_t)extension.size()).raw(extension);
    return w.bytes;
}

// The demo's sounds (the smaller ones, and the start of a larger one), and files of every
// format the loader decodes, as the sound tests build them.
void soundSeeds(const std::string &dir, const std::string &demoDir) {
    for (const char *name : { "sound4.wav", "sound8.wav" })
        writeSeed(dir, std::string("demo-") + name, readFile(demoDir + "/" + name));
    Bytes longer = readFile(demoDir + "/sound12.wav");
    // min keeps a shorter file at its own length, since resize would pad it with zeros. The
    // headers are not adjusted, so after a cut they still state the sizes of the full sound.
    longer.resize(std::min<size_t>(longer.size(), 1500));
    writeSeed(dir, "demo-sound12-cut", longer);

    // 600 bytes divide evenly into each frame size used below: 150 frames of 4 bytes, 200 of 3,
    // 300 of 2 and 600 of 1.
    Bytes samples = pattern(600, 9, 256);
    writeSeed(dir, "pcm16-stereo",
              wavFile({ { "fmt ", fmtChunk(1, 2, 11025, 4, 16) }, { "data", samples } }));
    writeSeed(dir, "pcm24", wavFile({ { "fmt ", fmtChunk(1, 1, 8000, 3, 24) }, { "data", samples } }));
    writeSeed(dir, "pcm32", wavFile({ { "fmt ", fmtChunk(1, 1, 8000, 4, 32) }, { "data", samples } }));
    writeSeed(dir, "float32", wavFile({ { "fmt ", fmtChunk(3, 1, 8000, 4, 32) }, { "data", samples } }));
    writeSeed(dir, "alaw", wavFile({ { "fmt ", fmtChunk(6, 1, 8000, 1, 8) }, { "data", samples } }));
    writeSeed(dir, "mulaw", wavFile({ { "fmt ", fmtChunk(7, 1, 8000, 1, 8) }, { "data", samples } }));
    // IMA ADPCM, mono, blocks of 256 bytes that decode to 505 samples of 16 bits.
    Bytes ima = ByteWriter().u16(505).bytes;
    // A block has a 4-byte header holding one sample, then two samples per byte: 1 + 252 * 2 =
    // 505. The data is three whole blocks and 100 bytes of a fourth, which the count in the fact
    // chunk leaves out.
    writeSeed(dir, "ima-adpcm",
              wavFile({ { "fmt ", fmtChunk(0x11, 1, 8000, 256, 4, ima) },
                        { "fact", ByteWriter().u32(3 * 505).bytes },
                        { "data", pattern(3 * 256 + 100, 10, 256) } }));
    // MS ADPCM, mono, blocks of 256 bytes (500 samples), with the seven standard coefficient pairs.
    ByteWriter ms;
    // The 7-byte block header holds two samples and each further byte two more: 2 + 249 * 2 = 500.
    ms.u16(500).u16(7);
    // The negative coefficients are stored as two's complement, so -256 becomes 0xFF00.
    for (int16_t c : { 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232 }) ms.u16((uint16_t)c);
    Bytes msData = pattern(2 * 256 + 40, 11, 256);
    // Each block starts with the index of its coefficient pair. Random bytes would mostly point
    // beyond the seven pairs; the remainder brings them into 0 to 6, in the cut third block too.
    for (size_t block = 0; block < msData.size(); block += 256) msData[block] %= 7; // the predictor
    writeSeed(dir, "ms-adpcm",
              wavFile({ { "fmt ", fmtChunk(2, 1, 8000, 256, 4, ms.bytes) }, { "data", msData } }));
    // The extensible format, with 16-bit PCM as its subformat.
    Bytes extensible = ByteWriter()
                           .u16(16)
                           .u32(4)
                           .raw(Bytes{ 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 })
                           .bytes;
    // The extension is 2 + 4 + 16 = 22 bytes: the valid bits, the speaker mask and the subformat,
    // which makes the format chunk 40 bytes long.
    writeSeed(dir, "extensible",
              wavFile({ { "fmt ", fmtChunk(0xFFFE, 1, 8000, 2, 16, extensible) }, { "data", samples } }));
    // Sizes a streaming writer leaves, a chunk of odd size before the data, no RIFF header.
    Bytes streaming = wavFile({ { "fmt ", fmtChunk(1, 1, 22050, 1, 8) }, { "data", samples } }, 0xFFFFFFFFu);
    // Bytes 40 to 43 are the size of the data chunk: 12 bytes of RIFF header, 24 of format chunk
    // and the 4-byte data tag come before it. A longer format chunk would move them.
    streaming[40] = streaming[41] = streaming[42] = streaming[43] = 0xFF;
    writeSeed(dir, "streaming-sizes", streaming);
    // Both the 5-byte LIST chunk and the 301-byte data chunk get a padding byte. A reader that
    // does not skip the first one looks for the data chunk one byte too early.
    writeSeed(dir, "odd-list-chunk",
              wavFile({ { "fmt ", fmtChunk(1, 1, 22050, 1, 8) },
                        { "LIST", Bytes{ 'I', 'N', 'F', 'O', 'a' } },
                        { "data", Bytes(samples.begin(), samples.begin() + 301) } }));
    Bytes bare = wavFile({ { "fmt ", fmtChunk(1, 1, 22050, 1, 8) },
                           { "data", Bytes(samples.begin(), samples.begin() + 200) } });
    // Drops the RIFF tag and its size, 8 bytes, so the file starts at the WAVE tag.
    writeSeed(dir, "no-riff-header", Bytes(bare.begin() + 8, bare.end()));
}

// The dump's own cases beside the archive's: names that are no plain file names, pictures of
// an odd width or short of pixel bytes, a name twice, pictures without a palette.
void dumpSeeds(const std::string &dir, const Bytes &demoMap, const Bytes &demoArchive) {
    // The flag leaves out the files with one demo resource each; the other archive seeds are
    // repeated here for the dump.
    archiveSeeds(dir, demoMap, demoArchive, false);
    // The pixel bytes match the sizes: 8 x 2 takes 8 bytes and 5 x 2 takes 5, though with an odd
    // width a row ends in the middle of a byte.
    writer::Image even{ 8, 2, pattern(8, 12, 16) }, odd{ 5, 2, pattern(5, 13, 16) }, empty{ 0, 0, {} };
    Bytes script = ByteWriter().words({ 0x1111, 1, 0x0FF0 }).bytes;
    writer::Archive names;
    names.add("P.PAL", writer::palResource(palette()));
    // The names hold a path upwards, a backslash and a control character, none of which can be
    // used directly as a file name in the output folder.
    names.add("../U.SCR", writer::scrResource(even));
    names.add("A\\B.BMP", writer::bmpResource({ even }));
    names.add("T\x01.TTM", writer::ttmResource(script, {}));
    names.add("S.SCR", writer::scrResource(even));
    // The same name again with different content, an empty picture, so the two entries can be told
    // apart in what is written.
    names.add("S.SCR", writer::scrResource(empty));
    writeSeed(dir, "names", archiveInput(names));
    writer::Archive sizes;
    sizes.add("P.PAL", writer::palResource(palette()));
    sizes.add("O.SCR", writer::scrResource(odd));
    sizes.add("E.SCR", writer::scrResource(empty));
    // Mixes the sizes in one sheet, with a normal image after the empty and the odd one to show
    // whether the position in the pixel data still holds.
    sizes.add("B.BMP", writer::bmpResource({ even, empty, odd, even }));
    // The second image claims 16 x 16 pixels and holds the bytes of 8 x 2.
    sizes.add("C.BMP", writer::bmpResource({ even, { 16, 16, pattern(8, 14, 16) } }));
    writeSeed(dir, "sizes", archiveInput(sizes));
    writer::Archive noPalette;
    noPalette.add("S.SCR", writer::scrResource(even));
    writeSeed(dir, "no-palette", archiveInput(noPalette));
}

// The demo's scripts as the engine loads them: name and bytecode, the smaller ones.
std::vector<std::pair<std::string, Bytes>> demoScripts(Bytes map, Bytes archive, const char *ending) {
    // Goes through the engine's own loader, which fills global tables. The map is parsed before
    // the archive, and the archive's name is asked for only in between. map and archive are the
    // function's own copies and outlive all use of the readers.
    std::vector<std::pair<std::string, Bytes>> scripts;
    Reader r;
    readerInit(&r, map.data(), (uint32_t)map.size(), "RESOURCE.MAP");
    if (!resParseMapImage(&r)) throw std::runtime_error(std::string("the demo's map: ") + r.failure.error);
    readerInit(&r, archive.data(), (uint32_t)archive.size(), resArchiveName());
    if (!resParseArchiveImage(&r))
        throw std::runtime_error(std::string("the demo's archive: ") + r.failure.error);
    // Any ending other than "ADS" selects the TTM tables.
    bool isAds = std::string(ending) == "ADS";
    int count = isAds ? numAdsResources : numTtmResources;
    for (int i = 0; i < count; i++) {
        const char *name = isAds ? adsResources[i]->name : ttmResources[i]->name;
        const uint8_t *data = isAds ? adsResources[i]->data : ttmResources[i]->data;
        uint32_t size = isAds ? adsResources[i]->dataSize : ttmResources[i]->dataSize;
        // The bytecode is copied, because the loader's data is released below. The limit applies
        // to the script alone, before ttmInput or adsInput adds its header.
        if (size <= MAX_SEED) scripts.push_back({ name, Bytes(data, data + size) });
    }
    // ttmSeeds and adsSeeds each call this function in the same run, so the tables are emptied
    // before the next load.
    resReleaseResources();
    return scripts;
}

// A TTM script that draws with every primitive and loads the stage's pictures and sheets
// (the names of fuzz/stage.h), each tag a frame.
Bytes stageScript(const std::string &screen, const std::string &sheet) {
    ByteWriter w;
    w.words({ TTM_TAG, 1, TTM_SET_DELAY, 6, TTM_SET_COLORS, 3, 9 });
    // The two load opcodes take a name, written by ttmString, where the other opcodes take plain
    // words.
    w.words({ TTM_LOAD_SCREEN }).ttmString(screen);
    w.words({ TTM_SET_BMP_SLOT, 1 });
    w.words({ TTM_LOAD_IMAGE }).ttmString(sheet);
    // The second sprite starts 10 pixels from the right and bottom edges of a 640 x 480 screen, so
    // a larger one has to be clipped.
    w.words({ TTM_DRAW_SPRITE, 10, 20, 0, 1, TTM_DRAW_SPRITE_FLIP, 630, 470, 3, 1, TTM_UPDATE });
    w.words({ TTM_TAG, 2, TTM_SET_CLIP_ZONE, 20, 20, 600, 400, TTM_DRAW_RECT, 0, 0, 700, 500 });
    // 0xFFF0 is -16 as a signed word, so the line begins left of the screen and ends beyond its
    // lower right corner; the pixel 639, 479 is the last one on it.
    w.words(
        { TTM_DRAW_LINE, 0xFFF0, 5, 650, 490, TTM_DRAW_PIXEL, 639, 479, TTM_DRAW_CIRCLE, 100, 100, 60, 40 });
    w.words({ TTM_COPY_ZONE_TO_BG, 630, 10, 40, 30, TTM_UPDATE });
    w.words({ TTM_TAG, 3, TTM_TIMER, 3, 8, TTM_CLEAR_SCREEN, 0, TTM_RESTORE_ZONE, TTM_GOTO_TAG, 2, TTM_PURGE,
              TTM_UPDATE });
    return w.bytes;
}

// Inputs of the ttm target: numTags, flags, offset, then the script.
Bytes ttmInput(uint8_t numTags, uint8_t flags, int8_t dx, int8_t dy, const Bytes &script) {
    // A header of 4 bytes, then the script up to the end of the input. The offsets are stored as
    // two's complement: -3 becomes 0xFD.
    return ByteWriter().u8(numTags).u8(flags).u8((uint8_t)dx).u8((uint8_t)dy).raw(script).bytes;
}

void ttmSeeds(const std::string &dir, const Bytes &demoMap, const Bytes &demoArchive) {
    for (const auto &[name, script] : demoScripts(demoMap, demoArchive, "TTM"))
        writeSeed(dir, "demo-" + name, ttmInput(4, 2, 0, 0, script));
    // The rows differ in screen, sheet, flags and offset while stageScript stays the same; between
    // them they use the flag values 0 to 3.
    struct {
        const char *name, *screen, *sheet;
        uint8_t flags;
        int8_t dx, dy;
    } cases[] = {
        { "stage", "S.SCR", "A.BMP", 0, 0, 0 },          { "stage-timed-jumps", "F.SCR", "A.BMP", 3, 2, -3 },
        { "odd-screen", "D.SCR", "M.BMP", 2, 100, 60 },  { "odd-sheet", "T.SCR", "O.BMP", 0, 0, 0 },
        { "unknown-screen", "X.SCR", "A.BMP", 0, 0, 0 }, { "unknown-sheet", "S.SCR", "Q.BMP", 1, -8, 0 },
    };
    for (const auto &c : cases)
        writeSeed(dir, c.name, ttmInput(2, c.flags, c.dx, c.dy, stageScript(c.screen, c.sheet)));
}

// Inputs of the ads target: the requested tag, numTags, the TTM script's size, the TTM
// script, then the ADS script.
Bytes adsInput(uint16_t tag, uint8_t numTags, const Bytes &ttm, const Bytes &ads) {
    // A header of 5 bytes. The TTM script's size has 16 bits, so that script must stay below 65536
    // bytes; the ADS script takes the rest.
    return ByteWriter().u16(tag).u8(numTags).u16((uint16_t)ttm.size()).raw(ttm).raw(ads).bytes;
}

void adsSeeds(const std::string &dir, const Bytes &demoMap, const Bytes &demoArchive) {
    // Tags 1 to 4 each a frame or two; 5 jumps back for ever.
    Bytes scenes =
        ByteWriter()
            .words({ TTM_TAG, 1, TTM_SET_DELAY, 4, TTM_DRAW_RECT, 10, 10, 20, 20, TTM_UPDATE })
            .words({ TTM_TAG, 2, TTM_DRAW_LINE, 0, 0, 100, 50, TTM_UPDATE, TTM_DRAW_PIXEL, 3, 3, TTM_UPDATE })
            .words({ TTM_TAG, 3, TTM_TIMER, 8, 8, TTM_PURGE, TTM_UPDATE })
            .words({ TTM_TAG, 4, TTM_CLEAR_SCREEN, 0, TTM_UPDATE })
            .words({ TTM_TAG, 5, TTM_DRAW_PIXEL, 9, 9, TTM_GOTO_TAG, 5, TTM_UPDATE })
            .bytes;
    // The demo's ADS scripts run against the small scenes above instead of their own TTM scripts,
    // so they may ask for tags that do not exist there.
    for (const auto &[name, script] : demoScripts(demoMap, demoArchive, "ADS"))
        writeSeed(dir, "demo-" + name, adsInput(1, 4, scenes, script));
    // Three tags, each opened by its bare number. Tag 1 chains scenes through conditions and a
    // random choice, tag 2 uses the local variants and calls tag 3, and tag 3 calls itself and
    // names slot 12, beyond the player's slots 0 to 9.
    Bytes chain =
        ByteWriter()
            .words({ 1, ADS_ADD_SCENE, 1, 1, 0, 1, ADS_ADD_SCENE, 2, 2, 2, 1, ADS_PLAY_SCENE })
            .words(
                { ADS_IF_LASTPLAYED, 1, 1, ADS_OR, ADS_IF_LASTPLAYED, 2, 2, ADS_ADD_SCENE, 1, 3, 0xFFF0, 1 })
            .words({ ADS_PLAY_SCENE, ADS_IF_LASTPLAYED, 1, 3, ADS_RANDOM_START, ADS_ADD_SCENE, 1, 4, 0, 2 })
            .words({ ADS_STOP_SCENE, 1, 1, 1, ADS_NOP, 3, ADS_RANDOM_END, ADS_PLAY_SCENE })
            .words({ ADS_IF_LASTPLAYED, 1, 4, ADS_IF_NOT_RUNNING, 2, 2, ADS_ADD_SCENE, 2, 5, 3, 1,
                     ADS_PLAY_SCENE })
            .words({ 2, ADS_IF_LASTPLAYED_LOCAL, 1, 1, ADS_ADD_SCENE_LOCAL, 0, 1, 2, 0, 0, ADS_GOSUB_TAG, 3 })
            .words({ ADS_IF_IS_RUNNING, 1, 2, ADS_STOP_SCENE, 1, 2, 0, ADS_PLAY_SCENE })
            .words({ 3, ADS_ADD_SCENE, 0, 1, 0, 1, ADS_ADD_SCENE, 12, 1, 0, 1, ADS_GOSUB_TAG, 3, ADS_END })
            .bytes;
    // The next three seeds share their scripts and differ in the requested tag, so that each part
    // of the chain is also reached as a starting point.
    writeSeed(dir, "chain", adsInput(1, 3, scenes, chain));
    writeSeed(dir, "local", adsInput(2, 3, scenes, chain));
    writeSeed(dir, "gosub", adsInput(3, 2, scenes, chain));
    // stageScript has only tags 1 to 3, while the chain also asks for scenes 4 and 5.
    writeSeed(dir, "stage-pictures", adsInput(1, 3, stageScript("S.SCR", "A.BMP"), chain));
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
        // The empty entry comes first and makes OUT_DIR itself, whose parent must exist. The
        // result of mkdir is ignored, so a second run into the same folders works; a folder that
        // could not be made shows up as a failed write. Old files are not removed.
        for (const char *sub :
             { "", "/archive", "/rle", "/lzw", "/pack_listing", "/pack_xpm", "/pack_palette",
               "/pack_manifest", "/sound", "/wav", "/dump", "/ttm", "/ads" })
            mkdir((out + sub).c_str(), 0755);
        archiveSeeds(out + "/archive", map, archive);
        decoderSeeds(out + "/rle", out + "/lzw", map, archive);
        packSeeds(out, demo + "/../demo-src");
        // The sound and wav folders get the same files, each for a target of its own.
        soundSeeds(out + "/sound", demo);
        soundSeeds(out + "/wav", demo);
        dumpSeeds(out + "/dump", map, archive);
        ttmSeeds(out + "/ttm", map, archive);
        adsSeeds(out + "/ads", map, archive);
        printf("%d seeds, %zu bytes\n", numWritten, bytesWritten);
    } catch (const std::exception &e) {
        fprintf(stderr, "velmora-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
