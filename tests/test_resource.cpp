// The loader: the resource map, the archive index, the five parsers, the lookups, the readers,
// the fatal messages and the warnings, and hostile archives that must end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loader_edges.h"
#include "resource.h"
#include "resource_hooks.h"
#include "support.h"
#include "utils.h"

using support::TempDir;
using writer::Bytes;
using writer::ByteWriter;

namespace {

// Puts a message into the frame fatalError prints: two newlines, a space and the prefix in front,
// two newlines behind. A newline that belongs to the message itself stays, so "truncated file:
// X.BIN\n" ends with three in a row. Tests compare stderr with this text byte for byte, so a
// change to the program's frame has to be made here too.
std::string fatal(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}
// Both texts carry the newline that the reader's own truncation message ends with; loadImages sees
// the same message without the frame, as "truncated file: RESOURCE.MAP\n".
const std::string truncatedMap = fatal("truncated file: RESOURCE.MAP\n");
const std::string truncatedArchive = fatal("truncated file: RESOURCE.001\n");
// A run of the binary with no mode word opens the window and plays the story, whose first
// lookup fails in these archives: the sign that the whole archive loaded. It needs a palette.
const std::string loaded = fatal("SCR resource INTRO.SCR not found.");

using support::ChildRun;
using support::PendingChild;

// Runs fn in a forked copy of this process, in dir, so that fatal paths can be seen byte for
// byte and every child loads into empty tables; what fn returns is the child's report.
PendingChild startChild(const TempDir &dir, const std::function<std::string()> &fn) {
    // The forked child changes into dir first, because the loader opens RESOURCE.MAP by its bare
    // name. A failed chdir leaves with 126, which no test takes for a normal end (0) or a fatal
    // one (1), and _exit skips the exit handlers and stdio buffers inherited from the test
    // process. If fn itself ends the process, as a fatal error does, the report is never sent and
    // the parent sees an empty one.
    return support::startChild([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        support::reportFromChild(fn());
    });
}

using support::finishChild;

// Starts the child and waits for it in one step, for tests that need one run at a time. The
// parent's resource tables and debugMode are untouched by whatever fn does, since the child works
// on its own copy of the memory.
ChildRun inChild(const TempDir &dir, const std::function<std::string()> &fn) {
    PendingChild child = startChild(dir, fn);
    return finishChild(child);
}

// Two lower-case digits a byte, high half first: 0xAB gives "ab". With size 0 the data pointer is
// not read and the result is empty.
std::string hex(const uint8_t *data, uint32_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < size; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Writes id:name pairs with a space between them but none in front, so two references give
// "[1:A.TTM 2:B.TTM]" and an empty list gives "[]" without touching the pointer.
std::string refs(const ResourceRef *list, uint16_t count) {
    std::string s = "[";
    for (uint16_t i = 0; i < count; i++)
        s.append(i ? " " : "").append(std::to_string(list[i].id)).append(":").append(list[i].name);
    return s + "]";
}

// Every table, one line a record, in table order.
std::string describeTables() {
    // The kinds come in a fixed order, ADS, BMP, PAL, SCR, TTM, whatever their order in the
    // archive; inside one kind the order is that of its table. One newline a record lets tests
    // count records by counting newlines, so a record must not be spread over two lines.
    std::ostringstream s;
    for (int i = 0; i < numAdsResources; i++) {
        const AdsResource *r = adsResources[i];
        s << "ADS " << r->name << " res=" << refs(r->resources, r->numResources) << " data=" << r->dataSize
          << ":" << hex(r->data, r->dataSize) << " tags=" << refs(r->tags, r->numTags) << "\n";
    }
    for (int i = 0; i < numBmpResources; i++) {
        const BmpResource *r = bmpResources[i];
        s << "BMP " << r->name << " images=";
        for (int k = 0; k < r->numImages; k++) s << (k ? "," : "") << r->widths[k] << "x" << r->heights[k];
        // The sheet's pixels are decoded anew into a block that belongs to the caller, hence the
        // free below. Scripts need neither step, as their records hold the data already unpacked.
        uint8_t *data = resDecodeBmp(r);
        s << " data=" << r->dataSize << ":" << hex(data, r->dataSize) << "\n";
        free(data);
    }
    for (int i = 0; i < numPalResources; i++) {
        const PalResource *r = palResources[i];
        s << "PAL " << r->name;
        // Four samples stand for the 256 colours: the first, two with known values in the test
        // palette, and the last, which shows that the table was read to its end.
        for (int c : { 0, 1, 15, 255 })
            s << " " << c << "=" << (int)r->colors[c][0] << "," << (int)r->colors[c][1] << ","
              << (int)r->colors[c][2];
        s << "\n";
    }
    for (int i = 0; i < numScrResources; i++) {
        const ScrResource *r = scrResources[i];
        uint8_t *data = resDecodeScr(r);
        s << "SCR " << r->name << " " << r->width << "x" << r->height << " data=" << r->dataSize << ":"
          << hex(data, r->dataSize) << "\n";
        free(data);
    }
    for (int i = 0; i < numTtmResources; i++) {
        const TtmResource *r = ttmResources[i];
        s << "TTM " << r->name << " data=" << r->dataSize << ":" << hex(r->data, r->dataSize)
          << " tags=" << refs(r->tags, r->numTags) << "\n";
    }
    return s.str();
}

// debugMode is set inside the child, so the progress line can be turned on for one load without
// leaking into later tests of this process.
ChildRun loadInChild(const TempDir &dir, bool debug = false) {
    return inChild(dir, [debug] {
        debugMode = debug ? 1 : 0;
        parseResourceFiles("RESOURCE.MAP");
        return describeTables();
    });
}

// A load of two images in this process, as parseResourceFiles loads the files, with what it
// printed, the tables it left, and the message it failed with; the tables are emptied again.
struct MemoryLoad {
    bool isLoaded = false;
    // error holds the bare message, without the frame of fatal(), and stays empty after a good
    // load; out and err are what was printed, report is what describe returned.
    std::string error, out, err, report;
};

// Parses the map, then the archive, in this process, and gathers everything a test may compare.
// describe runs after a failed load as well, which is how tests see the records that were complete
// before the failure. It must copy what it needs into its string, since the records are gone once
// it has returned.
MemoryLoad loadImages(const Bytes &map, const Bytes &archive, bool debug = false,
                      const std::function<std::string()> &describe = describeTables) {
    MemoryLoad l;
    support::Output o = support::capture(
        [&] {
            Reader r;
            // The map has to be parsed first: it supplies the offsets that the archive parser
            // follows and the name that resArchiveName returns for the second reader.
            readerInit(&r, map.data(), (uint32_t)map.size(), "RESOURCE.MAP");
            l.isLoaded = resParseMapImage(&r);
            if (l.isLoaded) {
                // The same Reader is set up again for the archive. After a failed map this step is
                // skipped, so r still holds the map's failure when its message is copied below.
                readerInit(&r, archive.data(), (uint32_t)archive.size(), resArchiveName());
                l.isLoaded = resParseArchiveImage(&r);
            }
            if (!l.isLoaded) l.error = r.failure.error;
            // The parser's result and the reader's failure flag must agree: a parser that returned
            // false without a message, or true on a failed reader, would be caught here in every
            // test that loads through this function.
            EXPECT_EQ(r.failure.hasFailed, !l.isLoaded);
            l.report = describe();
            // Releasing after failed loads too gives the next load empty tables; without it
            // records would pile up across tests until a capacity was reached, and lookups could
            // find old ones.
            resReleaseResources();
        },
        debug);
    l.out = o.out;
    l.err = o.err;
    return l;
}

// Takes the map and the archive from one writer::Archive, so their offsets agree. Tests that need
// the two to disagree build the bytes themselves and call loadImages.
MemoryLoad loadArchive(const writer::Archive &a, bool debug = false,
                       const std::function<std::string()> &describe = describeTables) {
    return loadImages(a.mapBytes(), a.archiveBytes(), debug, describe);
}

// Fits maps that name RESOURCE.001. A map with another archive name needs its own file name, as in
// ArchiveNameFillingItsField.
void writeFiles(const TempDir &dir, const Bytes &map, const Bytes &archive) {
    dir.write("RESOURCE.MAP", map);
    dir.write("RESOURCE.001", archive);
}

// Joins the parts in order with nothing between them, so the offset of a part is the sum of the
// sizes before it; tests compute map offsets that way.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// No terminating zero is added. Where a field needs one, the test writes it, as in { text(twelve),
// { 0, 'Z' } }.
Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A map naming RESOURCE.001 with these offsets.
Bytes mapWithOffsets(const std::vector<uint32_t> &offsets) {
    // Layout: 6 bytes, a 13-byte name field, a 2-byte count, then 8 bytes an entry with the offset
    // in the second half. The first offset is therefore at byte 6 + 13 + 2 + 4 = 25. The offsets
    // are written as given, even when they point outside the archive.
    ByteWriter w;
    w.u32(0).u16(0).text("RESOURCE.001").u16((uint16_t)offsets.size());
    for (uint32_t o : offsets) w.u32(0).u32(o);
    return w.bytes;
}

// A resource header: the 13-byte name field (as given, padded with zeros) and its value.
// A script resource's first record, VER: with the version "4.09".
ByteWriter versionRecord() {
    ByteWriter w;
    // The size 5 covers what follows it: the four characters of "4.09" and the zero.
    w.tag("VER:").u32(5).raw(text("4.09")).u8(0);
    return w;
}

// A TTM resource's first records: the version, and PAG: with no pages.
ByteWriter ttmStart() {
    // A start for TTM bodies whose TT3: block is made by hand: the parser must get past these two
    // records before it reaches the block under test. The size 2 of PAG: is that of its 16-bit
    // count.
    ByteWriter w = versionRecord();
    w.tag("PAG:").u32(2).u16(0);
    return w;
}

// Gives 17 bytes: the 13 of the name field and a 32-bit 0. Names under 13 characters are followed
// by zeros; one of 13 or more is cut to 13 by the min, which also keeps memcpy inside b, and
// leaves the field with no zero at all.
Bytes header(const std::string &field) {
    Bytes b(13, 0);
    memcpy(b.data(), field.data(), std::min<size_t>(13, field.size()));
    return ByteWriter().raw(b).u32(0).bytes;
}

// A compressed block with its fields given one by one.
Bytes block(uint32_t chunkSize, uint8_t method, uint32_t size, const Bytes &codes) {
    // chunkSize counts the method byte and the 4-byte size along with the codes, so a consistent
    // block has 5 + codes.size(). Nothing is checked here, because most callers pass fields that
    // contradict each other on purpose.
    return ByteWriter().u32(chunkSize).u8(method).u32(size).raw(codes).bytes;
}

// Codes of the given widths, least significant bit first, as the LZW decoder reads them.
Bytes packCodes(const std::vector<std::pair<uint32_t, int>> &codes) {
    // Each code is placed above the bits still waiting in acc, and whole bytes leave from the
    // bottom. The codes 65, 400 and 258 at 9 bits each make 27 bits, 0x40B2041, and come out as 41
    // 20 0B 04. Fewer than 8 bits wait when a code is added, so the 64-bit accumulator has ample
    // room for LZW widths.
    Bytes out;
    uint64_t acc = 0;
    int numBits = 0;
    for (auto [code, width] : codes) {
        acc |= (uint64_t)code << numBits;
        numBits += width;
        while (numBits >= 8) {
            out.push_back((uint8_t)acc);
            acc >>= 8;
            numBits -= 8;
        }
    }
    // The last byte is padded with zero bits at its top; in the 27-bit example it holds only 3
    // bits of code.
    if (numBits > 0) out.push_back((uint8_t)acc);
    return out;
}

// The test palette is filled up with black to 256 entries. The last entry gets a colour of its
// own, so a palette read that stops early or is shifted shows in the 255= sample of palLine.
std::vector<std::array<uint8_t, 3>> fullPalette() {
    std::vector<std::array<uint8_t, 3>> colors = support::testPalette();
    colors.resize(256, { 0, 0, 0 });
    colors[255] = { 1, 2, 3 };
    return colors;
}

// Small valid bodies of every kind; their data bytes hold no chunk tag.
Bytes adsBody(writer::Method m = writer::METHOD_RLE) {
    // Two resource references, three script bytes and one tag: enough to give each list and block
    // of the format some content. The method picks the packing of the script only; the decoded
    // record is the same for both, so tests can expect one text.
    return writer::adsResource({ { 1, "A.TTM" }, { 2, "B.TTM" } }, { 0x10, 0x20, 0x30 }, { { 7, "intro" } },
                               m);
}
// One image of 4 x 2: 8 pixels at two a byte make the 4 data bytes, so the sheet loads without the
// warning about missing pixels.
Bytes bmpBody(writer::Method m = writer::METHOD_RLE) {
    return writer::bmpResource({ { 4, 2, { 0x01, 0x23, 0x45, 0x67 } } }, m);
}
Bytes palBody() {
    return writer::palResource(fullPalette());
}
// A 2 x 2 picture has 4 pixels, which are exactly these 2 bytes.
Bytes scrBody(writer::Method m = writer::METHOD_RLE) {
    return writer::scrResource({ 2, 2, { 0xAB, 0xCD } }, m);
}
// Two script bytes and two tags. The tag list ends the body, so cutting bytes off the end damages
// a tag and not the script.
Bytes ttmBody(writer::Method m = writer::METHOD_RLE) {
    return writer::ttmResource({ 0x11, 0x22 }, { { 1, "first" }, { 2, "second" } }, m);
}

// What describeTables gives for palBody under the name P.PAL. It is bound to the test palette's
// entries 0, 1 and 15 and to the last colour set in fullPalette.
const char *const palLine = "PAL P.PAL 0=0,0,0 1=0,0,42 15=63,63,63 255=1,2,3\n";

// One resource of every kind.
writer::Archive smallArchive() {
    // Five resources, one a kind, with the two packing methods mixed. Several tests count on
    // exactly five records and on five lines from describeTables; a sixth resource here would
    // break their numbers.
    writer::Archive a;
    a.add("A.ADS", adsBody(writer::METHOD_LZW));
    a.add("B.BMP", bmpBody(writer::METHOD_RLE));
    a.add("S.SCR", scrBody(writer::METHOD_LZW));
    a.add("T.TTM", ttmBody(writer::METHOD_RLE));
    a.add("P.PAL", palBody());
    return a;
}

// The outcome of a run of the binary ends cleanly: a normal end or a fatal message, never a
// signal, a hang or a sanitizer report.
void expectCleanEnd(const support::RunResult &r, const std::string &what) {
    // Status 1 is accepted only together with a framed fatal message. The output is searched for
    // sanitizer text as well, since the status is not enough: AddressSanitizer also exits with 1
    // by default, and UndefinedBehaviorSanitizer prints "runtime error" and by default lets the
    // program go on.
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
    if (r.status == 1) {
        EXPECT_NE(r.err.find("\n\n Fatal error : "), std::string::npos) << what << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("\n\n")) << what << ": " << r.err;
    }
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << ": " << r.err;
}

// ---------------------------------------------------------------------------------------------
// Readers

// A reader over the bytes, named X.BIN.
Reader readerOver(const Bytes &bytes) {
    // The name ends up in the reader's messages, so a read past the end is expected as "truncated
    // file: X.BIN\n".
    Reader r;
    readerInit(&r, bytes.data(), (uint32_t)bytes.size(), "X.BIN");
    return r;
}

// Checks the two ways a string ends and what is consumed in each. A terminating zero is consumed
// but not returned: 12 characters and a zero move the reader by 13. Without a zero, exactly
// maxLength bytes are taken, and that is no failure.
TEST(Readers, GetStringStopsAfterZeroOrAtMaximum) {
    struct Case {
        const char *what;
        Bytes input;
        int maxLength;
        std::string expected; // the characters before the terminator
        uint32_t consumed;
    };
    // The lengths sit on the edges of the two field sizes, 13 and 40: 12 and 39 characters leave
    // room for the zero, 40 fill the field and leave none.
    std::string twelve = "ABCDEFGH.ADS", thirtyNine(39, 'x'), forty(40, 'y');
    const Case cases[] = {
        { "12 characters and zero, L = 13", cat({ text(twelve), { 0, 'Z' } }), 13, twelve, 13 },
        { "first byte zero", { 0, 'A', 0 }, 40, "", 1 },
        { "39 characters and zero, L = 40", cat({ text(thirtyNine), { 0, 'Z' } }), 40, thirtyNine, 40 },
        { "40 bytes without zero, L = 40", cat({ text(forty), text("tail") }), 40, forty, 40 },
        { "13 bytes without zero, L = 13", text("ABCDEFGHIJKLMNOP"), 13, "ABCDEFGHIJKLM", 13 },
        { "short text before the maximum", { 'h', 'i', 0, 'j', 0 }, 40, "hi", 3 },
        { "work buffer caps a long maximum", cat({ Bytes(300, 'q'), { 0 } }), 1000, std::string(256, 'q'),
          256 },
        { "zero as the last byte of the data", { 'e', 'n', 'd', 0 }, 13, "end", 4 },
    };
    for (const Case &c : cases) {
        Reader r = readerOver(c.input);
        uint32_t length = 0;
        char *s = getString(&r, c.maxLength, &length);
        // Building a std::string from s needs a terminated result even where the data had no zero,
        // so this also shows that getString adds one. With a maximum of 1000 and 300 characters
        // present, 256 come back, and the reader stands at 256, not at 300.
        EXPECT_EQ(std::string(s), c.expected) << c.what;
        EXPECT_EQ(length, c.consumed) << c.what;
        EXPECT_EQ(r.offset, c.consumed) << c.what;
        EXPECT_FALSE(r.failure.hasFailed) << c.what;
        free(s);
    }
}

// One pass over 19 bytes: 2 + 4 + 4 + 1 for the single numbers, 4 for two words, 1 for the byte
// block, 2 skipped and 1 last. Each read starts where the previous one ended, so a wrong step in
// any of them spoils the values after it.
TEST(Readers, NumbersAreLittleEndian) {
    Bytes input = { 0x21, 0x10, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF, 0x01, 0x02, 0x03, 0x04, 0x80, 0xAA, 0xBB, 0xCC };
    Reader r = readerOver(input);
    EXPECT_EQ(readUint16(&r), 0x1021);
    EXPECT_EQ(readUint32(&r), 0x12345678u);
    EXPECT_EQ(readUint32(&r), 0xFFFFFFFFu);
    EXPECT_EQ(readUint8(&r), 0xFF);
    // The bytes 01 02 03 04 become 0x0201 and 0x0403: blocks of words follow the same byte order
    // as single reads. Both blocks are the caller's to free.
    uint16_t *words = readUint16Block(&r, 2);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    uint8_t *bytes = readUint8Block(&r, 1);
    EXPECT_EQ(bytes[0], 0x80);
    readSkip(&r, 2);
    EXPECT_EQ(readUint8(&r), 0xCC);
    EXPECT_EQ(r.offset, input.size());
    EXPECT_EQ(readerLeft(&r), 0u);
    EXPECT_FALSE(r.failure.hasFailed);
    free(words);
    free(bytes);
}

TEST(Readers, CursorReaders) {
    // These readers take plain data and a cursor instead of a Reader, and have no failure state to
    // report through. The two peekHas functions are the separate check of whether a read stays
    // inside the data.
    const uint8_t data[] = { 0x21, 0x10, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12 };
    uint32_t cursor = 0;
    EXPECT_EQ(peekUint16(data, &cursor), 0x1021);
    EXPECT_EQ(cursor, 2u);
    uint16_t values[3] = {};
    peekUint16Block(data, &cursor, values, 3);
    EXPECT_EQ(cursor, 8u);
    EXPECT_EQ(values[0], 0x0001);
    EXPECT_EQ(values[1], 0xFFFF);
    EXPECT_EQ(values[2], 0x1234);

    // The large values show that the check must not rely on a 32-bit offset + numBytes: 0xFFFFFFFF
    // + 2 wraps to 1 and 2 + 0xFFFFFFFF does too, and 1 would seem to fit in 8 bytes. An offset
    // equal to the size is fine for 0 bytes, an offset beyond it is not.
    struct Case {
        uint32_t size, offset, numBytes;
        bool fits;
    };
    const Case cases[] = {
        { 8, 0, 8, true },           { 8, 6, 2, true },           { 8, 7, 2, false },
        { 8, 8, 0, true },           { 8, 9, 0, false },          { 0, 0, 0, true },
        { 8, 0xFFFFFFFF, 2, false }, { 8, 2, 0xFFFFFFFF, false }, { 0xFFFFFFFF, 0xFFFFFFFE, 1, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(peekHasBytes(c.size, c.offset, c.numBytes), c.fits)
            << c.size << " " << c.offset << " " << c.numBytes;
    // Here the count is in 16-bit words: 2 words at offset 4 end exactly at 8, and at offset 6
    // they would end at 10. 0x80000001 words are 0x100000002 bytes, which is 2 when cut to 32
    // bits.
    EXPECT_TRUE(peekHasWords(8, 4, 2));
    EXPECT_FALSE(peekHasWords(8, 6, 2));
    EXPECT_FALSE(peekHasWords(8, 0, 0x80000001)); // twice the count wraps around
}

// Each case asks for more than the data holds and states what the read gives back: 0 for numbers,
// a null pointer for blocks, an empty string that still has to be freed for getString.
TEST(Readers, ReadPastEndFailsTheReader) {
    struct Case {
        const char *what;
        Bytes input;
        std::function<bool(Reader *)> read; // whether the result is the one of a failed read
        // The number and block reads take nothing when they fail, so the offset remains 0.
        // getString goes byte by byte and stops at the end of the data, which is why its case has
        // 2.
        uint32_t offset;                    // where the reader stays
    };
    const Case cases[] = {
        { "readUint8 on empty data", {}, [](Reader *r) { return readUint8(r) == 0; }, 0 },
        { "readUint16 with one byte", { 1 }, [](Reader *r) { return readUint16(r) == 0; }, 0 },
        { "readUint32 with three bytes", { 1, 2, 3 }, [](Reader *r) { return readUint32(r) == 0; }, 0 },
        { "readSkip short by one", { 1, 2 }, [](Reader *r) { return readSkip(r, 3), true; }, 0 },
        { "getString ending without zero",
          { 'a', 'b' },
          [](Reader *r) {
              char *s = getString(r, 13);
              bool isEmpty = s[0] == 0;
              free(s);
              return isEmpty;
          },
          2 },
        { "readUint8Block short by one",
          { 1, 2 },
          [](Reader *r) { return readUint8Block(r, 3) == nullptr; },
          0 },
        { "readUint16Block short by one byte",
          { 1, 2, 3 },
          [](Reader *r) { return readUint16Block(r, 2) == nullptr; },
          0 },
        // Counts no data can hold are refused before anything is allocated.
        { "readUint8Block of 4 GiB - 1",
          { 1 },
          [](Reader *r) { return readUint8Block(r, UINT32_MAX) == nullptr; },
          0 },
        { "readUint16Block of 2 GiB",
          { 1 },
          [](Reader *r) { return readUint16Block(r, 0x80000000u) == nullptr; },
          0 },
    };
    for (const Case &c : cases) {
        Reader r = readerOver(c.input);
        EXPECT_TRUE(c.read(&r)) << c.what;
        EXPECT_TRUE(r.failure.hasFailed) << c.what;
        EXPECT_STREQ(r.failure.error, "truncated file: X.BIN\n") << c.what;
        EXPECT_EQ(r.offset, c.offset) << c.what;
        // Once failed, every read gives 0 and stays where it is, even where data is left.
        r.offset = 0;
        // Every non-empty input above starts with a byte other than 0, so a 0 here comes from the
        // failed state and not from the data.
        EXPECT_EQ(readUint8(&r), 0) << c.what;
        EXPECT_EQ(r.offset, 0u) << c.what;
    }
}

// Callers may go on reading after a failure and test the reader once at the end; that only works
// if later failures do not replace the message of the first. The check is made both ways round,
// with readerFail first and with a truncated read first.
TEST(Readers, TheFirstFailureIsKept) {
    Bytes input = { 1, 2 };
    Reader r = readerOver(input);
    // readerFail formats like printf and returns false, so a parser can fail and return in one
    // statement.
    EXPECT_FALSE(readerFail(&r, "bad %s %d", "block", 7));
    // Two bytes are present, so without the earlier failure this would read 0x0201.
    EXPECT_EQ(readUint16(&r), 0);
    readerFailTruncated(&r);
    EXPECT_STREQ(r.failure.error, "bad block 7");

    // A new readerInit clears the failure; a failed reader is brought back into use by setting it
    // up again.
    r = readerOver(input);
    readUint32(&r);
    readerFail(&r, "later");
    EXPECT_STREQ(r.failure.error, "truncated file: X.BIN\n");
}

TEST(Readers, FatalIsWhatFatalErrorWouldPrint) {
    // The newlines that end a failing format are its own; one that comes with an argument (a
    // name read from a file) is shown as '?', as fatalError shows it.
    struct Case {
        // name is what the reader is given as its file name, which makes it an argument of the
        // truncation message; fail then brings about the failure by a read or by readerFail.
        const char *what;
        const char *name;
        std::function<void(Reader *)> fail;
        std::string err;
    };
    const Case cases[] = {
        { "a read past the end", "X.BIN", [](Reader *r) { readUint8(r); }, fatal("truncated file: X.BIN\n") },
        { "a name with a newline", "A\nB", [](Reader *r) { readUint8(r); }, fatal("truncated file: A?B\n") },
        { "no newline of its own", "X.BIN", [](Reader *r) { readerFail(r, "bad %s", "x\n"); },
          fatal("bad x?") },
        { "one of its own", "X.BIN", [](Reader *r) { readerFail(r, "zero bytes\n"); },
          fatal("zero bytes\n") },
    };
    TempDir dir;
    for (const Case &c : cases) {
        // failureFatal ends the process, so each case needs a child. The lambda names its return
        // type because it has no return statement to deduce it from.
        ChildRun run = inChild(dir, [&c]() -> std::string {
            Reader r;
            // No data at all, so the first one-byte read is already past the end.
            readerInit(&r, nullptr, 0, c.name);
            c.fail(&r);
            failureFatal(&r.failure);
        });
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

TEST(Readers, WholeFile) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string path;
        Bytes bytes;
    };
    // 200000 bytes are more than a Linux pipe holds by default (65536), so the second half of the
    // test needs several reads and a writer that runs at the same time. The pattern makes lost or
    // swapped bytes visible in the comparison.
    Bytes big(200000);
    for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7);
    dir.write("empty", Bytes{});
    dir.write("big", big);
    const Case cases[] = {
        { "empty file", dir.file("empty"), {} },
        { "regular file", dir.file("big"), big },
    };
    for (const Case &c : cases) {
        FILE *f = fopen(c.path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << c.what;
        // Starts at a value other than the empty file's size, so a call that left size unset would
        // be noticed.
        uint32_t size = 1;
        uint8_t *data = utilsReadWholeFile(f, &size);
        fclose(f);
        EXPECT_EQ(Bytes(data, data + size), c.bytes) << c.what;
        free(data);
    }
    // A pipe's size is not known beforehand: the block grows.
    int fds[2];
    // The pipe has to exist before the fork so that both processes share it: the child writes, the
    // parent reads.
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        size_t done = 0;
        while (done < big.size()) {
            // write may take fewer bytes than asked for, so the loop goes on from what was really
            // written.
            ssize_t n = ::write(fds[1], big.data() + done, big.size() - done);
            if (n <= 0) _exit(1);
            done += (size_t)n;
        }
        // _exit keeps the child from returning into the test runner and from flushing output
        // buffered by the parent.
        _exit(0);
    }
    // The parent must close its copy of the write end: a pipe reports its end only when the last
    // write end is closed, and the read below would otherwise wait for ever.
    close(fds[1]);
    FILE *f = fdopen(fds[0], "rb");
    uint32_t size = 0;
    uint8_t *data = utilsReadWholeFile(f, &size);
    fclose(f);
    // Comes after the reading on purpose. Waiting first would hang, with the child blocked on a
    // full pipe and nobody emptying it.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Bytes(data, data + size), big);
    free(data);
}

// ---------------------------------------------------------------------------------------------
// Map, archive index and parsers

TEST(Loader, LoadsEveryKind) {
    // The resources are added in an order other than that of the report, so the test also shows
    // that each one reaches the table of its kind. The packing methods are swapped against
    // smallArchive, where TTM is RLE and SCR is LZW.
    writer::Archive a;
    a.add("S.SCR", scrBody());
    a.add("T.TTM", ttmBody(writer::METHOD_LZW));
    a.add("P.PAL", palBody());
    a.add("A.ADS", adsBody(writer::METHOD_LZW));
    a.add("B.BMP", bmpBody());
    std::string expected = "ADS A.ADS res=[1:A.TTM 2:B.TTM] data=3:102030 tags=[7:intro]\n"
                           "BMP B.BMP images=4x2 data=4:01234567\n" +
                           std::string(palLine) +
                           "SCR S.SCR 2x2 data=2:abcd\n"
                           "TTM T.TTM data=2:1122 tags=[1:first 2:second]\n";
    // From the files, as the program loads them, and from the same bytes in memory.
    TempDir dir;
    a.write(dir.path());
    ChildRun run = loadInChild(dir);
    EXPECT_EQ(run.status, 0);
    // An empty stderr also means that no warning about missing pixels was given for the picture or
    // the sheet.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.report, expected);
    MemoryLoad l = loadArchive(a);
    EXPECT_TRUE(l.isLoaded) << l.error;
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.report, expected);
}

TEST(Loader, BmpImagesFollowEachOther) {
    // Each image is filled with one byte value, 0x11, 0x22 and 0x33, and the images take 20, 50
    // and 90 bytes, 160 in all.
    std::vector<writer::Image> images;
    uint8_t fill = 0x11;
    for (auto [w, h] : { std::pair{ 10, 4 }, { 20, 5 }, { 30, 6 } }) {
        images.push_back({ (uint16_t)w, (uint16_t)h, Bytes((size_t)(w * h / 2), fill) });
        fill = (uint8_t)(fill + 0x11);
    }
    writer::Archive a;
    a.add("B.BMP", writer::bmpResource(images));
    // A describe of its own looks at the two bytes on either side of each border: bytes 19 and 20
    // must read 1122, bytes 69 and 70 must read 2233. An image that began one byte off would
    // change one of the pairs.
    MemoryLoad run = loadArchive(a, false, [] {
        const BmpResource *b = findBmpResource("B.BMP");
        uint8_t *data = resDecodeBmp(b);
        std::ostringstream s;
        s << b->numImages << " " << b->widths[0] << "," << b->widths[1] << "," << b->widths[2] << " "
          << b->heights[0] << "," << b->heights[1] << "," << b->heights[2] << " " << b->dataSize << " "
          << hex(data + 19, 2) << " " << hex(data + 69, 2);
        free(data);
        return s.str();
    });
    EXPECT_EQ(run.err, "");
    // Image 1 starts at byte 20 (10 x 4 / 2), image 2 at byte 70.
    EXPECT_EQ(run.report, "3 10,20,30 4,5,6 160 1122 2233");
}

// A picture or a sheet keeps its compressed block, not the archive's bytes: it decodes to the
// same pixels after the archive's image is gone, and every time it is asked.
TEST(Loader, PicturesAndSheetsDecodeTheirOwnBlocksOnUse) {
    Bytes pixels;
    // 256 varied bytes for 512 pixels: byte 1 is 7 * 0x11 = 0x77, byte 16 is 8 * 0x11 ^ 1 = 0x89.
    // They are split below into two images of 128 bytes each, 64 x 4 and 32 x 8.
    for (int i = 0; i < 64 * 8 / 2; i++) pixels.push_back((uint8_t)(i * 7 % 13 * 0x11 ^ i / 16));
    for (writer::Method m : { writer::METHOD_RLE, writer::METHOD_LZW }) {
        writer::Archive a;
        a.add("S.SCR", writer::scrResource({ 64, 8, pixels }, m));
        a.add("B.BMP", writer::bmpResource({ { 64, 4, Bytes(pixels.begin(), pixels.begin() + 128) },
                                             { 32, 8, Bytes(pixels.begin() + 128, pixels.end()) } },
                                           m));
        // The archive's bytes are kept in a variable here, instead of going through loadArchive,
        // so that they can be destroyed between loading and decoding.
        Bytes map = a.mapBytes(), archive = a.archiveBytes();
        Reader r;
        readerInit(&r, map.data(), (uint32_t)map.size(), "RESOURCE.MAP");
        ASSERT_TRUE(resParseMapImage(&r)) << r.failure.error;
        readerInit(&r, archive.data(), (uint32_t)archive.size(), resArchiveName());
        ASSERT_TRUE(resParseArchiveImage(&r)) << r.failure.error;
        // A record that still pointed into the image would now decode 0xFF bytes; giving the
        // memory back on the next line also lets the sanitizer report such a read.
        std::fill(archive.begin(), archive.end(), 0xFF);
        archive = Bytes();
        // The second pass shows that decoding leaves the stored block as it was and that freeing
        // the first result does not touch it.
        for (int pass = 0; pass < 2; pass++) {
            const ScrResource *scr = findScrResource("S.SCR");
            const BmpResource *bmp = findBmpResource("B.BMP");
            EXPECT_EQ(scr->dataSize, pixels.size());
            EXPECT_EQ(bmp->dataSize, pixels.size());
            uint8_t *scrData = resDecodeScr(scr), *bmpData = resDecodeBmp(bmp);
            EXPECT_EQ(Bytes(scrData, scrData + scr->dataSize), pixels) << "method " << m << ", pass " << pass;
            EXPECT_EQ(Bytes(bmpData, bmpData + bmp->dataSize), pixels) << "method " << m << ", pass " << pass;
            free(scrData);
            free(bmpData);
        }
        // This test loads by hand, so it must release by hand. Lookups return the first match, and
        // the second round would otherwise test the records of the first method again.
        resReleaseResources();
    }
}

TEST(Loader, ListEdges) {
    // Tag texts on both sides of the 40-byte limit: 39 characters with their zero, and 40 that
    // fill the field with none. The short tag after them comes out right only if the reader
    // consumed exactly as much as each field holds.
    std::string thirtyNine(39, 'n'), forty(40, 'f');
    writer::Archive a;
    a.add("L.ADS", loader_edges::listEdgesAds());
    MemoryLoad run = loadArchive(a);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.report,
              "ADS L.ADS res=[] data=2:ffff tags=[1:" + thirtyNine + " 2:" + forty + " 3:last]\n");
}

// The last four characters of a name, dot included and in upper case, decide the kind. Of these
// seven entries two load, A.ADS and .TTM; the others are passed over without being parsed or
// reported, even where their body would be valid.
TEST(Loader, KindsByTheLastFourCharacters) {
    writer::Archive a;
    a.add("LOW.ads", adsBody()); // lower case: skipped
    a.add("A.ADS", adsBody());
    a.add("NOTES.TXT", text("anything at all"));
    a.add("ADS", adsBody());  // shorter than four characters
    a.add(".TTM", ttmBody()); // exactly the four characters
    a.add("X.ADSX", adsBody());
    a.add("", text("no name"));
    MemoryLoad run = loadArchive(a, true);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Loading resources .......\n"); // a dot for every entry, skipped ones too
    EXPECT_EQ(run.report, "ADS A.ADS res=[1:A.TTM 2:B.TTM] data=3:102030 tags=[7:intro]\n"
                          "TTM .TTM data=2:1122 tags=[1:first 2:second]\n");
}

TEST(Loader, NameFieldWithoutZeroHasNoKind) {
    // "ABCDEFGH.TTMX" fills the field without a zero byte: cut, and of no kind, although its
    // first 12 characters end in .TTM; the 12-character "ABCDEFGH.TTM" beside it loads.
    Bytes first = cat({ header("ABCDEFGH.TTMX"), ttmBody() });
    // This resource is stored right behind the first, so its map offset is the size of the first,
    // header included.
    Bytes second = cat({ header("ABCDEFGH.TTM"), ttmBody() });
    MemoryLoad run = loadImages(mapWithOffsets({ 0, (uint32_t)first.size() }), cat({ first, second }));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.report, "TTM ABCDEFGH.TTM data=2:1122 tags=[1:first 2:second]\n");
}

TEST(Loader, MapOrderGapsAndUnreadBytes) {
    // Resources stored in the archive in the reverse of map order, with junk between them and
    // after the map's entries.
    Bytes junk = text("JUNKJUNK");
    // Each resource is built with its header here, because the map's offsets point at the header
    // and not at the body.
    Bytes scr = cat({ header("S.SCR"), scrBody() });
    Bytes bmp1 = cat({ header("ONE.BMP"), bmpBody() });
    Bytes bmp2 = cat({ header("TWO.BMP"), writer::bmpResource({ { 2, 1, { 0x9A } } }) });
    Bytes archive = cat({ junk, bmp2, junk, bmp1, junk, scr });
    // Follows the order in which archive is joined: 8 bytes of junk, TWO, junk, ONE, junk, S.SCR.
    // Whoever reorders the parts has to change these sums with them.
    uint32_t bmp2At = (uint32_t)junk.size(), bmp1At = bmp2At + (uint32_t)(bmp2.size() + junk.size());
    uint32_t scrAt = bmp1At + (uint32_t)(bmp1.size() + junk.size());
    Bytes map = cat({ mapWithOffsets({ scrAt, bmp1At, bmp2At }), junk });
    MemoryLoad run = loadImages(map, archive);
    EXPECT_EQ(run.err, "");
    // ONE is reported before TWO although it comes later in the archive: the tables follow the
    // order of the map.
    EXPECT_EQ(run.report, "BMP ONE.BMP images=4x2 data=4:01234567\n"
                          "BMP TWO.BMP images=2x1 data=1:9a\n"
                          "SCR S.SCR 2x2 data=2:abcd\n");
}

TEST(Loader, ArchiveNameFillingItsField) {
    // 13 bytes of name and no zero: the archive is the 13-character name, and the count follows.
    Bytes map = ByteWriter().u32(0).u16(0).raw(text("ARCHIVE.00001")).u16(1).u32(0).u32(0).bytes;
    TempDir dir;
    dir.write("RESOURCE.MAP", map);
    dir.write("ARCHIVE.00001", cat({ header("S.SCR"), scrBody() }));
    // Runs from real files, since the point is that the name taken from the map opens the right
    // one.
    ChildRun run = loadInChild(dir);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.report, "SCR S.SCR 2x2 data=2:abcd\n");
}

TEST(Loader, LzwBlockWhoseOutputFillsFirst) {
    // The output is full after the first code, the stream is just at the end of the block, and
    // the next tag follows.
    writer::Archive a;
    a.add("T.TTM", loader_edges::lzwFullFirstTtm({ 'A', 'B' }));
    MemoryLoad run = loadArchive(a);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.report, "TTM T.TTM data=1:41 tags=[]\n");
}

TEST(Loader, ReleaseEmptiesTheTablesForTheNextLoad) {
    writer::Archive first = smallArchive();
    writer::Archive second;
    second.add("OTHER.TTM", ttmBody());
    MemoryLoad one = loadArchive(first);
    EXPECT_TRUE(one.isLoaded) << one.error;
    // Five newlines are the five records of smallArchive.
    EXPECT_EQ(std::count(one.report.begin(), one.report.end(), '\n'), 5);
    // loadArchive released the first archive: the second comes alone, from index 0.
    MemoryLoad two = loadArchive(second, false, [] {
        // Looks the resource up by name as well as through the table, so a stale count or a
        // leftover record from the first archive would show in either part of the text.
        return describeTables() + findTtmResource("OTHER.TTM")->name + " " + std::to_string(numTtmResources);
    });
    EXPECT_TRUE(two.isLoaded) << two.error;
    EXPECT_EQ(two.report, "TTM OTHER.TTM data=2:1122 tags=[1:first 2:second]\nOTHER.TTM 1");
    // The counters are global; at 0 they show that the second load was released too and that the
    // next in-process test starts clean.
    EXPECT_EQ(numAdsResources + numBmpResources + numPalResources + numScrResources + numTtmResources, 0);
}

// ---------------------------------------------------------------------------------------------
// Unpacked pixels

TEST(Pixels, UnpackedOneIndexABytePastTheDataZero) {
    // data holds two pixels a byte, high half first, and pixels is one index a byte: 0x12 becomes
    // 1, 2. In the short block 3 bytes give 6 pixels, and the 2 that are missing are set to 0
    // instead of being left as they were.
    struct Case {
        const char *what;
        uint16_t width, height;
        Bytes data;
        std::vector<uint8_t> pixels;
    };
    const Case cases[] = {
        { "whole picture", 4, 2, { 0x12, 0x34, 0x56, 0x78 }, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "short block", 4, 2, { 0x12, 0x34, 0x56 }, { 1, 2, 3, 4, 5, 6, 0, 0 } },
        { "no data", 2, 1, {}, { 0, 0 } },
        { "data beyond the picture is not read", 2, 1, { 0xAB, 0xCD }, { 0xA, 0xB } },
        // 9 pixels take 4 bytes (w x h / 2): the last pixel is 0, even with a fifth byte there.
        { "odd pixel count", 3, 3, { 0x12, 0x34, 0x56, 0x78, 0x9A }, { 1, 2, 3, 4, 5, 6, 7, 8, 0 } },
        { "empty picture", 0, 5, { 0x12 }, {} },
    };
    for (const Case &c : cases) {
        Bytes data = c.data;
        // The record is put together by hand, without a load. The pixels are passed to
        // resUnpackScr separately, so the compressed block in the last member can stay empty. The
        // cast is there because the name field is a plain char pointer.
        ScrResource scr{ (char *)"S.SCR", c.width, c.height, (uint32_t)data.size(), {} };
        // One byte more than the picture, to see that nothing is written past it.
        std::vector<uint8_t> dest(c.pixels.size() + 1, 0xEE);
        resUnpackScr(&scr, data.data(), dest.data());
        // 0xEE cannot come from a pixel, whose largest value is 0xF, so the guard byte shows any
        // write beyond the picture.
        EXPECT_EQ(dest.back(), 0xEE) << c.what;
        dest.pop_back();
        EXPECT_EQ(dest, c.pixels) << c.what;
    }
}

TEST(Pixels, SheetImagesStartAfterThePreviousOnes) {
    // Images of 2 x 2, 3 x 1 (1 byte: w x h / 2), 4 x 1 and 2 x 1: they start at bytes 0, 2, 3
    // and 5; the block stops one byte short of the last image.
    uint16_t widths[] = { 2, 3, 4, 2 }, heights[] = { 2, 1, 1, 1 };
    Bytes data = { 0x12, 0x34, 0x56, 0x78, 0x9A };
    BmpResource bmp{ (char *)"B.BMP", 4, widths, heights, (uint32_t)data.size(), {} };
    const std::vector<uint8_t> expected[] = {
        { 1, 2, 3, 4 },
        { 5, 6, 0 },
        { 7, 8, 9, 0xA },
        { 0, 0 },
    };
    for (uint16_t i = 0; i < 4; i++) {
        std::vector<uint8_t> dest(expected[i].size() + 1, 0xEE);
        // Each image is unpacked alone into a buffer of its own size; its start is worked out from
        // the sizes of the images before it. Image 3 starts at byte 5, just past the data, and
        // must come out as zeros without a read there.
        resUnpackBmp(&bmp, data.data(), i, dest.data());
        EXPECT_EQ(dest.back(), 0xEE) << "image " << i;
        dest.pop_back();
        EXPECT_EQ(dest, expected[i]) << "image " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups

struct Lookup {
    // Doubles as the word the program uses in its "not found" message, so it has to match that
    // text exactly.
    const char *kind;
    const char *present; // the name the test archive holds for the kind
    // The four find functions return different types; the wrapper turns them into a plain pointer
    // so that one loop can run over all of them.
    std::function<const void *(const char *)> find;
};
const Lookup lookups[] = {
    { "ADS", "A.ADS", [](const char *n) -> const void * { return findAdsResource(n); } },
    { "BMP", "B.BMP", [](const char *n) -> const void * { return findBmpResource(n); } },
    { "SCR", "S.SCR", [](const char *n) -> const void * { return findScrResource(n); } },
    { "TTM", "T.TTM", [](const char *n) -> const void * { return findTtmResource(n); } },
};

TEST(Lookup, DuplicatesResolveToTheFirst) {
    // The two resources of each pair differ only in their data, 0x01 in the first and 0x02 in the
    // second, so the data tells which one a lookup returned.
    writer::Archive a;
    a.add("D.TTM", writer::ttmResource({ 0x01 }, {}));
    a.add("D.TTM", writer::ttmResource({ 0x02 }, {}));
    a.add("D.BMP", writer::bmpResource({ { 2, 1, { 0x01 } } }));
    a.add("D.BMP", writer::bmpResource({ { 2, 1, { 0x02 } } }));
    a.add("D.SCR", writer::scrResource({ 2, 1, { 0x01 } }));
    a.add("D.SCR", writer::scrResource({ 2, 1, { 0x02 } }));
    a.add("D.ADS", writer::adsResource({}, { 0x01 }, {}));
    a.add("D.ADS", writer::adsResource({}, { 0x02 }, {}));
    MemoryLoad run = loadArchive(a, false, [] {
        std::string s;
        s += std::to_string(numAdsResources) + std::to_string(numBmpResources) +
             std::to_string(numScrResources) + std::to_string(numTtmResources) + " ";
        uint8_t *bmp = resDecodeBmp(findBmpResource("D.BMP")), *scr = resDecodeScr(findScrResource("D.SCR"));
        s += hex(findAdsResource("D.ADS")->data, 1) + hex(bmp, 1) + hex(scr, 1) +
             hex(findTtmResource("D.TTM")->data, 1);
        free(bmp);
        free(scr);
        return s;
    });
    EXPECT_EQ(run.err, "");
    // Both of each pair are stored, hence four counts of 2: duplicates are no error and do not
    // replace each other. Each lookup then gives 01, the first one.
    EXPECT_EQ(run.report, "2222 01010101");
}

TEST(Lookup, MissingNamesAreFatal) {
    writer::Archive a;
    // The archive holds a resource of each kind, so a lookup that fails does so because of the
    // name and not because its table is empty.
    for (const Lookup &l : lookups)
        a.add(l.present, std::string(l.kind) == "ADS"   ? adsBody()
                         : std::string(l.kind) == "BMP" ? bmpBody()
                         : std::string(l.kind) == "SCR" ? scrBody()
                                                        : ttmBody());
    a.add("P.PAL", palBody());
    TempDir full;
    a.write(full.path());
    TempDir empty;
    writer::Archive().write(empty.path());
    for (const Lookup &l : lookups) {
        // For ADS the wrong names are a.ADS, A.AD, A.ADSX, an empty one, P.PAL and T.TTM. The last
        // two are in the archive but belong to other kinds, so a search across all tables would
        // find them.
        std::string present = l.present;
        // The comparison is exact, case-sensitive, of the whole name, in the kind's own table.
        const std::pair<const TempDir *, std::string> cases[] = {
            { &empty, present },
            { &full, std::string("a").append(present, 1) },
            { &full, present.substr(0, present.size() - 1) },
            { &full, present + "X" },
            { &full, "" },
            { &full, "P.PAL" },
            { &full, std::string(l.kind) == "TTM" ? "A.ADS" : "T.TTM" },
        };
        for (const auto &[dir, caseName] : cases) {
            const std::string &name = caseName; // a structured binding cannot be captured before clang 16
            // A failed lookup ends the process, so each name gets a child that loads the archive
            // afresh. The report is sent only if find returns, which makes an empty report proof
            // that it did not.
            ChildRun run = inChild(*dir, [&l, &name] {
                parseResourceFiles("RESOURCE.MAP");
                l.find(name.c_str());
                return std::string("found");
            });
            EXPECT_EQ(run.status, 1) << l.kind << " " << name;
            EXPECT_EQ(run.err, fatal(std::string(l.kind) + " resource " + name + " not found.")) << l.kind;
            EXPECT_EQ(run.report, "") << l.kind << " " << name;
        }
    }
}

TEST(Lookup, EmptyMapLoadsNothing) {
    // With no entries the progress line is begun and ended without a dot, and the load counts as
    // good.
    MemoryLoad run = loadArchive(writer::Archive(), true);
    EXPECT_TRUE(run.isLoaded);
    EXPECT_EQ(run.out, "Loading resources \n");
    EXPECT_EQ(run.report, "");
}

// ---------------------------------------------------------------------------------------------
// Fatal messages and warnings of real runs of the binary

// Replaces the n-th tag of the kind's layout (counted in order) with "XXXX".
Bytes breakTag(Bytes body, const std::vector<std::string> &tags, size_t n) {
    // The tags are searched one after another, each from behind the previous one, so an earlier
    // tag or a repeated text is not taken for the n-th. For PAL and n = 1 it finds PAL:, goes on 4
    // bytes further and stops at VGA:.
    size_t at = 0;
    for (size_t i = 0; i <= n; i++) {
        auto it = std::search(body.begin() + (long)at, body.end(), tags[i].begin(), tags[i].end());
        // A layout that does not match its body throws, so the test fails loudly instead of
        // running with an undamaged resource.
        if (it == body.end()) throw std::logic_error("tag not in body: " + tags[i]);
        at = (size_t)(it - body.begin()) + (i < n ? 4 : 0);
    }
    // The replacement has the length of a tag, so the sizes and positions in the body stay right
    // and the tag is the only thing wrong.
    memcpy(body.data() + at, "XXXX", 4);
    return body;
}

// tags must be listed in the order in which they stand in body: breakTag relies on it, and tags[0]
// is taken as the first thing the parser checks.
struct KindLayout {
    const char *kind;
    const char *name;
    Bytes body;
    std::vector<std::string> tags;
};
std::vector<KindLayout> layouts() {
    return {
        { "ADS", "A.ADS", adsBody(), { "VER:", "ADS:", "RES:", "SCR:", "TAG:" } },
        { "BMP", "B.BMP", bmpBody(), { "BMP:", "INF:", "BIN:" } },
        { "PAL", "P.PAL", palBody(), { "PAL:", "VGA:" } },
        { "SCR", "S.SCR", scrBody(), { "SCR:", "DIM:", "BIN:" } },
        { "TTM", "T.TTM", ttmBody(), { "VER:", "PAG:", "TT3:", "TTI:", "TAG:" } },
    };
}

// Writes the archive to a fresh directory and runs the program there. HOME points to that
// directory too, so the run does not depend on the home of whoever starts the tests. The words are
// the command line; with none the program goes on to the story after loading.
support::RunResult runArchive(const writer::Archive &a, const std::vector<std::string> &words = {}) {
    TempDir dir;
    a.write(dir.path());
    return support::runVelmora(dir.path(), words, { "HOME=" + dir.path() });
}

// Breaks one tag at a time, 18 runs over the five kinds. All tags before the broken one are
// intact, so the message must name that very tag, and nothing else may appear on stderr.
TEST(Fatal, EveryTagMismatch) {
    for (const KindLayout &k : layouts())
        for (size_t n = 0; n < k.tags.size(); n++) {
            writer::Archive a;
            a.add(k.name, breakTag(k.body, k.tags, n));
            support::RunResult r = runArchive(a);
            std::string message =
                "'" + k.tags[n] + "' string not found while parsing " + k.kind + " resource";
            EXPECT_EQ(r.status, 1) << message;
            EXPECT_EQ(r.out, "") << message;
            EXPECT_EQ(r.err, fatal(message));
        }
}

TEST(Fatal, AFailedLoadKeepsOnlyTheWholeRecordsBeforeIt) {
    // The failing resource leaves nothing allocated (the leak checker of the sanitizer build
    // sees any half-parsed record), and its message is the one the program ends with.
    auto withTail = [](const std::string &name, const Bytes &body) {
        // Puts a faulty resource behind the five good ones, so exactly five records must be left
        // when it fails.
        writer::Archive a = smallArchive();
        a.add(name, body);
        return a;
    };
    // The codes 0x83 0x41 are a run of three bytes 0x41 and fill the declared size of 3; the 0x00
    // after them is left over, which makes the block bad although its output is complete.
    Bytes badRle = ttmStart().tag("TT3:").raw(block(5 + 3, 1, 3, { 0x83, 0x41, 0x00 })).bytes;
    // Three bytes are cut from the end of the tag list. As this resource is the last in the
    // archive, the read runs past the end of the data and not into a next resource.
    Bytes cutTtm = ttmBody();
    cutTtm.resize(cutTtm.size() - 3);
    writer::Archive full;
    for (int i = 0; i < 21; i++) {
        // Appended, not added to a literal: GCC 12 at -O3 warns falsely on the temporary.
        std::string name = "R";
        name += std::to_string(i);
        name += ".SCR";
        full.add(name, scrBody());
    }
    struct Case {
        const char *what;
        writer::Archive archive;
        std::string error;
        long numRecords;
    };
    const Case cases[] = {
        { "a tag in the middle of the sixth", withTail("X.ADS", breakTag(adsBody(), layouts()[0].tags, 3)),
          "'SCR:' string not found while parsing ADS resource", 5 },
        { "a bad block in the sixth", withTail("X.TTM", badRle), "error while uncompressing RLE", 5 },
        { "a list cut off in the sixth", withTail("X.TTM", cutTtm), "truncated file: RESOURCE.001\n", 5 },
        { "a 21st picture", full, "the archive holds more than 20 SCR resources", 20 },
    };
    for (const Case &c : cases) {
        // Each line of the report is one whole record: the resource that failed must not appear in
        // the tables, not even partly filled. In the last case the first 20 pictures stay and the
        // 21st adds nothing.
        MemoryLoad l = loadArchive(c.archive);
        EXPECT_FALSE(l.isLoaded) << c.what;
        EXPECT_EQ(l.error, c.error) << c.what;
        EXPECT_EQ(std::count(l.report.begin(), l.report.end(), '\n'), c.numRecords) << c.what;
    }
}

TEST(Fatal, WrongFirstTagEndsBeforeAnythingElseIsRead) {
    // The body is only the four wrong bytes: a parser reading further would report a
    // truncated file instead.
    for (const KindLayout &k : layouts()) {
        writer::Archive a;
        a.add(k.name, text("XXXX"));
        support::RunResult r = runArchive(a, { "debug" });
        EXPECT_EQ(r.status, 1) << k.kind;
        // The single dot shows that it is printed before the body is parsed. The line is not
        // ended, because the failure comes in between.
        EXPECT_EQ(r.out, "Loading resources .") << k.kind;
        EXPECT_EQ(r.err, fatal("'" + k.tags[0] + "' string not found while parsing " + k.kind + " resource"));
    }
}

TEST(Fatal, CompressedBlockChecks) {
    // A 0 x 0 picture, so that no block draws the pixel warning.
    auto scrWith = [](const Bytes &blk) {
        return ByteWriter()
            .tag("SCR:")
            .u16(0)
            .u16(0)
            .tag("DIM:")
            .u32(0)
            .u16(0)
            .u16(0)
            .tag("BIN:")
            .raw(blk)
            .bytes;
    };
    // Packed into 4 bytes. In the case below the declared output size is 3, so the decoder still
    // wants output when it reaches code 258.
    Bytes lzwBad = packCodes({ { 65, 9 }, { 400, 9 }, { 258, 9 } }); // 258 walks into undefined 400
    // In the blocks, 5 + n is the chunk size for n bytes of codes. The size limits follow from the
    // packing: an RLE control byte can announce at most 127 bytes, as 0xFF does, so 2 bytes make
    // 127 at most and a declared 128 is refused from the numbers alone, before any decoding.
    struct Case {
        const char *what;
        Bytes block;
        std::string err; // "" for a block that loads
    };
    const Case cases[] = {
        { "method 0", block(5 + 2, 0, 1, { 0x01, 0x41 }),
          fatal("unknown compression method 0 in resource S.SCR") },
        { "method 3", block(5 + 2, 3, 1, { 0x01, 0x41 }),
          fatal("unknown compression method 3 in resource S.SCR") },
        { "method 255", block(5, 255, 0, {}), fatal("unknown compression method 255 in resource S.SCR") },
        { "chunk size 0", block(0, 1, 0, {}), fatal("chunk size 0 below 5 in resource S.SCR") },
        { "chunk size 4", block(4, 1, 0, {}), fatal("chunk size 4 below 5 in resource S.SCR") },
        { "chunk size 5, empty RLE", block(5, 1, 0, {}), "" },
        { "RLE, 2 bytes make at most 127", block(5 + 2, 1, 127, { 0xFF, 0x41 }), "" },
        { "RLE, 128 from 2 bytes", block(5 + 2, 1, 128, { 0xFF, 0x41 }),
          fatal("uncompressed size 128 of resource S.SCR is more than 2 compressed bytes can hold") },
        { "LZW, 4294967295 from 3 bytes", block(5 + 3, 2, 0xFFFFFFFF, { 0x41, 0x84, 0x04 }),
          fatal("uncompressed size 4294967295 of resource S.SCR is more than 3 compressed bytes can hold") },
        { "RLE, one byte too many", block(5 + 3, 1, 3, { 0x83, 0x41, 0x00 }),
          fatal("error while uncompressing RLE") },
        { "RLE, U = 0 and C = 1", block(5 + 1, 1, 0, { 0x00 }), fatal("error while uncompressing RLE") },
        { "RLE, run past the output", block(5 + 2, 1, 2, { 0x83, 0x41 }),
          fatal("error while uncompressing RLE") },
        { "LZW, U = 0", block(5 + 2, 2, 0, { 0x41, 0x00 }),
          fatal("uncompressLZW() : can't uncompress to 0 bytes\n") },
        { "LZW, walk into an undefined entry", block(5 + (uint32_t)lzwBad.size(), 2, 3, lzwBad),
          fatal("error while uncompressing LZW") },
    };
    for (const Case &c : cases) {
        writer::Archive a;
        // The palette lets the blocks that load get as far as the story; its missing INTRO.SCR
        // then gives the message in loaded.
        a.add("P.PAL", palBody());
        a.add("S.SCR", scrWith(c.block));
        support::RunResult r = runArchive(a);
        EXPECT_EQ(r.status, 1) << c.what;
        // Status 1 is expected even for good blocks, so the text on stderr is what tells the two
        // outcomes apart.
        EXPECT_EQ(r.err, c.err.empty() ? loaded : c.err) << c.what;
    }
}

TEST(Fatal, TableCapacities) {
    struct Case {
        const char *kind;
        // How many resources of the kind the program's table takes. The bodies are as small as the
        // formats allow, and the pictures are 0 x 0, so no pixel warning gets into the expected
        // stderr.
        int capacity;
        Bytes body;
    };
    const Case cases[] = {
        { "ADS", 100, writer::adsResource({}, { 1 }, {}) },
        { "BMP", 200, writer::bmpResource({}) },
        { "PAL", 1, palBody() },
        { "SCR", 20, writer::scrResource({ 0, 0, {} }) },
        { "TTM", 100, writer::ttmResource({ 1 }, {}) },
    };
    for (const Case &c : cases)
        for (int extra : { 0, 1 }) {
            writer::Archive a;
            // The other kinds need a palette to reach the story. For PAL the loop below supplies
            // it, and an extra one here would already go over its capacity of 1.
            if (std::string(c.kind) != "PAL") a.add("P.PAL", palBody());
            for (int i = 0; i < c.capacity + extra; i++)
                a.add(std::string("R").append(std::to_string(i)) + "." + c.kind, c.body);
            support::RunResult r = runArchive(a);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, extra ? fatal("the archive holds more than " + std::to_string(c.capacity) + " " +
                                           c.kind + " resources")
                                   : loaded)
                << c.kind << " " << c.capacity + extra;
        }
}

TEST(Fatal, PixelsShortOfTheSizesWarn) {
    struct Case {
        const char *name;
        Bytes body;
        std::string warning; // "" for none
    };
    // The need is w x h / 2 rounded down for each image, then added up. 65535 x 65535 is
    // 4294836225, which fits 32 unsigned bits but not signed ones, and half of it is the
    // 2147418112 of the message. In the last sheet 20 + 50 + 90 = 160 bytes are needed and 159 are
    // there.
    const Case cases[] = {
        { "S.SCR", writer::scrResource({ 4, 2, { 1, 2, 3, 4 } }), "" },
        { "S.SCR", writer::scrResource({ 4, 2, { 1, 2, 3 } }),
          "Warning : SCR resource S.SCR: its picture needs 4 bytes of pixels, it holds 3\n" },
        { "BIG.SCR", writer::scrResource({ 65535, 65535, {} }),
          "Warning : SCR resource BIG.SCR: its picture needs 2147418112 bytes of pixels, it holds 0\n" },
        // w x h / 2 per image: two 3 x 3 images need 4 + 4 bytes, not 9.
        { "B.BMP", writer::bmpResource({ { 3, 3, { 1, 2, 3, 4 } }, { 3, 3, { 5, 6, 7, 8 } } }), "" },
        { "B.BMP", writer::bmpResource({ { 3, 3, { 1, 2, 3, 4 } }, { 3, 3, { 5, 6, 7 } } }),
          "Warning : BMP resource B.BMP: its images need 8 bytes of pixels, it holds 7\n" },
        { "B.BMP",
          writer::bmpResource({ { 10, 4, Bytes(20, 1) }, { 20, 5, Bytes(50, 2) }, { 30, 6, Bytes(89, 3) } }),
          "Warning : BMP resource B.BMP: its images need 160 bytes of pixels, it holds 159\n" },
    };
    for (const Case &c : cases) {
        writer::Archive a;
        a.add(c.name, c.body);
        a.add("P.PAL", palBody());
        support::RunResult r = runArchive(a);
        // The warning is one line, and loading goes on to the end.
        EXPECT_EQ(r.status, 1) << c.name;
        // Missing pixels are a warning and not a fatal error: the line is followed by the lookup
        // failure that marks a complete load, and by nothing else.
        EXPECT_EQ(r.err, c.warning + loaded) << c.name;
    }
}

TEST(Fatal, MissingFiles) {
    // An empty directory: the map is the first file the program needs, so its absence is reported
    // before anything about the archive.
    TempDir none;
    support::RunResult r = support::runVelmora(none.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fatal("Resources map file not found: RESOURCE.MAP\n"));

    // The second name shows that the archive is opened under the name written in the map and that
    // the message quotes it.
    for (std::string archiveName : { "RESOURCE.001", "OTHER.DAT" }) {
        TempDir dir;
        dir.write("RESOURCE.MAP", writer::Archive().mapBytes(archiveName));
        r = support::runVelmora(dir.path(), { "debug" });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, ""); // nothing of the progress line before the archive is open
        EXPECT_EQ(r.err, fatal("Main resources file not found: " + archiveName + "\n"));
    }
}

// ---------------------------------------------------------------------------------------------
// Truncated and hostile files

TEST(Hostile, EveryTruncationIsReported) {
    writer::Archive a = smallArchive();
    Bytes map = a.mapBytes(), archive = a.archiveBytes();
    auto lines = [](const std::string &report) { return std::count(report.begin(), report.end(), '\n'); };
    // Every byte of both files is read, so every cut is a read past the end. The resources that
    // end before the cut stay loaded and whole; the one it cuts leaves nothing behind.
    for (size_t cut = 0; cut < map.size(); cut++) {
        // The map is cut while the archive stays whole, so the message must name the map. The
        // report must be empty, since no resource is parsed before the map has been read to its
        // end.
        MemoryLoad l = loadImages(Bytes(map.begin(), map.begin() + (long)cut), archive);
        EXPECT_FALSE(l.isLoaded) << "map cut at " << cut;
        EXPECT_EQ(l.error, "truncated file: RESOURCE.MAP\n") << "map cut at " << cut;
        EXPECT_EQ(l.report, "") << "map cut at " << cut;
    }
    // The writer stores the resources one after another, in map order.
    std::vector<size_t> ends;
    for (size_t i = 0; i < 5; i++) {
        // A resource ends where the next one starts, so the end of resource i is the offset in
        // entry i + 1, found 4 bytes into the entry. For i = 0 the entry is at 6 + 13 + 2 + 8 = 29
        // and its offset at 33. Three of the four offset bytes are enough for an archive this
        // small. The fifth resource has no successor and ends with the archive.
        size_t at = 6 + 13 + 2 + 8 * (i + 1);
        ends.push_back(i < 4 ? (size_t)(map[at + 4] | map[at + 5] << 8 | map[at + 6] << 16) : archive.size());
    }
    for (size_t cut = 0; cut < archive.size(); cut++) {
        MemoryLoad l = loadImages(map, Bytes(archive.begin(), archive.begin() + (long)cut));
        EXPECT_FALSE(l.isLoaded) << "archive cut at " << cut;
        EXPECT_EQ(l.error, "truncated file: RESOURCE.001\n") << "archive cut at " << cut;
        // A cut at exactly the end of a resource leaves it whole, hence <=. The cuts stay below
        // the archive's size, so at most four resources are ever complete.
        long whole = std::count_if(ends.begin(), ends.end(), [cut](size_t e) { return e <= cut; });
        EXPECT_EQ(lines(l.report), whole) << "archive cut at " << cut << "\n" << l.report;
    }

    TempDir dir;
    // And through the binary, for a few cuts; the progress line stops at the resource cut.
    struct Cut {
        bool isMap;
        size_t size;
        std::string out;
    };
    // A resource header takes 13 + 4 = 17 bytes, and its dot is printed once the header has been
    // read: a cut at 16 shows none, a cut at 17 shows one. Without the last byte all five headers
    // are read, and only the body of the fifth fails.
    const Cut cuts[] = {
        { true, 0, "" },
        { true, map.size() - 1, "" },
        { false, 0, "Loading resources " },
        { false, 16, "Loading resources " },
        { false, 17, "Loading resources ." },
        { false, archive.size() - 1, "Loading resources ....." },
    };
    for (const Cut &c : cuts) {
        // Both files are written again for each cut, so the file damaged by the previous one is
        // whole again.
        writeFiles(dir, c.isMap ? Bytes(map.begin(), map.begin() + (long)c.size) : map,
                   c.isMap ? archive : Bytes(archive.begin(), archive.begin() + (long)c.size));
        support::RunResult r = support::runVelmora(dir.path(), { "debug" });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.isMap ? truncatedMap : truncatedArchive) << c.size;
    }
}

TEST(Hostile, OversizedCountsAndBadOffsets) {
    // Takes the bytes by value and returns the changed copy, so each case damages only its own
    // copy of map, ttm, ads or bmp.
    auto patch = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + (long)at);
        return b;
    };
    // Gives the position of the tag's first byte. It has to be in the data: a missing tag would
    // give the size, and a patch there would write outside the vector.
    auto find = [](const Bytes &b, const char *tag) {
        return (size_t)(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin());
    };
    writer::Archive a = smallArchive();
    Bytes map = a.mapBytes(), archive = a.archiveBytes();
    Bytes ttm = cat({ header("T.TTM"), ttmBody() });
    Bytes ads = cat({ header("A.ADS"), adsBody() });
    Bytes bmp = cat({ header("B.BMP"), bmpBody() });
    // 26 LZW codes declared as 1 byte: the decoder stops after 3 of its 30 bytes.
    Bytes longLzw = cat(
        { header("T.TTM"), writer::ttmResource(text("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), {}, writer::METHOD_LZW) });
    // From the tag on, TT3: has the chunk size at + 4, the method at + 8 and the uncompressed size
    // at + 9. The lists of RES:, TAG: and INF: have their count at + 8, behind the tag and its
    // 32-bit size.
    longLzw = patch(longLzw, find(longLzw, "TT3:") + 9, { 1, 0, 0, 0 });
    struct Case {
        const char *what;
        Bytes map, archive;
        std::string err; // "" when only a clean end is required
    };
    // With the offset one byte too far, the name field reads ".TTM" and is still a TTM resource,
    // but the 4-byte value behind it swallows the V of VER:. The body then begins with "ER:",
    // which explains the expected message. The inflated counts and sizes all end as truncation,
    // because the parser runs out of file.
    const Case cases[] = {
        { "map count 65535", patch(map, 6 + 13, { 0xFF, 0xFF }), archive, truncatedMap },
        { "offset past the end", mapWithOffsets({ 0xFFFFFFFF }), archive, truncatedArchive },
        { "offset 1 byte into a resource", mapWithOffsets({ 1 }), ttm,
          fatal("'VER:' string not found while parsing TTM resource") },
        { "RES count 65535", mapWithOffsets({ 0 }), patch(ads, find(ads, "RES:") + 8, { 0xFF, 0xFF }),
          truncatedArchive },
        { "TTM TAG count 65535", mapWithOffsets({ 0 }), patch(ttm, find(ttm, "TAG:") + 8, { 0xFF, 0xFF }),
          truncatedArchive },
        { "BMP image count 65535", mapWithOffsets({ 0 }), patch(bmp, find(bmp, "INF:") + 8, { 0xFF, 0xFF }),
          truncatedArchive },
        { "RLE compressed size near 4 GiB", mapWithOffsets({ 0 }),
          patch(ttm, find(ttm, "TT3:") + 4, { 0xFF, 0xFF, 0xFF, 0xFF, 1 }), truncatedArchive },
        { "LZW compressed size near 4 GiB", mapWithOffsets({ 0 }),
          patch(ttm, find(ttm, "TT3:") + 4, { 0xFF, 0xFF, 0xFF, 0xFF, 2, 0xFF, 0xFF, 0, 0 }),
          truncatedArchive },
        { "LZW output full long before the block ends", mapWithOffsets({ 0 }), longLzw,
          fatal("'TTI:' string not found while parsing TTM resource") },
        // A block claiming more bytes than the file holds is refused before anything is allocated.
        { "uncompressed size near 4 GiB", mapWithOffsets({ 0 }),
          patch(ttm, find(ttm, "TT3:") + 4, { 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xF0, 0xFF, 0xFF, 0xFF }),
          truncatedArchive },
    };
    for (const Case &c : cases) {
        TempDir dir;
        writeFiles(dir, c.map, c.archive);
        support::RunResult r = support::runVelmora(dir.path(), { "dump" }, {}, 30);
        expectCleanEnd(r, c.what);
        // A clean end may also be status 0, so this asks for more: none of these archives may
        // load.
        EXPECT_EQ(r.status, 1) << c.what;
        if (!c.err.empty()) { EXPECT_EQ(r.err, c.err) << c.what; }
    }
}

TEST(Hostile, UnsafeNamesStayInsideTheDump) {
    writer::Archive a;
    a.add("P.PAL", palBody());
    a.add("../E.TTM", ttmBody());
    a.add("../../E.ADS", adsBody());
    a.add("/E.TTM", ttmBody());
    a.add("..\\E.BMP", bmpBody());
    a.add("\x01\x7f.SCR", scrBody());
    a.add("..", ttmBody());
    // The program runs one level below the temporary directory, so that a file written through
    // "../" would land inside outer, where the listing below finds it.
    TempDir outer;
    std::string inner = outer.file("run");
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    a.write(inner);
    support::RunResult r = support::runVelmora(inner, { "dump" });
    expectCleanEnd(r, "unsafe names");
    // Names that cannot be used for a file are passed over without ending the dump.
    EXPECT_EQ(r.status, 0);
    // Nothing but the two files and the four dump directories, which stay empty.
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(outer.path()))
        found.push_back(e.path().string().substr(outer.path().size()));
    // The directory iterator gives its entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{ "/run", "/run/RESOURCE.001", "/run/RESOURCE.MAP", "/run/dump",
                                                "/run/dump/ADS", "/run/dump/BMP", "/run/dump/SCR",
                                                "/run/dump/TTM" }));
}

TEST(Hostile, RandomCorruptionsEndCleanly) {
    writer::Archive a = smallArchive();
    Bytes map = a.mapBytes(), archive = a.archiveBytes();
    // A fixed seed: std::mt19937 gives the same numbers on every platform, so the round number in
    // a failure message is enough to get the same damage again. Adding or removing a call of rng
    // changes all rounds after it.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 48; round++) {
        Bytes m = map, ar = archive;
        // Every fourth round damages the map, the others the archive. target refers to this
        // round's copies, so the damage does not add up from round to round.
        Bytes &target = round % 4 == 0 ? m : ar;
        int numFlips = 1 + (int)(rng() % 4);
        for (int i = 0; i < numFlips; i++) {
            size_t at = rng() % target.size();
            // Every third round writes 0xFF, which turns counts and sizes into very large ones;
            // the others write a random byte, which may happen to equal the old one.
            target[at] = (uint8_t)(round % 3 == 0 ? 0xFF : rng());
        }
        // Every fifth round also cuts the archive to a random length, which is below its full size
        // and may be 0.
        if (round % 5 == 0) ar.resize(rng() % ar.size());
        TempDir dir;
        writeFiles(dir, m, ar);
        support::RunResult r = support::runVelmora(dir.path(), { "dump" }, {}, 20);
        // Which message appears depends on where the damage falls, so only a clean end is asked
        // for; a damaged archive may even load and be dumped.
        expectCleanEnd(r, "round " + std::to_string(round));
    }
}

} // namespace
