// velmora-pack: round trips through the dump, every bad-source message, methods and help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

#include "support.h"

namespace fs = std::filesystem;
using support::RunResult;
using support::TempDir;

namespace {

// Every regular file below dir, by its path relative to dir, with its bytes.
std::map<std::string, std::string> readTree(const std::string &dir) {
    // A map sorted by path, so two trees compare equal when names and bytes match, whatever order
    // the directory walk returns the entries in.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        // Folders are skipped, so an empty folder left behind makes no difference to a comparison.
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::ostringstream s;
        // For an empty file this inserts no characters and sets the fail bit of s, but s.str()
        // still gives an empty string, so the file is listed with no bytes.
        s << f.rdbuf();
        files[fs::relative(entry.path(), dir).string()] = s.str();
    }
    return files;
}

// Missing parent folders are made first, and an existing file is replaced, which lets a test
// rewrite a source between two runs. Binary mode keeps zero bytes and carriage returns as given.
void writeText(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes have
    // reached the file before a program is started to read it.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs velmora-pack with cwd as its working folder. The tests pass relative folders such as "src"
// and "out", which is why the expected messages begin with "src/" and not with the path of a
// temporary folder.
RunResult pack(const std::string &cwd, const std::vector<std::string> &args) {
    std::vector<std::string> argv = { support::packPath() };
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(cwd, argv);
}

// Packs the source folder from into the folder to, made first, both under work; then dumps
// what it wrote.
::testing::AssertionResult packedAndDumped(const TempDir &work, const std::string &from,
                                           const std::string &to) {
    // Each step returns on failure with the program's own error text, so a test that asserts on
    // the result shows why the packer or the dump stopped.
    fs::create_directories(work.file(to));
    RunResult packed = pack(work.path(), { from, to });
    if (packed.status != 0) return ::testing::AssertionFailure() << "packing failed: " << packed.err;
    // The dump runs inside the packed folder and puts its files in a "dump" folder there, so
    // callers read the result from to + "/dump".
    RunResult dumped = support::runVelmora(work.file(to), { "dump" });
    if (dumped.status != 0) return ::testing::AssertionFailure() << "the dump failed: " << dumped.err;
    return ::testing::AssertionSuccess();
}

// Components run from 0 to 63 and appear in a picture as four times their value: 42 gives 168
// (a8), 21 gives 84 (54), 63 gives 252 (fc). The position of a line is the colour's index, so "42
// 0 42" is index 5, the colour that stands for transparency in sprites.
const char palette16[] = "# sixteen colours\n"
                         "0 0 0\n0 0 42\n0 42 0\n0 42 42\n42 0 0\n42 0 42\n42 21 0\n42 42 42\n"
                         "21 21 21\n21 21 63\n21 63 21\n21 63 63\n63 21 21\n63 21 63\n63 63 21\n63 63 63\n";

// The XPM the dump writes for a picture of the palette above.
std::string xpm(int width, const std::vector<std::string> &rows) {
    // The lines of palette16 in the same order, each component times four in hex: entry 6, "42 21
    // 0", becomes a85400. A change to one table needs the same change here and in ppm().
    static const char *colours[16] = { "000000", "0000a8", "00a800", "00a8a8", "a80000", "a800a8",
                                       "a85400", "a8a8a8", "545454", "5454fc", "54fc54", "54fcfc",
                                       "fc5454", "fc54fc", "fcfc54", "fcfcfc" };
    std::string s = "/* XPM */\nstatic char * mellvane[] = {\n";
    char header[48];
    // Width, height, 16 colours, one character per pixel. The width is taken as given and not
    // checked against the rows, so the caller must keep both in step.
    snprintf(header, sizeof(header), "\"%d %zu 16 1\",\n", width, rows.size());
    s += header;
    // The whole palette is listed, whether or not a pixel uses a colour. The key is the index as
    // one hex digit, so the row "f5" means colour 15 followed by colour 5.
    for (int i = 0; i < 16; i++) {
        char line[32];
        snprintf(line, sizeof(line), "\"%1x c #%s\",\n", i, colours[i]);
        s += line;
    }
    // The last row closes the array with "} and no semicolon, the others end in a comma. The
    // expected text is compared byte for byte, so this has to match the dump exactly. With no rows
    // the array would stay unclosed, so callers pass at least one.
    for (size_t i = 0; i < rows.size(); i++) s += "\"" + rows[i] + (i + 1 == rows.size() ? "\"}\n" : "\",\n");
    return s;
}

// Kept byte for byte as the dump prints it, including the blank after SAVE_BACKGROUND and
// FADE_OUT. Tag 7 has a colon inside its text, so a list line must be split at its first " : " and
// no later one. The 65535 checks that a word with its top bit set comes back unsigned.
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

// Tag 2 has an empty text, which must survive as "2 : " with its trailing blank. 65436 is the
// unsigned form of -100 in 16 bits (65536 - 100), the way the dump writes such an argument.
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
    // One palette, one full-screen picture, a sheet of two images, and a script of each kind. The
    // number before .xpm is the image's place in its sheet, so the two GULL.BMP files become a
    // single resource. Widths are even because the packer refuses odd ones.
    writeText(dir + "/PAL/COAST.PAL.txt", palette16);
    writeText(dir + "/SCR/SKY.SCR.xpm", xpm(4, { "0123", "4567", "89ab" }));
    writeText(dir + "/BMP/GULL.BMP.000.xpm", xpm(2, { "f5" }));
    writeText(dir + "/BMP/GULL.BMP.001.xpm", xpm(6, { "555fff", "fff555" }));
    writeText(dir + "/TTM/GULL.TTM.txt", ttmListing);
    writeText(dir + "/ADS/GULLS.ADS.txt", adsListing);
}

// What a dump of the packed folder should hold: the sources, less the one file that has no
// counterpart in a dump.
std::map<std::string, std::string> dumpedSources(const std::string &dir) {
    auto tree = readTree(dir);
    tree.erase("PAL/COAST.PAL.txt"); // the dump writes no palette file
    return tree;
}

} // namespace

// Sources are packed, dumped and compared, then the dump is packed and dumped once more. The first
// comparison ties the archive to the sources; the second shows that the dump's own layout is
// accepted and stable. The dump holds no palette file, so the second packing also has to work
// without one.
TEST(PackRoundTrip, DumpOfPackedSourcesGivesThemBackAndPackingTheDumpAgainChangesNothing) {
    TempDir work;
    writeDumpLikeSources(work.file("src"));
    fs::create_directories(work.file("out"));
    RunResult packed = pack(work.path(), { "src", "out" });
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Success must also be silent: a warning with status 0 would fail here.
    EXPECT_EQ(packed.err, "");

    RunResult dumped = support::runVelmora(work.file("out"), { "dump" });
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    EXPECT_EQ(readTree(work.file("out/dump")), dumpedSources(work.file("src")));

    // The dump is itself a valid source folder: pack it, dump again, compare.
    ASSERT_TRUE(packedAndDumped(work, "out/dump", "again"));
    EXPECT_EQ(readTree(work.file("again/dump")), readTree(work.file("out/dump")));
}

// There are no source files to compare with here, so the dump of the hand-built archive is the
// reference. Packing that dump and dumping the result must give the same files; the bytes of the
// two archives are not compared.
TEST(PackRoundTrip, ArchiveOfEveryKindAndOpcodeSurvivesDumpPackDump) {
    // An archive made by the writer, with both methods, odd palette values and unnamed opcodes.
    TempDir work;
    fs::create_directories(work.file("a"));
    std::vector<std::array<uint8_t, 3>> colours = support::testPalette();
    // Replaces one colour of the shared test palette with uneven components, so the round trip
    // does not rest on regular values alone.
    colours[3] = { 63, 0, 32 };
    writer::ByteWriter ttm;
    // In these drawing words the last hex digit gives the number of arguments that follow: 0x1021
    // is followed by one word, 0x2002 by two, 0xA0A4 by four. Adding an opcode with the wrong
    // number of words would make the reader take the next opcode for an argument.
    ttm.words({ 0x1111, 2, 0x1021, 6, 0x2002, 4, 5, 0xA002, 1, 2, 0xA0A4, 0, 0, 9, 9, 0xA104, 1, 1, 3, 3 });
    ttm.words({ 0x4004, 0, 0, 640, 480, 0xA601, 0, 0x4204, 1, 2, 3, 4, 0xA064, 0, 0, 0, 0, 0x0110, 0x0FF0 });
    // A last digit of F means a string follows instead of words, so the name is written right
    // after 0xF05F.
    ttm.words({ 0xF05F }).ttmString("X.PAL");
    ttm.words({ 0x1201, 2, 0xC020, 0xC030, 0xC040, 0xC060, 0xA510, 0xA530, 0x4120, 0x0080, 0x1061, 0 });
    ttm.words({ 0x1121, 9, 0x2012, 1, 2, 0x4214, 1, 2, 3, 4, 0xA054, 1, 2, 3, 4, 0xB606, 1, 2, 3, 4, 5, 6 });
    writer::ByteWriter ads;
    // The scene words do not carry their argument count in the last digit: 0x1070 is followed by
    // two words here. The leading 3 is the tag that the list passed to adsResource names "three".
    ads.words(
        { 3, 0x1070, 1, 2, 0x1520, 0, 1, 2, 3, 0, 0x1330, 4, 5, 0x1360, 1, 2, 0x1370, 1, 2, 0x1420, 0x1430 });
    ads.words(
        { 0x2010, 1, 2, 3, 0x2014, 0x4000, 1, 2, 3, 0xF010, 0xFFF0, 0x3010, 0x3020, 5, 0x30FF, 0xF200, 3 });
    // Sixteen pixels, eight to a row, with each of the sixteen indices once, so a wrong index or
    // swapped pixel pair changes the dumped picture.
    writer::Image sky{ 8, 2, support::packPixels({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }) };
    writer::Archive archive;
    archive.add("SEA.PAL", writer::palResource(colours));
    // The same picture is stored once with RLE and once with LZW, so both ways of unpacking feed
    // the same round trip.
    archive.add("SKY.SCR", writer::scrResource(sky, writer::METHOD_RLE));
    archive.add("SKY2.SCR", writer::scrResource(sky, writer::METHOD_LZW));
    // Two images of different sizes in one sheet. The second is 2 x 1 in a single byte, since two
    // 4-bit pixels share a byte: 0x3F holds colours 3 and 15.
    archive.add("S.BMP", writer::bmpResource({ sky, writer::Image{ 2, 1, { 0x3F } } }));
    archive.add("T.TTM", writer::ttmResource(ttm.bytes, { { 2, "two" } }));
    archive.add("A.ADS", writer::adsResource({ { 1, "T.TTM" } }, ads.bytes, { { 3, "three" } }));
    archive.write(work.file("a"));

    ASSERT_EQ(support::runVelmora(work.file("a"), { "dump" }).status, 0);
    ASSERT_TRUE(packedAndDumped(work, "a/dump", "b"));
    EXPECT_EQ(readTree(work.file("b/dump")), readTree(work.file("a/dump")));
}

// Checks the forms a person may write that the dump itself does not print. The packed result is
// read back through the dump, which shows each of them in its plain form.
TEST(PackSources, AuthorConveniencesBuildTheSameBytecode) {
    // Comments, negative and hexadecimal numbers, OPCODE for a word without a name, a string
    // for SAVE_BACKGROUND, a hand-written XPM with other keys and two characters per pixel.
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    // The header says 2 wide, 1 high, 2 colours, 2 characters per pixel, so the row "abcd" is the
    // two keys ab and cd. Those are fcfcfc and 0000a8, entries 15 and 1 of palette16, and the dump
    // must show the row "f1".
    writeText(work.file("src/SCR/K.SCR.xpm"), "/* XPM */\nstatic char *k[] = {\n\"2 1 2 2\",\n"
                                              "\"ab c #fcfcfc\",\n\"cd c #0000a8\",\n\"abcd\"};\n");
    // Lines of vertical tabs, form feeds or a second carriage return are blank; a tab parts
    // words as a blank does.
    writeText(work.file("src/TTM/T.TTM.txt"),
              "# a comment\n\v\n ======== Tags list ========\r\r\n"
              " ======== TTM script ========\n\f\n"
              "SET_DELAY 0x10\nTIMER -1 3\nSAVE_BACKGROUND BACK\nOPCODE 0x1234 7 8 9 10\n"
              "OPCODE 0x567F NAME\n\r\r\nLOAD_IMAGE\tX.BMP\nUPDATE\n");
    ASSERT_TRUE(packedAndDumped(work, "src", "out"));
    // 0x10 comes back as 16 and -1 as 65535. The string given to SAVE_BACKGROUND is not printed,
    // nor are the two unnamed opcodes. 0x1234 takes four words by its last digit and 0x567F takes
    // a string; a wrong length would make the words after it read as something else.
    EXPECT_EQ(work.read("out/dump/TTM/T.TTM.txt"),
              "\n ======== Tags list ========\n\n\n ======== TTM script ========\n"
              "SET_DELAY 16\nTIMER 65535 3\nSAVE_BACKGROUND \nLOAD_IMAGE X.BMP\nUPDATE\n");
    EXPECT_NE(work.read("out/dump/SCR/K.SCR.xpm").find("\"f1\"}\n"), std::string::npos);
    // UPDATE is listed only if the unnamed opcodes took exactly their arguments and string.
}

struct BadSource {
    const char *what;
    const char *file; // relative to src
    // A string object and not a plain character pointer, because some sources hold a zero byte in
    // the middle that must reach the file.
    std::string text;
    const char *message; // the whole line velmora-pack writes after "velmora-pack: src/"
};

// Each source has one mistake and must give exactly one line of error, status 1 and an empty
// output folder. The line number is part of the contract; it is left out where no single line is
// to blame, as with a missing heading or a missing image.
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
          "SCR/S.SCR.xpm:2: colour #123456 is not in the palette" },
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
          "SCR/S.SCR.xpm:2: colour #121212 is not in the palette" },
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
    };
    // A fresh folder for each case, so nothing from the one before can hide or cause an error.
    for (const BadSource &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        // rfind with position 0 tests whether the path starts with "PAL/". The palette cases bring
        // their own P.PAL.txt, the others need a good one so that the palette is not what fails.
        if (std::string(c.file).rfind("PAL/", 0) != 0) writeText(work.file("src/PAL/P.PAL.txt"), palette16);
        writeText(work.file("src/TTM/OK.TTM.txt"), tags); // a good source beside the bad one
        writeText(work.file(std::string("src/") + c.file), c.text);
        fs::create_directories(work.file("out"));
        RunResult r = pack(work.path(), { "src", "out" });
        EXPECT_EQ(r.status, 1);
        // Compares the whole error output, so a second message or a missing newline fails as well.
        EXPECT_EQ(r.err, std::string("velmora-pack: src/") + c.message + "\n");
        // With a good script beside the bad source, an empty folder shows that the sources are
        // checked before the first byte is written.
        EXPECT_TRUE(fs::is_empty(work.file("out"))) << "something was written";
    }
}

// Packs one picture twice into the same folder, first without and then with a manifest, and reads
// the method byte out of the archive to see which packing was used.
TEST(PackOptions, MethodFromTheManifestAndHelp) {
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    // 64 x 40 pixels of one colour, 1280 bytes at two pixels a byte, which run-length coding
    // shrinks to very little.
    std::vector<std::string> rows(40, std::string(64, '1')); // one colour: RLE is far smaller
    writeText(work.file("src/SCR/FLAT.SCR.xpm"), xpm(64, rows));
    // Finds the resource by its name, then the first "BIN:" after it, and reads the byte that
    // follows those four letters and four more bytes. 1 stands for RLE and 2 for LZW. If the name
    // is missing, the second search starts past the end and finds nothing, so the result is -1.
    // The cast to uint8_t keeps a byte above 127 from turning negative.
    auto methodOf = [&](const std::string &archiveName) {
        std::string bytes = work.read("out/" + archiveName);
        size_t at = bytes.find("FLAT.SCR");
        size_t bin = bytes.find("BIN:", at);
        return bin == std::string::npos ? -1 : (int)(uint8_t)bytes[bin + 8];
    };
    fs::create_directories(work.file("out"));
    ASSERT_EQ(pack(work.path(), { "src", "out" }).status, 0);
    // Without a manifest the archive is called RESOURCE.001 and the packer picks the method
    // itself.
    EXPECT_EQ(methodOf("RESOURCE.001"), 1);
    // The manifest lies at the top of the source folder. It renames the archive and forces LZW,
    // against the choice the packer just made for the same picture.
    writeText(work.file("src/pack.txt"), "# choose for yourself\narchive ISLE.DAT\nmethod FLAT.SCR lzw\n");
    ASSERT_EQ(pack(work.path(), { "src", "out" }).status, 0);
    EXPECT_EQ(methodOf("ISLE.DAT"), 2);
    // The map must name the new archive, since RESOURCE.001 from the first run may still lie in
    // the folder.
    EXPECT_NE(work.read("out/RESOURCE.MAP").find("ISLE.DAT"), std::string::npos);
    // The archive made with LZW still plays back the same picture.
    ASSERT_EQ(support::runVelmora(work.file("out"), { "dump" }).status, 0);
    EXPECT_EQ(work.read("out/dump/SCR/FLAT.SCR.xpm"), xpm(64, rows));

    // Help that was asked for goes to standard output with status 0; a call without arguments
    // prints the usage to standard error with status 1.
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
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The two
// checks are nested because a compiler that lacks __has_feature could not parse the call within
// the same condition.
const bool canLimitMemory = false;
#else
const bool canLimitMemory = true;
#endif
#else
const bool canLimitMemory = true;
#endif

RunResult packInLimitedMemory(const std::string &cwd, const std::vector<std::string> &args) {
    if (!canLimitMemory) return pack(cwd, args);
    // ulimit -v counts in KiB, so 262144 is 256 MiB. The shell takes the argument after the script
    // as $0, here the packer's path, and the rest as $@; the quotes keep each argument whole. exec
    // replaces the shell, so the status seen is the packer's own.
    std::vector<std::string> argv = { "/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                      support::packPath() };
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(cwd, argv);
}

// Like BadSource, but the sources come from a function, since some cases need a link, a sparse
// file, a manifest or hundreds of files instead of a single text.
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
    // The output folder lies two levels deep so that an archive named ../../x.001 would land in
    // the work folder, where the walk below would find it.
    fs::create_directories(work.file("deep/out"));
    RunResult r = packInLimitedMemory(work.path(), { "src", "deep/out" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("velmora-pack: src/") + c.message + "\n");
    for (const auto &entry : fs::recursive_directory_iterator(work.path())) {
        // The path is worked out from the text alone. fs::relative would follow links, and the one
        // to /dev/zero would then seem to lie outside src and fail its case.
        std::string path = entry.path().lexically_relative(work.path()).string();
        // Allowed are the sources and the two folders made above; anything else was left by the
        // packer.
        EXPECT_TRUE(path.rfind("src", 0) == 0 || path == "deep" || path == "deep/out")
            << path << " was written";
    }
}

// A listing whose list holds count entries "id : t".
std::string listingWithList(const char *heading, int count, int id, const char *scriptHeading) {
    std::string s = std::string("\n ") + heading + "\n";
    // A negative id numbers the entries from 0, otherwise they share the one id. Scene resources
    // need the second form, because their slots stop at 9.
    for (int i = 0; i < count; i++) s += std::to_string(id < 0 ? i : id) + " : t\n";
    return s + " " + scriptHeading + "\n";
}

// Two pixels of black, the smallest even width, without the C array around it: the packer reads
// the quoted strings and does not need the frame.
std::string smallXpm() {
    return "\"2 1 1 1\",\n\"a c #000000\",\n\"aa\"\n";
}

} // namespace

// Sources that claim or hold far more than they should. The memory limit turns a reservation based
// on such a claim into a failed test, and each case still has to end with its exact message.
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
              // A valid script, so the manifest's archive name is the one thing wrong.
              writeText(src + "/TTM/T.TTM.txt", " ======== TTM script ========\nUPDATE\n");
              writeText(src + "/pack.txt", "# where to\narchive ../../x.001\n");
          },
          "pack.txt:2: archive name ../../x.001 is not a file name beside RESOURCE.MAP" },
        { "(c) a 65536th tag",
          [](const std::string &src) {
              // The ids run from 0 to 65535 without a repeat, so the length of the list is what
              // gets refused.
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
              // The folder has to exist first, as create_symlink does not make parents. A device
              // like /dev/zero gives bytes without end, so it must be refused for its kind before
              // it is read.
              fs::create_directories(src + "/SCR");
              fs::create_symlink("/dev/zero", src + "/SCR/Z.SCR.xpm");
          },
          "SCR/Z.SCR.xpm: not a regular file" },
        { "(d) a source larger than an archive",
          [](const std::string &src) {
              writeText(src + "/TTM/T.TTM.txt", "");
              // The cast comes before the addition; in 32 bits UINT32_MAX + 1 would wrap to 0 and
              // leave the file empty. The result is 4294967296 bytes, one more than an archive can
              // hold.
              fs::resize_file(src + "/TTM/T.TTM.txt", (uintmax_t)UINT32_MAX + 1); // sparse: no disk used
          },
          "TTM/T.TTM.txt: 4294967296 bytes, more than an archive can hold (4294967295)" },
        { "(d) a header claiming 65534 x 65535",
          [](const std::string &src) {
              // 65534 x 65535 is 4294770690. It fits in 32 unsigned bits but not in a signed int,
              // so the product must be computed in a wider type to be compared with the limit.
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
              // A minus may stand before a number, as in -1, but not between 0x and the digits,
              // where a plain library conversion of the rest would accept it.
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

// The packer must apply the player's own limits. The message names the first file past the limit,
// or the manifest line at fault.
TEST(PackErrors, WhatThePlayerWouldRefuseIsRefusedBeforeAnythingIsWritten) {
    // Builds a function that writes count files with the same text. The inner function captures by
    // copy because the strings passed in are often temporaries, gone by the time the case is run.
    auto many = [](const std::string &folder, int count, const std::string &name, const std::string &kind,
                   const std::string &text) {
        return [=](const std::string &src) {
            for (int i = 0; i < count; i++) {
                char number[16];
                // Three digits make the names sort in number order, so the file past the limit is
                // the last one: of 21 pictures numbered from 000, that is S020.
                snprintf(number, sizeof(number), "%03d", i);
                writeText(src + "/" + folder + "/" + name + number + kind, text);
            }
        };
    };
    const std::string ttm = " ======== TTM script ========\nUPDATE\n";
    const std::string ads = " ======== ADS script ========\nEND\n";
    // The counts are one above what the player holds: 20 pictures, 200 sheets, 100 scripts of each
    // kind, 120 images in a sheet.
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
              // ISLANDSCAPE.001 has 15 characters, and the field takes 12.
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

// The counterpart of the refusals above: sources exactly at the limits must pack and then load
// without a warning. If a limit changes, both tests have to change with it.
TEST(PackLimits, TheLargestSourcesThePlayerTakesPackAndLoadWithoutAWord) {
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    writeText(work.file("src/SCR/FULL.SCR.xpm"),
              xpm(640, std::vector<std::string>(480, std::string(640, '3'))));
    // Nineteen more pictures beside FULL, which makes the 20 the player holds.
    for (int i = 1; i < 20; i++)
        writeText(work.file("src/SCR/S" + std::to_string(i) + ".SCR.xpm"), xpm(2, { "12" }));
    // Images 000 to 119, a full sheet of 120.
    for (int i = 0; i < 120; i++) {
        char name[32];
        snprintf(name, sizeof(name), "src/BMP/B.BMP.%03d.xpm", i);
        writeText(work.file(name), xpm(2, { "f5" }));
    }
    // With B.BMP above this makes 200 sheets. The two adjacent literals join into the single row
    // "12", two pixels wide.
    for (int i = 1; i < 200; i++)
        writeText(work.file("src/BMP/B" + std::to_string(i) + ".BMP.000.xpm"), xpm(2, { "1"
                                                                                        "2" }));
    std::string tags = "\n ======== Tags list ========\n";
    // The longest list allowed, 65535 entries with ids 0 to 65534, each with a text of 39
    // characters, the longest that fits.
    for (int i = 0; i < 65535; i++) tags += std::to_string(i) + " : " + std::string(39, 't') + "\n";
    writeText(work.file("src/TTM/T.TTM.txt"), tags + "\n\n ======== TTM script ========\nUPDATE\n");
    // T and T1 to T99 make 100 scripts. These have no instructions, which is accepted as long as
    // LZW is not asked for.
    for (int i = 1; i < 100; i++)
        writeText(work.file("src/TTM/T" + std::to_string(i) + ".TTM.txt"), " ======== TTM script ========\n");
    // Slot 9 is the highest the player has. The file keeps the dump's blank lines, even around the
    // empty tag list, because it is compared byte for byte below.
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
    // One file of each kind is compared in full: the largest picture, the last image of the full
    // sheet, the longest tag list and the script using the highest slot.
    for (const char *file : { "SCR/FULL.SCR.xpm", "BMP/B.BMP.119.xpm", "TTM/T.TTM.txt", "ADS/A.ADS.txt" })
        EXPECT_EQ(work.read(std::string("out/dump/") + file), work.read(std::string("src/") + file)) << file;
}

namespace {

// The palette16 colours of a row of keys 0 to f, as a binary PPM.
std::string ppm(const std::vector<std::string> &rows) {
    // The colours of xpm() in decimal and in the same order. ppm() and xpm() must agree, since a
    // picture made here is later compared with text made there.
    static const uint8_t rgb[16][3] = { { 0, 0, 0 },      { 0, 0, 168 },     { 0, 168, 0 },
                                        { 0, 168, 168 },  { 168, 0, 0 },     { 168, 0, 168 },
                                        { 168, 84, 0 },   { 168, 168, 168 }, { 84, 84, 84 },
                                        { 84, 84, 252 },  { 84, 252, 84 },   { 84, 252, 252 },
                                        { 252, 84, 84 },  { 252, 84, 252 },  { 252, 252, 84 },
                                        { 252, 252, 252 } };
    // P6 is followed by width, height and the highest channel value, then raw bytes, three to a
    // pixel. The width is taken from the first row, so rows must not be empty and should be of one
    // length.
    std::string s = "P6\n" + std::to_string(rows[0].size()) + " " + std::to_string(rows.size()) + "\n255\n";
    // Each key is read as a hex digit, so 'f' selects entry 15. The length 3 is given to append
    // because a zero channel would otherwise end the text early.
    for (const std::string &row : rows)
        for (char key : row) s.append((const char *)rgb[std::stoi(std::string(1, key), nullptr, 16)], 3);
    return s;
}

} // namespace

TEST(PackSources, PicturesAsImageToolsWriteThem) {
    // ImageMagick's own style, by hand: colour names, 16-bit channels, None for the transparent
    // colour of a sprite, and colour lines that no pixel uses, even of colours the palette lacks.
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    // The keys map to palette entries: blank is black, 0; '.' is GRAY33, which is 545454, 8; X is
    // fcfc54, e; o is None, taken as the transparent colour, 5; O is 0000a8, 1. So " .XoO "
    // becomes 08e510 and "oooXX." becomes 555ee8. The lines for + and @ are used by no pixel and
    // must not cause an error, although #123456 is not in the palette.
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
    // An ASSERT leaves just the function it stands in, here the lambda, which must therefore
    // return nothing. Callers wrap it in ASSERT_NO_FATAL_FAILURE so that a failed conversion ends
    // the test too.
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = { convert };
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = support::runProgram(work.path(), argv);
        ASSERT_EQ(r.status, 0) << "convert failed: " << r.err;
    };
    // Black, greys and white-ish take names, the rest hex digits; magenta becomes transparent.
    const std::vector<std::string> rows = { "078f5c", "55f8e1", "9abd46" };
    work.write("picture.ppm", ppm(rows));
    // Made by hand because convert writes into existing folders and does not create them.
    fs::create_directories(work.file("src/SCR"));
    fs::create_directories(work.file("src/BMP"));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.ppm", "picture.png" }));
    // The colour replaced by transparency is palette entry 5, so the sprite's XPM has None where
    // the rows above have a 5.
    ASSERT_NO_FATAL_FAILURE(run({ "picture.ppm", "-transparent", "#a800a8", "sprite.png" }));
    ASSERT_NO_FATAL_FAILURE(run({ "picture.png", "src/SCR/P.SCR.xpm" }));
    // A depth of 16 makes convert write four hex digits per channel, which the packer has to bring
    // back to the same palette entries.
    ASSERT_NO_FATAL_FAILURE(run({ "picture.png", "-depth", "16", "src/SCR/P16.SCR.xpm" }));
    ASSERT_NO_FATAL_FAILURE(run({ "sprite.png", "src/BMP/S.BMP.000.xpm" }));
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);

    ASSERT_TRUE(packedAndDumped(work, "src", "out")) << work.read("src/SCR/P.SCR.xpm");
    EXPECT_EQ(work.read("out/dump/SCR/P.SCR.xpm"), xpm(6, rows)) << work.read("src/SCR/P.SCR.xpm");
    EXPECT_EQ(work.read("out/dump/SCR/P16.SCR.xpm"), xpm(6, rows)) << work.read("src/SCR/P16.SCR.xpm");
    // The same rows as for the pictures, since None must come back as colour 5.
    EXPECT_EQ(work.read("out/dump/BMP/S.BMP.000.xpm"), xpm(6, rows)) << work.read("src/BMP/S.BMP.000.xpm");

    // A full-screen picture has no transparency: the line of None is named.
    ASSERT_NO_FATAL_FAILURE(run({ "sprite.png", "src/SCR/T.SCR.xpm" }));
    std::string text = work.read("src/SCR/T.SCR.xpm");
    size_t none = text.find(" c None\"");
    ASSERT_NE(none, std::string::npos) << text;
    // convert decides the order of the colour lines, so the number is worked out from its output:
    // the newlines before the match, plus one.
    int line = 1 + (int)std::count(text.begin(), text.begin() + (long)none, '\n');
    RunResult r = pack(work.path(), { "src", "out" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmora-pack: src/SCR/T.SCR.xpm:" + std::to_string(line) +
                         ": None (transparent) in a full-screen picture, which has no transparency\n");
}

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
