// velmora-pack: round trips through the dump, every bad-source message, methods and help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <spng.h>
#include <unistd.h>

#include "support.h"

namespace fs = std::filesystem;
using support::RunResult;
using support::TempDir;

namespace {

// Every regular file below dir, by its path relative to dir, with its bytes.
std::map<std::string, std::string> readTree(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        files[fs::relative(entry.path(), dir).string()] = s.str();
    }
    return files;
}

void writeText(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

RunResult pack(const std::string &cwd, const std::vector<std::string> &args) {
    std::vector<std::string> argv = { support::packPath() };
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(cwd, argv);
}

// Packs the source folder from into the folder to, made first, both under work; then dumps
// what it wrote.
::testing::AssertionResult packedAndDumped(const TempDir &work, const std::string &from,
                                           const std::string &to) {
    fs::create_directories(work.file(to));
    RunResult packed = pack(work.path(), { from, to });
    if (packed.status != 0) return ::testing::AssertionFailure() << "packing failed: " << packed.err;
    RunResult dumped = support::runVelmora(work.file(to), { "dump" });
    if (dumped.status != 0) return ::testing::AssertionFailure() << "the dump failed: " << dumped.err;
    return ::testing::AssertionSuccess();
}

const char palette16[] = "# sixteen colours\n"
                         "0 0 0\n0 0 42\n0 42 0\n0 42 42\n42 0 0\n42 0 42\n42 21 0\n42 42 42\n"
                         "21 21 21\n21 21 63\n21 63 21\n21 63 63\n63 21 21\n63 21 63\n63 63 21\n63 63 63\n";

// The XPM the dump writes for a picture of the palette above.
std::string xpm(int width, const std::vector<std::string> &rows) {
    static const char *colours[16] = { "000000", "0000a8", "00a800", "00a8a8", "a80000", "a800a8",
                                       "a85400", "a8a8a8", "545454", "5454fc", "54fc54", "54fcfc",
                                       "fc5454", "fc54fc", "fcfc54", "fcfcfc" };
    std::string s = "/* XPM */\nstatic char * mellvane[] = {\n";
    char header[48];
    snprintf(header, sizeof(header), "\"%d %zu 16 1\",\n", width, rows.size());
    s += header;
    for (int i = 0; i < 16; i++) {
        char line[32];
        snprintf(line, sizeof(line), "\"%1x c #%s\",\n", i, colours[i]);
        s += line;
    }
    for (size_t i = 0; i < rows.size(); i++) s += "\"" + rows[i] + (i + 1 == rows.size() ? "\"}\n" : "\",\n");
    return s;
}

const char ttmListing[] = "\n ======== Tags list ========\n"
                          "1 : walk on the beach\n"
                          "7 : a tag with : inside\n"
                          "\n\n ======== TTM script ========\n"
                          "\n:TAG 1\n"
                          "SET_DELAY 4\n"
                          "SET_BMP_SLOT 0\n"
                          "LOAD_IMAGE GULL.BMP\n"
                          "LOAD_SCREEN SKY.SCR\n"
                          "SAVE_BACKGROUND \n"
                          "SET_COLORS 15 3\n"
                          "DRAW_SPRITE 10 20 1 0\n"
                          "DRAW_SPRITE_FLIP 65535 20 0 0\n"
                          "DRAW_CIRCLE 100 100 20 20\n"
                          "FADE_OUT \n"
                          ":LOCAL_TAG 3\n"
                          "DRAW_SCREEN 1 2 3 4 5 6\n"
                          "PLAY_SAMPLE 3\n"
                          "UPDATE\n"
                          "\n:TAG 7\n"
                          "GOTO_TAG 1\n"
                          "PURGE\n";

const char adsListing[] = "\n ======== Resources list ========\n\n"
                          "1 : GULL.TTM\n"
                          "\n\n ======== Tags list ========\n\n"
                          "1 : gulls\n"
                          "2 : \n"
                          "\n\n ======== ADS script ========\n"
                          "\n:TAG 1\n"
                          "ADD_SCENE 1 1 0 1\n"
                          "PLAY_SCENE\n"
                          "IF_LASTPLAYED 1 1\n"
                          "RANDOM_START\n"
                          "ADD_SCENE 1 7 65436 2\n"
                          "NOP 1\n"
                          "RANDOM_END\n"
                          "END\n"
                          "\n:TAG 2\n"
                          "GOSUB_TAG 1\n";

// A source folder in the dump's layout whose every file is exactly what the dump writes.
void writeDumpLikeSources(const std::string &dir) {
    writeText(dir + "/PAL/COAST.PAL.txt", palette16);
    writeText(dir + "/SCR/SKY.SCR.xpm", xpm(4, { "0123", "4567", "89ab" }));
    writeText(dir + "/BMP/GULL.BMP.000.xpm", xpm(2, { "f5" }));
    writeText(dir + "/BMP/GULL.BMP.001.xpm", xpm(6, { "555fff", "fff555" }));
    writeText(dir + "/TTM/GULL.TTM.txt", ttmListing);
    writeText(dir + "/ADS/GULLS.ADS.txt", adsListing);
}

std::map<std::string, std::string> dumpedSources(const std::string &dir) {
    auto tree = readTree(dir);
    tree.erase("PAL/COAST.PAL.txt"); // the dump writes no palette file
    return tree;
}

} // namespace

TEST(PackRoundTrip, DumpOfPackedSourcesGivesThemBackAndPackingTheDumpAgainChangesNothing) {
    TempDir work;
    writeDumpLikeSources(work.file("src"));
    fs::create_directories(work.file("out"));
    RunResult packed = pack(work.path(), { "src", "out" });
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");

    RunResult dumped = support::runVelmora(work.file("out"), { "dump" });
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    EXPECT_EQ(readTree(work.file("out/dump")), dumpedSources(work.file("src")));

    // The dump is itself a valid source folder: pack it, dump again, compare.
    ASSERT_TRUE(packedAndDumped(work, "out/dump", "again"));
    EXPECT_EQ(readTree(work.file("again/dump")), readTree(work.file("out/dump")));
}

TEST(PackRoundTrip, ArchiveOfEveryKindAndOpcodeSurvivesDumpPackDump) {
    // An archive made by the writer, with both methods, odd palette values and unnamed opcodes.
    TempDir work;
    fs::create_directories(work.file("a"));
    std::vector<std::array<uint8_t, 3>> colours = support::testPalette();
    colours[3] = { 63, 0, 32 };
    writer::ByteWriter ttm;
    ttm.words({ 0x1111, 2, 0x1021, 6, 0x2002, 4, 5, 0xA002, 1, 2, 0xA0A4, 0, 0, 9, 9, 0xA104, 1, 1, 3, 3 });
    ttm.words({ 0x4004, 0, 0, 640, 480, 0xA601, 0, 0x4204, 1, 2, 3, 4, 0xA064, 0, 0, 0, 0, 0x0110, 0x0FF0 });
    ttm.words({ 0xF05F }).ttmString("X.PAL");
    ttm.words({ 0x1201, 2, 0xC020, 0xC030, 0xC040, 0xC060, 0xA510, 0xA530, 0x4120, 0x0080, 0x1061, 0 });
    ttm.words({ 0x1121, 9, 0x2012, 1, 2, 0x4214, 1, 2, 3, 4, 0xA054, 1, 2, 3, 4, 0xB606, 1, 2, 3, 4, 5, 6 });
    writer::ByteWriter ads;
    ads.words(
        { 3, 0x1070, 1, 2, 0x1520, 0, 1, 2, 3, 0, 0x1330, 4, 5, 0x1360, 1, 2, 0x1370, 1, 2, 0x1420, 0x1430 });
    ads.words(
        { 0x2010, 1, 2, 3, 0x2014, 0x4000, 1, 2, 3, 0xF010, 0xFFF0, 0x3010, 0x3020, 5, 0x30FF, 0xF200, 3 });
    writer::Image sky{ 8, 2, support::packPixels({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }) };
    writer::Archive archive;
    archive.add("SEA.PAL", writer::palResource(colours));
    archive.add("SKY.SCR", writer::scrResource(sky, writer::METHOD_RLE));
    archive.add("SKY2.SCR", writer::scrResource(sky, writer::METHOD_LZW));
    archive.add("S.BMP", writer::bmpResource({ sky, writer::Image{ 2, 1, { 0x3F } } }));
    archive.add("T.TTM", writer::ttmResource(ttm.bytes, { { 2, "two" } }));
    archive.add("A.ADS", writer::adsResource({ { 1, "T.TTM" } }, ads.bytes, { { 3, "three" } }));
    archive.write(work.file("a"));

    ASSERT_EQ(support::runVelmora(work.file("a"), { "dump" }).status, 0);
    ASSERT_TRUE(packedAndDumped(work, "a/dump", "b"));
    EXPECT_EQ(readTree(work.file("b/dump")), readTree(work.file("a/dump")));
}

TEST(PackSources, AuthorConveniencesBuildTheSameBytecode) {
    // Comments, negative and hexadecimal numbers, OPCODE for a word without a name, a string
    // for SAVE_BACKGROUND, a hand-written XPM with other keys and two characters per pixel.
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    writeText(work.file("src/SCR/K.SCR.xpm"), "/* XPM */\nstatic char *k[] = {\n\"2 1 2 2\",\n"
                                              "\"ab c #fcfcfc\",\n\"cd c #0000a8\",\n\"abcd\"};\n");
    // Lines of vertical tabs, form feeds or a second carriage return are blank; a tab parts
    // words as a blank does.
    writeText(work.file("src/TTM/T.TTM.txt"),
              "# a comment\n\v\n ======== Tags list ========\r\r\n"
              " ======== TTM script ========\n\f\n"
              "SET_DELAY 0x10\nTIMER -1 3\nSAVE_BACKGROUND BACK\nOPCODE 0x1234 7 8 9 10\n"
              "OPCODE 0x567F NAME\n\r\r\nLOAD_IMAGE\tX.BMP\nUPDATE\n");
    writeText(work.file("src/BMP/X.BMP.000.xpm"), xpm(2, { "f5" }));
    ASSERT_TRUE(packedAndDumped(work, "src", "out"));
    EXPECT_EQ(work.read("out/dump/TTM/T.TTM.txt"),
              "\n ======== Tags list ========\n\n\n ======== TTM script ========\n"
              "SET_DELAY 16\nTIMER 65535 3\nSAVE_BACKGROUND \nLOAD_IMAGE X.BMP\nUPDATE\n");
    EXPECT_NE(work.read("out/dump/SCR/K.SCR.xpm").find("\"f1\"}\n"), std::string::npos);
    // UPDATE is listed only if the unnamed opcodes took exactly their arguments and string.
}

struct BadSource {
    const char *what;
    const char *file; // relative to src
    std::string text;
    const char *message; // the whole line velmora-pack writes after "velmora-pack: src/"
};

TEST(PackErrors, BadSourcesNameFileAndLineAndWriteNothing) {
    const std::string tags = "\n ======== Tags list ========\n1 : t\n\n\n ======== TTM script ========\n";
    const std::string adsHead =
        "\n ======== Resources list ========\n\n1 : T.TTM\n\n\n ======== Tags list ========\n\n"
        "1 : t\n\n\n ======== ADS script ========\n";
    const BadSource cases[] = {
        { "unknown TTM opcode", "TTM/T.TTM.txt", tags + ":TAG 1\nDRAW_BANANA 1 2\n",
          "TTM/T.TTM.txt:8: unknown opcode DRAW_BANANA" },
        { "unknown ADS opcode", "ADS/A.ADS.txt", adsHead + "ADD_SCENES 1 1 0 1\n",
          "ADS/A.ADS.txt:13: unknown opcode ADD_SCENES" },
        { "too few arguments", "TTM/T.TTM.txt", tags + "DRAW_LINE 1 2 3\n",
          "TTM/T.TTM.txt:7: DRAW_LINE takes 4 arguments, 3 given" },
        { "too many arguments", "ADS/A.ADS.txt", adsHead + "PLAY_SCENE 1\n",
          "ADS/A.ADS.txt:13: PLAY_SCENE takes 0 arguments, 1 given" },
        { "number out of range", "TTM/T.TTM.txt", tags + "SET_DELAY 70000\n",
          "TTM/T.TTM.txt:7: '70000' is not a 16-bit number" },
        { "not a number", "TTM/T.TTM.txt", tags + "SET_DELAY four\n",
          "TTM/T.TTM.txt:7: 'four' is not a 16-bit number" },
        { "string too long", "TTM/T.TTM.txt", tags + "LOAD_IMAGE ABCDEFGHIJKLMNOPQRST\n",
          "TTM/T.TTM.txt:7: string 'ABCDEFGHIJKLMNOPQRST' longer than 19 characters" },
        { "list text too long", "TTM/T.TTM.txt",
          "\n ======== Tags list ========\n1 : " + std::string(40, 'x') +
              "\n\n ======== TTM script ========\n",
          "TTM/T.TTM.txt:3: list text longer than 39 characters" },
        { "tag that is an opcode", "ADS/A.ADS.txt", adsHead + ":TAG 65535\n",
          "ADS/A.ADS.txt:13: tag 65535 is the word of an opcode" },
        { "no script heading", "TTM/T.TTM.txt", "\n ======== Tags list ========\n1 : t\n",
          "TTM/T.TTM.txt: no '======== TTM script ========' heading" },
        { "colour not in the palette", "SCR/S.SCR.xpm",
          "\"2 1 2 1\",\n\"a c #123456\",\n\"b c #000000\",\n\"ab\"\n",
          "SCR/S.SCR.xpm:2: colour #123456 is not in the palette (nearest: colour 8, #545454); 1 pixel of "
          "the "
          "picture has a colour it lacks: map them with 'convert in.png +dither -remap palette.png out.png' "
          "(velmora-pack --write-palette palette.png SOURCE-FOLDER writes palette.png), or pack with "
          "--nearest" },
        { "odd width", "BMP/B.BMP.000.xpm", "\"3 1 1 1\",\n\"a c #000000\",\n\"aaa\"\n",
          "BMP/B.BMP.000.xpm:1: odd width 3" },
        { "short row", "SCR/S.SCR.xpm", "\"4 2 1 1\",\n\"a c #000000\",\n\"aaaa\",\n\"aa\"\n",
          "SCR/S.SCR.xpm:4: row of 2 pixels, the header says 4" },
        { "name too long", "SCR/ABCDEFGHI.SCR.xpm", "\"2 1 1 1\",\n\"a c #000000\",\n\"aa\"\n",
          "SCR/ABCDEFGHI.SCR.xpm: resource name ABCDEFGHI.SCR is too long for its 13-byte field (12 "
          "characters at "
          "most)" },
        { "missing sheet image", "BMP/B.BMP.001.xpm", "\"2 1 1 1\",\n\"a c #000000\",\n\"aa\"\n",
          "BMP/B.BMP.001.xpm: image 0 of B.BMP is missing" },
        { "palette component", "PAL/P.PAL.txt", "0 0 64\n", "PAL/P.PAL.txt:1: component 64 above 63" },
        { "script without headings", "TTM/T.TTM.txt", ":TAG 1\nUPDATE\n",
          "TTM/T.TTM.txt:1: text before the first heading ('======== Tags list ========' or '======== TTM "
          "script ========')" },
        { "list without headings", "ADS/A.ADS.txt", "1 : T.TTM\n" + adsHead,
          "ADS/A.ADS.txt:1: text before the first heading ('======== Resources list ========', '======== "
          "Tags list ========' or '======== ADS script ========')" },
        { "full-screen picture too large", "SCR/S.SCR.xpm", "\"800 600 1 1\",\n",
          "SCR/S.SCR.xpm:1: picture of 800 x 600, larger than 640 x 480" },
        { "full-screen picture two rows too high", "SCR/S.SCR.xpm", "\"640 482 1 1\",\n",
          "SCR/S.SCR.xpm:1: picture of 640 x 482, larger than 640 x 480" },
        { "sprite the player cannot unpack", "BMP/B.BMP.000.xpm", "\"32768 32768 1 1\",\n",
          "BMP/B.BMP.000.xpm:1: image of 32768 x 32768, more than the 1073741823 pixels the player can "
          "hold" },
        { "slot the player does not have", "ADS/A.ADS.txt",
          "\n ======== Resources list ========\n\n10 : T.TTM\n\n ======== ADS script ========\n",
          "ADS/A.ADS.txt:4: slot 10 for T.TTM: the player has slots 0 to 9" },
        { "zero byte in a list text", "TTM/T.TTM.txt",
          "\n ======== Tags list ========\n1 : a" + std::string(1, '\0') +
              "b\n ======== TTM script ========\n",
          "TTM/T.TTM.txt:3: a zero byte in a list text" },
        { "colour name no palette colour has", "SCR/S.SCR.xpm", "\"2 1 1 1\",\n\"a c white\",\n\"aa\"\n",
          "SCR/S.SCR.xpm:2: colour 'white' is not #rrggbb, #rrrrggggbbbb, None or the name of a palette "
          "colour" },
        { "16-bit colour not in the palette", "SCR/S.SCR.xpm",
          "\"2 1 1 1\",\n\"a c #123412341234\",\n\"aa\"\n",
          "SCR/S.SCR.xpm:2: colour #121212 is not in the palette (nearest: colour 0, #000000); 2 pixels of "
          "the "
          "picture have colours it lacks: map them with 'convert in.png +dither -remap palette.png out.png' "
          "(velmora-pack --write-palette palette.png SOURCE-FOLDER writes palette.png), or pack with "
          "--nearest" },
        { "transparency in a full-screen picture", "SCR/S.SCR.xpm",
          "\"2 1 2 1\",\n\"a c #000000\",\n\"b c None\",\n\"ab\"\n",
          "SCR/S.SCR.xpm:3: None (transparent) in a full-screen picture, which has no transparency" },
        // Found by the fuzz targets pack_listing, pack_xpm and pack_palette: a zero byte in the
        // source text a message quotes ended the message where it was printed.
        { "zero byte in a string too long", "TTM/T.TTM.txt",
          tags + "LOAD_IMAGE ABCDEFGHIJ" + std::string(1, '\0') + "KLMNOPQRST\n",
          "TTM/T.TTM.txt:7: string 'ABCDEFGHIJ\\0KLMNOPQRST' longer than 19 characters" },
        { "zero byte in a colour", "SCR/S.SCR.xpm",
          "\"2 1 1 1\",\n\"a c Non" + std::string(1, '\0') + "e\",\n\"aa\"\n",
          "SCR/S.SCR.xpm:2: colour 'Non\\0e' is not #rrggbb, #rrrrggggbbbb, None or the name of a palette "
          "colour" },
        { "zero byte in a number", "PAL/P.PAL.txt", "0 0 1" + std::string(1, '\0') + "x\n",
          "PAL/P.PAL.txt:1: '1\\0x' is not a 16-bit number" },
        { "GIMP palette without its first line", "PAL/P.gpl", "Name: coast\n0 0 0\n",
          "PAL/P.gpl: not a GIMP palette: its first line is not 'GIMP Palette'" },
        { "GIMP palette component the screen cannot show", "PAL/P.gpl", "GIMP Palette\n#\n252 0 255 pink\n",
          "PAL/P.gpl:3: component 255 is not a multiple of 4: the screen shows 0, 4, 8 ... 252 (palette "
          "components "
          "times 4)" },
        { "GIMP palette component above 255", "PAL/P.gpl", "GIMP Palette\n256 0 0\n",
          "PAL/P.gpl:2: component '256' is not a number from 0 to 255" },
        { "GIMP palette line of two numbers", "PAL/P.PAL.gpl", "GIMP Palette\r\nColumns: 4\r\n12 0\r\n",
          "PAL/P.PAL.gpl:3: a colour is written 'red green blue [name]'" },
        { "GIMP palette without a colour", "PAL/P.gpl", "GIMP Palette\nName: empty\n",
          "PAL/P.gpl: no colour" },
        { "palette of another kind", "PAL/P.act", "",
          "PAL/P.act: a palette is named NAME.PAL.txt, NAME.PAL.gpl or "
          "NAME.gpl" },
    };
    for (const BadSource &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        if (std::string(c.file).rfind("PAL/", 0) != 0) writeText(work.file("src/PAL/P.PAL.txt"), palette16);
        writeText(work.file("src/TTM/OK.TTM.txt"), tags); // a good source beside the bad one
        writeText(work.file(std::string("src/") + c.file), c.text);
        fs::create_directories(work.file("out"));
        RunResult r = pack(work.path(), { "src", "out" });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("velmora-pack: src/") + c.message + "\n");
        EXPECT_TRUE(fs::is_empty(work.file("out"))) << "something was written";
    }
}

TEST(PackOptions, MethodFromTheManifestAndHelp) {
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    std::vector<std::string> rows(40, std::string(64, '1')); // one colour: RLE is far smaller
    writeText(work.file("src/SCR/FLAT.SCR.xpm"), xpm(64, rows));
    auto methodOf = [&](const std::string &archiveName) {
        std::string bytes = work.read("out/" + archiveName);
        size_t at = bytes.find("FLAT.SCR");
        size_t bin = bytes.find("BIN:", at);
        return bin == std::string::npos ? -1 : (int)(uint8_t)bytes[bin + 8];
    };
    fs::create_directories(work.file("out"));
    ASSERT_EQ(pack(work.path(), { "src", "out" }).status, 0);
    EXPECT_EQ(methodOf("RESOURCE.001"), 1);
    writeText(work.file("src/pack.txt"), "# choose for yourself\narchive ISLE.DAT\nmethod FLAT.SCR lzw\n");
    ASSERT_EQ(pack(work.path(), { "src", "out" }).status, 0);
    EXPECT_EQ(methodOf("ISLE.DAT"), 2);
    EXPECT_NE(work.read("out/RESOURCE.MAP").find("ISLE.DAT"), std::string::npos);
    // The archive made with LZW still plays back the same picture.
    ASSERT_EQ(support::runVelmora(work.file("out"), { "dump" }).status, 0);
    EXPECT_EQ(work.read("out/dump/SCR/FLAT.SCR.xpm"), xpm(64, rows));

    RunResult help = pack(work.path(), { "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("SYNOPSIS"), std::string::npos);
    RunResult usage = pack(work.path(), {});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("usage: velmora-pack"), std::string::npos);
}

namespace {

// velmora-pack run with its address space limited, so that a source read or reserved without
// bound fails the test instead of filling the machine. The sanitizers reserve far more address
// space than any limit a test could set, so under them the run is unlimited.
#if defined(__SANITIZE_ADDRESS__)
const bool canLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool canLimitMemory = false;
#else
const bool canLimitMemory = true;
#endif
#else
const bool canLimitMemory = true;
#endif

RunResult packInLimitedMemory(const std::string &cwd, const std::vector<std::string> &args) {
    if (!canLimitMemory) return pack(cwd, args);
    std::vector<std::string> argv = { "/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                      support::packPath() };
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(cwd, argv);
}

struct Refusal {
    const char *what;
    std::function<void(const std::string &src)> writeSources; // beside a good palette
    std::string message; // the whole line velmora-pack writes after "velmora-pack: src/"
};

// Each case must end with status 1 and its message, and write nothing, not even outside the
// output folder.
void expectRefused(const Refusal &c) {
    SCOPED_TRACE(c.what);
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    c.writeSources(work.file("src"));
    fs::create_directories(work.file("deep/out"));
    RunResult r = packInLimitedMemory(work.path(), { "src", "deep/out" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("velmora-pack: src/") + c.message + "\n");
    for (const auto &entry : fs::recursive_directory_iterator(work.path())) {
        std::string path = entry.path().lexically_relative(work.path()).string();
        EXPECT_TRUE(path.rfind("src", 0) == 0 || path == "deep" || path == "deep/out")
            << path << " was written";
    }
}

// A listing whose list holds count entries "id : t".
std::string listingWithList(const char *heading, int count, int id, const char *scriptHeading) {
    std::string s = std::string("\n ") + heading + "\n";
    for (int i = 0; i < count; i++) s += std::to_string(id < 0 ? i : id) + " : t\n";
    return s + " " + scriptHeading + "\n";
}

std::string smallXpm() {
    return "\"2 1 1 1\",\n\"a c #000000\",\n\"aa\"\n";
}

} // namespace

TEST(PackErrors, HostileSourcesEndWithTheirFileAndLineInBoundedMemory) {
    const Refusal cases[] = {
        { "(a) colour count one below the largest int",
          [](const std::string &src) {
              writeText(src + "/BMP/B.BMP.000.xpm",
                        "\"2 1 2147483646 1\",\n\"a c #000000\",\n\"b c #000000\"\n");
          },
          "BMP/B.BMP.000.xpm:3: fewer colour or pixel rows than the header says" },
        { "(a) colour count the largest int",
          [](const std::string &src) {
              writeText(src + "/SCR/S.SCR.xpm", "\"2 1 2147483647 1\",\n\"a c #000000\",\n\"b c #000000\"\n");
          },
          "SCR/S.SCR.xpm:3: fewer colour or pixel rows than the header says" },
        { "(b) archive outside the output folder",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", " ======== TTM script ========\nUPDATE\n");
              writeText(src + "/pack.txt", "# where to\narchive ../../x.001\n");
          },
          "pack.txt:2: archive name ../../x.001 is not a file name beside RESOURCE.MAP" },
        { "(c) a 65536th tag",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", listingWithList("======== Tags list ========", 65536, -1,
                                                                "======== TTM script ========"));
          },
          "TTM/T.TTM.txt:65538: more than 65535 entries in one list" },
        { "(c) a 65536th RES entry",
          [](const std::string &src) {
              writeText(src + "/ADS/A.ADS.txt", listingWithList("======== Resources list ========", 65536, 1,
                                                                "======== ADS script ========"));
          },
          "ADS/A.ADS.txt:65538: more than 65535 entries in one list" },
        { "(d) a source that never ends",
          [](const std::string &src) {
              fs::create_directories(src + "/SCR");
              fs::create_symlink("/dev/zero", src + "/SCR/Z.SCR.xpm");
          },
          "SCR/Z.SCR.xpm: not a regular file" },
        { "(d) a source larger than an archive",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", "");
              fs::resize_file(src + "/TTM/T.TTM.txt", (uintmax_t)UINT32_MAX + 1); // sparse: no disk used
          },
          "TTM/T.TTM.txt: 4294967296 bytes, more than an archive can hold (4294967295)" },
        { "(d) a header claiming 65534 x 65535",
          [](const std::string &src) {
              writeText(src + "/BMP/B.BMP.000.xpm", "\"65534 65535 1 1\",\n\"a c #000000\",\n\"aa\"\n");
          },
          "BMP/B.BMP.000.xpm:1: image of 65534 x 65535, more than the 1073741823 pixels the player can "
          "hold" },
        { "(d) a header claiming a huge sprite over short rows",
          [](const std::string &src) {
              std::string text = "\"32766 32767 1 1\",\n\"a c #000000\",\n";
              for (int y = 0; y < 32767; y++) text += "\"aa\",\n";
              writeText(src + "/BMP/B.BMP.000.xpm", text);
          },
          "BMP/B.BMP.000.xpm:3: row of 2 pixels, the header says 32766" },
        { "(e) a minus after 0x",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", " ======== TTM script ========\nSET_DELAY 0x-1\n");
          },
          "TTM/T.TTM.txt:2: '0x-1' is not a 16-bit number" },
        { "(f) lines of a vertical tab, a form feed and a second carriage return",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", " ======== TTM script ========\n\v\n\f\n\r\r\nDRAW_BANANA\n");
          },
          "TTM/T.TTM.txt:5: unknown opcode DRAW_BANANA" },
    };
    for (const Refusal &c : cases) expectRefused(c);
}

TEST(PackErrors, WhatThePlayerWouldRefuseIsRefusedBeforeAnythingIsWritten) {
    auto many = [](const std::string &folder, int count, const std::string &name, const std::string &kind,
                   const std::string &text) {
        return [=](const std::string &src) {
            for (int i = 0; i < count; i++) {
                char number[16];
                snprintf(number, sizeof(number), "%03d", i);
                writeText(src + "/" + folder + "/" + name + number + kind, text);
            }
        };
    };
    const std::string ttm = " ======== TTM script ========\nUPDATE\n";
    const std::string ads = " ======== ADS script ========\nEND\n";
    const Refusal cases[] = {
        { "a 21st full-screen picture", many("SCR", 21, "S", ".SCR.xpm", smallXpm()),
          "SCR/S020.SCR.xpm: one SCR resource too many: the player holds 20" },
        { "a 201st sheet", many("BMP", 201, "B", ".BMP.000.xpm", smallXpm()),
          "BMP/B200.BMP.000.xpm: one BMP resource too many: the player holds 200" },
        { "a 101st drawing script", many("TTM", 101, "T", ".TTM.txt", ttm),
          "TTM/T100.TTM.txt: one TTM resource too many: the player holds 100" },
        { "a 101st scene script", many("ADS", 101, "A", ".ADS.txt", ads),
          "ADS/A100.ADS.txt: one ADS resource too many: the player holds 100" },
        { "a 121st image of a sheet", many("BMP", 121, "B.BMP.", ".xpm", smallXpm()),
          "BMP/B.BMP.120.xpm: a sheet holds at most 120 images (000 to 119)" },
        { "an archive name too long for the map",
          [](const std::string &src) {
              writeText(src + "/pack.txt", "archive ISLANDSCAPE.001\n");
              writeText(src + "/SCR/S.SCR.xpm", smallXpm());
          },
          "pack.txt:1: archive name ISLANDSCAPE.001 is too long for its 13-byte field (12 characters at "
          "most)" },
        { "an archive named as the map",
          [](const std::string &src) {
              writeText(src + "/pack.txt", "archive RESOURCE.MAP\n");
              writeText(src + "/SCR/S.SCR.xpm", smallXpm());
          },
          "pack.txt:1: archive name RESOURCE.MAP is not a file name beside RESOURCE.MAP" },
        { "LZW for a script without instructions",
          [](const std::string &src) {
              writeText(src + "/pack.txt", "method T.TTM rle\nmethod E.TTM lzw\n");
              writeText(src + "/TTM/T.TTM.txt", " ======== TTM script ========\n");
              writeText(src + "/TTM/E.TTM.txt", " ======== TTM script ========\n");
          },
          "pack.txt:2: E.TTM holds no data, which LZW cannot encode" },
    };
    for (const Refusal &c : cases) expectRefused(c);
}

struct FolderCheck {
    const char *what;
    const char *file; // relative to src, beside the folder below
    std::string text;
    int status;
    std::string err; // what velmora-pack writes on standard error, "" for nothing
};

TEST(PackErrors, WhatScriptsNameIsCheckedAgainstTheFolder) {
    // The folder: a palette, SEA.SCR, POSES.BMP of 3 images, T.TTM with tags 1 and 2.
    const std::string ttm = " ======== TTM script ========\n";
    const std::string ads = " ======== Resources list ========\n1 : T.TTM\n ======== ADS script ========\n";
    const std::string loadPoses = "SET_BMP_SLOT 1\nLOAD_IMAGE POSES.BMP\n";
    auto refused = [](const std::string &where, const std::string &what) {
        return "velmora-pack: src/" + where + ": " + what + "\n";
    };
    auto warned = [](const std::string &where, const std::string &what) {
        return "velmora-pack: src/" + where + ": warning: " + what + "\n";
    };
    const FolderCheck cases[] = {
        // What would end the player when the script runs is refused.
        { "a sheet the folder lacks", "TTM/C.TTM.txt", ttm + ":TAG 1\nLOAD_IMAGE NOPE.BMP\n", 1,
          refused(
              "TTM/C.TTM.txt:3",
              "the folder has no sheet NOPE.BMP (BMP/NOPE.BMP.000.xpm or .png): the player would end here") },
        { "a picture the folder lacks", "TTM/C.TTM.txt", ttm + "LOAD_SCREEN NOPE.SCR\n", 1,
          refused(
              "TTM/C.TTM.txt:2",
              "the folder has no picture NOPE.SCR (SCR/NOPE.SCR.xpm or .png): the player would end here") },
        { "a script the folder lacks", "ADS/C.ADS.txt",
          " ======== Resources list ========\n1 : T.TTM\n2 : NOPE.TTM\n ======== ADS script ========\n", 1,
          refused(
              "ADS/C.ADS.txt:3",
              "the folder has no script NOPE.TTM (TTM/NOPE.TTM.txt): the player would end when this scene "
              "plays") },
        { "names are exact", "TTM/C.TTM.txt", ttm + "LOAD_SCREEN sea.scr\n", 1,
          refused("TTM/C.TTM.txt:2",
                  "the folder has no picture sea.scr (SCR/sea.scr.xpm or .png): the player would end here") },
        // What the player would warn about is told, and the archive is written.
        { "a sprite past the end of its sheet", "TTM/C.TTM.txt",
          ttm + ":TAG 1\n" + loadPoses + "DRAW_SPRITE 0 0 2 1\nDRAW_SPRITE_FLIP 0 0 3 1\nUPDATE\n", 0,
          warned("TTM/C.TTM.txt:6", "sprite 3 of bank 1: POSES.BMP holds 3 images") },
        { "a bank never loaded", "TTM/C.TTM.txt", ttm + ":TAG 1\nDRAW_SPRITE 0 0 0 2\n" + loadPoses, 0,
          warned("TTM/C.TTM.txt:3",
                 "sprite 0 of bank 2: no sheet is loaded into bank 2 above this line (SET_BMP_SLOT 2, then "
                 "LOAD_IMAGE NAME.BMP)") },
        { "a bank loaded only below", "TTM/C.TTM.txt", ttm + "DRAW_SPRITE 0 0 0 1\n" + loadPoses, 0,
          warned("TTM/C.TTM.txt:2",
                 "sprite 0 of bank 1: no sheet is loaded into bank 1 above this line (SET_BMP_SLOT 1, then "
                 "LOAD_IMAGE NAME.BMP)") },
        { "a bank the slot does not have", "TTM/C.TTM.txt", ttm + "SET_BMP_SLOT 6\nLOAD_IMAGE POSES.BMP\n", 0,
          warned("TTM/C.TTM.txt:3", "bank 6 does not exist (0 to 5): the player loads nothing here") },
        { "drawing from a bank the slot does not have", "TTM/C.TTM.txt", ttm + "DRAW_SPRITE 0 0 0 9\n", 0,
          warned("TTM/C.TTM.txt:2", "sprite 0 of bank 9: there are banks 0 to 5 only") },
        { "a TTM tag the script lacks", "TTM/C.TTM.txt",
          ttm + ":TAG 1\n:LOCAL_TAG 4\nGOTO_TAG 4\nGOTO_TAG 3\n", 0,
          warned("TTM/C.TTM.txt:5", "the script has no tag 3") },
        { "an ellipse and an odd circle", "TTM/C.TTM.txt",
          ttm + "DRAW_CIRCLE 0 0 20 10\nDRAW_CIRCLE 0 0 21 21\nDRAW_CIRCLE 0 0 20 20\n", 0,
          warned("TTM/C.TTM.txt:2",
                 "an ellipse of 20 x 10: the player draws circles only (width and height alike)") +
              warned("TTM/C.TTM.txt:3",
                     "a circle of odd diameter 21: the player draws even diameters only") },
        { "an ADS tag the script lacks", "ADS/C.ADS.txt", ads + ":TAG 1\nGOSUB_TAG 1\nGOSUB_TAG 2\n", 0,
          warned("ADS/C.ADS.txt:6", "the script has no tag 2") },
        { "a scene of a tag its script lacks", "ADS/C.ADS.txt",
          ads + ":TAG 1\nADD_SCENE 1 2 0 0\nADD_SCENE 1 3 0 0\nADD_SCENE_LOCAL 0 1 5 0 0\n", 0,
          warned("ADS/C.ADS.txt:6", "scene (1,3): T.TTM has no tag 3") +
              warned("ADS/C.ADS.txt:7", "scene (1,5): T.TTM has no tag 5") },
        { "a scene of an empty slot", "ADS/C.ADS.txt", ads + "ADD_SCENE 2 1 0 0\nADD_SCENE 0 9 0 0\n", 0,
          warned("ADS/C.ADS.txt:4", "scene (2,1): the resources list puts no script into slot 2") },
        { "a scene of a slot the player lacks", "ADS/C.ADS.txt", ads + "RANDOM_START\nADD_SCENE 10 1 0 1\n",
          0, warned("ADS/C.ADS.txt:5", "scene (10,1): the player has slots 0 to 9 only") },
        { "a 17th colour", "PAL/P.PAL.txt", std::string(palette16) + "# one more\n\n63 0 0\n", 0,
          warned("PAL/P.PAL.txt:20", "colour 16 is never shown (the player shows colours 0 to 15)") },
        // What a scene may have loaded before, on some path, is not warned about.
        { "a bank loaded by an earlier tag", "TTM/C.TTM.txt",
          ttm + ":TAG 1\n" + loadPoses + "UPDATE\n:TAG 2\nDRAW_SPRITE 0 0 2 1\nUPDATE\n", 0, "" },
        { "a bank loaded after a tag that may run on", "TTM/C.TTM.txt",
          ttm + "SET_BMP_SLOT 1\n:TAG 1\nLOAD_IMAGE POSES.BMP\nDRAW_SPRITE 0 0 2 0\nDRAW_SPRITE 0 0 2 1\n", 0,
          "" },
        { "a sprite that one of the sheets of a bank holds", "TTM/C.TTM.txt",
          ttm + ":TAG 1\n" + loadPoses +
              ":TAG 2\nSET_BMP_SLOT 1\nLOAD_IMAGE ONE.BMP\n:TAG 3\nDRAW_SPRITE 0 0 2 1\n",
          0, "" },
        { "a sheet loaded again in the same tag", "TTM/C.TTM.txt",
          ttm + ":TAG 1\n" + loadPoses + "LOAD_IMAGE ONE.BMP\nDRAW_SPRITE 0 0 2 1\n", 0,
          warned("TTM/C.TTM.txt:6", "sprite 2 of bank 1: ONE.BMP holds 1 image") },
        { "the selected bank kept by the low byte", "TTM/C.TTM.txt",
          ttm + "SET_BMP_SLOT 257\nLOAD_IMAGE POSES.BMP\nDRAW_SPRITE 0 0 2 1\n", 0, "" },
        { "a scene of slot 0 starts at the top", "ADS/C.ADS.txt",
          " ======== Resources list ========\n0 : T.TTM\n ======== ADS script ========\nADD_SCENE 0 7 0 0\n",
          0, "" },
    };
    for (const FolderCheck &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        writeText(work.file("src/PAL/P.PAL.txt"), palette16);
        writeText(work.file("src/SCR/SEA.SCR.xpm"), xpm(2, { "12" }));
        for (const char *image : { "000", "001", "002" })
            writeText(work.file(std::string("src/BMP/POSES.BMP.") + image + ".xpm"), xpm(2, { "f5" }));
        writeText(work.file("src/BMP/ONE.BMP.000.xpm"), xpm(2, { "f5" }));
        writeText(work.file("src/TTM/T.TTM.txt"), ttm + ":TAG 1\nUPDATE\n:TAG 2\nUPDATE\n");
        writeText(work.file(std::string("src/") + c.file), c.text);
        fs::create_directories(work.file("out"));
        RunResult r = pack(work.path(), { "src", "out" });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(work.file("out/RESOURCE.MAP")), c.status == 0);
    }
}

TEST(PackLimits, TheLargestSourcesThePlayerTakesPackAndLoadWithoutAWord) {
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    writeText(work.file("src/SCR/FULL.SCR.xpm"),
              xpm(640, std::vector<std::string>(480, std::string(640, '3'))));
    for (int i = 1; i < 20; i++)
        writeText(work.file("src/SCR/S" + std::to_string(i) + ".SCR.xpm"), xpm(2, { "12" }));
    for (int i = 0; i < 120; i++) {
        char name[32];
        snprintf(name, sizeof(name), "src/BMP/B.BMP.%03d.xpm", i);
        writeText(work.file(name), xpm(2, { "f5" }));
    }
    for (int i = 1; i < 200; i++)
        writeText(work.file("src/BMP/B" + std::to_string(i) + ".BMP.000.xpm"), xpm(2, { "1"
                                                                                        "2" }));
    std::string tags = "\n ======== Tags list ========\n";
    for (int i = 0; i < 65535; i++) tags += std::to_string(i) + " : " + std::string(39, 't') + "\n";
    writeText(work.file("src/TTM/T.TTM.txt"), tags + "\n\n ======== TTM script ========\nUPDATE\n");
    for (int i = 1; i < 100; i++)
        writeText(work.file("src/TTM/T" + std::to_string(i) + ".TTM.txt"), " ======== TTM script ========\n");
    writeText(work.file("src/ADS/A.ADS.txt"),
              "\n ======== Resources list ========\n\n9 : T.TTM\n\n\n"
              " ======== Tags list ========\n\n\n\n ======== ADS script ========\n"
              "\n:TAG 1\nADD_SCENE 9 1 0 1\nPLAY_SCENE\n");
    for (int i = 1; i < 100; i++)
        writeText(work.file("src/ADS/A" + std::to_string(i) + ".ADS.txt"), " ======== ADS script ========\n");
    fs::create_directories(work.file("out"));
    RunResult packed = pack(work.path(), { "src", "out" });
    ASSERT_EQ(packed.status, 0) << packed.err;
    // The player loads all of it, and its dump gives every source back, without a warning.
    RunResult dumped = support::runVelmora(work.file("out"), { "dump" });
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    for (const char *file : { "SCR/FULL.SCR.xpm", "BMP/B.BMP.119.xpm", "TTM/T.TTM.txt", "ADS/A.ADS.txt" })
        EXPECT_EQ(work.read(std::string("out/dump/") + file), work.read(std::string("src/") + file)) << file;
}

namespace {

const uint8_t palette16Rgb[16][3] = {
    { 0, 0, 0 },     { 0, 0, 168 },     { 0, 168, 0 },    { 0, 168, 168 },  { 168, 0, 0 },   { 168, 0, 168 },
    { 168, 84, 0 },  { 168, 168, 168 }, { 84, 84, 84 },   { 84, 84, 252 },  { 84, 252, 84 }, { 84, 252, 252 },
    { 252, 84, 84 }, { 252, 84, 252 },  { 252, 252, 84 }, { 252, 252, 252 }
};

int keyOf(char key) {
    return std::stoi(std::string(1, key), nullptr, 16);
}

// The palette16 colours of a row of keys 0 to f, as a binary PPM.
std::string ppm(const std::vector<std::string> &rows) {
    std::string s = "P6\n" + std::to_string(rows[0].size()) + " " + std::to_string(rows.size()) + "\n255\n";
    for (const std::string &row : rows)
        for (char key : row) s.append((const char *)palette16Rgb[keyOf(key)], 3);
    return s;
}

} // namespace

TEST(PackSources, PicturesAsImageToolsWriteThem) {
    // ImageMagick's own style, by hand: colour names, 16-bit channels, None for the transparent
    // colour of a sprite, and colour lines that no pixel uses, even of colours the palette lacks.
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    writeText(work.file("src/BMP/G.BMP.000.xpm"), "/* XPM */\nstatic const char *g[] = {\n"
                                                  "/* columns rows colors chars-per-pixel */\n"
                                                  "\"6 2 7 1 \",\n"
                                                  "\"  c black\",\n"
                                                  "\". c GRAY33\",\n"
                                                  "\"X c #FCFCFCFC5454\",\n"
                                                  "\"o c None\",\n"
                                                  "\"O c #0000A8\",\n"
                                                  "\"+ c white\",\n"
                                                  "\"@ c #123456\",\n"
                                                  "/* pixels */\n"
                                                  "\" .XoO \",\n"
                                                  "\"oooXX.\"\n};\n");
    ASSERT_TRUE(packedAndDumped(work, "src", "out"));
    EXPECT_EQ(work.read("out/dump/BMP/G.BMP.000.xpm"), xpm(6, { "08e510", "555ee8" }));

    // None needs a palette colour shown as the transparent one.
    writeText(work.file("src/PAL/P.PAL.txt"), "0 0 0\n0 0 42\n21 21 21\n63 63 21\n");
    RunResult r = pack(work.path(), { "src", "out" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "velmora-pack: src/BMP/G.BMP.000.xpm:8: None (transparent) needs a palette colour shown as "
              "#a800a8 (42 0 42); the palette has none\n");
}

TEST(PackSources, WhatImageMagickWritesPacks) {
    std::string convert = support::findProgram("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (tools/install-deps.sh --tests)";
    TempDir work;
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = { convert };
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = support::runProgram(work.path(), argv);
        ASSERT_EQ(r.status, 0) << "convert failed: " << r.err;
    };
    // Black, greys and white-ish take names, the rest hex digits; magenta becomes transparent.
    const std::vector<std::string> rows = { "078f5c", "55f8e1", "9abd46" };
    work.write("picture.ppm", ppm(rows));
    fs::create_directories(work.file("src/SCR"));
    fs::create_directories(work.file("src/BMP"));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.ppm", "picture.png" }));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.ppm", "-transparent", "#a800a8", "sprite.png" }));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.png", "src/SCR/P.SCR.xpm" }));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.png", "-depth", "16", "src/SCR/P16.SCR.xpm" }));
    ASSERT_NO_FATAL_FAILURE(run({ "sprite.png", "src/BMP/S.BMP.000.xpm" }));
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);

    ASSERT_TRUE(packedAndDumped(work, "src", "out")) << work.read("src/SCR/P.SCR.xpm");
    EXPECT_EQ(work.read("out/dump/SCR/P.SCR.xpm"), xpm(6, rows)) << work.read("src/SCR/P.SCR.xpm");
    EXPECT_EQ(work.read("out/dump/SCR/P16.SCR.xpm"), xpm(6, rows)) << work.read("src/SCR/P16.SCR.xpm");
    EXPECT_EQ(work.read("out/dump/BMP/S.BMP.000.xpm"), xpm(6, rows)) << work.read("src/BMP/S.BMP.000.xpm");

    // A full-screen picture has no transparency: the line of None is named.
    ASSERT_NO_FATAL_FAILURE(run({ "sprite.png", "src/SCR/T.SCR.xpm" }));
    std::string text = work.read("src/SCR/T.SCR.xpm");
    size_t none = text.find(" c None\"");
    ASSERT_NE(none, std::string::npos) << text;
    int line = 1 + (int)std::count(text.begin(), text.begin() + (long)none, '\n');
    RunResult r = pack(work.path(), { "src", "out" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmora-pack: src/SCR/T.SCR.xpm:" + std::to_string(line) +
                         ": None (transparent) in a full-screen picture, which has no transparency\n");
}

namespace {

// Stand-ins for what a listing names, so that it packs alone: sheets of 120 images, pictures,
// and drawing scripts that hold every tag the listing starts.
void writeStubsOfWhatItNames(const std::string &src, const std::string &listing) {
    std::set<std::string> scripts, tags;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string first, second, third;
        in >> first >> second >> third;
        if (first == "LOAD_IMAGE")
            for (int i = 0; i < 120; i++) {
                char number[8];
                snprintf(number, sizeof(number), "%03d", i);
                writeText(src + "/BMP/" + second + "." + number + ".xpm", xpm(2, { "f5" }));
            }
        if (first == "LOAD_SCREEN") writeText(src + "/SCR/" + second + ".xpm", xpm(2, { "12" }));
        if (first == "ADD_SCENE") tags.insert(third);
        if (second == ":" && third.size() > 4 && third.substr(third.size() - 4) == ".TTM")
            scripts.insert(third);
    }
    for (const std::string &script : scripts) {
        std::string text = " ======== TTM script ========\n";
        for (const std::string &tag : tags) text += ":TAG " + tag + "\nUPDATE\n";
        writeText(src + "/TTM/" + script + ".txt", text);
    }
}

} // namespace

TEST(PackGuide, EverySourceOfTheGuidePacksAsGiven) {
    // From the source tree named at build time: __FILE__ may be relative (-ffile-prefix-map).
    std::string guidePath = VELMORA_GUIDE;
    std::ifstream guide(guidePath);
    ASSERT_TRUE(guide) << guidePath;
    // Its indented blocks: listings have a ':TAG' line, pack.txt files only its two kinds of
    // line; the rest are folder layouts and commands.
    std::vector<std::string> listings, manifests;
    std::string block, line;
    bool hasTag = false, isManifest = true;
    auto endBlock = [&]() {
        if (hasTag) listings.push_back(block);
        if (!block.empty() && isManifest) manifests.push_back(block);
        block.clear();
        hasTag = false;
        isManifest = true;
    };
    while (std::getline(guide, line)) {
        if (line.rfind("    ", 0) == 0 || (line.empty() && !block.empty())) {
            std::string text = line.empty() ? line : line.substr(4);
            block += text + "\n";
            if (text.rfind(":TAG ", 0) == 0) hasTag = true;
            if (!text.empty() && text.rfind("archive ", 0) != 0 && text.rfind("method ", 0) != 0)
                isManifest = false;
        } else {
            endBlock();
        }
    }
    endBlock();
    ASSERT_GE(listings.size(), 4u);
    ASSERT_GE(manifests.size(), 1u);
    auto expectPacked = [](const std::string &file, const std::string &text) {
        SCOPED_TRACE(text);
        TempDir work;
        writeText(work.file("src/TTM/T.TTM.txt"), " ======== TTM script ========\nUPDATE\n");
        writeStubsOfWhatItNames(work.file("src"), text);
        writeText(work.file("src/" + file), text);
        fs::create_directories(work.file("out"));
        RunResult r = pack(work.path(), { "src", "out" });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    };
    for (const std::string &listing : listings)
        expectPacked(listing.find("======== ADS script ========") != std::string::npos ? "ADS/GUIDE.ADS.txt"
                                                                                       : "TTM/GUIDE.TTM.txt",
                     listing);
    for (const std::string &manifest : manifests) expectPacked("pack.txt", manifest);
}

namespace {

// A PNG of the given samples (rows as the PNG holds them, 16-bit samples in the machine's order),
// written by libspng as image tools write them.
std::string encodePng(uint32_t width, uint32_t height, uint8_t colorType, uint8_t depth,
                      const std::vector<uint8_t> &samples,
                      const std::vector<std::array<uint8_t, 3>> &plte = {},
                      const std::vector<uint8_t> &trns = {}, bool isInterlaced = false) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{ width, height, depth, colorType, 0, 0, (uint8_t)(isInterlaced ? 1 : 0) };
    spng_set_ihdr(ctx, &ihdr);
    if (!plte.empty()) {
        spng_plte p{};
        p.n_entries = (uint32_t)plte.size();
        for (size_t i = 0; i < plte.size(); i++) p.entries[i] = { plte[i][0], plte[i][1], plte[i][2], 255 };
        spng_set_plte(ctx, &p);
    }
    if (!trns.empty()) {
        spng_trns t{};
        t.n_type3_entries = (uint32_t)trns.size();
        for (size_t i = 0; i < trns.size(); i++) t.type3_alpha[i] = trns[i];
        spng_set_trns(ctx, &t);
    }
    int error = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    void *bytes = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
    std::string out = bytes != nullptr ? std::string((const char *)bytes, size) : std::string();
    free(bytes);
    spng_ctx_free(ctx);
    EXPECT_EQ(error, 0) << spng_strerror(error);
    return out;
}

enum class PngKind { RGB, RGBA, RGB16, INDEXED, GREY, INTERLACED };

// Rows of palette16 keys as a PNG of one kind: in RGBA, key 5 (42 0 42) is alpha 0; an indexed
// PNG keeps its own PLTE, in reverse order, 4 bits a pixel; grey takes keys 0, 8, 7 and f only.
std::string pngOf(const std::vector<std::string> &rows, PngKind kind) {
    uint32_t width = (uint32_t)rows[0].size(), height = (uint32_t)rows.size();
    std::vector<uint8_t> samples;
    for (const std::string &row : rows) {
        for (size_t x = 0; x < row.size(); x++) {
            const uint8_t *c = palette16Rgb[keyOf(row[x])];
            switch (kind) {
            case PngKind::RGB:
            case PngKind::INTERLACED: samples.insert(samples.end(), c, c + 3); break;
            case PngKind::RGBA:
                samples.insert(samples.end(), c, c + 3);
                samples.push_back(keyOf(row[x]) == 5 ? 0 : 255);
                break;
            case PngKind::RGB16:
                for (int k = 0; k < 3; k++) {
                    uint16_t v = (uint16_t)(c[k] * 257);
                    samples.insert(samples.end(), (const uint8_t *)&v, (const uint8_t *)&v + 2);
                }
                break;
            case PngKind::INDEXED:
                if (x % 2 == 0)
                    samples.push_back((uint8_t)((15 - keyOf(row[x])) << 4));
                else
                    samples.back() |= (uint8_t)(15 - keyOf(row[x]));
                break;
            case PngKind::GREY: samples.push_back(c[0]); break;
            }
        }
    }
    std::vector<std::array<uint8_t, 3>> plte;
    for (int i = 15; i >= 0; i--)
        plte.push_back({ palette16Rgb[i][0], palette16Rgb[i][1], palette16Rgb[i][2] });
    switch (kind) {
    case PngKind::RGB: return encodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR, 8, samples);
    case PngKind::RGBA: return encodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, samples);
    case PngKind::RGB16: return encodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR, 16, samples);
    case PngKind::INDEXED: return encodePng(width, height, SPNG_COLOR_TYPE_INDEXED, 4, samples, plte);
    case PngKind::GREY: return encodePng(width, height, SPNG_COLOR_TYPE_GRAYSCALE, 8, samples);
    case PngKind::INTERLACED:
        return encodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR, 8, samples, {}, {}, true);
    }
    return "";
}

// An RGBA picture of one colour and alpha, with one pixel of another.
std::string rgbaPng(uint32_t width, uint32_t height, std::array<uint8_t, 4> colour, uint32_t x = 0,
                    uint32_t y = 0, std::array<uint8_t, 4> other = { 0, 0, 0, 255 }) {
    std::vector<uint8_t> samples;
    for (uint32_t py = 0; py < height; py++)
        for (uint32_t px = 0; px < width; px++) {
            const auto &c = px == x && py == y ? other : colour;
            samples.insert(samples.end(), c.begin(), c.end());
        }
    return encodePng(width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, samples);
}

uint32_t crc32Of(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

std::string bigEndian(uint32_t v) {
    return { (char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v };
}

// A chunk with its length and checksum.
std::string pngChunk(const std::string &type, const std::string &data) {
    return bigEndian((uint32_t)data.size()) + type + data + bigEndian(crc32Of(type + data));
}

// A PNG whose header claims width x height, over the data of a 2 x 1 picture.
std::string lyingPng(uint32_t width, uint32_t height) {
    std::string png = rgbaPng(2, 1, { 0, 0, 0, 255 });
    std::string ihdr = bigEndian(width) + bigEndian(height) + png.substr(24, 5);
    return png.substr(0, 8) + pngChunk("IHDR", ihdr) + png.substr(33);
}

// A zTXt chunk whose text inflates to size bytes, before the data.
std::string pngWithTextOf(size_t size) {
    std::string png = rgbaPng(2, 1, { 0, 0, 0, 255 });
    // Deflate's stored blocks would be as large as the text: a run of zeros in fixed Huffman codes
    // is far smaller. Made by hand, the length codes 285 (258 bytes each), after one literal 0.
    std::string deflate;
    uint32_t bits = 0;
    int numBits = 0;
    auto put = [&](uint32_t value, int count) { // LSB first
        bits |= value << numBits;
        numBits += count;
        while (numBits >= 8) {
            deflate += (char)(bits & 0xFF);
            bits >>= 8;
            numBits -= 8;
        }
    };
    auto putCode = [&](uint32_t code, int count) { // Huffman codes go MSB first
        for (int k = count - 1; k >= 0; k--) put((code >> k) & 1, 1);
    };
    put(1, 1);        // the last block
    put(1, 2);        // fixed codes
    putCode(0x30, 8); // literal 0
    for (size_t done = 1; done + 258 <= size; done += 258) {
        putCode(0xC5, 8); // length 258 (code 285)
        putCode(0, 5);    // distance 1
    }
    putCode(0, 7); // end of block
    put(0, 7);
    std::string zlib = std::string("\x78\x01", 2) + deflate.substr(0, deflate.size()) + bigEndian(0);
    return png.substr(0, 33) + pngChunk("zTXt", std::string("Comment\0\0", 9) + zlib) + png.substr(33);
}

} // namespace

TEST(PackPng, PicturesOfEveryKindOfPngPackAsTheirXpmWould) {
    const std::vector<std::string> rows = { "078f5c", "55f8e1", "9abd46" };
    const std::vector<std::string> greys = { "0878", "ff07" };
    // Every pass of the interlacing has pixels: 10 x 9.
    const std::vector<std::string> interlaced = { "0123456789", "abcdef0123", "456789abcd",
                                                  "ef01234567", "89abcdef01", "23456789ab",
                                                  "cdef012345", "6789abcdef", "0f1e2d3c4b" };
    // An 8-bit indexed sprite whose entry 0 is transparent (tRNS), of any colour.
    std::vector<uint8_t> indices;
    for (const std::string &row : rows)
        for (char key : row) indices.push_back(keyOf(key) == 5 ? 0 : (uint8_t)(keyOf(key) + 1));
    std::vector<std::array<uint8_t, 3>> plte = { { 1, 2, 3 } };
    for (const auto &c : palette16Rgb) plte.push_back({ c[0], c[1], c[2] });
    std::string indexedWithTrns = encodePng((uint32_t)rows[0].size(), (uint32_t)rows.size(),
                                            SPNG_COLOR_TYPE_INDEXED, 8, indices, plte, { 0 });
    struct Case {
        const char *what;
        std::string png;
        const std::vector<std::string> &rows;
        bool isSprite; // else a full-screen picture, which has no transparency
    } cases[] = {
        { "RGB", pngOf(rows, PngKind::RGB), rows, false },
        { "RGBA, alpha 0 the transparent colour", pngOf(rows, PngKind::RGBA), rows, true },
        { "16 bits a channel", pngOf(rows, PngKind::RGB16), rows, false },
        { "indexed, its own colour order", pngOf(rows, PngKind::INDEXED), rows, true },
        { "grey", pngOf(greys, PngKind::GREY), greys, false },
        { "interlaced", pngOf(interlaced, PngKind::INTERLACED), interlaced, false },
        { "indexed with transparency", indexedWithTrns, rows, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        writeText(work.file("src/PAL/P.PAL.txt"), palette16);
        writeText(work.file(c.isSprite ? "src/BMP/S.BMP.000.png" : "src/SCR/P.SCR.png"), c.png);
        ASSERT_TRUE(packedAndDumped(work, "src", "out"));
        EXPECT_EQ(work.read(c.isSprite ? "out/dump/BMP/S.BMP.000.xpm" : "out/dump/SCR/P.SCR.xpm"),
                  xpm((int)c.rows[0].size(), c.rows));
    }
}

TEST(PackPng, PngPackDumpPackGivesTheSameArchive) {
    // A GIMP palette named palette.gpl is PALETTE.PAL, the name a dump's pictures give it again.
    TempDir work;
    std::string gpl = "GIMP Palette\nName: coast\nColumns: 16\n#\n";
    for (const auto &c : palette16Rgb)
        gpl +=
            std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\tUntitled\n";
    writeText(work.file("src/PAL/palette.gpl"), gpl);
    writeText(work.file("src/SCR/SKY.SCR.png"), pngOf({ "0123", "4567", "89ab" }, PngKind::INDEXED));
    writeText(work.file("src/BMP/GULL.BMP.000.png"), pngOf({ "f5" }, PngKind::RGBA));
    writeText(work.file("src/BMP/GULL.BMP.001.png"), pngOf({ "555fff", "fff555" }, PngKind::RGB));
    writeText(work.file("src/TTM/GULL.TTM.txt"), ttmListing);
    writeText(work.file("src/ADS/GULLS.ADS.txt"), adsListing);
    ASSERT_TRUE(packedAndDumped(work, "src", "out"));
    ASSERT_TRUE(packedAndDumped(work, "out/dump", "again"));
    for (const char *file : { "RESOURCE.MAP", "RESOURCE.001" })
        EXPECT_EQ(work.read(std::string("again/") + file), work.read(std::string("out/") + file)) << file;
    EXPECT_NE(work.read("out/RESOURCE.MAP").find("RESOURCE.001"), std::string::npos);
    EXPECT_NE(work.read("out/RESOURCE.001").find("PALETTE.PAL"), std::string::npos);
}

TEST(PackPng, BadAndHostilePngsEndWithTheirFileInBoundedMemory) {
    std::string good = pngOf({ "01" }, PngKind::RGB);
    std::string badChecksum = good;
    badChecksum[good.size() - 13] ^= 1; // the last byte of the data chunk's checksum
    auto picture = [](const std::string &file, const std::string &bytes) {
        return [=](const std::string &src) { writeText(src + "/" + file, bytes); };
    };
    const Refusal cases[] = {
        { "a colour the palette lacks",
          picture("SCR/S.SCR.png", rgbaPng(4, 2, { 0, 0, 0, 255 }, 3, 1, { 250, 250, 250, 255 })),
          "SCR/S.SCR.png: pixel (3, 1): colour #fafafa is not in the palette (nearest: colour 15, #fcfcfc); "
          "1 "
          "pixel of the picture has a colour it lacks: map them with 'convert in.png +dither -remap "
          "palette.png "
          "out.png' (velmora-pack --write-palette palette.png SOURCE-FOLDER writes palette.png), or pack "
          "with "
          "--nearest" },
        { "a transparent pixel in a full-screen picture",
          picture("SCR/S.SCR.png", rgbaPng(4, 2, { 0, 0, 0, 255 }, 1, 1, { 0, 0, 0, 0 })),
          "SCR/S.SCR.png: pixel (1, 1) is transparent, and a full-screen picture has no transparency (1 "
          "pixels in "
          "all)" },
        { "a partly transparent pixel", picture("BMP/B.BMP.000.png", rgbaPng(2, 2, { 0, 0, 0, 128 })),
          "BMP/B.BMP.000.png: pixel (1, 0) is partly transparent (alpha 128), 3 pixels in all: a pixel is "
          "opaque, or wholly transparent in a sprite; flatten the picture ('convert in.png -background "
          "\"#a800a8\" -flatten out.png' for a sprite), or pack with --nearest" },
        { "an odd width", picture("BMP/B.BMP.000.png", rgbaPng(3, 1, { 0, 0, 0, 255 })),
          "BMP/B.BMP.000.png: odd width 3" },
        { "a full-screen picture too large", picture("SCR/S.SCR.png", rgbaPng(642, 2, { 0, 0, 0, 255 })),
          "SCR/S.SCR.png: picture of 642 x 2, larger than 640 x 480" },
        { "a header of a million pixels a side", picture("SCR/S.SCR.png", lyingPng(1000000, 1000000)),
          "SCR/S.SCR.png: picture larger than 65535 pixels" },
        { "a header of a sprite the player cannot hold", picture("BMP/B.BMP.000.png", lyingPng(65534, 65535)),
          "BMP/B.BMP.000.png: image of 65534 x 65535, more than the 1073741823 pixels the player can hold" },
        { "a header claiming a huge sprite over the data of two pixels",
          picture("BMP/B.BMP.000.png", lyingPng(32766, 32767)),
          "BMP/B.BMP.000.png: not a PNG picture velmora-pack can read: IDAT stream too short" },
        { "a bad checksum", picture("SCR/S.SCR.png", badChecksum),
          "SCR/S.SCR.png: not a PNG picture velmora-pack can read: invalid chunk checksum" },
        { "a file cut short", picture("SCR/S.SCR.png", good.substr(0, good.size() - 20)),
          "SCR/S.SCR.png: not a PNG picture velmora-pack can read: end of stream" },
        { "a text that inflates to 1 GB", picture("SCR/S.SCR.png", pngWithTextOf(1u << 30)),
          "SCR/S.SCR.png: not a PNG picture velmora-pack can read: it needs more memory than a picture may" },
        { "an XPM named .png", picture("SCR/S.SCR.png", smallXpm()),
          "SCR/S.SCR.png: not a PNG picture: its first 8 bytes are not the PNG signature" },
        { "one image given as XPM and PNG",
          [](const std::string &src) {
              writeText(src + "/BMP/B.BMP.000.png", pngOf({ "01" }, PngKind::RGB));
              writeText(src + "/BMP/B.BMP.000.xpm", smallXpm());
          },
          "BMP/B.BMP.000.xpm: image 000 of B.BMP is also src/BMP/B.BMP.000.png" },
        { "a PNG in a folder without a palette file",
          [](const std::string &src) {
              fs::remove(src + "/PAL/P.PAL.txt");
              writeText(src + "/SCR/S.SCR.xpm", smallXpm());
              writeText(src + "/BMP/B.BMP.000.png", pngOf({ "01" }, PngKind::RGB));
          },
          "BMP/B.BMP.000.png: a PNG picture needs a palette file (PAL/NAME.PAL.txt, PAL/NAME.PAL.gpl or "
          "PAL/NAME.gpl)" },
    };
    for (const Refusal &c : cases) expectRefused(c);
}

TEST(PackPng, NearestMapsEveryPixelAndSaysHowManyChanged) {
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    // Near-white antialiasing, a faint and a strong pixel of a sprite, and a picture that needs nothing.
    writeText(work.file("src/SCR/S.SCR.png"), rgbaPng(4, 1, { 250, 250, 250, 255 }, 3, 0, { 0, 0, 0, 255 }));
    writeText(work.file("src/BMP/B.BMP.000.png"),
              rgbaPng(4, 1, { 1, 170, 1, 127 }, 1, 0, { 0, 0, 168, 200 }));
    writeText(work.file("src/BMP/B.BMP.001.png"), pngOf({ "0f" }, PngKind::RGB));
    // In an XPM, the pixels of the colour line are counted; #a900a9 is not made transparent.
    writeText(work.file("src/BMP/X.BMP.000.xpm"),
              "\"4 1 2 1\",\n\"a c #a900a9\",\n\"b c #000000\",\n\"aaab\"\n");
    fs::create_directories(work.file("out"));
    RunResult plain = pack(work.path(), { "src", "out" });
    EXPECT_EQ(plain.status, 1);
    RunResult r = pack(work.path(), { "--nearest", "src", "out" });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "velmora-pack: src/SCR/S.SCR.png: 3 pixels mapped to the nearest palette colour\n"
                     "velmora-pack: src/BMP/B.BMP.000.png: 4 pixels mapped to the nearest palette colour\n"
                     "velmora-pack: src/BMP/X.BMP.000.xpm: 3 pixels mapped to the nearest palette colour\n");
    ASSERT_EQ(support::runVelmora(work.file("out"), { "dump" }).status, 0);
    EXPECT_EQ(work.read("out/dump/SCR/S.SCR.xpm"), xpm(4, { "fff0" }));
    EXPECT_EQ(work.read("out/dump/BMP/B.BMP.000.xpm"), xpm(4, { "5155" }));
    EXPECT_EQ(work.read("out/dump/BMP/B.BMP.001.xpm"), xpm(2, { "0f" }));
    EXPECT_EQ(work.read("out/dump/BMP/X.BMP.000.xpm"), xpm(4, { "ddd0" }));
}

TEST(PackOptions, PaletteFilesForPaintersVersionAndHelp) {
    TempDir work;
    writeText(work.file("src/PAL/COAST.PAL.txt"), palette16);
    RunResult gpl = pack(work.path(), { "--write-palette", "coast.gpl", "src" });
    ASSERT_EQ(gpl.status, 0) << gpl.err;
    std::string text = work.read("coast.gpl");
    EXPECT_EQ(text.substr(0, 64), "GIMP Palette\nName: COAST.PAL\nColumns: 16\n#\n  0   0   0\tcolour 0\n");
    EXPECT_NE(text.find("\n168   0 168\tcolour 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n252 252 252\tcolour 15\n"), std::string::npos) << text;
    // The .gpl is a palette source of its own, and packs to the same archive.
    fs::create_directories(work.file("a"));
    fs::create_directories(work.file("b"));
    writeText(work.file("src/SCR/S.SCR.xpm"), xpm(4, { "05af" }));
    ASSERT_EQ(pack(work.path(), { "src", "a" }).status, 0);
    fs::remove(work.file("src/PAL/COAST.PAL.txt"));
    fs::copy_file(work.file("coast.gpl"), work.file("src/PAL/COAST.PAL.gpl"));
    RunResult fromGpl = pack(work.path(), { "src", "b" });
    ASSERT_EQ(fromGpl.status, 0) << fromGpl.err;
    EXPECT_EQ(work.read("b/RESOURCE.001"), work.read("a/RESOURCE.001"));

    // The PNG of the 16 colours reads back as them.
    ASSERT_EQ(pack(work.path(), { "--write-palette", "palette.png", "src" }).status, 0);
    writeText(work.file("src/SCR/P.SCR.png"), work.read("palette.png"));
    fs::create_directories(work.file("c"));
    ASSERT_EQ(pack(work.path(), { "src", "c" }).status, 0);
    ASSERT_EQ(support::runVelmora(work.file("c"), { "dump" }).status, 0);
    EXPECT_EQ(work.read("c/dump/SCR/P.SCR.xpm"), xpm(16, { "0123456789abcdef" }));

    RunResult badName = pack(work.path(), { "--write-palette", "coast.act", "src" });
    EXPECT_EQ(badName.status, 1);
    EXPECT_EQ(badName.err, "velmora-pack: --write-palette takes a file named NAME.gpl or NAME.png\n");
    RunResult noFolder = pack(work.path(), { "--write-palette", "x.gpl", "nowhere" });
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err, "velmora-pack: no source folder nowhere\n");
    EXPECT_FALSE(work.exists("x.gpl"));

    RunResult version = pack(work.path(), { "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("velmora-pack ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 13), version.out.size() - 1) << version.out;
    RunResult help = pack(work.path(), { "--help" });
    EXPECT_EQ(help.status, 0);
    for (const char *kind :
         { ".xpm", ".png", ".PAL.txt", ".gpl", "--nearest", "--write-palette", "--version" })
        EXPECT_NE(help.out.find(kind), std::string::npos) << kind;
}

TEST(PackGuide, ThePngWalkThroughRunsAsWritten) {
    if (support::findProgram("convert").empty())
        GTEST_SKIP() << "ImageMagick's convert is not installed (tools/install-deps.sh --tests)";
    std::string guidePath = fs::path(__FILE__).parent_path().parent_path() / "docs" / "making-scenes.md";
    std::ifstream guide(guidePath);
    ASSERT_TRUE(guide) << guidePath;
    // The section's commands, and its listing, which it says is my-island/TTM/SHOW.TTM.txt.
    std::string line, listing, script = "set -e\n";
    bool inSection = false, inListing = false;
    while (std::getline(guide, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## A picture drawn in PNG";
        if (!inSection) continue;
        if (line.rfind("    ", 0) != 0) {
            if (!line.empty()) inListing = false;
            if (inListing) listing += "\n";
            continue;
        }
        std::string text = line.substr(4);
        if (text.find("======== Tags list") != std::string::npos) inListing = true;
        if (inListing) {
            listing += text + "\n";
        } else if (text.find(" window ") == std::string::npos) {
            script += "(" + text + ")\n"; // a window would play in real time
        }
    }
    ASSERT_NE(listing.find(":TAG 1"), std::string::npos) << listing;
    ASSERT_NE(script.find("--nearest"), std::string::npos) << script;
    TempDir work;
    writeText(work.file("my-island/PAL/P.PAL.txt"), palette16);
    writeText(work.file("my-island/TTM/SHOW.TTM.txt"), listing);
    std::string path = "PATH=" + fs::path(support::packPath()).parent_path().string() + ":" +
                       fs::path(support::velmoraPath()).parent_path().string() + ":" + getenv("PATH");
    RunResult r = support::runProgram(work.path(), { "/bin/sh", "-c", script }, { path });
    if (r.status != 0 && r.err.find("font") != std::string::npos)
        GTEST_SKIP() << "ImageMagick has no DejaVu font: " << r.err;
    ASSERT_EQ(r.status, 0) << script << r.err;
    EXPECT_EQ(work.read("island.gpl").rfind("GIMP Palette\n", 0), 0u);
    // Only the sun needed the mapping; the sky was mapped by ImageMagick.
    EXPECT_NE(r.out.find("velmora-pack: my-island/BMP/SUN.BMP.000.png: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("HELLO.SCR"), std::string::npos) << r.out;
    EXPECT_EQ(work.read("out/hello.gif").substr(0, 6), "GIF89a");
    // Without --nearest, the sun's soft edge is refused, and nothing is written.
    fs::create_directories(work.file("again"));
    RunResult refused = pack(work.path(), { "my-island", "again" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("SUN.BMP.000.png: pixel ("), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("is partly transparent"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(work.file("again")));
}
