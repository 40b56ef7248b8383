// The ADS engine: the tag index, the interpreter and its random blocks, the scene threads, the
// play loop, and the ads mode through the binary. Scripts are crafted for each case and their
// effect is read from the debug trace, which names every instruction, every thread pass, the
// thread table after each pass and every wait.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ads.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "island.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "support.h"
#include "utils.h"

using writer::Bytes;
using writer::ByteWriter;

// Random draws fed to the engine: each rand() takes the next fed value, or the C library's
// own when none is left. numDraws counts every call.
#include "fed_rand.h"

namespace {

// {===== scripts

enum : uint16_t {
    T_TAG = 0x1111,
    T_UPDATE = 0x0FF0,
    T_PURGE = 0x0110,
    T_SET_DELAY = 0x1021,
    T_TIMER = 0x2022,
    T_GOTO_TAG = 0x1201,
    T_SET_BMP_SLOT = 0x1051,
    T_LOAD_IMAGE = 0xF02F,
    T_DRAW_RECT = 0xA104,
    T_COPY_ZONE = 0x4204,
};

// A TTM script that remembers where each tag's code begins.
struct Ttm {
    ByteWriter w;
    std::map<uint16_t, uint32_t> at;
    std::vector<writer::Ref> tags;
    Ttm &tag(uint16_t t) {
        w.words({ T_TAG, t });
        at[t] = (uint32_t)w.bytes.size();
        tags.push_back({ t, "scene" });
        return *this;
    }
    Ttm &op(std::initializer_list<uint16_t> l) {
        w.words(l);
        return *this;
    }
    Ttm &str(uint16_t word, const std::string &s) {
        w.words({ word }).ttmString(s);
        return *this;
    }
};

// The scenes every ADS case runs, all in slot 1. Tags 1 to 12 play one frame and end; the
// others differ in length, delay or jumps.
const Ttm &sceneScript() {
    static const Ttm t = [] {
        Ttm s;
        for (uint16_t tag = 1; tag <= 12; tag++) s.tag(tag).op({ T_PURGE, T_UPDATE });
        s.tag(20).op({ T_UPDATE, T_PURGE, T_UPDATE });                               // two frames
        s.tag(21).op({ T_SET_DELAY, 10, T_PURGE, T_UPDATE });                        // one, delay 10
        s.tag(22).op({ T_UPDATE, T_UPDATE, T_UPDATE, T_UPDATE, T_PURGE, T_UPDATE }); // five
        s.tag(23).op({ T_SET_DELAY, 400, T_UPDATE, T_PURGE, T_UPDATE });             // two, delay 400
        s.tag(24).op({ T_GOTO_TAG, 25, T_UPDATE });                                  // jumps to 25
        s.tag(25).op({ T_PURGE, T_UPDATE });
        s.tag(26).op({ T_SET_DELAY, 10, T_UPDATE, T_PURGE, T_UPDATE });                // two, delay 10
        s.tag(27).op({ T_SET_DELAY, 20, T_UPDATE, T_PURGE, T_UPDATE });                // two, delay 20
        s.tag(28).op({ T_SET_BMP_SLOT, 2 }).str(T_LOAD_IMAGE, "MRAFT.BMP");            // fills a bank
        s.op({ T_DRAW_RECT, 0, 0, 8, 8, T_COPY_ZONE, 0, 0, 8, 8, T_PURGE, T_UPDATE }); // and saved zones
        s.tag(29).op({ T_TIMER, 1, 2, T_UPDATE, T_UPDATE, T_PURGE, T_UPDATE });        // three, delay 1
        s.tag(30).op({ T_GOTO_TAG, 25, T_PURGE, T_UPDATE });                           // jumps and ends
        return s;
    }();
    return t;
}

uint32_t off(uint16_t tag) {
    return sceneScript().at.at(tag);
}

// The same tag 1 with another delay: tells which of two scripts a slot holds.
const Ttm &otherScript() {
    static const Ttm t = [] {
        Ttm s;
        s.tag(1).op({ T_SET_DELAY, 7, T_PURGE, T_UPDATE });
        return s;
    }();
    return t;
}

// Jumps and a loop, which the ttm mode plays straight through.
const Ttm &straightScript() {
    static const Ttm t = [] {
        Ttm s;
        s.tag(1).op({ T_GOTO_TAG, 2, T_UPDATE });
        s.tag(2).op({ T_SET_DELAY, 5, T_PURGE, T_UPDATE });
        return s;
    }();
    return t;
}

// One ADS instruction or label.
struct Op {
    std::vector<uint16_t> words;
    bool isLabel = false;
};

Op L(uint16_t t) {
    return { { t }, true };
}
Op add(uint16_t s, uint16_t t, uint16_t count = 0, uint16_t weight = 0) {
    return { { 0x2005, s, t, count, weight } };
}
Op stop(uint16_t s, uint16_t t, uint16_t weight = 0) {
    return { { 0x2010, s, t, weight } };
}
Op lastPlayed(uint16_t s, uint16_t t) {
    return { { 0x1350, s, t } };
}
Op notRunning(uint16_t s, uint16_t t) {
    return { { 0x1360, s, t } };
}
Op isRunning(uint16_t s, uint16_t t) {
    return { { 0x1370, s, t } };
}
Op local(uint16_t s, uint16_t t) {
    return { { 0x1070, s, t } };
}
Op addLocal(uint16_t s, uint16_t t, uint16_t count = 0) {
    return { { 0x1520, 0, s, t, count, 0 } };
}
Op nop(uint16_t weight) {
    return { { 0x3020, weight } };
}
Op gosub(uint16_t t) {
    return { { 0xF200, t } };
}
Op raw(std::initializer_list<uint16_t> words) {
    return { words };
}
const Op kPlay{ { 0x1510 } }, kOr{ { 0x1430 } }, kAnd{ { 0x1420 } }, kRandomStart{ { 0x3010 } },
    kRandomEnd{ { 0x30FF } }, kEnd{ { 0xFFFF } }, kUnknown5{ { 0x2014 } };
// The opcodes that have no effect, with arguments 7 8 and 1 2 3.
const Op kNoEffect{ { 0x1420, 0x1330, 7, 8, 0x4000, 1, 2, 3, 0xF010, 0xFFF0 } };

// An ADS script, with its labels for the resource's TAG list.
struct Ads {
    Bytes bytes;
    std::vector<writer::Ref> tags;
};

Ads ads(const std::vector<Op> &ops, const Bytes &tail = {}) {
    Ads a;
    ByteWriter w;
    for (const Op &op : ops) {
        for (uint16_t word : op.words) w.u16(word);
        if (op.isLabel) a.tags.push_back({ op.words[0], "tag" });
    }
    w.raw(tail);
    a.bytes = w.bytes;
    return a;
}

using support::operator+;
using support::repeated;

using Ev = std::vector<std::string>;

Ev operator+(Ev a, const Ev &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One pass of the play loop as the event list shows it: the threads run (and "bg" for the
// waves), the threads in use after the pass, and the wait.
Ev frame(const std::string &runs, const std::string &threads, int wait) {
    Ev out;
    size_t start = 0;
    while (start < runs.size()) {
        size_t space = runs.find(' ', start);
        if (space == std::string::npos) space = runs.size();
        out.push_back(runs.substr(start, space - start));
        start = space + 1;
    }
    out.push_back("threads " + threads);
    out.push_back("wait " + std::to_string(wait));
    return out;
}

const std::string kRefused = " thread is already running - didn't add extra one";

struct AdsDef {
    std::string name; // without ".ADS"
    Ads script;
    std::vector<writer::Ref> res = { { 1, "S.TTM" } };
};

struct PlayCase {
    AdsDef def;
    Ev events;
    std::string err = "";
    std::vector<int> draws = {};
};

// Each case: a script played from tag 1, the events of its debug trace, its standard error and
// the random draws it takes.
const std::vector<PlayCase> &playCases() {
    static const std::vector<PlayCase> cases = [] {
        const Ev refusals = repeated(32, Ev{ "ADD_SCENE 1 1 0 0", "(1,1)" + kRefused, "PLAY_SCENE" });
        std::string missingTag;
        for (int i = 0; i < 32; i++) missingTag += "Warning : ADS tag #9 not found, returning offset 0000\n";
        std::vector<Op> eleven{ L(1) };
        Ev elevenEv;
        for (uint16_t t = 1; t <= 11; t++) {
            eleven.push_back(add(1, t));
            elevenEv.push_back("ADD_SCENE 1 " + std::to_string(t) + " 0 0");
        }
        const std::string tooMany =
            "Warning : more than 10 candidates in a random block, the rest are ignored\n";

        return std::vector<PlayCase>{
            // A start block and two sequels.
            { { "SEQUEL", ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 2), kPlay, lastPlayed(1, 2),
                                add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) +
                  Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) +
                  Ev{ "ADD_SCENE 1 3 0 0", "PLAY_SCENE" } + frame("#0", "0:1,3", 4) },
            // A chunk runs over labels to the end of the data.
            { { "RUNON", ads({ L(1), add(1, 1), L(2), add(1, 2), L(3), add(1, 3) }) },
              Ev{ "ADD_SCENE 1 1 0 0", ":TAG 2", "ADD_SCENE 1 2 0 0", ":TAG 3", "ADD_SCENE 1 3 0 0" } +
                  frame("#0 #1 #2", "0:1,1 1:1,2 2:1,3", 4) },
            // A first chunk that starts no thread ends the scene at once.
            { { "NOTHREAD", ads({ L(1), kPlay, add(1, 1) }) }, Ev{ "PLAY_SCENE" } },
            // Count 3: the sequel runs only after the third play.
            { { "COUNT3", ads({ L(1), add(1, 1, 3), kPlay, lastPlayed(1, 1), add(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 3 0", "PLAY_SCENE" } + repeated(3, frame("#0", "0:1,1", 4)) +
                  Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) },
            // Count -100 with delay 4: 25 passes, then the sequel.
            { { "TIMED", ads({ L(1), add(1, 7, 65436), kPlay, lastPlayed(1, 7), add(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 7 65436 0", "PLAY_SCENE" } + repeated(25, frame("#0", "0:1,7", 4)) +
                  Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) },
            // After END the chunk goes on and replays play out, but nothing is triggered.
            { { "END", ads({ L(1), add(1, 1, 2), kEnd, add(1, 20), kPlay, lastPlayed(1, 1), add(1, 3), kPlay,
                             lastPlayed(1, 20), add(1, 4), kPlay }) },
              Ev{ "ADD_SCENE 1 1 2 0", "END", "ADD_SCENE 1 20 0 0", "PLAY_SCENE" } +
                  repeated(2, frame("#0 #1", "0:1,1 1:1,20", 4)) },
            // IF_NOT_RUNNING on a running scene skips up to PLAY_SCENE; the block after it is a
            // chunk of that scene's end.
            { { "SKIPNR", ads({ L(1), add(1, 1), notRunning(1, 1), add(1, 2), kPlay, add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "ADD_SCENE 1 2 0 0", "PLAY_SCENE",
                  "ADD_SCENE 1 3 0 0", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,3", 4) + Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) },
            // IF_NOT_RUNNING on a scene that does not run leaves an earlier skip on.
            { { "SKIPKEPT", ads({ L(1), add(1, 1), notRunning(1, 1), notRunning(1, 9), add(1, 2), kPlay,
                                  add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "IF_NOT_RUNNING 1 9", "ADD_SCENE 1 2 0 0",
                  "PLAY_SCENE", "ADD_SCENE 1 3 0 0", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,3", 4) +
                  Ev{ "IF_NOT_RUNNING 1 9", "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) },
            // IF_IS_RUNNING cancels a skip when its scene runs, and sets one when it does not.
            { { "SKIPIS", ads({ L(1), add(1, 1), notRunning(1, 1), isRunning(1, 1), add(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "IF_IS_RUNNING 1 1", "ADD_SCENE 1 2 0 0",
                  "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,2", 4) +
                  Ev{ "IF_IS_RUNNING 1 1", "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } },
            { { "SKIPISNT", ads({ L(1), isRunning(1, 9), add(1, 2), kPlay, add(1, 3), kPlay }) },
              Ev{ "IF_IS_RUNNING 1 9", "ADD_SCENE 1 2 0 0", "PLAY_SCENE", "ADD_SCENE 1 3 0 0",
                  "PLAY_SCENE" } +
                  frame("#0", "0:1,3", 4) },
            // RANDOM_END, a label and IF_LASTPLAYED keep a skip on, and a skipped ADD_SCENE adds
            // no candidate; in the chunk the same block draws.
            { { "SKIPSTAY",
                ads({ L(1), add(1, 1), notRunning(1, 1), kRandomStart, add(1, 2, 0, 5), kRandomEnd, L(7),
                      add(1, 3), kOr, lastPlayed(1, 1), add(1, 4), kPlay, add(1, 20), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "RANDOM_START", "ADD_SCENE 1 2 0 5",
                  "RANDOM_END", "RANDOM : no operation to choose from", ":TAG 7", "ADD_SCENE 1 3 0 0", "OR",
                  "IF_LASTPLAYED 1 1", "ADD_SCENE 1 4 0 0", "PLAY_SCENE", "ADD_SCENE 1 20 0 0",
                  "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,20", 4) +
                  Ev{ "RANDOM_START", "ADD_SCENE 1 2 0 5", "RANDOM_END", "RANDOM: chose ADD_SCENE 1 2",
                      ":TAG 7", "ADD_SCENE 1 3 0 0", "OR", "IF_LASTPLAYED 1 1", "ADD_SCENE 1 4 0 0",
                      "PLAY_SCENE" } +
                  frame("#0 #1 #2 #3", "0:1,2 1:1,20 2:1,3 3:1,4", 4),
              "",
              { 0 } },
            // END clears a skip without stopping; a scene in state 2 may start again.
            { { "SKIPEND", ads({ L(1), add(1, 1), notRunning(1, 1), kEnd, add(1, 2), kPlay, lastPlayed(1, 2),
                                 add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "END", "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,2", 4) + Ev{ "END", "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) },
            // STOP_SCENE does nothing under a skip, and a stopped scene triggers nothing.
            { { "STOP",
                ads({ L(1), add(1, 1), add(1, 2), notRunning(1, 1), stop(1, 2), kPlay, stop(1, 1), kPlay,
                      lastPlayed(1, 1), add(1, 3), kPlay, lastPlayed(1, 2), add(1, 4), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "ADD_SCENE 1 2 0 0", "IF_NOT_RUNNING 1 1", "STOP_SCENE 1 2 0",
                  "PLAY_SCENE", "STOP_SCENE 1 1 0", "PLAY_SCENE" } +
                  frame("#1", "1:1,2", 4) + Ev{ "ADD_SCENE 1 4 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,4", 4) },
            // STOP_SCENE stops every thread of the scene, ended or running.
            { { "STOPALL", ads({ L(1), add(1, 21), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 21),
                                 stop(1, 21), kPlay }) },
              Ev{ "ADD_SCENE 1 21 0 0", "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,21 1:1,1", 4) +
                  Ev{ "ADD_SCENE 1 21 0 0", "STOP_SCENE 1 21 0", "PLAY_SCENE" } },
            // The opcodes without effect print their lines and go on; NOP outside a block too.
            { { "NOEFFECT", ads({ L(1), add(1, 1), kNoEffect, kUnknown5, nop(3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "AND", "IF_UNKNOWN_1 7 8", "UNKNOWN_6", "FADE_OUT", "END_IF",
                  ":TAG 8212", "NOP", "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) },
            // OR lets the chunk past one IF_LASTPLAYED; the next one ends it.
            { { "OR", ads({ L(1), add(1, 1), kOr, lastPlayed(1, 2), add(1, 3), lastPlayed(1, 4), add(1, 4),
                            kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "OR", "IF_LASTPLAYED 1 2", "ADD_SCENE 1 3 0 0", "IF_LASTPLAYED 1 4" } +
                  frame("#0 #1", "0:1,1 1:1,3", 4) },
            // A local sequel.
            { { "LOCAL", ads({ L(1), add(1, 1), local(1, 1), addLocal(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_LASTPLAYED_LOCAL", "ADD_SCENE_LOCAL", "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) + Ev{ "ADD_SCENE_LOCAL", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) },
            // Only the first ADD_SCENE_LOCAL after the condition is passed over.
            { { "LOCAL2", ads({ L(1), add(1, 1), local(1, 1), addLocal(1, 2), addLocal(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_LASTPLAYED_LOCAL", "ADD_SCENE_LOCAL", "ADD_SCENE_LOCAL",
                  "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,3", 4) +
                  Ev{ "ADD_SCENE_LOCAL", "ADD_SCENE_LOCAL", "PLAY_SCENE" } +
                  frame("#0 #2", "0:1,2 2:1,3", 4) },
            // A slot that the RES list leaves empty, after an earlier scene used it: the tag is
            // missing and the thread ends at its first pass.
            { { "NORES", ads({ L(1), add(1, 3), kPlay }), { { 2, "U.TTM" } } },
              Ev{ "ADD_SCENE 1 3 0 0", "PLAY_SCENE" } + frame("#0", "0:1,3", 4),
              "Warning : TTM tag #3 not found, returning offset 0000\n" },
            // While a local chunk is pending, the end of another scene triggers nothing at all.
            { { "LOCALBLK", ads({ L(1), add(1, 1), add(1, 20), local(1, 20), addLocal(1, 2), kPlay,
                                  lastPlayed(1, 1), add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "ADD_SCENE 1 20 0 0", "IF_LASTPLAYED_LOCAL", "ADD_SCENE_LOCAL",
                  "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,1 1:1,20", 4) + frame("#1", "1:1,20", 4) +
                  Ev{ "ADD_SCENE_LOCAL", "PLAY_SCENE" } + frame("#0", "0:1,2", 4) },
            // A second local chunk is refused while one is pending; the pending one leaves the
            // table before it runs, so it may record the next.
            { { "LOCALCHN",
                ads({ L(1), add(1, 1), local(1, 1), addLocal(1, 2), local(1, 2), addLocal(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_LASTPLAYED_LOCAL", "ADD_SCENE_LOCAL", "IF_LASTPLAYED_LOCAL",
                  "ADD_SCENE_LOCAL", "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) +
                  Ev{ "ADD_SCENE_LOCAL", "IF_LASTPLAYED_LOCAL", "ADD_SCENE_LOCAL", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) + Ev{ "ADD_SCENE_LOCAL", "PLAY_SCENE" } + frame("#0", "0:1,3", 4),
              "Warning : a local chunk for (1,1) is already pending, (1,2) is ignored\n" },
            // Two chunks of one scene both run, in script order.
            { { "TWOCHUNK", ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 2), kPlay,
                                  lastPlayed(1, 1), add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) +
                  Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE", "ADD_SCENE 1 3 0 0", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,2 1:1,3", 4) },
            // IF_NOT_RUNNING after the tag's first IF_LASTPLAYED is no chunk.
            { { "HEAD", ads({ L(1), add(1, 1), notRunning(1, 1), add(1, 2), kPlay, kPlay, lastPlayed(1, 8),
                              notRunning(1, 2), add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "ADD_SCENE 1 2 0 0", "PLAY_SCENE",
                  "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) + Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) },
            // Nor after its first IF_IS_RUNNING; one in an earlier tag does not count.
            { { "HEADIS", ads({ L(5), isRunning(1, 1), kPlay, L(1), add(1, 1), notRunning(1, 1), add(1, 2),
                                kPlay, kPlay, isRunning(1, 9), kPlay, notRunning(1, 2), add(1, 3), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "IF_NOT_RUNNING 1 1", "ADD_SCENE 1 2 0 0", "PLAY_SCENE",
                  "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) + Ev{ "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) },
            // A label ends the requested tag's region, and any word that is no opcode is a label.
            { { "REGION", ads({ L(1), add(1, 1), kPlay, L(2), lastPlayed(1, 1), add(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) },
            { { "REGION2", ads({ L(1), add(1, 1), kPlay, L(0x1234), lastPlayed(1, 1), add(1, 2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) },
            // A condition in a tag reached through GOSUB_TAG is no chunk, and ends the nested run.
            { { "GOSUBREC",
                ads({ L(2), lastPlayed(1, 1), add(1, 3), kPlay, L(1), add(1, 1), gosub(2), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "GOSUB_TAG 2", "IF_LASTPLAYED 1 1", "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) },
            // A label twice: the scene starts at the last, GOSUB_TAG goes to the first, and the
            // chunks of both count.
            { { "DUPLABEL", ads({ L(1), add(1, 2), kPlay, lastPlayed(1, 3), add(1, 4), kPlay, L(2), gosub(1),
                                  kPlay, L(1), add(1, 3), gosub(1), kPlay }) },
              Ev{ "ADD_SCENE 1 3 0 0", "GOSUB_TAG 1", "ADD_SCENE 1 2 0 0", "PLAY_SCENE", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,3 1:1,2", 4) + Ev{ "ADD_SCENE 1 4 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,4", 4) },
            // GOSUB_TAG inside a random block starts the other tag's scene at once.
            { { "RANDGSUB", ads({ L(2), add(1, 3), kPlay, L(1), kRandomStart, gosub(2), add(1, 4, 0, 1),
                                  kRandomEnd, kPlay }) },
              Ev{ "RANDOM_START", "GOSUB_TAG 2", "ADD_SCENE 1 3 0 0", "PLAY_SCENE", "ADD_SCENE 1 4 0 1",
                  "RANDOM_END", "RANDOM: chose ADD_SCENE 1 4", "PLAY_SCENE" } +
                  frame("#0 #1", "0:1,3 1:1,4", 4),
              "",
              { 0 } },
            // A GOSUB_TAG cycle stops at 32 levels.
            { { "GSUBLOOP", ads({ L(1), gosub(1), add(1, 1), kPlay }) },
              repeated(33, Ev{ "GOSUB_TAG 1" }) + Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + refusals +
                  frame("#0", "0:1,1", 4),
              "Warning : GOSUB_TAG 1 nested deeper than 32 levels, not run\n" },
            // A missing tag runs from offset 0, which leads back to the same GOSUB_TAG.
            { { "GSUBMISS", ads({ L(1), gosub(9), add(1, 1), kPlay }) },
              Ev{ "GOSUB_TAG 9" } + repeated(32, Ev{ ":TAG 1", "GOSUB_TAG 9" }) +
                  Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + refusals + frame("#0", "0:1,1", 4),
              missingTag + "Warning : GOSUB_TAG 9 nested deeper than 32 levels, not run\n" },
            // An eleventh scene is not started.
            { { "ELEVEN", ads(eleven + std::vector<Op>{ kPlay }) },
              elevenEv + Ev{ "PLAY_SCENE" } +
                  frame("#0 #1 #2 #3 #4 #5 #6 #7 #8 #9",
                        "0:1,1 1:1,2 2:1,3 3:1,4 4:1,5 5:1,6 6:1,7 7:1,8 8:1,9 9:1,10", 4),
              "Warning : all 10 threads are in use, scene (1,11) not started\n" },
            // A running scene is not started twice.
            { { "DUPADD", ads({ L(1), add(1, 1), add(1, 1), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "ADD_SCENE 1 1 0 0", "(1,1)" + kRefused, "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4) },
            // Slots from 10 up are refused, in the RES list and in both ADD opcodes.
            { { "SLOT10",
                ads({ L(1), add(10, 1), addLocal(12, 1), add(1, 1), kPlay }),
                { { 1, "S.TTM" }, { 10, "S.TTM" } } },
              Ev{ "ADD_SCENE 10 1 0 0", "ADD_SCENE_LOCAL", "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,1", 4),
              "Warning : SLOT10.ADS names slot 10 for S.TTM, there are only 10: not loaded\n"
              "Warning : scene (10,1) names slot 10, there are only 10: not started\n"
              "Warning : scene (12,1) names slot 12, there are only 10: not started\n" },
            // A slot named twice keeps the last script (whose delay is 7).
            { { "DUPRES", ads({ L(1), add(1, 1), kPlay }), { { 1, "S.TTM" }, { 1, "U.TTM" } } },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 7) },
            // Arguments cut off by the end of the data end the chunk, and the scan.
            { { "TRUNC",
                ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 2), raw({ 0x2005, 1, 3 }) }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) + Ev{ "ADD_SCENE 1 2 0 0" } +
                  frame("#0", "0:1,2", 4) },
            { { "TRUNCSCN", ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1) }, { 0x05, 0x20, 0x01 }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) },
            // The first 100 chunks are kept.
            { { "CHUNK101", ads(std::vector<Op>{ L(1), add(1, 1), kPlay } +
                                repeated(100, std::vector<Op>{ lastPlayed(1, 1), nop(0), kPlay }) +
                                std::vector<Op>{ lastPlayed(1, 1), add(1, 3), kPlay, lastPlayed(1, 1),
                                                 add(1, 4), kPlay }) },
              Ev{ "ADD_SCENE 1 1 0 0", "PLAY_SCENE" } + frame("#0", "0:1,1", 4) +
                  repeated(100, Ev{ "NOP", "PLAY_SCENE" }),
              "Warning : more than 100 chunks in one ADS tag, the rest are ignored\n" },
            // The first 10 candidates of a block are kept, with one warning per block.
            { { "RAND11",
                ads(std::vector<Op>{ L(1), kRandomStart } + repeated(10, std::vector<Op>{ nop(1) }) +
                    std::vector<Op>{ add(1, 1, 0, 100), kRandomEnd, kRandomStart } +
                    repeated(9, std::vector<Op>{ nop(1) }) +
                    std::vector<Op>{ add(1, 2, 0, 1), add(1, 3, 0, 1), kRandomEnd, kPlay }) },
              Ev{ "RANDOM_START" } + repeated(10, Ev{ "NOP" }) +
                  Ev{ "ADD_SCENE 1 1 0 100", "RANDOM_END", "RANDOM: chose NOP", "RANDOM_START" } +
                  repeated(9, Ev{ "NOP" }) +
                  Ev{ "ADD_SCENE 1 2 0 1", "ADD_SCENE 1 3 0 1", "RANDOM_END", "RANDOM: chose ADD_SCENE 1 2",
                      "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4),
              tooMany + tooMany,
              { 50, 9 } },
            // Weights adding up to 0 choose nothing and draw nothing.
            { { "RAND0", ads({ L(1), kRandomStart, add(1, 1, 0, 0), nop(0), kRandomEnd, add(1, 2), kPlay }) },
              Ev{ "RANDOM_START", "ADD_SCENE 1 1 0 0", "NOP", "RANDOM_END",
                  "RANDOM : no operation to choose from", "ADD_SCENE 1 2 0 0", "PLAY_SCENE" } +
                  frame("#0", "0:1,2", 4) },
        };
    }();
    return cases;
}

// Scripts whose expectations live in their own tests.
const std::vector<AdsDef> &otherDefs() {
    static const std::vector<AdsDef> defs = {
        { "RW", ads({ L(1), kRandomStart, add(1, 1, 0, 1), add(1, 2, 0, 3), kRandomEnd, kPlay }) },
        { "RZ", ads({ L(1), kRandomStart, add(1, 1, 0, 0), add(1, 2, 0, 2), kRandomEnd, kPlay }) },
        { "RBIG", ads({ L(1), kRandomStart, add(1, 1, 0, 65535), add(1, 2, 0, 65535), kRandomEnd, kPlay }) },
        { "RSTOP",
          ads({ L(1), add(1, 1), add(1, 2), kRandomStart, stop(1, 1, 2), nop(3), kRandomEnd, kPlay }) },
        { "WAIT300", ads({ L(1), add(1, 23), kPlay }) },
        { "WAITMIX", ads({ L(1), add(1, 26), add(1, 29), kPlay }) },
        { "ENDED2", ads({ L(1), add(1, 21), add(1, 22), kPlay }) },
        { "GOTO", ads({ L(1), add(1, 24), kPlay }) },
        { "SLOT0", ads({ L(1), add(0, 3, 2), kPlay }), { { 0, "S.TTM" } } },
        { "SAMEPASS", ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 2), add(1, 7, 65436), kPlay }) },
        { "LOWPASS", ads({ L(1), add(1, 1), kPlay, lastPlayed(1, 1), add(1, 7, 65436), add(1, 2), kPlay }) },
        { "GOTOEND", ads({ L(1), add(1, 30, 2), kPlay }) },
        { "BGWAIT", ads({ L(1), add(1, 27), kPlay }) },
        { "ZONE", ads({ L(1), add(1, 28), kPlay }) },
        { "TRACE", ads({ L(1), add(1, 1), kUnknown5, kPlay, lastPlayed(1, 1), kNoEffect, kRandomStart, nop(1),
                         kRandomEnd, add(1, 20), kPlay }) },
        { "BADRES", ads({ L(1), add(1, 1), kPlay }), { { 1, "NOPE.TTM" } } },
        { "GSUB2X", ads({ L(1), add(1, 1), gosub(1), gosub(1), kPlay }) },
        { "GSUBFAN", ads(std::vector<Op>{ L(1), add(1, 1) } + repeated(16, std::vector<Op>{ gosub(2) }) +
                         std::vector<Op>{ kPlay, L(2) } + repeated(16, std::vector<Op>{ gosub(3) }) +
                         std::vector<Op>{ kPlay, L(3) } + repeated(16, std::vector<Op>{ gosub(4) }) +
                         std::vector<Op>{ kPlay, L(4) } + repeated(16, std::vector<Op>{ gosub(5) }) +
                         std::vector<Op>{ kPlay, L(5), kPlay }) },
    };
    return defs;
}
// }=====

// {===== the archive and the engine, set up once per process

int gNumResources = 0;

using support::solidImage;

writer::Bytes sheet(int numSprites) {
    std::vector<writer::Image> images;
    for (int i = 0; i < numSprites; i++) images.push_back(solidImage(2, 1, (uint8_t)(i % 15 + 1)));
    return writer::bmpResource(images);
}

writer::Archive adsArchive() {
    writer::Archive a;
    int n = 0;
    auto add = [&](const std::string &name, const Bytes &body) {
        a.add(name, body);
        n++;
    };
    add("TEST.PAL", writer::palResource(support::testPalette()));
    // The island's pictures and sheets, tiny: only the play loop's timing is looked at here.
    for (const char *name : { "OCEAN00.SCR", "OCEAN01.SCR", "OCEAN02.SCR", "NIGHT.SCR" })
        add(name, writer::scrResource(solidImage(2, 2, 1)));
    add("BACKGRND.BMP", sheet(42));
    add("MRAFT.BMP", sheet(5));
    add("HOLIDAY.BMP", sheet(4));
    add("S.TTM", writer::ttmResource(sceneScript().w.bytes, sceneScript().tags));
    add("U.TTM", writer::ttmResource(otherScript().w.bytes, otherScript().tags));
    add("J.TTM", writer::ttmResource(straightScript().w.bytes, straightScript().tags));
    auto addAds = [&](const AdsDef &d) {
        std::vector<writer::Ref> tags = d.script.tags;
        add(d.name + ".ADS", writer::adsResource(d.res, d.script.bytes, tags));
    };
    for (const PlayCase &c : playCases()) addAds(c.def);
    for (const AdsDef &d : otherDefs()) addAds(d);
    gNumResources = n;
    return a;
}

const support::ArchiveEnvironment *const kEnvironment =
    support::addArchiveEnvironment(adsArchive, islandSetUpBlack);

// }=====

// {===== running and reading the trace

using support::capture;
using support::Output;

struct Row {
    int k, slot, tag, sceneTimer, isRunning;
    long offset, nextGotoOffset;
    int delay, timer;
};

struct Table {
    int numThreads = 0;
    bool hasBg = false;
    int bgDelay = 0, bgTimer = 0;
    std::vector<Row> rows;
};

// "0:(1,1) st=0 r=2 o=8 g=0 d=4 t=4": index, scene, sceneTimer, isRunning, offset,
// nextGotoOffset, delay, timer.
std::string row(int k, int slot, int tag, int sceneTimer, int isRunning, long offset, long nextGoto,
                int delay, int timer) {
    char line[128];
    snprintf(line, sizeof(line), "%d:(%d,%d) st=%d r=%d o=%ld g=%ld d=%d t=%d", k, slot, tag, sceneTimer,
             isRunning, offset, nextGoto, delay, timer);
    return line;
}

// "n=2 bg=8/8 | row | row"
std::string describe(const Table &t) {
    std::string s = "n=" + std::to_string(t.numThreads);
    if (t.hasBg) s += " bg=" + std::to_string(t.bgDelay) + "/" + std::to_string(t.bgTimer);
    for (const Row &r : t.rows)
        s += " | " +
             row(r.k, r.slot, r.tag, r.sceneTimer, r.isRunning, r.offset, r.nextGotoOffset, r.delay, r.timer);
    return s;
}

struct Trace {
    Ev events;
    std::vector<std::string> tables;
};

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The ADS lines and the play loop's pass, table and wait lines; the TTM lines and the
// loader's lines are left out.
Trace readTrace(const std::string &out) {
    Trace t;
    std::optional<Table> table;
    for (const std::string &line : support::lines(out)) {
        int a, b, c;
        long l;
        if (table) {
            if (startsWith(line, "  +---")) {
                std::string threads = "threads";
                if (table->hasBg) threads += " bg";
                for (const Row &r : table->rows)
                    threads += " " + std::to_string(r.k) + ":" + std::to_string(r.slot) + "," +
                               std::to_string(r.tag);
                t.events.push_back(threads);
                t.tables.push_back(describe(*table));
                table.reset();
            } else if (line == "  | #bg:") {
                table->hasBg = true;
            } else if (sscanf(line.c_str(), "  | #%d: (%d,%d)", &a, &b, &c) == 3) {
                table->rows.push_back({ a, b, c, 0, 0, 0, 0, 0, 0 });
            } else if (sscanf(line.c_str(), "  |   delay........... %d", &a) == 1) {
                (table->rows.empty() ? table->bgDelay : table->rows.back().delay) = a;
            } else if (sscanf(line.c_str(), "  |   timer........... %d", &a) == 1) {
                (table->rows.empty() ? table->bgTimer : table->rows.back().timer) = a;
            } else if (sscanf(line.c_str(), "  |   sceneTimer...... %d", &a) == 1) {
                table->rows.back().sceneTimer = a;
            } else if (sscanf(line.c_str(), "  |   isRunning....... %d", &a) == 1) {
                table->rows.back().isRunning = a;
            } else if (sscanf(line.c_str(), "  |   offset.......... %ld", &l) == 1) {
                table->rows.back().offset = l;
            } else if (sscanf(line.c_str(), "  |   nextGotoOffset.. %ld", &l) == 1) {
                table->rows.back().nextGotoOffset = l;
            } else if (line != "  |") {
                t.events.push_back("unexpected table line: " + line);
            }
        } else if (sscanf(line.c_str(), "  +------ THREADS: %d -------", &a) == 1) {
            table = Table{};
            table->numThreads = a;
        } else if (sscanf(line.c_str(), "    ------> Thread #%d", &a) == 1) {
            t.events.push_back("#" + std::to_string(a));
        } else if (line == "    ------> Animate bg") {
            t.events.push_back("bg");
        } else if (sscanf(line.c_str(), " ******* WAIT: %d ticks *******", &a) == 1) {
            t.events.push_back("wait " + std::to_string(a));
        } else if (line.empty() || startsWith(line, "    ") || startsWith(line, "---- Loading ") ||
                   startsWith(line, "========== Playing ADS: ")) {
            continue;
        } else {
            t.events.push_back(line);
        }
    }
    return t;
}

struct Played {
    Output output;
    Trace trace;
    int numDraws = 0;
};

Played playScene(const std::string &name, uint16_t tag = 1, const std::vector<int> &draws = {}) {
    fedDraws.assign(draws.begin(), draws.end());
    numDraws = 0;
    Played p;
    p.output = capture([&] { playAds((name + ".ADS").c_str(), tag); });
    p.numDraws = numDraws;
    fedDraws.clear();
    p.trace = readTrace(p.output.out);
    return p;
}

// }=====

// {===== the decoder

TEST(AdsDecoder, ReadsOneLabelOrInstructionAndNeverPastTheData) {
    auto words = [](std::initializer_list<uint16_t> l) { return ByteWriter().words(l).bytes; };
    struct Case {
        const char *what;
        Bytes data;
        uint32_t offset;
        bool isRead;
        uint32_t end;
        bool isLabel, isCutOff;
        std::vector<uint16_t> args;
    } cases[] = {
        { "a label", words({ 1 }), 0, true, 2, true, false, {} },
        { "a label that is no opcode's word", words({ 0x1234, 0xFFFF }), 0, true, 2, true, false, {} },
        { "ADD_SCENE", words({ 0x2005, 1, 2, 0, 1 }), 0, true, 10, false, false, { 1, 2, 0, 1 } },
        { "at an offset", words({ 7, 0x2010, 1, 2, 3 }), 2, true, 10, false, false, { 1, 2, 3 } },
        { "an opcode without arguments at the end", words({ 0x1510 }), 0, true, 2, false, false, {} },
        { "cut off: the words that are there", words({ 0x2005, 1, 3 }), 0, true, 6, false, true, { 1, 3 } },
        { "cut off after a word and a byte",
          ByteWriter().words({ 0x2005, 1 }).u8(9).bytes,
          0,
          true,
          4,
          false,
          true,
          { 1 } },
        { "cut off at once", words({ 0xF200 }), 0, true, 2, false, true, {} },
        { "half a word", { 0x05 }, 0, false, 0, false, false, {} },
        { "at the end", words({ 1 }), 2, false, 0, false, false, {} },
        { "past the end", words({ 1 }), 3, false, 0, false, false, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the data's bytes, so that the sanitizer sees any read past them.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.data.size()]);
        memcpy(data.get(), c.data.data(), c.data.size());
        uint32_t offset = c.offset;
        AdsInstruction ins;
        ASSERT_EQ(adsNextInstruction(data.get(), (uint32_t)c.data.size(), &offset, &ins), c.isRead);
        if (!c.isRead) {
            EXPECT_EQ(offset, c.offset);
            continue;
        }
        EXPECT_EQ(offset, c.end);
        EXPECT_EQ(ins.op == nullptr, c.isLabel);
        EXPECT_EQ(ins.isCutOff, c.isCutOff);
        EXPECT_EQ(std::vector<uint16_t>(ins.args, ins.args + ins.numArgs), c.args);
    }
}

// }=====

// {===== tag index

struct TagIndexCase {
    const char *why;
    Bytes script;
    uint16_t numTags;
    uint16_t tag;
    uint32_t start;
    std::vector<std::pair<uint16_t, uint32_t>> found; // tag, offset; 0 for missing
    std::string debug;
};

TEST(AdsTagIndex, TagTableAndStartOffsetFollowTheLabels) {
    const std::string kEveryTag = "Warning : didn't find every tag in ADS data\n";
    auto words = [](std::initializer_list<uint16_t> l) { return ByteWriter().words(l).bytes; };
    const TagIndexCase cases[] = {
        { "two tags",
          words({ 1, 0x2005, 1, 1, 0, 0, 0x1510, 2, 0x1510 }),
          2,
          2,
          16,
          { { 1, 2 }, { 2, 16 } },
          "" },
        { "a label twice: first for lookups, last for the start",
          words({ 1, 0x1510, 1, 0x1510 }),
          2,
          1,
          6,
          { { 1, 2 } },
          "" },
        { "a missing tag starts at offset 0",
          words({ 1, 0x1510 }),
          1,
          5,
          0,
          { { 5, 0 }, { 1, 2 } },
          "Warning : ADS tag #5 not found, starting from offset 0\n" },
        { "more labels than the TAG list: the table grows",
          words({ 1, 2, 3 }),
          1,
          1,
          2,
          { { 1, 2 }, { 2, 4 }, { 3, 6 } },
          kEveryTag },
        { "fewer labels than the TAG list", words({ 1, 0x1510 }), 3, 1, 2, { { 1, 2 } }, kEveryTag },
        { "arguments are no labels",
          words({ 1, 0x2005, 7, 8, 9, 10, 2 }),
          2,
          1,
          2,
          { { 7, 0 }, { 10, 0 }, { 2, 14 } },
          "" },
        { "cut-off arguments are no labels", words({ 1, 0x1350, 2 }), 1, 1, 2, { { 2, 0 }, { 1, 2 } }, "" },
        { "an odd last byte", ByteWriter().words({ 1 }).u8(3).bytes, 1, 1, 2, { { 1, 2 } }, "" },
        { "tag 0", words({ 0, 0x1510 }), 1, 0, 2, { { 0, 2 } }, "" },
        { "an empty script",
          {},
          0,
          1,
          0,
          { { 1, 0 } },
          "Warning : ADS tag #1 not found, starting from offset 0\n" },
    };
    for (const TagIndexCase &c : cases) {
        SCOPED_TRACE(c.why);
        std::string missingWarnings;
        for (auto [tag, offset] : c.found)
            if (offset == 0)
                missingWarnings +=
                    "Warning : ADS tag #" + std::to_string(tag) + " not found, returning offset 0000\n";
        for (bool debug : { true, false }) {
            uint32_t start = 12345;
            std::vector<uint32_t> found;
            Output o = capture(
                [&] {
                    adsLoad(c.script.data(), (uint32_t)c.script.size(), c.numTags, c.tag, &start);
                    for (auto [tag, offset] : c.found) found.push_back(adsFindTag(tag));
                    adsReleaseAds();
                },
                debug);
            EXPECT_EQ(start, c.start);
            for (size_t i = 0; i < c.found.size(); i++)
                EXPECT_EQ(found[i], c.found[i].second) << c.found[i].first;
            EXPECT_EQ(o.out, debug ? c.debug : "");
            EXPECT_EQ(o.err, missingWarnings); // in every mode
        }
    }
    // After the release the table is empty.
    Output o = capture([] { EXPECT_EQ(adsFindTag(1), 0u); }, false);
    EXPECT_EQ(o.err, "Warning : ADS tag #1 not found, returning offset 0000\n");
}

// }=====

// {===== scene threads

TEST(AdsThreads, AddSceneSetsEveryFieldAndAppliesTheCount) {
    sceneInit();
    ttmLoadTtm(&sceneSlots[1], "S.TTM");
    struct {
        uint16_t count;
        int16_t sceneTimer, sceneIterations;
    } counts[] = { { 0, 0, 0 },       { 1, 0, 0 },     { 3, 0, 2 },
                   { 65436, 100, 0 }, { 65535, 1, 0 }, { 32767, 0, 32766 } };
    for (auto count : counts) {
        SCOPED_TRACE(count.count);
        SceneThread &t = sceneThreads[0];
        TtmCursor &c = t.cursor;
        // Leftovers of an earlier scene that the start must overwrite.
        t.sceneTimer = t.sceneIterations = 9;
        c.delay = c.timer = 9;
        c.nextGotoOffset = 9;
        c.selectedBmpSlot = c.fgColor = c.bgColor = 9;
        t.sceneSlot = t.sceneTag = 9;
        Output o = capture([&] { sceneAdd(1, 3, count.count); });
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_EQ(c.ttmSlot, &sceneSlots[1]);
        EXPECT_EQ(t.isRunning, 1);
        EXPECT_EQ(t.sceneSlot, 1);
        EXPECT_EQ(t.sceneTag, 3);
        EXPECT_EQ(t.sceneTimer, count.sceneTimer);
        EXPECT_EQ(t.sceneIterations, count.sceneIterations);
        EXPECT_EQ(c.offset, off(3));
        EXPECT_EQ(c.delay, 4);
        EXPECT_EQ(c.timer, 0);
        EXPECT_EQ(c.nextGotoOffset, 0u);
        EXPECT_EQ(c.selectedBmpSlot, 0);
        EXPECT_EQ(c.fgColor, 15);
        EXPECT_EQ(c.bgColor, 15);
        ASSERT_NE(c.pen.layer, nullptr);
        EXPECT_EQ(c.pen.dx, 0);
        EXPECT_EQ(c.pen.dy, 0);
        ASSERT_EQ(grLayerWidth(c.pen.layer) * grLayerHeight(c.pen.layer), 640 * 480);
        EXPECT_TRUE(grLayerIsKeyed(c.pen.layer));
        int opaque = 0;
        for (int i = 0; i < 640 * 480; i++) opaque += grLayerPixels(c.pen.layer)[i] != 0x00A800A8;
        EXPECT_EQ(opaque, 0) << "a new layer is fully transparent";
        EXPECT_EQ(sceneThreads[1].isRunning, 0);
        sceneStop(0);
        EXPECT_EQ(t.isRunning, 0);
    }

    // A missing tag starts at offset 0 with the slot's warning; slot 0 starts at 0 without looking.
    Output o = capture([] { sceneAdd(1, 99, 0); });
    EXPECT_EQ(sceneThreads[0].cursor.offset, 0u);
    EXPECT_EQ(o.err, "Warning : TTM tag #99 not found, returning offset 0000\n");
    o = capture([] { sceneAdd(0, 99, 0); });
    EXPECT_EQ(sceneThreads[1].cursor.ttmSlot, &sceneSlots[0]);
    EXPECT_EQ(sceneThreads[1].cursor.offset, 0u);
    EXPECT_EQ(o.err, "");
    sceneStop(0);
    sceneStop(1);

    // A running scene is refused, one that has ended (state 2) is not.
    sceneAdd(1, 3, 0);
    o = capture([] { sceneAdd(1, 3, 0); });
    EXPECT_EQ(o.out, "(1,3)" + kRefused + "\n\n");
    EXPECT_EQ(sceneThreads[1].isRunning, 0);
    sceneThreads[0].isRunning = 2;
    sceneAdd(1, 3, 0);
    EXPECT_EQ(sceneThreads[1].isRunning, 1);
    EXPECT_EQ(sceneThreads[1].sceneTag, 3);
    // The first free entry is taken.
    sceneStop(0);
    sceneAdd(1, 4, 0);
    EXPECT_EQ(sceneThreads[0].sceneTag, 4);
    for (uint16_t tag = 5; tag <= 12; tag++) sceneAdd(1, tag, 0);
    for (const SceneThread &t : sceneThreads) EXPECT_EQ(t.isRunning, 1);
    o = capture([] { sceneAdd(1, 1, 0); });
    EXPECT_EQ(o.err, "Warning : all 10 threads are in use, scene (1,1) not started\n");
    sceneStop(9);
    o = capture([] { sceneAdd(10, 1, 0); });
    EXPECT_EQ(o.err, "Warning : scene (10,1) names slot 10, there are only 10: not started\n");
    EXPECT_EQ(sceneThreads[9].isRunning, 0);
    // Indices outside the table are ignored.
    sceneStop(10);
    sceneStop(-1);
    for (int k = 0; k < 9; k++) {
        sceneStop(k);
        EXPECT_EQ(sceneThreads[k].cursor.pen.layer, nullptr);
    }
    EXPECT_EQ(numSceneThreads, 0);

    // The pen takes the offset of the scripts as it is when the scene starts, and keeps it.
    ttmDx = 7;
    ttmDy = -3;
    sceneAdd(1, 3, 0);
    ttmDx = ttmDy = 0;
    EXPECT_EQ(sceneThreads[0].cursor.pen.dx, 7);
    EXPECT_EQ(sceneThreads[0].cursor.pen.dy, -3);
    sceneStop(0);
    EXPECT_EQ(numSceneThreads, 0);
    ttmResetSlot(&sceneSlots[1]);
    sceneInit();
}

TEST(AdsThreads, TtmModePlaysTheScriptStraightThroughOnce) {
    uint16_t lastWait = 0;
    Output o = capture([&lastWait] { lastWait = playSingleTtm("J.TTM"); });
    EXPECT_EQ(o.out, "---- Loading J.TTM\n"
                     "\n    :TAG 1 ------------------------\n"
                     "    GOTO_TAG 2\n"
                     "    UPDATE\n"
                     "\n    :TAG 2 ------------------------\n"
                     "    SET_DELAY 5\n"
                     "    PURGE\n"
                     "    UPDATE\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(lastWait, 5) << "the delay of the last pass";
    EXPECT_EQ(sceneThreads[0].isRunning, 0);
    EXPECT_EQ(sceneSlots[0].data, nullptr);
}

// }=====

// {===== the step of every play loop

// What a mode's hooks saw, in order.
struct StepLog {
    std::string events;
    int stepsLeft = 0;
};
StepLog stepLog;

bool stepTurn(SceneThread *t, int k) {
    stepLog.events += "turn " + std::to_string(k) + " timer " + std::to_string(t->cursor.timer) + "\n";
    return k == 1; // thread 1's scene ends in each of its turns
}

void stepEndOfWait(int k) {
    stepLog.events += "end " + std::to_string(k) + "\n";
}

bool stepGoesOn() {
    stepLog.events += "goes on?\n";
    return stepLog.stepsLeft-- > 0;
}

// Paced: a thread takes its turn only when its timer ran out, with the timer reloaded first;
// the wait is the soonest timer or delay; the ends of the waits come after it. Unpaced: every
// thread in use takes its turn in every step, and the wait is the smallest delay, uncapped.
TEST(PlayStep, PacedTurnsComeWhenTimersRunOutUnpacedOnesEveryStep) {
    sceneInit();
    ASSERT_FALSE(islandWavesAreShown());
    for (uint16_t k = 0; k < 3; k++) sceneAdd(0, k, 0);
    const uint16_t delays[] = { 5, 3, 7 }, timers[] = { 0, 2, 0 };
    for (int k = 0; k < 3; k++) {
        sceneThreads[k].cursor.delay = delays[k];
        sceneThreads[k].cursor.timer = timers[k];
    }
    const PlayMode paced = { stepTurn, true, false, false, stepEndOfWait, stepGoesOn };
    stepLog = StepLog{ "", 2 };
    uint16_t wait = 0;
    capture([&] { wait = playRun(&paced, 0); });
    EXPECT_EQ(stepLog.events, "goes on?\n"
                              "turn 0 timer 5\n"
                              "turn 2 timer 7\n" // wait 2: timers 3, 0, 5
                              "end 1\n"
                              "goes on?\n"
                              "turn 1 timer 3\n" // wait 3: timers 0, 0, 2
                              "end 0\n"
                              "end 1\n"
                              "goes on?\n");
    EXPECT_EQ(wait, 3);
    EXPECT_EQ(sceneThreads[1].isRunning, SCENE_ENDED);
    const uint16_t timersAfter[] = { 0, 0, 2 };
    for (int k = 0; k < 3; k++) EXPECT_EQ(sceneThreads[k].cursor.timer, timersAfter[k]) << k;

    const PlayMode unpaced = { stepTurn, false, false, false, nullptr, stepGoesOn };
    stepLog = StepLog{ "", 1 };
    capture([&] { wait = playRun(&unpaced, 9); });
    EXPECT_EQ(stepLog.events, "goes on?\nturn 0 timer 0\nturn 1 timer 0\nturn 2 timer 2\ngoes on?\n");
    EXPECT_EQ(wait, 3);
    sceneStop(1);
    sceneStop(2);
    sceneThreads[0].cursor.delay = 1000;
    stepLog = StepLog{ "", 1 };
    capture([&] { wait = playRun(&unpaced, 0); });
    EXPECT_EQ(wait, 1000);
    sceneStop(0);
    EXPECT_EQ(numSceneThreads, 0);
    sceneInit();
}

// }=====

// {===== interpreter and play loop

TEST(AdsPlay, ScriptsStartScenesAndTriggerChunksInOrder) {
    for (const PlayCase &c : playCases()) {
        SCOPED_TRACE(c.def.name);
        Played p = playScene(c.def.name, 1, c.draws);
        EXPECT_EQ(p.trace.events, c.events);
        EXPECT_EQ(p.output.err, c.err);
        EXPECT_EQ(p.numDraws, (int)c.draws.size());
        for (const SceneThread &t : sceneThreads) EXPECT_EQ(t.isRunning, 0);
    }
}

// A chunk whose tag calls itself twice would make 2^32 calls under the depth cap, and one whose
// calls fan out 16 ways four levels deep would run a million instructions without reaching it:
// each ends quickly with one warning, and the scene it started first still plays.
TEST(AdsPlay, TheWorkOfOneChunkIsBounded) {
    const struct {
        const char *name;
        std::string err;
    } rows[] = {
        { "GSUB2X", "Warning : GOSUB_TAG 1 nested deeper than 32 levels, not run\n" },
        { "GSUBFAN", "Warning : an ADS chunk ran more than 65536 instructions, the rest of it is not run\n" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Played p = playScene(row.name);
        EXPECT_EQ(p.output.err, row.err);
        const Ev &ev = p.trace.events;
        ASSERT_GE(ev.size(), 3u);
        EXPECT_EQ(ev.front(), "ADD_SCENE 1 1 0 0");
        EXPECT_EQ(Ev(ev.end() - 3, ev.end()), frame("#0", "0:1,1", 4));
        long numRun = std::count_if(ev.begin(), ev.end(), [](const std::string &e) {
            return e.rfind("GOSUB_TAG", 0) == 0 || e.rfind("PLAY_SCENE", 0) == 0 || e.rfind(":TAG", 0) == 0 ||
                   e.rfind("ADD_SCENE", 0) == 0;
        });
        EXPECT_LE(numRun, 65536);
    }
}

TEST(AdsPlay, ThreadFieldsAfterEachPass) {
    struct Case {
        std::string name;
        std::vector<std::string> tables;
        Ev waits;
    };
    std::vector<Case> cases;
    {
        Case c{ "TIMED", {}, {} };
        for (int i = 0; i < 25; i++)
            c.tables.push_back("n=1 | " + row(0, 1, 7, 100 - 4 * i, 1, off(7) + 4, off(7), 4, 4));
        c.tables.push_back("n=1 | " + row(0, 1, 2, 0, 2, off(2) + 4, 0, 4, 4));
        cases.push_back(c);
    }
    cases.push_back({ "COUNT3",
                      { "n=1 | " + row(0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4),
                        "n=1 | " + row(0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4),
                        "n=1 | " + row(0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4),
                        "n=1 | " + row(0, 1, 2, 0, 2, off(2) + 4, 0, 4, 4) },
                      {} });
    // Slot 0 starts at offset 0 whatever the tag; its replay starts at the tag.
    cases.push_back({ "SLOT0",
                      { "n=1 | " + row(0, 0, 3, 0, 2, off(1) + 4, 0, 4, 4),
                        "n=1 | " + row(0, 0, 3, 0, 2, off(3) + 4, 0, 4, 4) },
                      {} });
    // The jump is taken at the end of the wait.
    cases.push_back({ "GOTO",
                      { "n=1 | " + row(0, 1, 24, 0, 1, off(24) + 6, off(25), 4, 4),
                        "n=1 | " + row(0, 1, 24, 0, 2, off(25) + 4, 0, 4, 4) },
                      {} });
    {
        // A timed scene started at a higher index during the end-of-wait pass is counted down
        // in that same pass.
        Case c{ "SAMEPASS",
                { "n=1 | " + row(0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4),
                  "n=2 | " + row(0, 1, 2, 0, 2, off(2) + 4, 0, 4, 4) + " | " +
                      row(1, 1, 7, 96, 1, off(7) + 4, off(7), 4, 4) },
                {} };
        for (int st = 92; st >= 4; st -= 4)
            c.tables.push_back("n=1 | " + row(1, 1, 7, st, 1, off(7) + 4, off(7), 4, 4));
        cases.push_back(c);
    }
    {
        // At the index of the thread just stopped it is first counted down at the next pass.
        Case c{ "LOWPASS",
                { "n=1 | " + row(0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4),
                  "n=2 | " + row(0, 1, 7, 100, 1, off(7) + 4, off(7), 4, 4) + " | " +
                      row(1, 1, 2, 0, 2, off(2) + 4, 0, 4, 4) },
                {} };
        for (int st = 96; st >= 4; st -= 4)
            c.tables.push_back("n=1 | " + row(0, 1, 7, st, 1, off(7) + 4, off(7), 4, 4));
        cases.push_back(c);
    }
    // The pending jump is taken first, then the replay starts the scene over from its tag.
    cases.push_back({ "GOTOEND",
                      { "n=1 | " + row(0, 1, 30, 0, 2, off(30) + 8, off(25), 4, 4),
                        "n=1 | " + row(0, 1, 30, 0, 2, off(30) + 8, off(25), 4, 4) },
                      {} });
    // An ended thread (state 2) stays counted, shown and in the wait until its timer runs out.
    cases.push_back({ "ENDED2",
                      { "n=2 | " + row(0, 1, 21, 0, 2, off(21) + 8, 0, 10, 10) + " | " +
                            row(1, 1, 22, 0, 1, off(22) + 2, 0, 4, 4),
                        "n=2 | " + row(0, 1, 21, 0, 2, off(21) + 8, 0, 10, 6) + " | " +
                            row(1, 1, 22, 0, 1, off(22) + 4, 0, 4, 4),
                        "n=2 | " + row(0, 1, 21, 0, 2, off(21) + 8, 0, 10, 2) + " | " +
                            row(1, 1, 22, 0, 1, off(22) + 6, 0, 4, 4),
                        "n=1 | " + row(1, 1, 22, 0, 1, off(22) + 6, 0, 4, 2),
                        "n=1 | " + row(1, 1, 22, 0, 1, off(22) + 8, 0, 4, 4),
                        "n=1 | " + row(1, 1, 22, 0, 2, off(22) + 12, 0, 4, 4) },
                      { "wait 4", "wait 4", "wait 2", "wait 2", "wait 4", "wait 4" } });
    // 300 only when no delay or timer is smaller.
    cases.push_back({ "WAIT300",
                      { "n=1 | " + row(0, 1, 23, 0, 1, off(23) + 6, 0, 400, 400),
                        "n=1 | " + row(0, 1, 23, 0, 1, off(23) + 6, 0, 400, 100),
                        "n=1 | " + row(0, 1, 23, 0, 2, off(23) + 10, 0, 400, 400),
                        "n=1 | " + row(0, 1, 23, 0, 2, off(23) + 10, 0, 400, 100) },
                      { "wait 300", "wait 100", "wait 300", "wait 100" } });
    cases.push_back({ "WAITMIX",
                      { "n=2 | " + row(0, 1, 26, 0, 1, off(26) + 6, 0, 10, 10) + " | " +
                            row(1, 1, 29, 0, 1, off(29) + 8, 0, 1, 1),
                        "n=2 | " + row(0, 1, 26, 0, 1, off(26) + 6, 0, 10, 9) + " | " +
                            row(1, 1, 29, 0, 1, off(29) + 10, 0, 1, 1),
                        "n=2 | " + row(0, 1, 26, 0, 1, off(26) + 6, 0, 10, 8) + " | " +
                            row(1, 1, 29, 0, 2, off(29) + 14, 0, 1, 1),
                        "n=1 | " + row(0, 1, 26, 0, 1, off(26) + 6, 0, 10, 7),
                        "n=1 | " + row(0, 1, 26, 0, 2, off(26) + 10, 0, 10, 10) },
                      { "wait 1", "wait 1", "wait 1", "wait 7", "wait 10" } });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Played p = playScene(c.name);
        EXPECT_EQ(p.trace.tables, c.tables);
        if (!c.waits.empty()) {
            Ev waits;
            for (const std::string &e : p.trace.events)
                if (startsWith(e, "wait ")) waits.push_back(e);
            EXPECT_EQ(waits, c.waits);
        }
        EXPECT_EQ(p.output.err, "");
    }
}

TEST(AdsPlay, WavesRunOnTheBackgroundThreadAndBoundTheWait) {
    const IslandState home = {};
    islandSetUp(&home);
    Played p = playScene("BGWAIT");
    islandRelease();
    const Ev expected = Ev{ "ADD_SCENE 1 27 0 0", "PLAY_SCENE" } + frame("#0", "bg 0:1,27", 8) +
                        frame("bg", "bg 0:1,27", 8) + frame("bg", "bg 0:1,27", 4) +
                        frame("#0", "bg 0:1,27", 4) + frame("bg", "bg 0:1,27", 8) +
                        frame("bg", "bg 0:1,27", 8);
    EXPECT_EQ(p.trace.events, expected);
    EXPECT_EQ(p.trace.tables, (std::vector<std::string>{
                                  "n=1 bg=8/8 | " + row(0, 1, 27, 0, 1, off(27) + 6, 0, 20, 20),
                                  "n=1 bg=8/8 | " + row(0, 1, 27, 0, 1, off(27) + 6, 0, 20, 12),
                                  "n=1 bg=8/8 | " + row(0, 1, 27, 0, 1, off(27) + 6, 0, 20, 4),
                                  "n=1 bg=8/4 | " + row(0, 1, 27, 0, 2, off(27) + 10, 0, 20, 20),
                                  "n=1 bg=8/8 | " + row(0, 1, 27, 0, 2, off(27) + 10, 0, 20, 16),
                                  "n=1 bg=8/8 | " + row(0, 1, 27, 0, 2, off(27) + 10, 0, 20, 8),
                              }));
    // Released: no background pass and no background row any more.
    p = playScene("GOTO");
    const Ev released =
        Ev{ "ADD_SCENE 1 24 0 0", "PLAY_SCENE" } + frame("#0", "0:1,24", 4) + frame("#0", "0:1,24", 4);
    EXPECT_EQ(p.trace.events, released);
    islandSetUpBlack();
}

TEST(AdsPlay, EndOfSceneReleasesSlotsZonesAndTags) {
    for (const char *name : { "ZONE", "NOTHREAD" }) {
        SCOPED_TRACE(name);
        // A saved-zones layer left from before is dropped too.
        GrPen pen = { grNewLayer(), 0, 0 };
        grCopyZoneToBg(&pen, 0, 0, 4, 4);
        grFreeLayer(pen.layer);
        ASSERT_NE(grSavedZones(), nullptr);
        Played p = playScene(name);
        EXPECT_EQ(p.output.err, "");
        EXPECT_EQ(grSavedZones(), nullptr);
        for (const TtmSlot &s : sceneSlots) {
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(s.tags, nullptr);
            for (int n : s.numSprites) EXPECT_EQ(n, 0);
        }
        for (const SceneThread &t : sceneThreads) {
            EXPECT_EQ(t.isRunning, 0);
            EXPECT_EQ(t.cursor.pen.layer, nullptr);
        }
        Output o = capture([] { EXPECT_EQ(adsFindTag(1), 0u); });
        EXPECT_EQ(o.err, "Warning : ADS tag #1 not found, returning offset 0000\n")
            << "the tag table is freed";
    }
}

TEST(AdsRandom, WeightedChoiceIsRandModuloTheSumOfWeights) {
    struct Case {
        const char *name;
        int draw;
        const char *chosen;
        const char *threads;
    } cases[] = {
        { "RW", 0, "RANDOM: chose ADD_SCENE 1 1", "threads 0:1,1" },
        { "RW", 1, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" },
        { "RW", 3, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" },
        { "RW", 4, "RANDOM: chose ADD_SCENE 1 1", "threads 0:1,1" },
        { "RW", 2147483647, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" },
        { "RZ", 0, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" }, // weight 0 is never chosen
        { "RZ", 1, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" },
        { "RBIG", 65534, "RANDOM: chose ADD_SCENE 1 1", "threads 0:1,1" }, // weights are unsigned
        { "RBIG", 65535, "RANDOM: chose ADD_SCENE 1 2", "threads 0:1,2" },
        { "RBIG", 131070, "RANDOM: chose ADD_SCENE 1 1", "threads 0:1,1" },
        { "RSTOP", 1, "RANDOM: chose STOP_SCENE 1 1", "threads 1:1,2" },
        { "RSTOP", 2, "RANDOM: chose NOP", "threads 0:1,1 1:1,2" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.draw));
        Played p = playScene(c.name, 1, { c.draw });
        EXPECT_EQ(p.numDraws, 1);
        const Ev &e = p.trace.events;
        auto at = std::find(e.begin(), e.end(), "RANDOM_END");
        ASSERT_TRUE(at != e.end() && at + 1 != e.end());
        EXPECT_EQ(at[1], c.chosen);
        auto threads =
            std::find_if(e.begin(), e.end(), [](const std::string &s) { return startsWith(s, "threads"); });
        ASSERT_TRUE(threads != e.end());
        EXPECT_EQ(*threads, c.threads);
    }
    // With the library's generator, seeded: the second scene three times out of four.
    int second = 0;
    for (unsigned seed = 1; seed <= 200; seed++) {
        srand(seed);
        bool expectSecond = rand() % 4 >= 1;
        srand(seed);
        Played p = playScene("RW");
        bool isSecond = p.trace.events.size() > 4 && p.trace.events[4] == "RANDOM: chose ADD_SCENE 1 2";
        EXPECT_EQ(isSecond, expectSecond) << seed;
        second += isSecond;
    }
    EXPECT_GT(second, 120);
    EXPECT_LT(second, 180);
}

std::string threadsText(int numThreads, std::optional<int> bgTimer, const Row &r) {
    char text[512];
    std::string s = "\n  +------ THREADS: " + std::to_string(numThreads) + " -------\n";
    if (bgTimer)
        s += "  |\n  | #bg:\n  |   delay........... 8\n  |   timer........... " + std::to_string(*bgTimer) +
             "\n";
    snprintf(text, sizeof(text),
             "  |\n  | #%d: (%d,%d)\n  |   sceneTimer...... %d\n  |   isRunning....... %d\n"
             "  |   offset.......... %ld\n  |   nextGotoOffset.. %ld\n  |   delay........... %d\n"
             "  |   timer........... %d\n",
             r.k, r.slot, r.tag, r.sceneTimer, r.isRunning, r.offset, r.nextGotoOffset, r.delay, r.timer);
    return s + text + "  +-------------------------\n\n";
}

// The whole debug output of TRACE.ADS, with or without the island behind it.
std::string traceText(bool island) {
    const std::string wait = " ******* WAIT: 4 ticks *******\n\n";
    auto bg = [&](int timer) { return island ? std::optional<int>(timer) : std::nullopt; };
    return "\n\n========== Playing ADS: TRACE.ADS:1 ==========\n\n"
           "---- Loading S.TTM\n"
           "ADD_SCENE 1 1 0 0\n"
           ":TAG 8212\n\n"
           "PLAY_SCENE\n"
           "    ------> Thread #0\n"
           "    PURGE\n"
           "    UPDATE\n" +
           threadsText(1, bg(8), { 0, 1, 1, 0, 2, off(1) + 4, 0, 4, 4 }) + wait +
           "AND\n"
           "IF_UNKNOWN_1 7 8\n"
           "UNKNOWN_6\n"
           "FADE_OUT\n"
           "END_IF\n"
           "RANDOM_START\n"
           "NOP\n"
           "RANDOM_END\n"
           "RANDOM: chose NOP\n"
           "ADD_SCENE 1 20 0 0\n"
           "PLAY_SCENE\n"
           "    ------> Thread #0\n"
           "    UPDATE\n" +
           threadsText(1, bg(4), { 0, 1, 20, 0, 1, off(20) + 2, 0, 4, 4 }) + wait +
           (island ? "    ------> Animate bg\n" : "") +
           "    ------> Thread #0\n"
           "    PURGE\n"
           "    UPDATE\n" +
           threadsText(1, bg(8), { 0, 1, 20, 0, 2, off(20) + 6, 0, 4, 4 }) + wait;
}

TEST(AdsPlay, DebugTraceMatchesByteForByte) {
    Played p = playScene("TRACE");
    EXPECT_EQ(p.output.out, traceText(false));
    EXPECT_EQ(p.output.err, "");
}

TEST(AdsPlayDeath, UnknownResourcesEndTheProgram) {
    EXPECT_EXIT(playAds("NOPE.ADS", 1), testing::ExitedWithCode(1), "ADS resource NOPE.ADS not found");
    EXPECT_EXIT(playAds("BADRES.ADS", 1), testing::ExitedWithCode(1), "TTM resource NOPE.TTM not found");
}

// }=====

// {===== the ads mode

TEST(AdsMode, BinaryPlaysASceneHeadless) {
    const std::string loading = "Loading resources " + std::string((size_t)gNumResources, '.') + "\n";
    for (bool island : { false, true }) {
        SCOPED_TRACE(island ? "island" : "no island");
        // The seed and the clock are pinned so that the line that tells them is known.
        std::vector<std::string> words = { "window", "nosound", "debug" };
        words.insert(words.end(), { "seed", "7", "date", "2024-06-03-12:00" });
        if (island) words.push_back("island");
        words.insert(words.end(), { "ads", "TRACE.ADS", "1" });
        support::RunResult r = support::runVelmora(kEnvironment->folder(), words);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, loading + "Replay with: seed 7 date 2024-06-03-12:00\n" + traceText(island));
        EXPECT_EQ(r.err, "");
    }
    // Without debug nothing is printed; a tag of -1 is tag 65535, which is missing.
    support::RunResult r =
        support::runVelmora(kEnvironment->folder(), { "window", "nosound", "ads", "SEQUEL.ADS", "-1" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    r = support::runVelmora(kEnvironment->folder(),
                            { "window", "nosound", "debug", "ads", "NOTHREAD.ADS", "-1" });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Warning : ADS tag #65535 not found, starting from offset 0\n"), std::string::npos)
        << r.out;
    r = support::runVelmora(kEnvironment->folder(), { "window", "nosound", "ads", "NOPE.ADS", "1" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n\n Fatal error : ADS resource NOPE.ADS not found.\n\n");
}

// }=====

} // namespace
