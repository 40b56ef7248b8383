// What the targets of velmora-pack's readers check their results against, built without the
// fuzzer's coverage: the form of every error, the rules each parsed thing must keep, and
// writers of the source formats, so that a parsed thing written out and read again must come
// back the same.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pack.h"

namespace oracle {

// A message a reader may fail with: a printf format of %d, %u and %s (fuzzMatches), and
// whether it names the file as a whole (line 0) or a line.
struct Message {
    const char *format;
    bool isWholeFile;
};

// Runs read; true when it returned. A SourceError must read "FILE:LINE: MESSAGE" (or, for a
// message about the whole file, "FILE: MESSAGE"), with file as given, a line of text that is
// not blank, and a message of the list on one line; any other exception stops the run.
bool readOrFail(const std::string &file, const std::string &text, const Message *messages, size_t numMessages,
                const std::function<void()> &read);
template <size_t N>
bool readOrFail(const std::string &file, const std::string &text, const Message (&messages)[N],
                const std::function<void()> &read) {
    return readOrFail(file, text, messages, N, read);
}

// The lists and bytecode of a parsed listing: every list text fits its field without a zero
// byte, RES ids are slots of the player, and the bytecode is whole instructions.
void checkAdsScript(const pack::Script &script);
void checkTtmScript(const pack::Script &script);
// The listing of a script, in the layout the dump writes (opcodes without a name as OPCODE
// lines, SAVE_BACKGROUND with its string), each line ended by "\r\n" so that a text ending in a
// carriage return keeps it.
std::string listAds(const pack::Script &script);
std::string listTtm(const pack::Script &script);
bool sameScript(const pack::Script &a, const pack::Script &b);

// A picture of the palette as the dump writes it: one colour line per palette entry up to 16,
// keyed by its hex digit.
std::string writeXpm(const writer::Image &image, const pack::Palette &palette);
// "r g b" lines.
std::string writePalette(const pack::Palette &palette);
// The number of lines of text (as the readers count them: a last line without a newline counts)
// that hold something other than blanks before any '#'.
size_t countContentLines(const std::string &text);
// "archive" and "method" lines.
std::string writeManifest(const pack::Manifest &manifest);

} // namespace oracle
