// velmora-pack: round trips through the dump, every bad-source message, methods and help.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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
    fs::create_directories(work.file("again"));
    RunResult repacked = pack(work.path(), { "out/dump", "again" });
    ASSERT_EQ(repacked.status, 0) << repacked.err;
    ASSERT_EQ(support::runVelmora(work.file("again"), { "dump" }).status, 0);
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
    fs::create_directories(work.file("b"));
    RunResult packed = pack(work.path(), { "a/dump", "b" });
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(support::runVelmora(work.file("b"), { "dump" }).status, 0);
    EXPECT_EQ(readTree(work.file("b/dump")), readTree(work.file("a/dump")));
}

TEST(PackSources, AuthorConveniencesBuildTheSameBytecode) {
    // Comments, negative and hexadecimal numbers, OPCODE for a word without a name, a string
    // for SAVE_BACKGROUND, a hand-written XPM with other keys and two characters per pixel.
    TempDir work;
    writeText(work.file("src/PAL/P.PAL.txt"), palette16);
    writeText(work.file("src/SCR/K.SCR.xpm"), "/* XPM */\nstatic char *k[] = {\n\"2 1 2 2\",\n"
                                              "\"ab c #fcfcfc\",\n\"cd c #0000a8\",\n\"abcd\"};\n");
    writeText(work.file("src/TTM/T.TTM.txt"),
              "# a comment\n ======== Tags list ========\n"
              " ======== TTM script ========\n"
              "SET_DELAY 0x10\nTIMER -1 3\nSAVE_BACKGROUND BACK\nOPCODE 0x1234 7 8 9 10\n"
              "OPCODE 0x567F NAME\nUPDATE\n");
    fs::create_directories(work.file("out"));
    RunResult packed = pack(work.path(), { "src", "out" });
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(support::runVelmora(work.file("out"), { "dump" }).status, 0);
    EXPECT_EQ(work.read("out/dump/TTM/T.TTM.txt"),
              "\n ======== Tags list ========\n\n\n ======== TTM script ========\n"
              "SET_DELAY 16\nTIMER 65535 3\nSAVE_BACKGROUND \nUPDATE\n");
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
