// TTM slots: loading a script with the scan that builds its tag table, finding tags, and
// emptying a slot with its sprite banks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics.h"
#include "resource.h"
#include "support.h"
#include "ttm.h"
#include "utils.h"

using writer::Bytes;
using writer::ByteWriter;
using writer::Ref;

namespace {

struct ScanCase {
    const char *name; // also the resource's name, with ".TTM"
    Bytes script;
    int numDeclared;
    std::vector<TtmTag> table; // the whole table after loading
};

std::vector<Ref> declared(int count) {
    std::vector<Ref> refs;
    for (int i = 0; i < count; i++) refs.push_back({ (uint16_t)(100 + i), "declared " + std::to_string(i) });
    return refs;
}

const std::vector<ScanCase> &scanCases() {
    static const std::vector<ScanCase> cases = [] {
        std::vector<ScanCase> c;
        {
            ByteWriter w;
            w.words({ TTM_SET_DELAY, 4, TTM_UPDATE });
            c.push_back({ "NOTAGS", w.bytes, 0, {} });
        }
        {
            ByteWriter w;
            w.words({ TTM_SET_DELAY, 4, TTM_TAG, 7, TTM_UPDATE });
            c.push_back({ "MORE", w.bytes, 3, { { 7, 8 }, { 0, 0 }, { 0, 0 } } });
        }
        {
            ByteWriter w;
            w.words({ TTM_TAG, 4, TTM_UPDATE, TTM_LOCAL_TAG, 4, TTM_LOCAL_TAG, 9, TTM_UPDATE, TTM_TAG, 4 });
            c.push_back({ "TWICE", w.bytes, 4, { { 4, 4 }, { 4, 10 }, { 9, 14 }, { 4, 20 } } });
        }
        {
            // Every way an instruction's arguments are stepped over. Strings: "" takes 2
            // bytes, "A" 2, "AB" 4 (whatever its pad byte holds), "ABC" 4.
            ByteWriter w;
            w.words({ TTM_LOAD_SCREEN }).ttmString("").words({ TTM_TAG, 1 });
            w.words({ TTM_LOAD_IMAGE }).ttmString("A").words({ TTM_TAG, 2 });
            w.words({ TTM_LOAD_IMAGE }).raw(Bytes{ 'A', 'B', 0, 0x11 }).words({ TTM_TAG, 3 });
            w.words({ TTM_LOAD_PALETTE }).ttmString("ABC").words({ TTM_TAG, 4 });
            w.words({ 0x000E }); // an unknown opcode of 14 arguments that look like tags
            for (int i = 0; i < 7; i++) w.words({ TTM_TAG, 0x1101 });
            w.words({ TTM_TAG, 5 });
            w.words({ TTM_SET_DELAY, TTM_TAG }); // an argument that looks like a tag
            w.words({ 0x123F }).raw(Bytes{ 0, 0x55 }).words({ TTM_TAG, 6 }); // unknown, one string
            w.words({ 0x0000, TTM_TAG, 7, TTM_LOCAL_TAG, 8 });
            c.push_back({ "SCAN",
                          w.bytes,
                          8,
                          { { 1, 8 },
                            { 2, 16 },
                            { 3, 26 },
                            { 4, 36 },
                            { 5, 70 },
                            { 6, 82 },
                            { 7, 88 },
                            { 8, 92 } } });
        }
        {
            ByteWriter w;
            w.words({ TTM_TAG, 1, TTM_UPDATE, TTM_TAG, 2, TTM_UPDATE, TTM_LOCAL_TAG, 3 });
            c.push_back({ "EXTRA", w.bytes, 1, { { 1, 4 }, { 2, 10 }, { 3, 16 } } });
        }
        {
            ByteWriter w;
            w.words({ TTM_TAG, 1, TTM_TAG }); // the last tag has no argument
            c.push_back({ "CUTTAG", w.bytes, 0, { { 1, 4 } } });
        }
        {
            ByteWriter w;
            w.words({ TTM_TAG, 1 }).u8(0x11); // a stray last byte
            c.push_back({ "ODDSIZE", w.bytes, 0, { { 1, 4 } } });
        }
        {
            ByteWriter w;
            w.words({ TTM_TAG, 1, TTM_LOAD_SCREEN }).raw(Bytes{ 'A', 'B', 0x11, 0x11, 'C' }); // no zero byte
            c.push_back({ "CUTSTR", w.bytes, 0, { { 1, 4 } } });
        }
        c.push_back({ "EMPTY", {}, 0, {} });
        c.push_back({ "EMPTYDCL", {}, 2, { { 0, 0 }, { 0, 0 } } });
        return c;
    }();
    return cases;
}

std::string resourceName(const ScanCase &c) {
    return std::string(c.name) + ".TTM";
}

support::TempDir *archiveDir = nullptr; // heap-held: a death test's exit must not remove it

class SlotEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        archiveDir = new support::TempDir();
        writer::Archive a;
        a.add("TEST.PAL", writer::palResource(support::testPalette()));
        for (const ScanCase &c : scanCases())
            a.add(resourceName(c), writer::ttmResource(c.script, declared(c.numDeclared)));
        a.add("S.BMP", writer::bmpResource({ { 2, 2, { 0x12, 0x34 } }, { 4, 1, { 0x56, 0x78 } } }));
        a.write(archiveDir->path());
        if (chdir(archiveDir->path().c_str()) != 0) FAIL() << "cannot enter " << archiveDir->path();
        parseResourceFiles("RESOURCE.MAP");
    }
    void TearDown() override {
        if (chdir("/") != 0) ADD_FAILURE() << "cannot leave the archive's directory";
        delete archiveDir;
        archiveDir = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new SlotEnvironment);

// A slot emptied the way the engine does at start-up, released after each test.
class Slot : public ::testing::Test {
  protected:
    void SetUp() override { ttmInitSlot(&slot); }
    void TearDown() override { ttmResetSlot(&slot); }
    TtmSlot slot;
};

void PrintTo(const ScanCase &c, std::ostream *os) {
    *os << c.name;
}

class Scan : public Slot, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, BuildsTheTagTable) {
    const ScanCase &c = GetParam();
    std::string name = resourceName(c);
    ttmLoadTtm(&slot, name.c_str());
    const TtmResource *res = findTtmResource(name.c_str());
    EXPECT_EQ(slot.data, res->data); // borrowed, not copied
    EXPECT_EQ(slot.dataSize, c.script.size());
    ASSERT_EQ(slot.numTags, (int)c.table.size());
    for (size_t i = 0; i < c.table.size(); i++) {
        EXPECT_EQ(slot.tags[i].id, c.table[i].id) << "entry " << i;
        EXPECT_EQ(slot.tags[i].tagOffset, c.table[i].tagOffset) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Scan, ::testing::ValuesIn(scanCases()),
                         [](const ::testing::TestParamInfo<ScanCase> &p) {
                             return std::string(p.param.name);
                         });

std::string notFound(unsigned tag) {
    return "Warning : TTM tag #" + std::to_string(tag) + " not found, returning offset 0000\n";
}

TEST_F(Slot, FindTag) {
    const struct {
        const char *script;
        uint16_t tag;
        uint32_t offset; // 0: not found, with the warning
    } lookups[] = {
        { "NOTAGS.TTM", 0, 0 },   { "NOTAGS.TTM", 1, 0 }, { "NOTAGS.TTM", 65535, 0 },
        { "MORE.TTM", 7, 8 },     { "MORE.TTM", 0, 0 },   // unfilled entries hold id 0 but are no tag 0
        { "MORE.TTM", 100, 0 },                           // the declared list's ids are not the table's
        { "TWICE.TTM", 4, 4 },    { "TWICE.TTM", 9, 14 }, // the first occurrence wins
        { "SCAN.TTM", 5, 70 },    { "SCAN.TTM", 8, 92 },  { "SCAN.TTM", 0x1101, 0 },
        { "EXTRA.TTM", 3, 16 }, // past the declared count
        { "EMPTYDCL.TTM", 0, 0 },
    };
    for (const auto &l : lookups) {
        SCOPED_TRACE(std::string(l.script) + " tag " + std::to_string(l.tag));
        ttmLoadTtm(&slot, l.script);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ttmFindTag(&slot, l.tag), l.offset);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), l.offset == 0 ? notFound(l.tag) : "");
        ttmResetSlot(&slot);
    }
}

TEST_F(Slot, LoadPrintsItsDebugLineOnlyInDebugMode) {
    for (int mode : { 0, 1 }) {
        debugMode = mode;
        testing::internal::CaptureStdout();
        ttmLoadTtm(&slot, "MORE.TTM");
        std::string out = testing::internal::GetCapturedStdout();
        debugMode = 0;
        EXPECT_EQ(out, mode ? "---- Loading MORE.TTM\n" : "");
        ttmResetSlot(&slot);
    }
}

TEST(SlotDeathTest, UnknownScriptEndsTheProgram) {
    static TtmSlot slot;
    ttmInitSlot(&slot);
    EXPECT_EXIT(ttmLoadTtm(&slot, "NOPE.TTM"), ::testing::ExitedWithCode(1),
                "Fatal error : TTM resource NOPE.TTM not found");
}

TEST_F(Slot, InitForgetsWithoutFreeing) {
    // Whatever the slot held is forgotten: the sanitizer build would report a free of it.
    memset(&slot, 0xA5, sizeof slot);
    ttmInitSlot(&slot);
    EXPECT_EQ(slot.data, nullptr);
    for (int b = 0; b < TTM_NUM_BANKS; b++) EXPECT_EQ(slot.numSprites[b], 0) << "bank " << b;
    ttmResetSlot(&slot);
    EXPECT_EQ(slot.data, nullptr);
}

TEST_F(Slot, ResetReleasesScriptAndBanksAndMayBeRepeated) {
    ttmLoadTtm(&slot, "TWICE.TTM");
    ttmLoadBmp(&slot, 0, "S.BMP");
    ttmLoadBmp(&slot, 5, "S.BMP");
    ASSERT_EQ(slot.numSprites[5], 2);
    ttmResetSlot(&slot);
    EXPECT_EQ(slot.data, nullptr);
    for (int b = 0; b < TTM_NUM_BANKS; b++) EXPECT_EQ(slot.numSprites[b], 0) << "bank " << b;
    ttmResetSlot(&slot);
    EXPECT_EQ(slot.data, nullptr);

    // The emptied slot takes another script, with a table of its own.
    ttmLoadTtm(&slot, "MORE.TTM");
    EXPECT_EQ(slot.numTags, 3);
    EXPECT_EQ(ttmFindTag(&slot, 7), 8u);
}

TEST_F(Slot, EmptySlotHasNoTags) {
    // A scene may be started in a slot that its ADS resource left empty.
    const std::vector<std::pair<const char *, std::function<void()>>> empties = {
        { "after init over old contents",
          [this] {
              memset(&slot, 0xA5, sizeof slot);
              ttmInitSlot(&slot);
          } },
        { "after reset",
          [this] {
              ttmLoadTtm(&slot, "MORE.TTM");
              ttmResetSlot(&slot);
          } },
    };
    for (const auto &[name, empty] : empties) {
        SCOPED_TRACE(name);
        empty();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ttmFindTag(&slot, 7), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), notFound(7));
    }
}

TEST_F(Slot, ResetOfBanksWithoutScript) {
    ttmLoadBmp(&slot, 3, "S.BMP");
    ttmResetSlot(&slot);
    EXPECT_EQ(slot.data, nullptr);
    EXPECT_EQ(slot.numSprites[3], 0);
}

} // namespace
