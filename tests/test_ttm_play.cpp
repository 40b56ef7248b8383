// One pass of a TTM thread (ttmPlay with its opcode table and argument rule), and the ttm mode
// that plays one script straight through once, in process and through the binary.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "events.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "platform.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "scenes.h"
#include "sound.h"
#include "support.h"
#include "ttm.h"
#include "ttm_hooks.h"
#include "utils.h"

using writer::Bytes;
using writer::ByteWriter;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One instruction: the opcode word and its argument words.
Bytes op(uint16_t word, std::initializer_list<uint16_t> args = {}) {
    ByteWriter w;
    w.u16(word);
    for (uint16_t a : args) w.u16(a);
    return w.bytes;
}

// One instruction with a string argument, padded by the writer.
Bytes op(uint16_t word, const std::string &text) {
    return ByteWriter().u16(word).ttmString(text).bytes;
}

Bytes raw(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

const Bytes kUpdate = op(TTM_UPDATE);
const Bytes kNothing = op(TTM_DRAW_BACKGROUND); // debug only: a harmless instruction to end on

// Scripts that need a tag table, loaded from the archive by ttmLoadTtm.
//   0 TAG 1 | 4 SET_COLORS 1 1 | 10 UPDATE | 12 TAG 2 | 16 DRAW_PIXEL 0 0 | 22 PURGE |
//   24 SET_DELAY 9 | 28 UPDATE | 30 LOCAL_TAG 7 | 34 PURGE | 36 UPDATE | 38 DRAW_BACKGROUND
const Bytes kPurgeScript =
    cat({ op(TTM_TAG, { 1 }), op(TTM_SET_COLORS, { 1, 1 }), kUpdate, op(TTM_TAG, { 2 }),
          op(TTM_DRAW_PIXEL, { 0, 0 }), op(TTM_PURGE), op(TTM_SET_DELAY, { 9 }), kUpdate,
          op(TTM_LOCAL_TAG, { 7 }), op(TTM_PURGE), kUpdate, kNothing });
// A PURGE before the first tag: 0 PURGE | 2 UPDATE | 4 TAG 1 | 8 UPDATE
const Bytes kPurgeFirstScript = cat({ op(TTM_PURGE), kUpdate, op(TTM_TAG, { 1 }), kUpdate });
//   0 TAG 1 | 4 UPDATE | 6 TAG 3 | 10 UPDATE | 12 GOTO_TAG 3 | 16 SET_DELAY 8 | 20 UPDATE |
//   22 GOTO_TAG 3 | 26 GOTO_TAG 9 | 30 UPDATE | 32 GOTO_TAG 65535 | 36 GOTO_TAG 1 | 40 UPDATE |
//   42 DRAW_BACKGROUND | 44 UPDATE | 46 DRAW_BACKGROUND
const Bytes kGotoScript =
    cat({ op(TTM_TAG, { 1 }), kUpdate, op(TTM_TAG, { 3 }), kUpdate, op(TTM_GOTO_TAG, { 3 }),
          op(TTM_SET_DELAY, { 8 }), kUpdate, op(TTM_GOTO_TAG, { 3 }), op(TTM_GOTO_TAG, { 9 }), kUpdate,
          op(TTM_GOTO_TAG, { 65535 }), op(TTM_GOTO_TAG, { 1 }), kUpdate, kNothing, kUpdate, kNothing });
// For the ttm mode: jumps backwards and PURGE, which the mode must not follow.
const Bytes kModeScript =
    cat({ op(TTM_TIMER, { 0, 0 }), op(TTM_TAG, { 1 }), op(TTM_SET_COLORS, { 1, 2 }),
          op(TTM_DRAW_PIXEL, { 3, 4 }), kUpdate, op(TTM_GOTO_TAG, { 1 }), kUpdate, op(TTM_PURGE), kNothing,
          kUpdate, op(TTM_TAG, { 2 }), op(TTM_GOTO_TAG, { 1 }), kUpdate });
const std::string kModeDebug = "---- Loading MODE.TTM\n"
                               "    TIMER 0 0\n"
                               "\n    :TAG 1 ------------------------\n"
                               "    SET_COLORS 1 2\n"
                               "    DRAW_PIXEL 3 4\n"
                               "    UPDATE\n"
                               "    GOTO_TAG 1\n"
                               "    UPDATE\n"
                               "    PURGE\n"
                               "    DRAW_BACKGROUND\n"
                               "    UPDATE\n"
                               "\n    :TAG 2 ------------------------\n"
                               "    GOTO_TAG 1\n"
                               "    UPDATE\n";

// Sprite 1 of SPR.BMP, row by row: no colour 5, which the test palette makes the transparent key.
const std::vector<uint8_t> kSprite1 = { 3, 4, 6, 7, 8, 9, 10, 11 };

writer::Archive archive() {
    writer::Archive a;
    a.add("PAL.PAL", writer::palResource(support::testPalette()));
    a.add("BG.SCR", writer::scrResource({ 4, 2, support::packPixels({ 1, 2, 3, 4, 6, 7, 8, 9 }) }));
    a.add("BIG.SCR", writer::scrResource({ 642, 2, Bytes(642, 0) }));
    a.add("SPR.BMP", writer::bmpResource({ { 2, 1, support::packPixels({ 1, 2 }) },
                                           { 4, 2, support::packPixels(kSprite1) } }));
    a.add("ODD.BMP", writer::bmpResource({ { 3, 2, Bytes(3, 0x11) } }));
    a.add("PURGE.TTM", writer::ttmResource(kPurgeScript, { { 1, "one" }, { 2, "two" } }));
    a.add("PURGE0.TTM", writer::ttmResource(kPurgeFirstScript, { { 1, "one" } }));
    a.add("GOTO.TTM", writer::ttmResource(kGotoScript, { { 1, "one" }, { 3, "three" } }));
    a.add("MODE.TTM", writer::ttmResource(kModeScript, { { 1, "one" }, { 2, "two" } }));
    // Ends in an instruction cut off by the end of the data.
    a.add("CUT.TTM", writer::ttmResource(cat({ op(TTM_TIMER, { 0, 0 }), op(TTM_DRAW_PIXEL, { 1, 1 }), kUpdate,
                                               op(TTM_DRAW_LINE, { 1, 2 }) }),
                                         {}));
    // Ends in a single byte after its last UPDATE.
    a.add("TAIL.TTM", writer::ttmResource(cat({ op(TTM_TIMER, { 0, 0 }), kUpdate, Bytes{ 0x42 } }), {}));
    a.add("BADSCR.TTM", writer::ttmResource(
                            cat({ op(TTM_TIMER, { 0, 0 }), op(TTM_LOAD_SCREEN, "NOPE.SCR"), kUpdate }), {}));
    return a;
}

// The archive, loaded once for the whole process (the resource tables only grow), with a
// window on SDL's dummy driver.
class TtmWorld : public ::testing::Environment {
  public:
    void SetUp() override {
        dir = std::make_unique<support::TempDir>();
        support::openArchive(archive(), *dir);
        soundDisabled = 1; // no samples in process: PLAY_SAMPLE only prints its debug line
    }
    void TearDown() override {
        support::closeArchive();
        dir.reset();
    }

  private:
    std::unique_ptr<support::TempDir> dir;
};

[[maybe_unused]] ::testing::Environment *const kWorld = ::testing::AddGlobalTestEnvironment(new TtmWorld);

// A slot over its own copy of a script, sized exactly so that the sanitizer build sees any read
// past the data; it has no tag table. Or a slot loaded from the archive by name.
class Slot {
  public:
    explicit Slot(const Bytes &code) : copy(new uint8_t[code.size()]) {
        if (!code.empty()) memcpy(copy.get(), code.data(), code.size());
        ttmInitSlot(&slot);
        slot.data = copy.get();
        slot.dataSize = (uint32_t)code.size();
        slot.tags = nullptr;
        slot.numTags = 0;
    }
    explicit Slot(const std::string &ttmName) {
        ttmInitSlot(&slot);
        ttmLoadTtm(&slot, ttmName.c_str());
    }
    ~Slot() { ttmResetSlot(&slot); }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    TtmSlot *get() { return &slot; }

  private:
    std::unique_ptr<uint8_t[]> copy;
    TtmSlot slot;
};

// A running thread over a slot with its own layer; delay and timer differ from what SET_DELAY
// and TIMER write, so that every write shows.
class Thread {
  public:
    explicit Thread(TtmSlot *slot, uint32_t offset = 0) {
        memset(&t, 0, sizeof t);
        t.cursor.ttmSlot = slot;
        t.isRunning = SCENE_RUNNING;
        t.cursor.offset = offset;
        t.cursor.delay = 10;
        t.cursor.timer = 7;
        t.cursor.fgColor = 15;
        t.cursor.bgColor = 15;
        t.cursor.pen = GrPen{ grNewLayer(), 0, 0 };
    }
    ~Thread() { grFreeLayer(t.cursor.pen.layer); }
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    SceneThread t;
};

// The fields a pass may touch, and those it must not, in one line for comparisons.
std::string fields(const SceneThread &t) {
    char line[256];
    snprintf(line, sizeof line,
             "isRunning %d offset %u delay %u timer %u next %u bank %u fg %u bg %u | sceneTimer %d "
             "scene %u,%u iterations %d",
             t.isRunning, t.cursor.offset, t.cursor.delay, t.cursor.timer, t.cursor.nextGotoOffset,
             t.cursor.selectedBmpSlot, t.cursor.fgColor, t.cursor.bgColor, t.sceneTimer, t.sceneSlot,
             t.sceneTag, t.sceneIterations);
    return line;
}

using support::Output;

// One pass, with debug lines on or off, capturing both output streams.
Output pass(SceneThread *thread, bool debug = false) {
    // As the play loop does: the end of the scene in the pass marks the thread ended.
    return support::capture(
        [thread] {
            if (ttmPlay(&thread->cursor, thread->sceneTimer != 0)) thread->isRunning = SCENE_ENDED;
        },
        debug);
}

// Drawn pixels of a surface by position, as palette indices (-1 for a colour not in it).
using Pixels = std::map<std::pair<int, int>, int>;

Pixels drawn(Layer layer) {
    Pixels p;
    if (layer == nullptr) return p;
    const uint32_t *pixels = grLayerPixels(layer);
    for (int y = 0; y < grLayerHeight(layer); y++)
        for (int x = 0; x < grLayerWidth(layer); x++) {
            uint32_t value = pixels[y * grLayerWidth(layer) + x];
            if (value == 0x00A800A8) continue; // transparent
            int colour = -1;
            for (int i = 0; i < GR_NUM_COLORS && colour < 0; i++)
                if (grPaletteColor((uint8_t)i) == value) colour = i;
            p[{ x, y }] = colour;
        }
    return p;
}

constexpr uint8_t kHole = 0xFF; // a pixel of a block that is not drawn

// Pixels of a block w wide at (x, y), row by row.
Pixels block(int x, int y, int w, const std::vector<uint8_t> &colours) {
    Pixels p;
    for (size_t i = 0; i < colours.size(); i++)
        if (colours[i] != kHole) p[{ x + (int)i % w, y + (int)i / w }] = colours[i];
    return p;
}

Pixels merge(std::initializer_list<Pixels> parts) {
    Pixels out;
    for (const Pixels &p : parts)
        for (const auto &[k, v] : p) out[k] = v;
    return out;
}

class TtmPlay : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        debugMode = 0;
        ttmDx = ttmDy = 0;
        grDropSavedZones(); // drop saved zones left by an earlier test
    }
};

// {===== the opcode table, instruction by instruction

struct OpCase {
    const char *name;  // what ttmFindOp names the word, nullptr for a word it does not know
    Bytes code;        // one instruction
    const char *debug; // its debug line(s)
    const char *err;   // standard error
    void (*change)(SceneThread &);
};

TEST_F(TtmPlay, EveryOpcodeTakesItsArgumentsPrintsItsLineAndSetsItsFields) {
    const std::string longName(25, 'L');
    const OpCase cases[] = {
        { "SAVE_BACKGROUND", op(TTM_SAVE_BACKGROUND, "SAVED"), "", "", nullptr },
        { "DRAW_BACKGROUND", op(TTM_DRAW_BACKGROUND), "    DRAW_BACKGROUND\n", "", nullptr },
        // Untimed: the scene ends, and the pass still runs on to the UPDATE.
        { "PURGE", op(TTM_PURGE), "    PURGE\n", "", [](SceneThread &t) { t.isRunning = SCENE_ENDED; } },
        { "SET_DELAY", op(TTM_SET_DELAY, { 0 }), "    SET_DELAY 0\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 4; } },
        { "SET_DELAY", op(TTM_SET_DELAY, { 3 }), "    SET_DELAY 3\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 4; } },
        { "SET_DELAY", op(TTM_SET_DELAY, { 4 }), "    SET_DELAY 4\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 4; } },
        { "SET_DELAY", op(TTM_SET_DELAY, { 5 }), "    SET_DELAY 5\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 5; } },
        { "SET_DELAY", op(TTM_SET_DELAY, { 65535 }), "    SET_DELAY 65535\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 65535; } },
        { "SET_BMP_SLOT", op(TTM_SET_BMP_SLOT, { 257 }), "    SET_BMP_SLOT 257\n", "",
          [](SceneThread &t) { t.cursor.selectedBmpSlot = 1; } },
        { "SET_BMP_SLOT", op(TTM_SET_BMP_SLOT, { 5 }), "    SET_BMP_SLOT 5\n", "",
          [](SceneThread &t) { t.cursor.selectedBmpSlot = 5; } },
        { "SET_PALETTE_SLOT", op(TTM_SET_PALETTE_SLOT, { 3 }), "    SET_PALETTE_SLOT 3\n", "", nullptr },
        { ":LOCAL_TAG", op(TTM_LOCAL_TAG, { 5 }), "    :LOCAL_TAG 5\n", "", nullptr },
        { ":TAG", op(TTM_TAG, { 65535 }), "\n    :TAG 65535 ------------------------\n", "", nullptr },
        { "TTM_UNKNOWN_1", op(TTM_UNKNOWN_1, { 9 }), "    TTM_UNKNOWN_1 9\n", "", nullptr },
        // This slot has no tag table: every tag is missing.
        { "GOTO_TAG", op(TTM_GOTO_TAG, { 65535 }), "    GOTO_TAG 65535\n",
          "Warning : TTM tag #65535 not found, returning offset 0000\n",
          [](SceneThread &t) { t.cursor.nextGotoOffset = 0; } },
        { "SET_COLORS", op(TTM_SET_COLORS, { 0x1234, 0x0105 }), "    SET_COLORS 4660 261\n", "",
          [](SceneThread &t) {
              t.cursor.fgColor = 0x34;
              t.cursor.bgColor = 0x05;
          } },
        { "SET_FRAME1", op(TTM_SET_FRAME1, { 3, 4 }), "    SET_FRAME1 3 4\n", "", nullptr },
        { "TIMER", op(TTM_TIMER, { 3, 4 }), "    TIMER 3 4\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 3; } },
        { "TIMER", op(TTM_TIMER, { 0, 0 }), "    TIMER 0 0\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 0; } },
        // The sum does not wrap in 16 bits.
        { "TIMER", op(TTM_TIMER, { 65535, 65535 }), "    TIMER 65535 65535\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 65535; } },
        { "TIMER", op(TTM_TIMER, { 65535, 2 }), "    TIMER 65535 2\n", "",
          [](SceneThread &t) { t.cursor.delay = t.cursor.timer = 32768; } },
        { "SET_CLIP_ZONE", op(TTM_SET_CLIP_ZONE, { 1, 2, 300, 400 }), "    SET_CLIP_ZONE 1 2 300 400\n", "",
          nullptr },
        { "FADE_OUT", op(TTM_FADE_OUT), "", "", nullptr },
        { "FADE_IN", op(TTM_FADE_IN), "", "", nullptr },
        { "COPY_ZONE_TO_BG", op(TTM_COPY_ZONE_TO_BG, { 1, 2, 3, 4 }), "    COPY_ZONE_TO_BG 1 2 3 4\n", "",
          nullptr },
        { "SAVE_IMAGE1", op(TTM_SAVE_IMAGE1, { 1, 2, 3, 4 }), "    SAVE_IMAGE1 1 2 3 4\n", "", nullptr },
        { "DRAW_PIXEL", op(TTM_DRAW_PIXEL, { 65535, 2 }), "    DRAW_PIXEL 65535 2\n", "", nullptr },
        { "SAVE_ZONE", op(TTM_SAVE_ZONE, { 1, 2, 3, 4 }), "    SAVE_ZONE 1 2 3 4\n", "", nullptr },
        { "RESTORE_ZONE", op(TTM_RESTORE_ZONE, { 1, 2, 3, 4 }), "    RESTORE_ZONE 1 2 3 4\n", "", nullptr },
        { "DRAW_LINE", op(TTM_DRAW_LINE, { 1, 2, 3, 4 }), "    DRAW_LINE 1 2 3 4\n", "", nullptr },
        { "DRAW_RECT", op(TTM_DRAW_RECT, { 1, 2, 3, 4 }), "    DRAW_RECT 1 2 3 4\n", "", nullptr },
        { "DRAW_CIRCLE", op(TTM_DRAW_CIRCLE, { 1, 2, 4, 4 }), "    DRAW_CIRCLE 1 2 4 4\n", "", nullptr },
        { "DRAW_SPRITE", op(TTM_DRAW_SPRITE, { 1, 2, 3, 7 }), "    DRAW_SPRITE 1 2 3 7\n",
          "Warning : grDrawSprite(): less than 3 sprites loaded in slot 7\n", nullptr },
        { "DRAW_SPRITE1", op(TTM_DRAW_SPRITE1), "", "", nullptr },
        { "DRAW_SPRITE_FLIP", op(TTM_DRAW_SPRITE_FLIP, { 1, 2, 0, 0 }), "    DRAW_SPRITE_FLIP 1 2 0 0\n",
          "Warning : grDrawSpriteFlip(): less than 0 sprites loaded in slot 0\n", nullptr },
        { "DRAW_SPRITE3", op(TTM_DRAW_SPRITE3), "", "", nullptr },
        { "CLEAR_SCREEN", op(TTM_CLEAR_SCREEN, { 9 }), "    CLEAR_SCREEN 9\n", "", nullptr },
        { "DRAW_SCREEN", op(TTM_DRAW_SCREEN, { 1, 2, 3, 4, 5, 65535 }), "    DRAW_SCREEN 1 2 3 4 5 65535\n",
          "", nullptr },
        { "LOAD_SAMPLE", op(TTM_LOAD_SAMPLE), "", "", nullptr },
        { "SELECT_SAMPLE", op(TTM_SELECT_SAMPLE), "", "", nullptr },
        { "DESELECT_SAMPLE", op(TTM_DESELECT_SAMPLE), "", "", nullptr },
        { "PLAY_SAMPLE", op(TTM_PLAY_SAMPLE, { 3 }), "    PLAY_SAMPLE 3\n", "", nullptr },
        { "STOP_SAMPLE", op(TTM_STOP_SAMPLE), "", "", nullptr },
        { "LOAD_SCREEN", op(TTM_LOAD_SCREEN, "BG.SCR"), "    LOAD_SCREEN BG.SCR\n", "", nullptr },
        { "LOAD_IMAGE", op(TTM_LOAD_IMAGE, "SPR.BMP"), "    LOAD_IMAGE SPR.BMP\n", "", nullptr },
        { "LOAD_PALETTE", op(TTM_LOAD_PALETTE, "PAL.PAL"), "    LOAD_PALETTE PAL.PAL\n", "", nullptr },
        // Words the program does not know: skipped by their nibble, silent, whatever they look like.
        { nullptr, op(0x0013, { 1, 2, 3 }), "", "", nullptr },
        { nullptr, op(0x1022, { 3, 4 }), "", "", nullptr }, // TIMER's high bits
        { nullptr, op(0x1020), "", "", nullptr },           // SET_DELAY's high bits
        { nullptr, op(0x0FF1, { 0 }), "", "", nullptr },    // UPDATE's high bits: no end of pass
        { nullptr, op(0x00AE, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }), "", "", nullptr },
        { nullptr, op(0x123F, "ABC"), "", "", nullptr },
        { nullptr, op(0xFFFF, longName), "", "", nullptr },
    };
    for (const OpCase &c : cases) {
        uint16_t word = (uint16_t)(c.code[0] | c.code[1] << 8);
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << word);
        const TtmOpInfo *info = ttmFindOp(word);
        if (c.name == nullptr)
            EXPECT_EQ(info, nullptr);
        else if (info == nullptr)
            ADD_FAILURE() << "unknown to ttmFindOp";
        else
            EXPECT_STREQ(info->name, c.name);

        // The pass must end at the UPDATE right after the instruction, and not reach the end.
        Slot slot(cat({ c.code, kUpdate, kNothing }));
        Thread thread(slot.get());
        SceneThread expected = thread.t;
        expected.cursor.offset = (uint32_t)c.code.size() + 2;
        if (c.change != nullptr) c.change(expected);
        Output o = pass(&thread.t, true);
        EXPECT_EQ(o.out, std::string(c.debug) + "    UPDATE\n");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(fields(thread.t), fields(expected));
    }
}

// A string argument: its characters, the zero, and a pad byte (of any value) to an even length.
// The buffer keeps 19 characters; the position always moves past the whole string.
TEST_F(TtmPlay, StringArgumentsTakeTheirPadByteAndLongNamesAreCutTo19) {
    const std::string s19 = "ABCDEFGHIJKLMNOPQRS", s20 = s19 + "T", s30 = s20 + "UVWXYZ0123";
    struct Case {
        Bytes argument;
        const char *shown;
    } cases[] = {
        { { 0, 'P' }, "" },
        { raw(std::string("A", 2)), "A" },
        { cat({ raw(std::string("AB", 3)), { 0xF0 } }), "AB" }, // the pad reads as half an UPDATE
        { raw(std::string("ABC", 4)), "ABC" },
        { raw(std::string(s19.c_str(), 20)), s19.c_str() },
        { cat({ raw(std::string(s20.c_str(), 21)), { 0x0F } }), s19.c_str() },
        { cat({ raw(std::string(s30.c_str(), 31)), { 'p' } }), s19.c_str() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Slot slot(cat({ op(TTM_LOAD_PALETTE), c.argument, kUpdate, kNothing }));
        Thread thread(slot.get());
        Output o = pass(&thread.t, true);
        EXPECT_EQ(o.out, std::string("    LOAD_PALETTE ") + c.shown + "\n    UPDATE\n");
        EXPECT_EQ(thread.t.cursor.offset, 2 + c.argument.size() + 2);
        EXPECT_EQ(thread.t.isRunning, SCENE_RUNNING);
    }
}

TEST_F(TtmPlay, DecoderFollowsTheNibbleAndNeverReadsPastTheData) {
    const Bytes three = { 1, 1, 2, 2, 3, 3 };
    struct Case {
        const char *what;
        Bytes data;
        uint32_t offset;
        bool isWhole;
        uint32_t end; // the offset after the instruction
        std::vector<uint16_t> args;
        std::string text;
    } cases[] = {
        { "three words", cat({ op(0x0013), three }), 0, true, 8, { 0x0101, 0x0202, 0x0303 }, "" },
        { "a word short", cat({ op(0x0013), Bytes(5, 1) }), 0, false, 0, {}, "" },
        { "at an offset",
          cat({ Bytes(2, 7), op(0x0013), three }),
          2,
          true,
          10,
          { 0x0101, 0x0202, 0x0303 },
          "" },
        { "at an odd offset, a byte short",
          cat({ Bytes(3, 7), op(0x0013), Bytes(5, 1) }),
          3,
          false,
          0,
          {},
          "" },
        { "a nibble above 6 still counts its words", cat({ op(0x000E), Bytes(28, 1) }), 0, true, 30,
          std::vector<uint16_t>(6, 0x0101), "" },
        { "no arguments", op(TTM_UPDATE), 0, true, 2, {}, "" },
        { "at the end", Bytes(2, 1), 2, false, 0, {}, "" },
        { "past the end", Bytes(2, 1), 3, false, 0, {}, "" },
        { "half a word", { 0xF0 }, 0, false, 0, {}, "" },
        { "an empty string and its pad byte", cat({ op(TTM_LOAD_PALETTE), { 0, 9 } }), 0, true, 4, {}, "" },
        { "one character and the zero byte", cat({ op(TTM_LOAD_PALETTE), { 'A', 0 } }), 0, true, 4, {}, "A" },
        { "two characters, zero and pad",
          cat({ op(TTM_LOAD_PALETTE), { 'A', 'B', 0, 9 } }),
          0,
          true,
          6,
          {},
          "AB" },
        { "the pad byte is missing", cat({ op(TTM_LOAD_PALETTE), { 'A', 'B', 0 } }), 0, false, 0, {}, "" },
        { "no zero byte", cat({ op(TTM_LOAD_PALETTE), { 'A', 'B', 'C', 'D' } }), 0, false, 0, {}, "" },
        { "a string after an earlier one, of a word without a name",
          cat({ { 'A', 'B', 'C', 0 }, op(0x123F), { 'X', 0 } }),
          4,
          true,
          8,
          {},
          "X" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the data's bytes, so that the sanitizer sees any read past them.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.data.size()]);
        if (!c.data.empty()) memcpy(data.get(), c.data.data(), c.data.size());
        uint32_t offset = c.offset;
        TtmInstruction ins;
        bool isWhole = ttmNextInstruction(data.get(), (uint32_t)c.data.size(), &offset, &ins);
        EXPECT_EQ(isWhole, c.isWhole);
        if (!c.isWhole) {
            EXPECT_EQ(offset, c.offset) << "a failed read moves nothing";
            continue;
        }
        EXPECT_EQ(offset, c.end);
        EXPECT_EQ(std::vector<uint16_t>(ins.args, ins.args + ins.numArgs), c.args);
        EXPECT_EQ(std::string(ins.text), c.text);
    }
}

// }=====

// {===== drawing

struct DrawCase {
    const char *what;
    int dx, dy; // ttmDx, ttmDy
    Bytes code;
    Pixels expected;
};

TEST_F(TtmPlay, DrawingGoesToTheThreadsLayerAtTheDrawingOffset) {
    const DrawCase cases[] = {
        { "pixel in fgColor",
          10,
          20,
          cat({ op(TTM_SET_COLORS, { 2, 3 }), op(TTM_DRAW_PIXEL, { 1, 2 }) }),
          { { { 11, 22 }, 2 } } },
        { "a colour above 15 draws its low four bits",
          0,
          0,
          cat({ op(TTM_SET_COLORS, { 0x01F2, 0 }), op(TTM_DRAW_PIXEL, { 0, 0 }) }),
          { { { 0, 0 }, 2 } } },
        { "negative coordinates",
          5,
          0,
          cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 0xFFFF, 0 }) }),
          { { { 4, 0 }, 1 } } },
        { "a negative offset",
          -5,
          -1,
          cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 7, 3 }) }),
          { { { 2, 2 }, 1 } } },
        { "line from its first point",
          100,
          50,
          cat({ op(TTM_SET_COLORS, { 3, 0 }), op(TTM_DRAW_LINE, { 0, 0, 4, 2 }) }),
          { { { 100, 50 }, 3 }, { { 101, 50 }, 3 }, { { 102, 51 }, 3 }, { { 103, 51 }, 3 } } },
        { "line starting left of the layer",
          0,
          0,
          cat({ op(TTM_SET_COLORS, { 4, 0 }), op(TTM_DRAW_LINE, { 0xFFFE, 5, 3, 5 }) }),
          { { { 0, 5 }, 4 }, { { 1, 5 }, 4 }, { { 2, 5 }, 4 } } },
        { "rectangle at a negative x", 0, 0,
          cat({ op(TTM_SET_COLORS, { 6, 0 }), op(TTM_DRAW_RECT, { 0xFFFE, 3, 4, 2 }) }),
          block(0, 3, 2, { 6, 6, 6, 6 }) },
        { "circle: outline fgColor, fill bgColor", 1, 1,
          cat({ op(TTM_SET_COLORS, { 1, 2 }), op(TTM_DRAW_CIRCLE, { 10, 10, 4, 4 }) }),
          block(11, 11, 4, { kHole, 1, 1, kHole, 1, 2, 2, 1, 1, 2, 2, 1, kHole, 1, 1, kHole }) },
        { "sprite a2 of bank a3 at (a0, a1)", 10, 0,
          cat({ op(TTM_SET_BMP_SLOT, { 2 }), op(TTM_LOAD_IMAGE, "SPR.BMP"),
                op(TTM_DRAW_SPRITE, { 3, 4, 1, 2 }) }),
          block(13, 4, 4, kSprite1) },
        { "mirrored sprite in the same box", 10, 0,
          cat({ op(TTM_SET_BMP_SLOT, { 2 }), op(TTM_LOAD_IMAGE, "SPR.BMP"),
                op(TTM_DRAW_SPRITE_FLIP, { 3, 4, 1, 2 }) }),
          block(13, 4, 4, { 7, 6, 4, 3, 11, 10, 9, 8 }) },
        { "clip zone at the offset: limits rectangles, not pixels", 10, 10,
          cat({ op(TTM_SET_COLORS, { 7, 7 }), op(TTM_SET_CLIP_ZONE, { 0, 0, 3, 2 }),
                op(TTM_DRAW_RECT, { 0, 0, 4, 4 }), op(TTM_DRAW_PIXEL, { 3, 3 }) }),
          merge({ block(10, 10, 3, { 7, 7, 7, 7, 7, 7 }), { { { 13, 13 }, 7 } } }) },
        { "CLEAR_SCREEN",
          0,
          0,
          cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 0, 0 }), op(TTM_CLEAR_SCREEN, { 0 }),
                op(TTM_DRAW_PIXEL, { 1, 1 }) }),
          { { { 1, 1 }, 1 } } },
        { "zone saving leaves the layer alone",
          0,
          0,
          cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 0, 0 }), op(TTM_SAVE_ZONE, { 0, 0, 9, 9 }),
                op(TTM_SAVE_IMAGE1, { 0, 0, 9, 9 }), op(TTM_RESTORE_ZONE, { 0, 0, 9, 9 }),
                op(TTM_DRAW_SPRITE1), op(TTM_DRAW_SPRITE3) }),
          { { { 0, 0 }, 1 } } },
    };
    for (const DrawCase &c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot(c.code);
        Thread thread(slot.get());
        // The pen's offset, as the thread took it when it started; the pass leaves it alone.
        thread.t.cursor.pen.dx = c.dx;
        thread.t.cursor.pen.dy = c.dy;
        ttmDx = ttmDy = 999;
        pass(&thread.t);
        EXPECT_EQ(drawn(thread.t.cursor.pen.layer), c.expected);
        EXPECT_EQ(thread.t.cursor.pen.dx, c.dx);
        EXPECT_EQ(thread.t.cursor.pen.dy, c.dy);
        EXPECT_EQ(thread.t.isRunning, SCENE_ENDED);
    }
}

// LOAD_IMAGE fills the bank the thread selected; the banks belong to the slot, so another
// thread over the same slot draws from them, by the bank its DRAW_SPRITE names.
TEST_F(TtmPlay, LoadImageFillsTheSelectedBankThatThreadsOfTheSlotShare) {
    const Bytes loader = cat({ op(TTM_SET_BMP_SLOT, { 257 }), op(TTM_LOAD_IMAGE, "SPR.BMP"), kUpdate });
    Slot slot(
        cat({ loader, op(TTM_DRAW_SPRITE, { 0, 0, 0, 1 }), op(TTM_DRAW_SPRITE, { 0, 0, 0, 0 }), kUpdate }));
    Thread a(slot.get()), b(slot.get(), (uint32_t)loader.size());
    pass(&a.t);
    EXPECT_EQ(a.t.cursor.selectedBmpSlot, 1);
    const int banks[TTM_NUM_BANKS] = { 0, 2, 0, 0, 0, 0 };
    for (int i = 0; i < TTM_NUM_BANKS; i++) EXPECT_EQ(slot.get()->numSprites[i], banks[i]) << "bank " << i;
    Output o = pass(&b.t);
    EXPECT_EQ(drawn(b.t.cursor.pen.layer), block(0, 0, 2, { 1, 2 }));
    EXPECT_EQ(o.err, "Warning : grDrawSprite(): less than 0 sprites loaded in slot 0\n");
    EXPECT_TRUE(drawn(a.t.cursor.pen.layer).empty());
    EXPECT_EQ(b.t.cursor.selectedBmpSlot, 0);
}

// LOAD_SCREEN replaces the background and drops the saved zones; COPY_ZONE_TO_BG saves a zone
// two columns wider than asked; RESTORE_ZONE drops them all.
TEST_F(TtmPlay, LoadScreenAndZoneCopiesChangeWhatLiesUnderTheLayers) {
    Slot slot(cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 2, 0 }), op(TTM_DRAW_PIXEL, { 3, 0 }),
                    op(TTM_COPY_ZONE_TO_BG, { 0, 0, 1, 1 }), kUpdate,  // pass 1
                    op(TTM_LOAD_SCREEN, "BG.SCR"), kUpdate,            // pass 2
                    op(TTM_COPY_ZONE_TO_BG, { 0, 0, 1, 1 }), kUpdate,  // pass 3
                    op(TTM_RESTORE_ZONE, { 0, 0, 0, 0 }), kUpdate })); // pass 4
    Thread thread(slot.get());
    ASSERT_EQ(grSavedZones(), nullptr);
    pass(&thread.t);
    EXPECT_EQ(drawn(grSavedZones()), (Pixels{ { { 2, 0 }, 1 } }));
    pass(&thread.t);
    EXPECT_EQ(grSavedZones(), nullptr);
    ASSERT_NE(grBackground(), nullptr);
    EXPECT_EQ(drawn(grBackground()), block(0, 0, 4, { 1, 2, 3, 4, 6, 7, 8, 9 }));
    pass(&thread.t);
    EXPECT_EQ(drawn(grSavedZones()), (Pixels{ { { 2, 0 }, 1 } }));
    pass(&thread.t);
    EXPECT_EQ(grSavedZones(), nullptr);
    EXPECT_EQ(thread.t.isRunning, SCENE_ENDED);
}

// }=====

// {===== passes, frames and the end of the data

// Each pass draws one frame, up to its UPDATE; the one that reaches the end of the data both
// draws the last frame and ends the thread; the drawing offset stays the pen's, whatever the
// offset of the scripts says meanwhile.
TEST_F(TtmPlay, PassesRunFrameByFrameAndTheLastOneEndsTheThread) {
    Slot slot(cat({ op(TTM_SET_COLORS, { 1, 1 }), op(TTM_DRAW_PIXEL, { 0, 0 }), kUpdate, // 0 .. 14
                    op(TTM_DRAW_PIXEL, { 1, 0 }), op(TTM_SET_DELAY, { 6 }), kUpdate,     // .. 26
                    op(TTM_DRAW_PIXEL, { 2, 0 }), kUpdate }));                           // .. 34
    Thread thread(slot.get());
    SceneThread expected = thread.t;
    expected.cursor.fgColor = expected.cursor.bgColor = 1;

    pass(&thread.t);
    expected.cursor.offset = 14;
    EXPECT_EQ(fields(thread.t), fields(expected));
    EXPECT_EQ(drawn(thread.t.cursor.pen.layer), (Pixels{ { { 0, 0 }, 1 } }));

    ttmDx = 10;
    pass(&thread.t);
    expected.cursor.offset = 26;
    expected.cursor.delay = expected.cursor.timer = 6;
    EXPECT_EQ(fields(thread.t), fields(expected));
    EXPECT_EQ(drawn(thread.t.cursor.pen.layer), (Pixels{ { { 0, 0 }, 1 }, { { 1, 0 }, 1 } }));

    ttmDx = 0;
    thread.t.cursor.pen.dx = 20;
    pass(&thread.t);
    expected.cursor.offset = 34;
    expected.isRunning = SCENE_ENDED;
    EXPECT_EQ(fields(thread.t), fields(expected));
    EXPECT_EQ(drawn(thread.t.cursor.pen.layer),
              (Pixels{ { { 0, 0 }, 1 }, { { 1, 0 }, 1 }, { { 22, 0 }, 1 } }));
    EXPECT_EQ(thread.t.cursor.pen.dx, 20);

    // Once more, as the ttm mode would after setting isRunning back: nothing left to run.
    thread.t.isRunning = SCENE_RUNNING;
    pass(&thread.t);
    EXPECT_EQ(fields(thread.t), fields(expected));
}

// Where a pass stops and how the thread ends, on scripts ordinary and hostile: nothing is read
// past the data, and an ended thread's offset is at the end of it.
TEST_F(TtmPlay, PassStopsAtUpdateOrAtTheEndOfTheData) {
    const Bytes colour = op(TTM_SET_COLORS, { 1, 1 });
    struct Case {
        const char *what;
        Bytes code;
        uint32_t start;
        uint32_t offset;
        int isRunning;
        size_t numDrawn;
    } cases[] = {
        { "no UPDATE: the whole script",
          cat({ colour, op(TTM_DRAW_PIXEL, { 0, 0 }), op(TTM_DRAW_PIXEL, { 1, 0 }) }), 0, 18, SCENE_ENDED,
          2 },
        { "UPDATE last", cat({ colour, op(TTM_DRAW_PIXEL, { 0, 0 }), kUpdate }), 0, 14, SCENE_ENDED, 1 },
        { "UPDATE then more",
          cat({ colour, op(TTM_DRAW_PIXEL, { 0, 0 }), kUpdate, op(TTM_DRAW_PIXEL, { 1, 0 }) }), 0, 14,
          SCENE_RUNNING, 1 },
        { "UPDATE then one byte", cat({ kUpdate, { 0x77 } }), 0, 2, SCENE_RUNNING, 0 },
        { "one byte left", cat({ kUpdate, { 0x77 } }), 2, 3, SCENE_ENDED, 0 },
        { "a single byte", { 0x77 }, 0, 1, SCENE_ENDED, 0 },
        { "empty", {}, 0, 0, SCENE_ENDED, 0 },
        { "starts at the end", kUpdate, 2, 2, SCENE_ENDED, 0 },
        { "starts past the end", kUpdate, 9, 2, SCENE_ENDED, 0 },
        { "starts far past the end", kUpdate, 0xFFFFFFFF, 2, SCENE_ENDED, 0 },
        { "arguments cut off", cat({ colour, op(TTM_DRAW_PIXEL, { 0, 0 }), op(TTM_DRAW_PIXEL, { 1 }) }), 0,
          16, SCENE_ENDED, 1 },
        { "arguments cut off by one byte", cat({ colour, op(TTM_DRAW_PIXEL, { 1 }), { 0 } }), 0, 11,
          SCENE_ENDED, 0 },
        { "nibble 14 cut off", op(0x000E, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }), 0, 28, SCENE_ENDED,
          0 },
        { "string without its zero", cat({ op(TTM_LOAD_PALETTE), raw("AB") }), 0, 4, SCENE_ENDED, 0 },
        { "string without its pad", cat({ op(TTM_LOAD_IMAGE), raw(std::string("AB", 3)) }), 0, 5, SCENE_ENDED,
          0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot(c.code);
        Thread thread(slot.get(), c.start);
        Output o = pass(&thread.t, true);
        EXPECT_EQ(thread.t.cursor.offset, c.offset);
        EXPECT_EQ(thread.t.isRunning, c.isRunning);
        EXPECT_EQ(drawn(thread.t.cursor.pen.layer).size(), c.numDrawn);
        EXPECT_EQ(o.err, "");
    }
}

// Every prefix of a script holding every kind of argument, played as the ttm mode plays it
// (isRunning set back each time, until the offset reaches the end): each pass moves on, the
// last leaves the offset at the end of the data, and without debug mode nothing is printed.
TEST_F(TtmPlay, EveryTruncationOfAScriptEndsCleanly) {
    const Bytes script = cat({
        op(TTM_SET_COLORS, { 1, 2 }),
        op(TTM_LOAD_PALETTE, "AB"),
        op(TTM_SET_BMP_SLOT, { 1 }),
        op(TTM_LOAD_IMAGE, "SPR.BMP"),
        kUpdate,
        op(TTM_DRAW_SPRITE, { 1, 1, 1, 1 }),
        op(0x000E, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }),
        op(0x123F, "XYZ"),
        op(TTM_GOTO_TAG, { 4 }),
        op(TTM_PURGE),
        kUpdate,
        op(TTM_DRAW_SCREEN, { 1, 2, 3, 4, 5, 6 }),
        op(TTM_DRAW_CIRCLE, { 20, 20, 6, 6 }),
        op(TTM_SAVE_BACKGROUND, "A"),
        op(TTM_TIMER, { 1, 2 }),
    });
    std::string faults;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr(); // GOTO_TAG warns: this slot has no tags
    for (uint32_t n = 0; n <= script.size(); n++) {
        Slot slot(Bytes(script.begin(), script.begin() + n));
        Thread thread(slot.get());
        for (int numPasses = 0; thread.t.cursor.offset < n || numPasses == 0; numPasses++) {
            uint32_t before = thread.t.cursor.offset;
            thread.t.isRunning = SCENE_RUNNING;
            if (ttmPlay(&thread.t.cursor, false)) thread.t.isRunning = SCENE_ENDED;
            if (thread.t.cursor.offset > n ||
                (thread.t.cursor.offset <= before && thread.t.cursor.offset != n) || numPasses > 10) {
                faults += "prefix " + std::to_string(n) + ": pass from " + std::to_string(before) +
                          " ended at " + std::to_string(thread.t.cursor.offset) + "\n";
                break;
            }
        }
        if (thread.t.isRunning != SCENE_ENDED) faults += "prefix " + std::to_string(n) + ": not ended\n";
    }
    fflush(stdout);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(faults, "");
}

// }=====

// {===== jumps: recorded for the play loop, never taken inside a pass

TEST_F(TtmPlay, PurgeLoopsTheTagBlockOfATimedSceneAndEndsAnUntimedOne) {
    struct Case {
        const char *script;
        int16_t sceneTimer;
        uint32_t start;
        uint32_t next; // nextGotoOffset after the pass (0xBEEF: unchanged)
        int isRunning;
        uint32_t offset;
        bool setsDelay; // the pass ran on past PURGE to SET_DELAY 9
    } cases[] = {
        { "PURGE.TTM", 100, 16, 16, SCENE_RUNNING, 30, true }, // back to TAG 2
        { "PURGE.TTM", -1, 16, 16, SCENE_RUNNING, 30, true },  // any timer but 0
        { "PURGE.TTM", 100, 12, 16, SCENE_RUNNING, 30, true }, // from the TAG instruction itself
        { "PURGE.TTM", 0, 16, 0xBEEF, SCENE_ENDED, 30, true },
        { "PURGE.TTM", 100, 30, 34, SCENE_RUNNING, 38, false }, // a LOCAL_TAG starts a block too
        { "PURGE0.TTM", 100, 0, 0, SCENE_RUNNING, 4, false },   // before the first tag
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.script << " sceneTimer " << c.sceneTimer << " from " << c.start);
        Slot slot{ std::string(c.script) };
        Thread thread(slot.get(), c.start);
        thread.t.sceneTimer = c.sceneTimer;
        thread.t.cursor.nextGotoOffset = 0xBEEF;
        SceneThread expected = thread.t;
        expected.cursor.nextGotoOffset = c.next;
        expected.isRunning = c.isRunning;
        expected.cursor.offset = c.offset;
        if (c.setsDelay) expected.cursor.delay = expected.cursor.timer = 9;
        Output o = pass(&thread.t);
        EXPECT_EQ(fields(thread.t), fields(expected));
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(TtmPlay, GotoTagRecordsTheTargetAndAMissingTagReplacesItWithNone) {
    struct Step {
        uint32_t offset;
        uint32_t next;
        const char *err;
    } steps[] = {
        { 22, 10, "" }, // the jump is recorded, the pass runs on (SET_DELAY 8) and ends at its UPDATE
        { 32, 0, "Warning : TTM tag #9 not found, returning offset 0000\n" },
        { 42, 4, "Warning : TTM tag #65535 not found, returning offset 0000\n" },
        { 46, 4, "" }, // a pass without a jump leaves the target for the play loop
    };
    Slot slot{ std::string("GOTO.TTM") };
    Thread thread(slot.get(), 12);
    SceneThread expected = thread.t;
    expected.cursor.delay = expected.cursor.timer = 8;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "pass ending at " << s.offset);
        Output o = pass(&thread.t);
        expected.cursor.offset = s.offset;
        expected.cursor.nextGotoOffset = s.next;
        EXPECT_EQ(fields(thread.t), fields(expected));
        EXPECT_EQ(o.err, s.err);
    }
}

// }=====

// {===== fatal paths

TEST_F(TtmPlay, MissingOrUnusablePicturesEndTheProgram) {
    struct Case {
        Bytes code;
        const char *message;
    } cases[] = {
        { op(TTM_LOAD_SCREEN, "NOPE.SCR"), "Fatal error : SCR resource NOPE\\.SCR not found\\." },
        { op(TTM_LOAD_IMAGE, "NOPE.BMP"), "Fatal error : BMP resource NOPE\\.BMP not found\\." },
        // The name looked up is the first 19 characters.
        { op(TTM_LOAD_SCREEN, "ABCDEFGHIJKLMNOPQRSTUVWXY"),
          "Fatal error : SCR resource ABCDEFGHIJKLMNOPQRS not found\\." },
        { op(TTM_LOAD_IMAGE, "ODD.BMP"), "Fatal error : grLoadBmp\\(\\): can't manage odd widths" },
        { op(TTM_LOAD_SCREEN, "BIG.SCR"),
          "Fatal error : grLoadScreen\\(\\): can't manage more than 640x480 resolutions" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Slot slot(cat({ c.code, kUpdate }));
        Thread thread(slot.get());
        EXPECT_EXIT(ttmPlay(&thread.t.cursor, false), testing::ExitedWithCode(1), c.message);
    }
}

// The same failures without the end of the program, as the fuzz targets take them: the pass
// stops after the instruction that failed, with the message the program ends with, and the
// bank a sheet was loaded into is left empty, its earlier sprites freed and no new one made.
TEST_F(TtmPlay, PassThatCannotLoadAPictureFailsWithTheMessageOfTheEnd) {
    const Bytes sprites = cat({ op(TTM_SET_BMP_SLOT, { 1 }), op(TTM_LOAD_IMAGE, "SPR.BMP") });
    struct Case {
        Bytes code;
        const char *message;
    } cases[] = {
        { op(TTM_LOAD_SCREEN, "NOPE.SCR"), "SCR resource NOPE.SCR not found." },
        { cat({ sprites, op(TTM_LOAD_IMAGE, "NOPE.BMP") }), "BMP resource NOPE.BMP not found." },
        { cat({ sprites, op(TTM_LOAD_IMAGE, "ODD.BMP") }), "grLoadBmp(): can't manage odd widths" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Slot slot(cat({ c.code, op(TTM_DRAW_PIXEL, { 1, 1 }), kUpdate }));
        Thread thread(slot.get());
        Failure failure;
        failureInit(&failure);
        bool hasEnded = true;
        EXPECT_FALSE(ttmTryPlay(&thread.t.cursor, false, &hasEnded, &failure));
        EXPECT_STREQ(failure.error, c.message);
        EXPECT_EQ(thread.t.cursor.offset, (uint32_t)c.code.size());
        EXPECT_TRUE(drawn(thread.t.cursor.pen.layer).empty());
        EXPECT_EQ(slot.get()->numSprites[1], 0);
    }
}

// }=====

// {===== the ttm mode

// Played once, straight through: no jump is taken, PURGE does not stop it, and the scene and
// the slot are released at the end.
TEST_F(TtmPlay, TtmModePlaysTheScriptStraightThroughOnce) {
    testing::internal::CaptureStdout();
    debugMode = 1;
    alarm(30); // a mode that followed the jumps would never return: end the test program instead
    playSingleTtm("MODE.TTM");
    alarm(0);
    debugMode = 0;
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kModeDebug);
    EXPECT_EQ(sceneThreads[0].isRunning, SCENE_FREE);
    EXPECT_EQ(sceneSlots[0].data, nullptr);
}

bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(TtmMode, RunsHeadlessThroughTheBinary) {
    support::TempDir dir;
    archive().write(dir.path());
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string outEnd; // the end of standard output
        std::string err;
    } cases[] = {
        { { "window", "ttm", "MODE.TTM" }, 0, "", "" },
        { { "window", "debug", "ttm", "MODE.TTM" }, 0, kModeDebug, "" },
        // Neither a cut-off last instruction nor a stray last byte makes the mode loop.
        { { "window", "ttm", "CUT.TTM" }, 0, "", "" },
        { { "window", "ttm", "TAIL.TTM" }, 0, "", "" },
        // The debug line comes before the instruction's effect.
        { { "window", "debug", "ttm", "BADSCR.TTM" },
          1,
          "    TIMER 0 0\n    LOAD_SCREEN NOPE.SCR\n",
          "\n\n Fatal error : SCR resource NOPE.SCR not found.\n\n" },
        // The window and the sound come first (the sound's debug lines show it), then the lookup.
        { { "window", "debug", "ttm", "NOPE.TTM" },
          1,
          "SDL_LoadWAV() warning: Couldn't open sound24.wav\n",
          "\n\n Fatal error : TTM resource NOPE.TTM not found.\n\n" },
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        support::RunResult r = support::runVelmora(dir.path(), c.words, {}, 20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status);
        if (c.outEnd.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_TRUE(endsWith(r.out, c.outEnd)) << r.out;
        }
        EXPECT_EQ(r.err, c.err);
    }
}

// }=====

} // namespace
