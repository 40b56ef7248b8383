// The dump mode: the exact bytes of every file and line it writes, and how it ends on hostile
// archives and on a dump tree that is already there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dump.h"
#include "resource.h"
#include "support.h"

namespace fs = std::filesystem;
using writer::Bytes;
using writer::ByteWriter;

// Paths made right after the directory named first has been made, by the mkdir below.
static std::vector<std::pair<std::string, std::string>> mkdirAlsoMake;

// Stands in for another process creating a path while the dump builds its tree: the only way
// to meet an existing sub-directory once ./dump/ itself was new.
extern "C" int mkdir(const char *path, mode_t mode) noexcept {
    // Made with mkdirat, since a call to mkdir here would come back to this function without end.
    // AT_FDCWD resolves a relative path from the working directory, as mkdir does.
    int result = mkdirat(AT_FDCWD, path, mode);
    // With the list empty this is a plain mkdir. The extra path comes only after a success, and
    // its own result is ignored, since the caller asked only about the first path.
    if (result == 0)
        for (const auto &[after, extra] : mkdirAlsoMake)
            if (after == path) mkdirat(AT_FDCWD, extra.c_str(), 0755);
    // After a failure no other call has been made, so errno still tells the caller why its own
    // path could not be made.
    return result;
}

namespace {

// Listing headings, written out here so that their lengths can be checked.
constexpr char kTtmTagsHeading[] = "\n ======== Tags list ========\n";
constexpr char kTtmScriptHeading[] = "\n\n ======== TTM script ========\n";
constexpr char kAdsResourcesHeading[] = "\n ======== Resources list ========\n\n";
constexpr char kAdsTagsHeading[] = "\n\n ======== Tags list ========\n\n";
constexpr char kAdsScriptHeading[] = "\n\n ======== ADS script ========\n";
// sizeof counts the closing zero byte of the literal as well, hence the 1 taken off.
static_assert(sizeof kTtmTagsHeading - 1 == 30 && sizeof kTtmScriptHeading - 1 == 32);
static_assert(sizeof kAdsResourcesHeading - 1 == 36 && sizeof kAdsTagsHeading - 1 == 32 &&
              sizeof kAdsScriptHeading - 1 == 32);

// The colour lines of support::testPalette().
const std::string kTestColours = "\"0 c #000000\",\n"
                                 "\"1 c #0000a8\",\n"
                                 "\"2 c #00a800\",\n"
                                 "\"3 c #00a8a8\",\n"
                                 "\"4 c #a80000\",\n"
                                 "\"5 c #a800a8\",\n"
                                 "\"6 c #a85400\",\n"
                                 "\"7 c #a8a8a8\",\n"
                                 "\"8 c #545454\",\n"
                                 "\"9 c #5454fc\",\n"
                                 "\"a c #54fc54\",\n"
                                 "\"b c #54fcfc\",\n"
                                 "\"c c #fc5454\",\n"
                                 "\"d c #fc54fc\",\n"
                                 "\"e c #fcfc54\",\n"
                                 "\"f c #fcfcfc\",\n";

// Builds the whole picture file as text: a size line (16 colours, one character a pixel), the
// colour lines, then one quoted string a row. The rows come ready as hex digits and are not
// checked against width and height.
std::string xpm(int width, int height, const std::string &colours, const std::vector<std::string> &rows) {
    std::string s = "/* XPM */\nstatic char * mellvane[] = {\n\"" + std::to_string(width) + " " +
                    std::to_string(height) + " 16 1\",\n" + colours;
    // Only the last row closes the array, the others end in a comma: rows 0123 and 4567 give
    // "0123", and then "4567"}.
    for (size_t i = 0; i < rows.size(); i++) s += "\"" + rows[i] + (i + 1 == rows.size() ? "\"}\n" : "\",\n");
    // A picture of height 0 has no last row to carry the closing brace, so it follows the colour
    // lines on a line of its own.
    if (rows.empty()) s += "}\n";
    return s;
}

// Tags holds one finished line for each tag, body the instruction lines. Either may be empty, and
// both headings are there all the same.
std::string ttmListing(const std::string &tags, const std::string &body) {
    return kTtmTagsHeading + tags + kTtmScriptHeading + body;
}

std::string adsListing(const std::string &resources, const std::string &tags, const std::string &body) {
    return kAdsResourcesHeading + resources + kAdsTagsHeading + tags + kAdsScriptHeading + body;
}

// One dot for each resource in the archive, of whatever kind: a palette counts although nothing is
// dumped for it.
std::string loading(int numResources) {
    return "Loading resources " + std::string((size_t)numResources, '.') + "\n";
}

std::string fatal(const std::string &message) {
    return "\n\n Fatal error : " + message + "\n\n";
}

Bytes words(std::initializer_list<uint16_t> list) {
    return ByteWriter().words(list).bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "T07.TTM" and the like: a letter, two digits and an ending.
std::string numbered(char letter, size_t i, const char *ending) {
    // Keeps only the last two digits, 7 giving 07 and 42 giving 42. Index 100 would give 00 again,
    // so more than 100 cases in one archive would share names.
    return std::string(1, letter) + (char)('0' + i / 10 % 10) + (char)('0' + i % 10) + ending;
}

// Called with a braced list the string is built from single characters, so zero bytes inside it
// are kept: { 'A', 'B', 0, 0x7a } gives four bytes.
Bytes raw(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

using Tree = std::map<std::string, std::string>;

// Every entry under root: directories as "path/" with no content, links as "-> target",
// files with their bytes.
Tree readTree(const std::string &root) {
    Tree tree;
    // The iterator does not go into linked directories, so a link shows as one entry and what it
    // points to is not listed through it.
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        // Must come before the directory test, which follows links and would take a link to a
        // directory for the directory itself.
        if (entry.is_symlink()) {
            tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            // The slash in the key keeps a directory apart from an empty file of the same name.
            tree[rel + "/"] = "";
        } else {
            // A file that can't be opened stays in the tree with empty content, so its path is
            // still compared.
            FILE *f = fopen(entry.path().c_str(), "rb");
            std::string bytes;
            char buffer[65536];
            for (size_t n; f != nullptr && (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
                bytes.append(buffer, n);
            if (f != nullptr) fclose(f);
            tree[rel] = bytes;
        }
    }
    return tree;
}

// Entry by entry, so that a failure names the path and shows only what differs.
void expectTree(const Tree &actual, const Tree &expected) {
    // This pass finds missing and differing entries, the one after it finds extra ones. Both use
    // non-fatal checks, so a single failure does not hide the rest.
    for (const auto &[path, bytes] : expected) {
        // Contents of 4096 bytes or more are compared as a plain true or false, which keeps a
        // failure from printing them in full.
        auto it = actual.find(path);
        if (it == actual.end())
            ADD_FAILURE() << "missing " << path;
        else if (bytes.size() < 4096)
            EXPECT_EQ(it->second, bytes) << path;
        else
            EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
    for (const auto &entry : actual)
        if (expected.count(entry.first) == 0) ADD_FAILURE() << "unexpected " << entry.first;
}

// Runs the dump in the sub-directory run/ of a fresh directory, so that anything written
// beside or above the run directory shows in the tree too.
struct ListingCase {
    // Shown with a failed comparison, since the file names carry only a number.
    std::string what;
    // The bare instruction bytes. The resource around them is added by expectListings.
    Bytes script;
    // The text expected below the script heading, the headings themselves left out.
    std::string body;
};

// A new object is made for each test, so every test starts with an empty run directory and no dump
// tree of another test.
class Dump : public ::testing::Test {
  protected:
    Dump() : runDir(temp.file("run")) { fs::create_directory(runDir); }

    // Writes the archive into the run directory before the run. A test that has to prepare or
    // change the directory between writing and running calls write and again itself.
    support::RunResult dump(const writer::Archive &archive) {
        archive.write(runDir);
        return again();
    }
    // Runs on whatever is in the run directory already, so that a second run meets the tree left
    // by the first.
    support::RunResult again() { return support::runVelmora(runDir, { "dump" }, {}, 30); }

    // The tree a dump of archive should leave: the two input files, the empty dump tree and
    // the files given, by path under dump/.
    static Tree expectedTree(const writer::Archive &archive, const Tree &dumped) {
        // The input files are part of the expected tree, so a dump that changed its own archive
        // would fail the comparison too.
        Bytes map = archive.mapBytes(), body = archive.archiveBytes();
        Tree tree = { { "run/", "" },
                      { "run/RESOURCE.MAP", std::string(map.begin(), map.end()) },
                      { "run/RESOURCE.001", std::string(body.begin(), body.end()) },
                      { "run/dump/", "" },
                      { "run/dump/ADS/", "" },
                      { "run/dump/BMP/", "" },
                      { "run/dump/SCR/", "" },
                      { "run/dump/TTM/", "" } };
        // The keys of dumped start at the kind: SCR/A.SCR.xpm becomes run/dump/SCR/A.SCR.xpm.
        for (const auto &[path, bytes] : dumped) tree["run/dump/" + path] = bytes;
        return tree;
    }

    Tree tree() const { return readTree(temp.path()); }

    // Dumps one script of each kind a case, named after the letter and its number, and checks
    // that every listing is the case's.
    void expectListings(const std::vector<ListingCase> &cases, char letter, const std::string &kind,
                        const std::function<Bytes(const Bytes &)> &resource,
                        const std::function<std::string(const std::string &)> &listing) {
        std::string ending = std::string(".").append(kind);
        writer::Archive a;
        // The expected output is put together in the same loop that fills the archive, because
        // resources of one kind are dumped in archive order.
        std::string out = loading((int)cases.size());
        for (size_t i = 0; i < cases.size(); i++) {
            std::string name = numbered(letter, i, ending.c_str());
            a.add(name, resource(cases[i].script));
            // Two spaces end the line of a script or screen. A BMP line has its image count there,
            // so this helper does not fit that kind.
            out.append("---- Dumping ").append(kind).append(" : ").append(name).append("  \n");
        }
        support::RunResult r = dump(a);
        // A fatal check in a helper leaves only the helper, not the test that called it. Code
        // added after a call to expectListings would still run.
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        for (size_t i = 0; i < cases.size(); i++) {
            // The listing keeps the full resource name and adds .txt, so case 3 of the TTM kind is
            // read from T03.TTM.txt.
            std::string file = numbered(letter, i, (ending + ".txt").c_str());
            EXPECT_EQ(temp.read(std::string("run/dump/").append(kind).append("/").append(file)),
                      listing(cases[i].body))
                << cases[i].what;
        }
    }

    // Has to stay declared before runDir: members are initialised in the order of declaration, and
    // the value of runDir is built from this one.
    support::TempDir temp;
    std::string runDir;
};

// Resources in an order unlike the dump's, so that the dump's own order shows.
writer::Archive smallArchive() {
    // Stored as TTM, ADS, SCR, BMP, PAL, SCR, while the dump goes SCR, BMP, ADS, TTM. Within a
    // kind the archive order stays, so B.SCR comes before A.SCR.
    writer::Archive a;
    // The words read as :TAG 1, SET_DELAY 4, LOAD_IMAGE with its string, DRAW_SPRITE with four
    // arguments, then UPDATE, FADE_OUT and PURGE. Tag 65535 is the largest 16-bit number and must
    // not be listed as -1.
    a.add("T.TTM", writer::ttmResource(ByteWriter()
                                           .words({ 0x1111, 1, 0x1021, 4, 0xF02F })
                                           .ttmString("S.BMP")
                                           .words({ 0xA504, 10, 20, 0, 1, 0x0FF0, 0x4110, 0x0110 })
                                           .bytes,
                                       { { 1, "intro" }, { 65535, "last" } }));
    // U.TTM is listed as a resource of the script although the archive holds none of that name:
    // the listing only prints the table.
    a.add("M.ADS", writer::adsResource(
                       { { 1, "T.TTM" }, { 2, "U.TTM" } },
                       words({ 0x0001, 0x2005, 1, 1, 0, 1, 0x1510, 0x1350, 1, 1, 0x2010, 1, 1, 0, 0xFFFF }),
                       { { 1, "start" } }));
    // Two pixels share a byte, the left one in the high half: 0xf0 is the row f0.
    a.add("B.SCR", writer::scrResource({ 2, 1, { 0xf0 } }));
    // The second image is 4 by 2 and so takes 4 bytes, two for each row: cd ef is the upper row,
    // 10 32 the lower.
    a.add("S.BMP", writer::bmpResource({ { 2, 1, { 0xab } }, { 4, 2, { 0xcd, 0xef, 0x10, 0x32 } } }));
    // Stands after two of the pictures that need it, so the colours must not depend on the palette
    // being stored first.
    a.add("P.PAL", writer::palResource(support::testPalette()));
    a.add("A.SCR", writer::scrResource({ 4, 2, { 0x01, 0x23, 0x45, 0x67 } }));
    return a;
}

// Built at program start from kTestColours, so it has to stay below that constant in the file.
// There is no entry for P.PAL, which leaves no file.
const Tree kSmallDump = {
    { "SCR/B.SCR.xpm", xpm(2, 1, kTestColours, { "f0" }) },
    { "SCR/A.SCR.xpm", xpm(4, 2, kTestColours, { "0123", "4567" }) },
    { "BMP/S.BMP.000.xpm", xpm(2, 1, kTestColours, { "ab" }) },
    { "BMP/S.BMP.001.xpm", xpm(4, 2, kTestColours, { "cdef", "1032" }) },
    { "ADS/M.ADS.txt", adsListing("1 : T.TTM\n2 : U.TTM\n", "1 : start\n",
                                  "\n:TAG 1\nADD_SCENE 1 1 0 1\nPLAY_SCENE\nIF_LASTPLAYED 1 1\n"
                                  "STOP_SCENE 1 1 0\nEND\n") },
    { "TTM/T.TTM.txt",
      ttmListing("1 : intro\n65535 : last\n", "\n:TAG 1\nSET_DELAY 4\nLOAD_IMAGE S.BMP\n"
                                              "DRAW_SPRITE 10 20 0 1\nUPDATE\nFADE_OUT \nPURGE\n") },
};

// Six dots but five lines, as the palette is loaded and not dumped.
const std::string kSmallStdout = loading(6) + "---- Dumping SCR : B.SCR  \n"
                                              "---- Dumping SCR : A.SCR  \n"
                                              "---- Dumping BMP : S.BMP (2 images) \n"
                                              "---- Dumping ADS : M.ADS  \n"
                                              "---- Dumping TTM : T.TTM  \n";

TEST_F(Dump, SmallArchiveByteForByte) {
    // The mode of a new directory depends on the umask, which a child process inherits. Setting it
    // here makes the 0755 below independent of the shell the tests are started from.
    umask(022);
    writer::Archive archive = smallArchive();
    support::RunResult r = dump(archive);
    // Checked ahead of the rest, since the status and output of a run that was cut short say
    // nothing about the dump.
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSmallStdout);
    EXPECT_EQ(r.err, "");
    expectTree(tree(), expectedTree(archive, kSmallDump));
    for (const char *sub : { "dump", "dump/ADS", "dump/BMP", "dump/SCR", "dump/TTM" }) {
        struct stat st;
        ASSERT_EQ(stat((runDir + "/" + sub).c_str(), &st), 0) << sub;
        // The mask leaves the permission bits and drops the file type, which st_mode holds as
        // well.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << sub;
    }
}

TEST_F(Dump, SecondRunRefusesAndLeavesTheFirstDump) {
    writer::Archive archive = smallArchive();
    ASSERT_EQ(dump(archive).status, 0);
    // A file changed after the first run must keep its change.
    FILE *f = fopen((runDir + "/dump/SCR/A.SCR.xpm").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("edited by hand\n", f);
    fclose(f);
    Tree dumped = kSmallDump;
    // The edited text goes into the expected tree, so a second run that rewrote or removed the
    // file would show as a difference.
    dumped["SCR/A.SCR.xpm"] = "edited by hand\n";

    support::RunResult r = again();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // The loading line is there in full: the refusal comes after the archive has been read and
    // before the first dump line.
    EXPECT_EQ(r.out, loading(6));
    EXPECT_EQ(r.err, fatal("directory ./dump/ already exists"));
    expectTree(tree(), expectedTree(archive, dumped));
}

// Something other than a directory at ./dump: the run ends at once and changes nothing, and
// never creates what a symbolic link points to.
TEST_F(Dump, DumpPathTakenByOtherThanADirectory) {
    struct Case {
        const char *what;
        const char *linkTarget; // nullptr: a regular file
        const char *message;
    };
    // A link that leads to a directory is reported as an existing directory. A regular file and a
    // link that leads nowhere get the other message. The link targets are relative to run/, where
    // the link lies, so ../elsewhere is a neighbour of run/.
    const Case cases[] = {
        { "a regular file", nullptr, "couldn't create directory ./dump/" },
        { "a link to a directory", "../elsewhere", "directory ./dump/ already exists" },
        { "a dangling link", "../nowhere", "couldn't create directory ./dump/" },
    };
    writer::Archive archive = smallArchive();
    archive.write(runDir);
    // Lies inside the temporary directory, so anything written through the link would turn up in
    // the compared tree.
    fs::create_directory(temp.file("elsewhere"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = runDir + "/dump";
        // Removes the link itself and not its target. In the first round there is nothing to
        // remove, which is not an error.
        fs::remove(path);
        if (c.linkTarget == nullptr)
            temp.write("run/dump", std::string("keep\n"));
        else
            fs::create_symlink(c.linkTarget, path);
        // Taken after the obstacle is in place, so the comparison below asks for no change at all,
        // the archive files and the link included.
        Tree before = tree();
        support::RunResult r = again();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, loading(6));
        EXPECT_EQ(r.err, fatal(c.message));
        expectTree(tree(), before);
    }
}

// The colour lines of a palette whose colour 5 is (63, 0, 32), colour 6 (64, 255, 100) and
// colour 15 white: components above 63 keep the low 8 bits of the product.
const std::string kOddColours = "\"0 c #000000\",\n"
                                "\"1 c #000000\",\n"
                                "\"2 c #000000\",\n"
                                "\"3 c #000000\",\n"
                                "\"4 c #000000\",\n"
                                "\"5 c #fc0080\",\n"
                                "\"6 c #00fc90\",\n"
                                "\"7 c #000000\",\n"
                                "\"8 c #000000\",\n"
                                "\"9 c #000000\",\n"
                                "\"a c #000000\",\n"
                                "\"b c #000000\",\n"
                                "\"c c #000000\",\n"
                                "\"d c #000000\",\n"
                                "\"e c #000000\",\n"
                                "\"f c #fcfcfc\",\n";

// High half first, the order in which the pixels of a byte are drawn: 0xab gives ab.
std::string hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) s += { digits[b >> 4], digits[b & 15] };
    return s;
}

TEST_F(Dump, PicturesOddWidthsAndShortPixels) {
    std::vector<std::array<uint8_t, 3>> palette(16, { 0, 0, 0 });
    palette[5] = { 63, 0, 32 };
    // Each component is multiplied by 4 and cut to a byte: 64 gives 256 and so 00, 255 gives 1020
    // and so fc, 100 gives 400 and so 90. The line for colour 6 is therefore #00fc90.
    palette[6] = { 64, 255, 100 };
    palette[15] = { 63, 63, 63 };
    // Half of 65534, the largest even width that 16 bits can hold, at two pixels a byte.
    Bytes wideRow(32767);
    // As 7 is odd, the low byte runs through all 256 values before it repeats, so a lost or
    // shifted part of the row changes the text.
    for (size_t i = 0; i < wideRow.size(); i++) wideRow[i] = (uint8_t)(i * 7);
    std::vector<writer::Image> eleven;
    // Both pixels of image i have colour i, so each file tells which image it came from: number 10
    // is 0xaa. Eleven images take the file number to two digits.
    for (int i = 0; i < 11; i++) eleven.push_back({ 2, 1, { (uint8_t)(0x11 * i) } });

    writer::Archive a;
    a.add("W.SCR", writer::scrResource({ 4, 1, { 0x01, 0xab } }));
    // An odd width leaves no file, only an error line after the resource's own line.
    a.add("O.SCR", writer::scrResource({ 3, 2, { 1, 2, 3 } }));
    // No rows at all: the file is still made and ends right after the colours.
    a.add("Z.SCR", writer::scrResource({ 4, 0, {} }));
    a.add("C.PAL", writer::palResource(palette));
    // Width 0 with two rows gives two empty strings, unlike height 0, which gives none.
    a.add("N.SCR", writer::scrResource({ 0, 2, {} }));
    // 4 by 4 pixels need 8 bytes and only 4 are there. Nothing of the picture is written, not even
    // the two rows that are complete.
    a.add("Q.SCR", writer::scrResource({ 4, 4, { 1, 2, 3, 4 } }));
    // The pixel count, 65534 times 65534 or 4294705156, does not fit a signed 32-bit integer, so
    // this case also covers the size calculation. Only two bytes are there.
    a.add("H.SCR", writer::scrResource({ 65534, 65534, { 0x12, 0x34 } }));
    a.add("L.SCR", writer::scrResource({ 65534, 1, wideRow }));
    // The odd width in the middle ends the dump of the whole resource: image 000 is written, and
    // image 002 is not, although its own width is even.
    a.add("S3.BMP", writer::bmpResource({ { 2, 1, { 0x12 } }, { 3, 1, { 0x30 } }, { 2, 1, { 0x34 } } }));
    a.add("N11.BMP", writer::bmpResource(eleven));
    // The first image is complete at 2 bytes, the second has 4 of the 8 it needs, the third has
    // none. The file of the first one stays.
    a.add("SH.BMP",
          writer::bmpResource({ { 2, 2, { 0x56, 0x78 } }, { 4, 4, { 1, 2, 3, 4 } }, { 2, 2, {} } }));
    // No images is not an error: the line says 0 images and no file follows.
    a.add("E.BMP", writer::bmpResource({}));

    support::RunResult r = dump(a);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string oddWidth = "Error : can't manage odd widths\n";
    // The odd-width error goes to standard output, directly below the line of its resource. The
    // short pictures Q, H and SH get their usual line here, and their warnings go to the error
    // stream.
    EXPECT_EQ(r.out, loading(12) +
                         "---- Dumping SCR : W.SCR  \n"
                         "---- Dumping SCR : O.SCR  \n" +
                         oddWidth +
                         "---- Dumping SCR : Z.SCR  \n"
                         "---- Dumping SCR : N.SCR  \n"
                         "---- Dumping SCR : Q.SCR  \n"
                         "---- Dumping SCR : H.SCR  \n"
                         "---- Dumping SCR : L.SCR  \n"
                         "---- Dumping BMP : S3.BMP (3 images) \n" +
                         oddWidth +
                         "---- Dumping BMP : N11.BMP (11 images) \n"
                         "---- Dumping BMP : SH.BMP (3 images) \n"
                         "---- Dumping BMP : E.BMP (0 images) \n");

    // One warning of the loader for each short resource, then the dump's own.
    std::vector<std::string> lines;
    // Only text that ends in a newline becomes a line, so an unfinished last line would not be
    // counted.
    for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.err.substr(start, end - start));
    // Fatal, because the checks below index the lines up to number 5.
    ASSERT_EQ(lines.size(), 6u) << r.err;
    const char *shortNames[] = { "Q.SCR", "H.SCR", "SH.BMP" };
    // Only the start and the resource name of the loader's warnings are checked, so their wording
    // may change without breaking this test.
    for (int i = 0; i < 3; i++) {
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ(lines[i].rfind("Warning : ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(shortNames[i]), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[3],
              "Warning : SCR resource Q.SCR holds fewer pixel bytes than its size needs, not dumped");
    EXPECT_EQ(lines[4],
              "Warning : SCR resource H.SCR holds fewer pixel bytes than its size needs, not dumped");
    EXPECT_EQ(
        lines[5],
        "Warning : BMP resource SH.BMP holds fewer pixel bytes than its images need, image 001 and later "
        "not dumped");

    // O, Q, H, E and the later images of S3 and SH are left out on purpose: expectTree reports a
    // file made for one of them as unexpected.
    Tree dumped = {
        { "SCR/W.SCR.xpm", xpm(4, 1, kOddColours, { "01ab" }) },
        { "SCR/Z.SCR.xpm", xpm(4, 0, kOddColours, {}) },
        { "SCR/N.SCR.xpm", xpm(0, 2, kOddColours, { "", "" }) },
        { "SCR/L.SCR.xpm", xpm(65534, 1, kOddColours, { hex(wideRow) }) },
        { "BMP/S3.BMP.000.xpm", xpm(2, 1, kOddColours, { "12" }) },
        { "BMP/SH.BMP.000.xpm", xpm(2, 2, kOddColours, { "56", "78" }) },
    };
    for (int i = 0; i < 11; i++) {
        // The image number is padded to three digits, 10 giving N11.BMP.010.xpm.
        char name[32];
        snprintf(name, sizeof name, "BMP/N11.BMP.%03d.xpm", i);
        dumped[name] = xpm(2, 1, kOddColours, { hex({ (uint8_t)(0x11 * i) }) });
    }
    expectTree(tree(), expectedTree(a, dumped));
}

struct OpCase {
    // The opcode as stored, without its arguments.
    uint16_t word;
    std::vector<uint16_t> args;
    // The listed line with its newline, or an empty string where the word is to leave no trace.
    const char *text;
};

// Each case becomes one script of its own, all dumped in one run; known opcodes are followed
// by a marker instruction, so that a wrong argument count shows in the next line.
std::vector<ListingCase> opCases(const std::vector<OpCase> &ops, uint16_t marker, const char *markerText) {
    std::vector<ListingCase> cases;
    for (const OpCase &op : ops) {
        // Opcode, arguments, marker: 0x1021 with argument 7 and marker 0x0110 is expected as
        // SET_DELAY 7 and then PURGE. If too many words were taken, the marker would vanish, and
        // if too few, an argument would be read as an opcode.
        ByteWriter w;
        w.u16(op.word);
        for (uint16_t v : op.args) w.u16(v);
        w.u16(marker);
        char what[16];
        snprintf(what, sizeof what, "word %04X", op.word);
        cases.push_back({ what, w.bytes, std::string(op.text) + markerText });
    }
    return cases;
}

TEST_F(Dump, TtmListing) {
    // In these words the last hex digit is the number of argument words: 0x1021 has one, 0xB606
    // six, 0x00AE fourteen, and F stands for a string instead. This is how unknown words can be
    // skipped. Arguments are printed unsigned, so 65526 is not shown as -10. The space at the end
    // of names such as FADE_OUT is part of the expected bytes.
    std::vector<ListingCase> cases = opCases(
        {
            { 0x0080, {}, "DRAW_BACKGROUND\n" },
            { 0x0110, {}, "PURGE\n" },
            { 0x0FF0, {}, "UPDATE\n" },
            { 0x1021, { 7 }, "SET_DELAY 7\n" },
            { 0x1051, { 65535 }, "SET_BMP_SLOT 65535\n" },
            { 0x1061, { 3 }, "SET_PALETTE_SLOT 3\n" },
            { 0x1101, { 9 }, ":LOCAL_TAG 9\n" },
            { 0x1111, { 5 }, "\n:TAG 5\n" },
            { 0x1121, { 40000 }, "TTM_UNKNOWN_1 40000\n" },
            { 0x1201, { 2 }, "GOTO_TAG 2\n" },
            { 0x2002, { 1, 2 }, "SET_COLORS 1 2\n" },
            { 0x2012, { 3, 4 }, "SET_FRAME1 3 4\n" },
            { 0x2022, { 5, 6 }, "TIMER 5 6\n" },
            { 0x4004, { 1, 2, 3, 4 }, "SET_CLIP_ZONE 1 2 3 4\n" },
            { 0x4110, {}, "FADE_OUT \n" },
            { 0x4120, {}, "FADE_IN \n" },
            { 0x4204, { 5, 6, 7, 8 }, "COPY_ZONE_TO_BG 5 6 7 8\n" },
            { 0x4214, { 9, 10, 11, 12 }, "SAVE_IMAGE1 9 10 11 12\n" },
            { 0xA002, { 65535, 32768 }, "DRAW_PIXEL 65535 32768\n" },
            { 0xA054, { 1, 2, 3, 4 }, "SAVE_ZONE 1 2 3 4\n" },
            { 0xA064, { 4, 3, 2, 1 }, "RESTORE_ZONE 4 3 2 1\n" },
            { 0xA0A4, { 0, 1, 639, 479 }, "DRAW_LINE 0 1 639 479\n" },
            { 0xA104, { 10, 20, 30, 40 }, "DRAW_RECT 10 20 30 40\n" },
            { 0xA404, { 11, 21, 31, 41 }, "DRAW_CIRCLE 11 21 31 41\n" },
            { 0xA504, { 65526, 5, 2, 1 }, "DRAW_SPRITE 65526 5 2 1\n" },
            { 0xA510, {}, "DRAW_SPRITE1 \n" },
            { 0xA524, { 7, 8, 9, 5 }, "DRAW_SPRITE_FLIP 7 8 9 5\n" },
            { 0xA530, {}, "DRAW_SPRITE3 \n" },
            { 0xA601, { 4 }, "CLEAR_SCREEN 4\n" },
            { 0xB606, { 1, 2, 3, 4, 5, 6 }, "DRAW_SCREEN 1 2 3 4 5 6\n" },
            { 0xC020, {}, "LOAD_SAMPLE \n" },
            { 0xC030, {}, "SELECT_SAMPLE \n" },
            { 0xC040, {}, "DESELECT_SAMPLE \n" },
            { 0xC051, { 12 }, "PLAY_SAMPLE 12\n" },
            { 0xC060, {}, "STOP_SAMPLE \n" },
            // Unknown words: nothing listed, their arguments skipped even when they look like opcodes.
            { 0x1234, { 0x0FF0, 0x0110, 0x0080, 0x0FF0 }, "" },
            { 0x0000, {}, "" },
            { 0x00AE, std::vector<uint16_t>(14, 0x0FF0), "" },
            { 0x0FF1, { 0x0FF0 }, "" }, // UPDATE's name, another nibble
        },
        0x0110, "PURGE\n");
    // Instructions without arguments, put after a string to show that reading goes on at the right
    // byte.
    const Bytes purge = words({ 0x0110 }), update = words({ 0x0FF0 });
    // A string takes its characters, a zero byte and, if that makes an odd number, one pad byte of
    // any value: AB takes 4 bytes, ABC also 4, an empty string 2. At most 19 characters are
    // printed, but all of them are passed over.
    const std::vector<ListingCase> strings = {
        { "SAVE_BACKGROUND's string is read, not printed",
          cat({ words({ 0x001F }), raw({ 'B', 'G', 0, 0x39 }), purge }), "SAVE_BACKGROUND \nPURGE\n" },
        { "LOAD_SCREEN with a pad byte", cat({ words({ 0xF01F }), raw({ 'A', 'B', 0, 0x7a }), purge }),
          "LOAD_SCREEN AB\nPURGE\n" },
        { "LOAD_IMAGE of 3 characters takes 4 bytes",
          cat({ words({ 0xF02F }), raw({ 'A', 'B', 'C', 0 }), words({ 0x1021, 9 }) }),
          "LOAD_IMAGE ABC\nSET_DELAY 9\n" },
        { "LOAD_PALETTE of an empty string", cat({ words({ 0xF05F }), raw({ 0, 0x55 }), purge }),
          "LOAD_PALETTE \nPURGE\n" },
        { "19 characters are printed whole",
          cat({ ByteWriter().u16(0xF01F).ttmString("ABCDEFGHIJKLMNOPQRS").bytes, purge }),
          "LOAD_SCREEN ABCDEFGHIJKLMNOPQRS\nPURGE\n" },
        { "20 characters are cut at 19",
          cat({ ByteWriter().u16(0xF02F).ttmString("ABCDEFGHIJKLMNOPQRST").bytes, purge }),
          "LOAD_IMAGE ABCDEFGHIJKLMNOPQRS\nPURGE\n" },
        { "a long string is cut and fully skipped",
          cat({ ByteWriter().u16(0xF05F).ttmString(std::string(41, 'x') + "\x10\x0f").bytes, update }),
          "LOAD_PALETTE xxxxxxxxxxxxxxxxxxx\nUPDATE\n" },
        { "unknown word with a string",
          cat({ words({ 0x123F }), raw({ 'H', 'E', 'L', 'L', 'O', 0 }), purge }), "PURGE\n" },
        { "unknown word with an odd string", cat({ words({ 0x000F }), raw({ 'H', 'I', 0, 0x10 }), purge }),
          "PURGE\n" },
        { ":TAG after an instruction", words({ 0x0FF0, 0x1111, 7, 0x0FF0 }), "UPDATE\n\n:TAG 7\nUPDATE\n" },
        { "empty script", {}, "" },
        // Cut-off last instructions: the listing stops before them.
        // Their argument bytes read as instructions would list PURGE and UPDATE.
        { "argument words cut off", words({ 0x0FF0, 0xA504, 0x0110, 0x0FF0, 3 }), "UPDATE\n" },
        { "string without its zero byte", cat({ update, words({ 0xF02F }), raw({ 0x10, 0x01 }) }),
          "UPDATE\n" },
        { "string without its pad byte", cat({ update, words({ 0xF02F }), raw({ 'A', 'B', 0 }) }),
          "UPDATE\n" },
        { "unknown string without its zero", cat({ update, words({ 0x123F }), raw({ 'A', 'B' }) }),
          "UPDATE\n" },
        { "half a word at the end", cat({ update, raw({ 0x10 }) }), "UPDATE\n" },
    };
    // The numbering in expectListings runs on over both groups, so their sum has to stay within
    // the two digits of the file names.
    cases.insert(cases.end(), strings.begin(), strings.end());

    // Scripts are wrapped with no tags, so each listing is the two headings and the case's own
    // text.
    expectListings(
        cases, 'T', "TTM", [](const Bytes &script) { return writer::ttmResource(script, {}); },
        [](const std::string &body) { return ttmListing("", body); });
}

TEST_F(Dump, AdsListing) {
    // Unlike in TTM scripts, the last digit says nothing about the arguments here: 0x2005 takes
    // four and 0x1520 five. The case of 0xFFFF, followed by the same word as marker, shows that
    // END does not stop the listing. Labels are printed in decimal, so 0x1071 is tag 4209.
    std::vector<ListingCase> cases = opCases(
        {
            { 0x1070, { 1, 2 }, "IF_LASTPLAYED_LOCAL 1 2\n" },
            { 0x1330, { 3, 4 }, "IF_UNKNOWN_1 3 4\n" },
            { 0x1350, { 5, 6 }, "IF_LASTPLAYED 5 6\n" },
            { 0x1360, { 7, 8 }, "IF_NOT_RUNNING 7 8\n" },
            { 0x1370, { 9, 10 }, "IF_IS_RUNNING 9 10\n" },
            { 0x1420, {}, "AND\n" },
            { 0x1430, {}, "OR\n" },
            { 0x1510, {}, "PLAY_SCENE\n" },
            { 0x1520, { 1, 2, 3, 65535, 5 }, "ADD_SCENE_LOCAL 1 2 3 65535 5\n" },
            { 0x2005, { 1, 2, 0, 1 }, "ADD_SCENE 1 2 0 1\n" },
            { 0x2010, { 3, 4, 5 }, "STOP_SCENE 3 4 5\n" },
            { 0x2014, {}, "UNKNOWN_5\n" },
            { 0x3010, {}, "RANDOM_START\n" },
            { 0x3020, { 40000 }, "NOP 40000\n" },
            { 0x30FF, {}, "RANDOM_END\n" },
            { 0x4000, { 1, 2, 3 }, "UNKNOWN_6 1 2 3\n" },
            { 0xF010, {}, "FADE_OUT\n" },
            { 0xF200, { 12 }, "GOSUB_TAG 12\n" },
            { 0xFFF0, {}, "END_IF\n" },
            { 0xFFFF, {}, "END\n" },
            // Any other word is a tag label.
            { 0x0000, {}, "\n:TAG 0\n" },
            { 0x1071, {}, "\n:TAG 4209\n" },
            { 0xFFFE, {}, "\n:TAG 65534\n" },
        },
        0xFFFF, "END\n");
    // A cut-off instruction is still listed here with the arguments it has, where a TTM listing
    // leaves it out. A single byte left at the end is dropped in both.
    const std::vector<ListingCase> more = {
        { "label then END", words({ 0x0001, 0xFFFF }), "\n:TAG 1\nEND\n" },
        { "empty script", {}, "" },
        // A cut-off last instruction lists the words that are there.
        { "ADD_SCENE cut off", words({ 0x2005, 1, 2 }), "ADD_SCENE 1 2\n" },
        { "ADD_SCENE_LOCAL without arguments", words({ 0x1520 }), "ADD_SCENE_LOCAL\n" },
        { "half a word after a cut-off", cat({ words({ 0x2005, 1 }), raw({ 7 }) }), "ADD_SCENE 1\n" },
        { "half a word at the end", cat({ words({ 0xFFFF }), raw({ 0x30 }) }), "END\n" },
    };
    cases.insert(cases.end(), more.begin(), more.end());

    expectListings(
        cases, 'A', "ADS", [](const Bytes &script) { return writer::adsResource({}, script, {}); },
        [](const std::string &body) { return adsListing("", "", body); });
}

// A name that is not a plain file name is never used in a path: the resource is skipped with
// a warning and the dump goes on; nothing appears outside dump/.
TEST_F(Dump, UnsafeNamesAreSkipped) {
    const Bytes pixels = { 0x5a };
    const Bytes ttm = words({ 0x0FF0 });
    writer::Archive a;
    a.add("P.PAL", writer::palResource(support::testPalette()));
    // Each of the next names fails in its own way: steps upwards, an absolute path, a slash in the
    // middle, a control character, a byte above 0x7f and the DEL character.
    a.add("../X.SCR", writer::scrResource({ 2, 1, pixels }));
    a.add("/tmp/Q.BMP", writer::bmpResource({ { 2, 1, pixels } }));
    a.add("a/b.ADS", writer::adsResource({}, words({ 0xFFFF }), {}));
    a.add("../../B.TTM", writer::ttmResource(ttm, {}));
    // Split in two because a hex escape takes every hex digit that follows: written in one piece,
    // the B would become part of the escape.
    a.add("A\x01"
          "B.TTM",
          writer::ttmResource(ttm, {}));
    a.add("\xe9T.ADS", writer::adsResource({}, words({ 0xFFFF }), {}));
    a.add("DEL\x7f.TTM", writer::ttmResource(ttm, {}));
    // Refused too, although it holds no slash and no unprintable byte and is longer than a bare
    // "..".
    a.add("..OK.TTM", writer::ttmResource(ttm, {}));
    // The two acceptable names stand last, so they are reached only if the dump goes on after
    // refusing the others of their kind.
    a.add("OK.TTM", writer::ttmResource(ttm, {}));
    a.add("OK.SCR", writer::scrResource({ 2, 1, pixels }));

    support::RunResult r = dump(a);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output carries the names with their raw bytes, and a refused resource still gets
    // its line before the warning.
    EXPECT_EQ(r.out, loading(11) + "---- Dumping SCR : ../X.SCR  \n"
                                   "---- Dumping SCR : OK.SCR  \n"
                                   "---- Dumping BMP : /tmp/Q.BMP (1 images) \n"
                                   "---- Dumping ADS : a/b.ADS  \n"
                                   "---- Dumping ADS : \xe9T.ADS  \n"
                                   "---- Dumping TTM : ../../B.TTM  \n"
                                   "---- Dumping TTM : A\x01"
                                   "B.TTM  \n"
                                   "---- Dumping TTM : DEL\x7f.TTM  \n"
                                   "---- Dumping TTM : ..OK.TTM  \n"
                                   "---- Dumping TTM : OK.TTM  \n");
    std::string warnings;
    // In the order of the dump, not of the archive. The warnings show a question mark for each
    // byte that is not printable ASCII, here 0x01, 0xe9 and 0x7f.
    for (const char *name :
         { "../X.SCR", "/tmp/Q.BMP", "a/b.ADS", "?T.ADS", "../../B.TTM", "A?B.TTM", "DEL?.TTM", "..OK.TTM" })
        warnings += std::string("Warning : resource name ") + name +
                    " is not a plain file name, resource not dumped\n";
    EXPECT_EQ(r.err, warnings);
    // Joined to dump/TTM/, the name ../../B.TTM would end up in run/, which the compared tree
    // covers.
    expectTree(tree(), expectedTree(a, { { "SCR/OK.SCR.xpm", xpm(2, 1, kTestColours, { "5a" }) },
                                         { "TTM/OK.TTM.txt", ttmListing("", "UPDATE\n") } }));
}

TEST_F(Dump, PicturesWithoutPaletteStopBeforeAnythingIsMade) {
    const struct {
        const char *name;
        Bytes body;
    } pictures[] = {
        { "X.SCR", writer::scrResource({ 2, 1, { 0 } }) },
        { "X.BMP", writer::bmpResource({ { 2, 1, { 0 } } }) },
    };
    // Both rounds share one run directory. This works because neither leaves a dump tree that
    // would stop the next, and writing the second archive replaces the first.
    for (const auto &p : pictures) {
        SCOPED_TRACE(p.name);
        writer::Archive a;
        // A script that could be dumped without a palette. The run must stop before it gets that
        // far.
        a.add("T.TTM", writer::ttmResource(words({ 0x0FF0 }), {}));
        a.add(p.name, p.body);
        support::RunResult r = dump(a);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, loading(2));
        EXPECT_EQ(r.err, fatal("the archive holds pictures but no PAL resource"));
        // Not even the empty directories are there, so the palette is checked before the tree is
        // begun, and the next run is not refused.
        EXPECT_FALSE(fs::exists(runDir + "/dump"));
    }
}

// The counterpart of the test above: without pictures a missing palette is no error.
TEST_F(Dump, ScriptsNeedNoPalette) {
    writer::Archive a;
    a.add("T.TTM", writer::ttmResource(words({ 0x0FF0 }), {}));
    a.add("M.ADS", writer::adsResource({}, words({ 0xFFFF }), {}));
    support::RunResult r = dump(a);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, loading(2) + "---- Dumping ADS : M.ADS  \n---- Dumping TTM : T.TTM  \n");
    expectTree(tree(), expectedTree(a, { { "ADS/M.ADS.txt", adsListing("", "", "END\n") },
                                         { "TTM/T.TTM.txt", ttmListing("", "UPDATE\n") } }));
}

// Puts a backslash before each character with a special meaning, because EXPECT_EXIT reads the
// expected message as a regular expression: the dot in ./dump/ would otherwise match any
// character.
std::string regexQuote(const std::string &s) {
    std::string out;
    for (char c : s) {
        // strchr also finds the closing zero of its list, so a zero byte in s would get a
        // backslash too. The messages used here contain none.
        if (strchr(".[]()*+?{}|^$\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// A path that appears while the dump is writing: a sub-directory made between two of the
// dump's own, or a directory where a file is to be written. The messages carry the paths as
// built, double slashes included.
TEST(DumpRace, PathMadeMeanwhileIsFatal) {
    struct Case {
        // Compared as text with what the dump hands to mkdir, so it has to be spelled the same
        // way, double slashes included.
        const char *after;
        // Made as a directory in every case. In the place of an output file it makes opening for
        // writing fail.
        const char *made;
        std::string message;
    };
    // The first four cases follow the order in which the tree is built: ADS, BMP, SCR, TTM. The
    // others wait for the last directory, when the whole tree exists, and then block one file of
    // each kind. For BMP it is the second image, so the first has been written by then.
    const Case cases[] = {
        { "./dump/", "./dump//ADS/", "directory ./dump//ADS/ already exists" },
        { "./dump//ADS/", "./dump//BMP/", "directory ./dump//BMP/ already exists" },
        { "./dump//BMP/", "./dump//SCR/", "directory ./dump//SCR/ already exists" },
        { "./dump//SCR/", "./dump//TTM/", "directory ./dump//TTM/ already exists" },
        { "./dump//TTM/", "./dump//SCR//A.SCR.xpm",
          "unable to open file ./dump//SCR//A.SCR.xpm in mode 'w'" },
        { "./dump//TTM/", "./dump//BMP//S.BMP.001.xpm",
          "unable to open file ./dump//BMP//S.BMP.001.xpm in mode 'w'" },
        { "./dump//TTM/", "./dump//ADS//M.ADS.txt",
          "unable to open file ./dump//ADS//M.ADS.txt in mode 'w'" },
        { "./dump//TTM/", "./dump//TTM//T.TTM.txt",
          "unable to open file ./dump//TTM//T.TTM.txt in mode 'w'" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.made);
        // A new directory for each round, since the child process leaves a half-built dump tree
        // behind.
        support::TempDir dir;
        smallArchive().write(dir.path());
        // Set before EXPECT_EXIT, so that the child process that runs the dump has the entry as
        // well.
        mkdirAlsoMake = { { c.after, c.made } };
        // The statement runs in a child process, so the changed directory, the redirected output
        // and the exit do not touch the test program. The dump is called directly here, so that
        // its calls reach the mkdir above. Codes 99, 98 and 0 all differ from the expected 1, so
        // neither a failed setup nor a dump that runs to its end can pass.
        EXPECT_EXIT(
            {
                if (chdir(dir.path().c_str()) != 0) _exit(99);
                if (freopen("/dev/null", "w", stdout) == nullptr) _exit(98);
                parseResourceFiles("RESOURCE.MAP");
                dumpAllResources();
                _exit(0);
            },
            ::testing::ExitedWithCode(1), regexQuote(fatal(c.message)));
        // Emptied so that no later mkdir in this process, in the next round or in another test,
        // makes an extra path.
        mkdirAlsoMake.clear();
    }
}

} // namespace
