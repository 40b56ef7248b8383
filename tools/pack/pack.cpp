// velmora-pack: the source parsers and the folder packer.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "adscode.h"
#include "colours.h"
#include "graphics.h"
#include "resource.h"
#include "scenes.h"
#include "ttm.h"

namespace pack {

namespace {

// What separates words; a line of nothing else is blank, wherever the check is made.
const char blankChars[] = " \t\r\v\f";

// Archive offsets and block sizes are 32-bit: no source larger than this can go into one.
const uint64_t maxSourceSize = UINT32_MAX;

// Cuts a text at each newline and drops one carriage return before it, so files with Windows line
// ends read the same. Empty lines are kept, because the parsers take index + 1 as the line number
// in their errors. A newline at the very end adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Runs of blanks count as one separator and blanks at either end give no empty word. The result is
// empty exactly when isBlank is true for the line, which is why the listing parsers may read
// words[0] without a check.
std::vector<std::string> splitWords(const std::string &line) {
    std::vector<std::string> words;
    size_t at = line.find_first_not_of(blankChars);
    while (at != std::string::npos) {
        size_t end = line.find_first_of(blankChars, at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = line.find_first_not_of(blankChars, end);
    }
    return words;
}

bool isBlank(const std::string &line) {
    return line.find_first_not_of(blankChars) == std::string::npos;
}

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(blankChars);
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(blankChars);
    return s.substr(a, b - a + 1);
}

// The text after the n-th word of a line (n from 1) and the one blank that follows it, kept as
// it is: a string argument may begin or end with blanks.
std::string textAfterWord(const std::string &line, int n) {
    // Each round skips the blanks before a word and then the word itself, so "at" ends on the
    // blank after the n-th word. When the line ends with that word there is no such blank, and the
    // result is the empty string.
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++) {
        at = line.find_first_not_of(blankChars, at);
        if (at != std::string::npos) at = line.find_first_of(blankChars, at);
    }
    // Only one blank is dropped: for "NAME   x" and n = 1 the result is "  x", with two blanks
    // still in front.
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

// True when at least one character follows "from" and all of them are in "digits". The size test
// makes an empty string, a lone "-" or a bare "#" fail instead of passing for lack of a wrong
// character.
bool isDigits(const std::string &s, size_t from, const char *digits) {
    return from < s.size() && s.find_first_not_of(digits, from) == std::string::npos;
}

// A 16-bit argument: 0 to 65535, -32768 to -1 (stored as two's complement), or 0x hex.
uint16_t parseWord(const std::string &word, const std::string &file, int line) {
    // A bare "0x" is too short to count as hex, and then fails the decimal test because of its
    // "x".
    bool isHex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    bool isWellFormed = isHex ? isDigits(word, 2, "0123456789abcdefABCDEF")
                              : isDigits(word, !word.empty() && word[0] == '-' ? 1 : 0, "0123456789");
    // strtol reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    // The shape is tested before the conversion because strtol itself would accept leading blanks
    // or a plus sign and would stop quietly at the first wrong character.
    long value = isWellFormed ? strtol(word.c_str(), nullptr, isHex ? 16 : 10) : 0;
    if (!isWellFormed || errno != 0 || value < -32768 || value > 65535)
        throw SourceError(file, line, "'" + word + "' is not a 16-bit number");
    // The cast wraps negative values: -1 becomes 65535 and -32768 becomes 32768, so "-1" and
    // "0xFFFF" give the same word.
    return (uint16_t)value;
}

// The opcode tables of the player, looked up by name.
template <typename Info, typename Find> std::map<std::string, const Info *> opsByName(Find find) {
    std::map<std::string, const Info *> byName;
    // The counter is wider than the word it stands for: a 16-bit one would wrap from 0xFFFF to 0
    // and the loop would not end. If two words share a name, the higher one stays in the map.
    for (uint32_t word = 0; word <= 0xFFFF; word++)
        if (const Info *op = find((uint16_t)word)) byName[op->name] = op;
    return byName;
}

const std::map<std::string, const AdsOpInfo *> &adsOpsByName() {
    // Built on the first call and kept for the rest of the run, so the walk over all 65536 words
    // is made once and not for every script line.
    static const auto byName = opsByName<AdsOpInfo>(adsFindOp);
    return byName;
}

const std::map<std::string, const TtmOpInfo *> &ttmOpsByName() {
    static const auto byName = opsByName<TtmOpInfo>(ttmFindOp);
    return byName;
}

// The part of a listing the current line belongs to. NONE lasts until the first heading, and text
// there is an error.
enum class Section { NONE, RESOURCES, TAGS, SCRIPT };

// Reads the headings and lists of a listing; hands every script line to onScript.
template <typename OnScript>
Script parseListing(const std::string &text, const std::string &file, bool isAds, OnScript onScript) {
    const std::string resourcesHeading = "======== Resources list ========";
    const std::string tagsHeading = "======== Tags list ========";
    // Each kind has its own script heading, so a TTM listing given as an ADS listing is refused
    // instead of being read with the wrong opcode table.
    const std::string scriptHeading = isAds ? "======== ADS script ========" : "======== TTM script ========";
    Script script;
    Section section = Section::NONE;
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        int lineNo = (int)i + 1;
        const std::string &line = lines[i];
        std::string t = trim(line);
        // Headings are compared after trimming, so blanks around them do no harm. In a TTM listing
        // the resources heading is not recognised and falls through to be treated as ordinary
        // text.
        if (t == resourcesHeading && isAds) {
            section = Section::RESOURCES;
            continue;
        }
        if (t == tagsHeading) {
            section = Section::TAGS;
            continue;
        }
        if (t == scriptHeading) {
            section = Section::SCRIPT;
            continue;
        }
        // Reading t[0] is valid here because a line that is not blank cannot trim to an empty
        // string. Comment lines are dropped in the script section too, so no instruction can begin
        // with '#'.
        if (isBlank(line) || t[0] == '#') continue;
        if (section == Section::NONE)
            throw SourceError(file, lineNo,
                              "text before the first heading (" +
                                  (isAds ? "'" + resourcesHeading + "', '" : std::string("'")) + tagsHeading +
                                  "' or '" + scriptHeading + "')");
        if (section == Section::SCRIPT) {
            // The line goes over untrimmed, because a string argument may end with blanks that
            // belong to it.
            onScript(script, line, lineNo);
            // One entry is added for each instruction, after its code was accepted, so the n-th
            // entry is the source line of the n-th instruction or :TAG in script.code.
            script.codeLines.push_back(lineNo);
            continue;
        }
        // A list entry: "id : text", the text kept as it is.
        size_t colon = line.find(" : ");
        // The first " : " divides the entry, and later ones belong to the text: "3 : a : b" is id
        // 3 with the text "a : b". Without a separator idText holds the whole line until the test
        // below decides.
        std::string idText = line.substr(0, colon);
        std::string entry = colon == std::string::npos ? std::string() : line.substr(colon + 3);
        if (colon == std::string::npos) {
            // An entry with an empty text ends in " : ", and loses its last blank when an editor
            // strips line ends. "5 :" is therefore read as id 5 with an empty text.
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, " :") == 0)
                idText = line.substr(0, line.size() - 2);
            else
                throw SourceError(file, lineNo, "a list entry is written 'id : text'");
        }
        // Headings and script lines have left the loop by now, and so has text before the first
        // heading. What is not in the resources section must be a tag.
        std::vector<writer::Ref> &list = section == Section::RESOURCES ? script.resources : script.tags;
        // The test comes before the push, so a list may hold 65535 entries, the largest count that
        // fits in 16 bits.
        if (list.size() >= UINT16_MAX) throw SourceError(file, lineNo, "more than 65535 entries in one list");
        if (entry.size() >= RES_LIST_TEXT_SIZE)
            throw SourceError(file, lineNo,
                              "list text longer than " + std::to_string(RES_LIST_TEXT_SIZE - 1) +
                                  " characters");
        if (entry.find('\0') != std::string::npos)
            throw SourceError(file, lineNo, "a zero byte in a list text");
        writer::Ref ref{ parseWord(trim(idText), file, lineNo), entry };
        // Checked here for resources alone: a tag's id may be any 16-bit number, but a resource's
        // id must be one of the player's slots.
        if (section == Section::RESOURCES && ref.id >= SCENE_MAX_SLOTS)
            throw SourceError(file, lineNo,
                              "slot " + std::to_string(ref.id) + " for " + entry +
                                  ": the player has slots 0 to " + std::to_string(SCENE_MAX_SLOTS - 1));
        list.push_back(ref);
        // Kept in step with script.resources: the same index in both gives a resource and the line
        // it was listed on.
        if (section == Section::RESOURCES) script.resourceLines.push_back(lineNo);
    }
    if (section != Section::SCRIPT) throw SourceError(file, 0, "no '" + scriptHeading + "' heading");
    return script;
}

void checkArgCount(size_t given, size_t wanted, const std::string &name, const std::string &file, int line) {
    if (given != wanted)
        throw SourceError(file, line,
                          name + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") +
                              ", " + std::to_string(given) + " given");
}

void putString(writer::ByteWriter &w, const std::string &s, const std::string &file, int line) {
    // The longest string accepted is one character shorter than TTM_STRING_SIZE. It is checked
    // before anything is written to the byte writer.
    if (s.size() >= TTM_STRING_SIZE)
        throw SourceError(file, line,
                          "string '" + s + "' longer than " + std::to_string(TTM_STRING_SIZE - 1) +
                              " characters");
    if (s.find('\0') != std::string::npos) throw SourceError(file, line, "a zero byte in a string");
    w.ttmString(s);
}

} // namespace

Script parseAdsListing(const std::string &text, const std::string &file) {
    // The callback turns one source line into one instruction. words[0] exists because
    // parseListing has already skipped blank lines, using the same set of blanks as splitWords.
    return parseListing(text, file, true, [&](Script &script, const std::string &line, int lineNo) {
        std::vector<std::string> words = splitWords(line);
        // The words of one line are gathered here first and join script.code at the end, once the
        // whole line has been accepted.
        writer::ByteWriter w;
        if (words[0] == ":TAG") {
            checkArgCount(words.size() - 1, 1, ":TAG", file, lineNo);
            uint16_t tag = parseWord(words[1], file, lineNo);
            // A tag goes into the code as a bare word with nothing to mark it. If its number were
            // also an opcode, a reader of the code could not tell the two apart.
            if (adsFindOp(tag) != nullptr)
                throw SourceError(file, lineNo, "tag " + words[1] + " is the word of an opcode");
            w.u16(tag);
        } else {
            auto it = adsOpsByName().find(words[0]);
            if (it == adsOpsByName().end()) throw SourceError(file, lineNo, "unknown opcode " + words[0]);
            const AdsOpInfo *op = it->second;
            // No argument count is stored in the code, only the opcode word and its arguments. A
            // wrong number of them would shift the meaning of all the words after it.
            checkArgCount(words.size() - 1, op->numArgs, op->name, file, lineNo);
            w.u16(op->word);
            for (size_t i = 1; i < words.size(); i++) w.u16(parseWord(words[i], file, lineNo));
        }
        script.code.insert(script.code.end(), w.bytes.begin(), w.bytes.end());
    });
}

Script parseTtmListing(const std::string &text, const std::string &file) {
    return parseListing(text, file, false, [&](Script &script, const std::string &line, int lineNo) {
        std::vector<std::string> words = splitWords(line);
        writer::ByteWriter w;
        if (words[0] == "OPCODE") {
            // An opcode word the listing has no name for: OPCODE 0xWORD args, or its string.
            if (words.size() < 2) throw SourceError(file, lineNo, "OPCODE needs its word");
            uint16_t word = parseWord(words[1], file, lineNo);
            w.u16(word);
            // The low four bits of a TTM opcode word tell what follows it: the number of 16-bit
            // arguments, or the value that stands for a string. OPCODE 0x1052, for example, would
            // need two arguments, since 0x1052 & 0xF is 2.
            if ((word & 0xF) == TTM_STRING_ARG) {
                // Two words are skipped, OPCODE and the opcode word, and the rest of the line is
                // the string. It is cut from the line and not rebuilt from "words", which would
                // lose its blanks.
                putString(w, textAfterWord(line, 2), file, lineNo);
            } else {
                checkArgCount(words.size() - 2, word & 0xF, "OPCODE " + words[1], file, lineNo);
                for (size_t i = 2; i < words.size(); i++) w.u16(parseWord(words[i], file, lineNo));
            }
        } else {
            auto it = ttmOpsByName().find(words[0]);
            if (it == ttmOpsByName().end()) throw SourceError(file, lineNo, "unknown opcode " + words[0]);
            const TtmOpInfo *op = it->second;
            // The opcode is written before its arguments are checked. That leaves nothing half
            // done, since an error throws before w is added to script.code.
            w.u16(op->word);
            if (op->argKind == TTM_STRING_ARG) {
                // SAVE_BACKGROUND's string is not listed; a source may still give one.
                std::string rest = textAfterWord(line, 1);
                // For a silent opcode the blanks around the string are dropped, so that stray
                // blanks after the name give an empty string. For the others they are kept as part
                // of the string.
                putString(w, op->isSilent ? trim(rest) : rest, file, lineNo);
            } else {
                checkArgCount(words.size() - 1, op->argKind, op->name, file, lineNo);
                for (size_t i = 1; i < words.size(); i++) w.u16(parseWord(words[i], file, lineNo));
            }
        }
        script.code.insert(script.code.end(), w.bytes.begin(), w.bytes.end());
    });
}

namespace {

// The quoted strings of an XPM file, with their line numbers.
std::vector<std::pair<std::string, int>> xpmStrings(const std::string &text, const std::string &file) {
    std::vector<std::pair<std::string, int>> strings;
    int line = 1;
    bool inComment = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // Counted before the comment test, so that newlines inside a comment move the line number
        // on as well.
        if (c == '\n') line++;
        if (inComment) {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') inComment = false, i++;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            inComment = true;
            i++;
            continue;
        }
        if (c != '"') continue;
        size_t end = text.find('"', i + 1);
        if (end == std::string::npos) throw SourceError(file, line, "a string is not closed");
        std::string s = text.substr(i + 1, end - i - 1);
        // A string must end on the line it starts on. This also keeps "line" right, since the jump
        // to the closing quote below passes over no newline.
        if (s.find('\n') != std::string::npos) throw SourceError(file, line, "a string is not closed");
        strings.emplace_back(s, line);
        // Leaves i on the closing quote, and the loop then steps past it. Otherwise that quote
        // would be taken for the start of another string.
        i = end;
    }
    return strings;
}

struct XpmColourLine {
    // The first charsPerPixel characters of the line, taken by length and not as a word, since a
    // blank is a valid key.
    std::string key;
    std::string value; // the word after "c"
    int line;
};

// An XPM file whose header, colour lines and rows agree with each other and with the player's
// limits for its kind of picture.
struct Xpm {
    // After readXpm the width and height are at most 65535 and the width is even, so width *
    // height cannot overflow 64 bits.
    uint64_t width, height, charsPerPixel;
    std::vector<XpmColourLine> colours;
    // In file order: the header, the colour lines, then the rows. Strings after the last row are
    // left unread.
    std::vector<std::pair<std::string, int>> strings; // rows start at firstRow
    size_t firstRow;
};

// A header number: decimal digits only, so that no sign or overflow slips through.
bool parseCount(const std::string &word, uint64_t *value) {
    // Ten digits reach 9999999999, which is more than 32 bits but far below the limit of 64. The
    // conversion cannot overflow, nor can the sums and products readXpm makes from these numbers.
    if (!isDigits(word, 0, "0123456789") || word.size() > 10) return false;
    *value = strtoull(word.c_str(), nullptr, 10);
    return true;
}

// Checks the header first, then the number of strings, then each colour line and row, because each
// step relies on the one before. Once it returns, callers may index rows by width and height
// without further tests. Whether the pixels' keys exist and what the colours are is left to them.
Xpm readXpm(const std::string &text, const std::string &file, PictureKind kind) {
    Xpm x{};
    x.strings = xpmStrings(text, file);
    if (x.strings.empty()) throw SourceError(file, 0, "not an XPM picture: no header string");
    int headerLine = x.strings[0].second;
    std::vector<std::string> words = splitWords(x.strings[0].first);
    uint64_t numColours = 0;
    // Four numbers are needed and any further words are ignored. A width or height of 0 passes;
    // the rows are then empty or absent.
    if (words.size() < 4 || !parseCount(words[0], &x.width) || !parseCount(words[1], &x.height) ||
        !parseCount(words[2], &numColours) || !parseCount(words[3], &x.charsPerPixel) || numColours < 1 ||
        x.charsPerPixel < 1)
        throw SourceError(file, headerLine,
                          "the header must give width, height, colours and characters per pixel");
    if (x.width > 65535 || x.height > 65535)
        throw SourceError(file, headerLine, "picture larger than 65535 pixels");
    // Two pixels share a byte in the packed image, and parseXpm reads them in pairs, so the last
    // pixel of an odd row would have no partner.
    if (x.width % 2 != 0) throw SourceError(file, headerLine, "odd width " + std::to_string(x.width));
    std::string size = std::to_string(x.width) + " x " + std::to_string(x.height);
    if (kind == PictureKind::SCREEN && (x.width > FRAME_WIDTH || x.height > FRAME_HEIGHT))
        throw SourceError(file, headerLine,
                          "picture of " + size + ", larger than " + std::to_string(FRAME_WIDTH) + " x " +
                              std::to_string(FRAME_HEIGHT));
    // The player unpacks a sprite into 4 bytes a pixel, a buffer of at most 4 GB.
    const uint64_t maxSpritePixels = UINT32_MAX / 4;
    if (kind == PictureKind::SPRITE && x.width * x.height > maxSpritePixels)
        throw SourceError(file, headerLine,
                          "image of " + size + ", more than the " + std::to_string(maxSpritePixels) +
                              " pixels the player can hold");
    // Must come before the loops below, which index x.strings by the header's numbers. With 16
    // colours and 200 rows there have to be at least 216 strings after the header.
    if (x.strings.size() - 1 < numColours + x.height)
        throw SourceError(file, x.strings.back().second, "fewer colour or pixel rows than the header says");
    for (size_t i = 1; i <= numColours; i++) {
        const auto &[s, line] = x.strings[i];
        if (s.size() < x.charsPerPixel) throw SourceError(file, line, "colour line too short");
        // The key is cut off before the line is split. In "c c #000000" the first "c" is the key
        // and must not be taken for the mark in front of the colour.
        std::vector<std::string> values = splitWords(s.substr(x.charsPerPixel));
        // A colour line may give several kinds of value, each behind its own letter. Only the word
        // after "c" is used, wherever that pair stands.
        auto c = std::find(values.begin(), values.end(), "c");
        if (c == values.end() || c + 1 == values.end())
            throw SourceError(file, line, "colour line without a 'c #rrggbb' colour");
        x.colours.push_back({ s.substr(0, x.charsPerPixel), *(c + 1), line });
    }
    // String 0 is the header and the colour lines fill 1 to numColours, so with 16 colours the
    // first row is string 17.
    x.firstRow = 1 + numColours;
    for (uint64_t y = 0; y < x.height; y++) {
        const auto &[row, line] = x.strings[x.firstRow + y];
        // An exact length is required: a shorter row would be read past its end, and a longer one
        // means that the header is wrong.
        if (row.size() != x.width * x.charsPerPixel)
            throw SourceError(file, line,
                              "row of " + std::to_string(row.size() / x.charsPerPixel) +
                                  " pixels, the header says " + std::to_string(x.width));
    }
    return x;
}

// The X11 colour names whose colours a palette entry can show (components that are multiples
// of 4), as image tools write them in XPM files.
struct NamedColour {
    const char *name;
    uint8_t rgb[3];
};
// Compared without regard to case. "maroon" and "purple" have their X11 values here, which differ
// from the CSS colours of the same names.
const NamedColour namedColours[] = {
    { "black", { 0, 0, 0 } },
    { "DarkGreen", { 0, 100, 0 } },
    { "gainsboro", { 220, 220, 220 } },
    { "LawnGreen", { 124, 252, 0 } },
    { "LightCoral", { 240, 128, 128 } },
    { "maroon", { 176, 48, 96 } },
    { "navy", { 0, 0, 128 } },
    { "NavyBlue", { 0, 0, 128 } },
    { "purple", { 160, 32, 240 } },
    { "SandyBrown", { 244, 164, 96 } },
    { "SlateGray", { 112, 128, 144 } },
    { "SlateGrey", { 112, 128, 144 } },
    { "turquoise", { 64, 224, 208 } },
    { "VioletRed", { 208, 32, 144 } },
};
// grayN and greyN for the N whose level is a multiple of 4.
const struct {
    // N is the percentage of 255, rounded: 14 gives 35.7 and so level 36, a multiple of 4. 50 is
    // not in the table, because neither 127 nor 128 rounded from 127.5 is what decides a palette
    // colour; its X11 level is 127.
    int percent;
    uint8_t level;
} namedGreys[] = {
    { 0, 0 },    { 3, 8 },    { 8, 20 },   { 11, 28 },  { 14, 36 },  { 19, 48 },  { 22, 56 },
    { 25, 64 },  { 33, 84 },  { 36, 92 },  { 44, 112 }, { 47, 120 }, { 55, 140 }, { 58, 148 },
    { 61, 156 }, { 66, 168 }, { 69, 176 }, { 72, 184 }, { 77, 196 }, { 80, 204 }, { 83, 212 },
    { 88, 224 }, { 91, 232 }, { 94, 240 }, { 99, 252 },
};

enum class XpmValue { RGB, NONE, UNKNOWN };

// A colour of a colour line: #rrggbb, #rrrrggggbbbb (reduced to 8 bits as image tools round),
// None, or a colour name.
XpmValue xpmValue(const std::string &v, std::array<uint8_t, 3> *rgb) {
    // Leaves *rgb as it was, as UNKNOWN does too. The caller has to decide which colour stands for
    // transparency.
    if (strcasecmp(v.c_str(), "None") == 0) return XpmValue::NONE;
    if ((v.size() == 7 || v.size() == 13) && isDigits(v, 1, "0123456789abcdefABCDEF") && v[0] == '#') {
        // Two digits a component for the 7-character form and four for the 13-character one.
        size_t digits = (v.size() - 1) / 3;
        for (size_t k = 0; k < 3; k++) {
            // Dividing by 257 takes 65535 to 255, and adding 128 rounds to the nearest value:
            // 0xFFFF gives 65663 / 257 = 255 and 0x8080 gives 33024 / 257 = 128.
            unsigned long c = strtoul(v.substr(1 + k * digits, digits).c_str(), nullptr, 16);
            (*rgb)[k] = (uint8_t)(digits == 2 ? c : (c + 128) / 257);
        }
        return XpmValue::RGB;
    }
    for (const NamedColour &n : namedColours)
        if (strcasecmp(v.c_str(), n.name) == 0) {
            *rgb = { n.rgb[0], n.rgb[1], n.rgb[2] };
            return XpmValue::RGB;
        }
    // Both spellings are tried with the number put after them, so "gray14" and "Grey14" each match
    // the entry { 14, 36 }.
    for (const auto &g : namedGreys)
        for (const char *word : { "gray", "grey" })
            if (strcasecmp(v.c_str(), (word + std::to_string(g.percent)).c_str()) == 0) {
                *rgb = { g.level, g.level, g.level };
                return XpmValue::RGB;
            }
    return XpmValue::UNKNOWN;
}

// Wraps xpmValue and turns what the picture cannot use into errors that carry the colour's line.
// For None the result is black with *isNone set, and both callers then put transparentRgb in its
// place.
std::array<uint8_t, 3> xpmRgb(const XpmColourLine &c, PictureKind kind, const std::string &file,
                              bool *isNone) {
    std::array<uint8_t, 3> rgb{};
    XpmValue value = xpmValue(c.value, &rgb);
    if (value == XpmValue::UNKNOWN)
        throw SourceError(file, c.line,
                          "colour '" + c.value +
                              "' is not #rrggbb, #rrrrggggbbbb, None or the name of a palette colour");
    if (value == XpmValue::NONE && kind == PictureKind::SCREEN)
        throw SourceError(file, c.line,
                          "None (transparent) in a full-screen picture, which has no transparency");
    *isNone = value == XpmValue::NONE;
    return rgb;
}

} // namespace

std::string hex6(const Rgb &c) {
    // Room for '#', six hex digits and the closing zero.
    char buffer[8];
    snprintf(buffer, sizeof(buffer), "#%02x%02x%02x", c[0], c[1], c[2]);
    return buffer;
}

// Palette components run from 0 to 63 and are shown times 4, so 63 becomes 252. No more than 16
// entries are taken, since a pixel has 4 bits, and a shorter palette gives a smaller numColours.
ShownPalette::ShownPalette(const Palette &palette) : numColours(std::min<int>((int)palette.size(), 16)) {
    for (int p = 0; p < numColours; p++)
        for (size_t k = 0; k < 3; k++) colours[p][k] = (uint8_t)(palette[(size_t)p][k] * 4);
}

// Gives the lowest index where several entries look alike, or -1 when none matches. parseXpm may
// then prefer a later twin if the pixel's key names it.
int ShownPalette::find(const Rgb &c) const {
    for (int p = 0; p < numColours; p++)
        if (colours[p] == c) return p;
    return -1;
}

// Picks the entry with the smallest sum of squared differences of red, green and blue. A tie goes
// to the lower index, because a later entry must be strictly closer to win. The result is -1 when
// there is no entry to choose from.
int ShownPalette::nearest(const Rgb &c, PictureKind kind) const {
    int best = -1;
    int bestDistance = 0;
    for (int p = 0; p < numColours; p++) {
        // In a sprite this colour stands for transparency. An opaque pixel mapped to it would turn
        // into a hole in the image.
        if (kind == PictureKind::SPRITE && colours[p] == transparentRgb) continue;
        int distance = 0;
        // The bytes widen to int before the subtraction, so differences may be negative, and the
        // largest sum, 3 * 255 * 255 = 195075, fits with ease.
        for (size_t k = 0; k < 3; k++) distance += (colours[p][k] - c[k]) * (colours[p][k] - c[k]);
        if (best < 0 || distance < bestDistance) best = p, bestDistance = distance;
    }
    return best;
}

// The named colour is one example, while numPixels counts the pixels of all the colours the
// palette lacks. The hint about the nearest entry is left out when there is none.
std::string notInPalette(const ShownPalette &shown, const Rgb &c, PictureKind kind, uint64_t numPixels) {
    int p = shown.nearest(c, kind);
    std::string nearest =
        p < 0 ? std::string()
              : " (nearest: colour " + std::to_string(p) + ", " + hex6(shown.colours[p]) + ")";
    return "colour " + hex6(c) + " is not in the palette" + nearest + "; " + std::to_string(numPixels) +
           (numPixels == 1 ? " pixel of the picture has a colour" : " pixels of the picture have colours") +
           " it lacks: map them with 'convert in.png +dither -remap palette.png "
           "out.png' (velmora-pack --write-palette palette.png SOURCE-FOLDER writes palette.png), or pack "
           "with --nearest";
}

// Works in three passes: count the pixels of each colour line, find a palette index for each line
// in use, then pack the indices two to a byte. Finding the index once per colour line and not per
// pixel lets one error report all missing pixels.
writer::Image parseXpm(const std::string &text, const std::string &file, const Palette &palette,
                       PictureKind kind, Mapping *mapping) {
    Xpm x = readXpm(text, file, kind);
    // The colour line of every key; a later line of the same key wins. One character a pixel,
    // the common case, is looked up in a table.
    std::unordered_map<std::string, size_t> lineOfKey;
    std::array<int64_t, 256> lineOfChar;
    lineOfChar.fill(-1);
    for (size_t i = 0; i < x.colours.size(); i++) {
        // Overwrites an earlier entry with the same key. The earlier line then gets no pixels and
        // is passed over when the colours are looked up.
        lineOfKey[x.colours[i].key] = i;
        if (x.charsPerPixel == 1) lineOfChar[(uint8_t)x.colours[i].key[0]] = (int64_t)i;
    }
    auto lineOfPixel = [&](const std::string &row, uint64_t px, int line) {
        // A character without an entry goes on to the map lookup, which cannot find it either and
        // raises the error with the row's line.
        if (x.charsPerPixel == 1 && lineOfChar[(uint8_t)row[px]] >= 0)
            return (size_t)lineOfChar[(uint8_t)row[px]];
        std::string key = row.substr(px * x.charsPerPixel, x.charsPerPixel);
        auto it = lineOfKey.find(key);
        if (it == lineOfKey.end()) throw SourceError(file, line, "pixel '" + key + "' has no colour line");
        return it->second;
    };
    // Only the colours the pixels use must be palette colours.
    std::vector<uint64_t> numPixelsOfLine(x.colours.size(), 0);
    for (uint64_t y = 0; y < x.height; y++) {
        const auto &[row, line] = x.strings[x.firstRow + y];
        for (uint64_t px = 0; px < x.width; px++) numPixelsOfLine[lineOfPixel(row, px, line)]++;
    }

    ShownPalette shown(palette);
    // The 0 of an unused colour line is not read in the last pass, since no pixel leads to that
    // line.
    std::vector<uint8_t> indexOfLine(x.colours.size(), 0);
    const XpmColourLine *firstStranger = nullptr;
    Rgb strangerRgb{};
    uint64_t numStrangePixels = 0;
    for (size_t i = 0; i < x.colours.size(); i++) {
        // Image tools may list colours that no pixel has; those are not looked at, so they may
        // even be unreadable.
        if (numPixelsOfLine[i] == 0) continue;
        const XpmColourLine &c = x.colours[i];
        bool isNone = false;
        Rgb rgb = xpmRgb(c, kind, file, &isNone);
        // Transparency is looked up like any other colour, but it has to match exactly. The next
        // test stops a None without such an entry before the nearest colour is tried.
        if (isNone) rgb = transparentRgb;
        int index = shown.find(rgb);
        if (index < 0 && isNone)
            throw SourceError(file, c.line,
                              "None (transparent) needs a palette colour shown as " + hex6(rgb) +
                                  " (42 0 42); the palette has none");
        // mapping may be null, and then a colour outside the palette is an error, just as when
        // isNearest is not set.
        if (index < 0 && mapping != nullptr && mapping->isNearest) index = shown.nearest(rgb, kind);
        if (index < 0) {
            // The loop goes on after a missing colour, so that the count covers the whole picture.
            // The error names the first one and is thrown after the loop.
            if (firstStranger == nullptr) firstStranger = &c, strangerRgb = rgb;
            numStrangePixels += numPixelsOfLine[i];
            continue;
        }
        // The two differ only if nearest() chose the index, and it is called only with a mapping,
        // so the pointer is not null here.
        if (shown.colours[index] != rgb) {
            mapping->numChanged += numPixelsOfLine[i];
        } else if (!isNone && c.key.size() == 1 && isxdigit((unsigned char)c.key[0])) {
            // Where two entries look alike, a key that is an entry's hex digit names it.
            int digit = (int)strtoul(c.key.c_str(), nullptr, 16);
            // With the same black at 3 and 9, find() gives 3, but key "9" selects 9. A digit whose
            // entry has another colour is ignored, so the key does not override the picture's own
            // colour.
            if (digit < shown.numColours && shown.colours[digit] == rgb) index = digit;
        }
        indexOfLine[i] = (uint8_t)index;
    }
    if (firstStranger != nullptr)
        throw SourceError(file, firstStranger->line,
                          notInPalette(shown, strangerRgb, kind, numStrangePixels));

    writer::Image image{ (uint16_t)x.width, (uint16_t)x.height, {} };
    image.pixels.reserve(x.width * x.height / 2);
    // The first pixel of a pair goes into the high four bits: indices 5 and 10 give the byte 0x5A.
    // px + 1 stays within the row because readXpm refuses odd widths.
    for (uint64_t y = 0; y < x.height; y++) {
        const auto &[row, line] = x.strings[x.firstRow + y];
        for (uint64_t px = 0; px < x.width; px += 2)
            image.pixels.push_back((uint8_t)(indexOfLine[lineOfPixel(row, px, line)] << 4 |
                                             indexOfLine[lineOfPixel(row, px + 1, line)]));
    }
    return image;
}

// Recovers a palette from a picture whose keys are the palette indices themselves. Unlike parseXpm
// it checks every colour line, used or not, because each one fills an entry. Entries without a
// line stay black.
std::vector<std::array<uint8_t, 3>> xpmColours(const std::string &text, const std::string &file,
                                               PictureKind kind) {
    Xpm x = readXpm(text, file, kind);
    std::vector<std::array<uint8_t, 3>> colours(GR_NUM_COLORS, { 0, 0, 0 });
    for (const XpmColourLine &c : x.colours) {
        if (c.key.size() != 1 || !isxdigit((unsigned char)c.key[0]))
            throw SourceError(file, c.line, "without a palette file, colour keys must be the digits 0 to f");
        bool isNone = false;
        std::array<uint8_t, 3> rgb = xpmRgb(c, kind, file, &isNone);
        if (isNone) rgb = transparentRgb;
        // Shown colours are palette components times 4, so anything else could not have come from
        // a palette and dividing it would change the colour.
        for (uint8_t v : rgb)
            if (v % 4 != 0)
                throw SourceError(file, c.line,
                                  "colour " + hex6(rgb) + " is no palette colour (components times 4)");
        // The key is the entry's number: "a" with #a800a8 sets entry 10 to 42 0 42. Upper and
        // lower case mean the same entry, and a later line replaces an earlier one.
        colours[strtoul(c.key.c_str(), nullptr, 16)] = { (uint8_t)(rgb[0] / 4), (uint8_t)(rgb[1] / 4),
                                                         (uint8_t)(rgb[2] / 4) };
    }
    return colours;
}

// Reads components as the archive stores them, 0 to 63, where parseGpl reads shown ones, 0 to 252.
// When colourLines is given it gets one line number for each colour, in the same order as the
// palette.
Palette parsePalette(const std::string &text, const std::string &file, std::vector<int> *colourLines) {
    Palette palette;
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        // '#' starts a comment, at the start of a line or after a colour.
        std::string t = trim(lines[i].substr(0, lines[i].find('#')));
        if (t.empty()) continue;
        std::vector<std::string> words = splitWords(t);
        if (words.size() != 3) throw SourceError(file, (int)i + 1, "a colour is written 'red green blue'");
        std::array<uint8_t, 3> c;
        for (int k = 0; k < 3; k++) {
            uint16_t v = parseWord(words[(size_t)k], file, (int)i + 1);
            // Negative numbers are caught here as well, since parseWord returns -1 as 65535. Hex
            // is accepted: 0x3F is 63.
            if (v > 63) throw SourceError(file, (int)i + 1, "component " + words[(size_t)k] + " above 63");
            c[(size_t)k] = (uint8_t)v;
        }
        if (palette.size() >= 256) throw SourceError(file, (int)i + 1, "more than 256 colours");
        palette.push_back(c);
        if (colourLines != nullptr) colourLines->push_back((int)i + 1);
    }
    if (palette.empty()) throw SourceError(file, 0, "no colour");
    return palette;
}

Palette parseGpl(const std::string &text, const std::string &file, std::vector<int> *colourLines) {
    std::vector<std::string> lines = splitLines(text);
    std::string first = lines.empty() ? std::string() : trim(lines[0]);
    // Some editors put these three bytes before the text. They would make the comparison with the
    // heading fail.
    if (first.rfind("\xEF\xBB\xBF", 0) == 0) first = first.substr(3); // a byte-order mark
    if (first != "GIMP Palette")
        throw SourceError(file, 0, "not a GIMP palette: its first line is not 'GIMP Palette'");
    Palette palette;
    for (size_t i = 1; i < lines.size(); i++) {
        int lineNo = (int)i + 1;
        std::string t = trim(lines[i]);
        // The GIMP header lines carry nothing the palette needs and are skipped wherever they
        // stand.
        if (t.empty() || t[0] == '#' || t.rfind("Name:", 0) == 0 || t.rfind("Columns:", 0) == 0) continue;
        std::vector<std::string> words = splitWords(t);
        // Words after the third are the colour's name and are ignored.
        if (words.size() < 3) throw SourceError(file, lineNo, "a colour is written 'red green blue [name]'");
        std::array<uint8_t, 3> c;
        for (size_t k = 0; k < 3; k++) {
            const std::string &w = words[k];
            // The length is tested before std::stoi runs, because a long row of digits would make
            // it throw an error without file or line.
            if (!isDigits(w, 0, "0123456789") || w.size() > 3 || std::stoi(w) > 255)
                throw SourceError(file, lineNo, "component '" + w + "' is not a number from 0 to 255");
            int v = std::stoi(w);
            if (v % 4 != 0)
                throw SourceError(file, lineNo,
                                  "component " + w +
                                      " is not a multiple of 4: the screen shows 0, 4, 8 ... 252 (palette "
                                      "components times 4)");
            // Exact, since other values were refused above: 252 becomes 63, so gplText can write
            // the palette back without loss.
            c[k] = (uint8_t)(v / 4);
        }
        if (palette.size() >= 256) throw SourceError(file, lineNo, "more than 256 colours");
        palette.push_back(c);
        if (colourLines != nullptr) colourLines->push_back(lineNo);
    }
    if (palette.empty()) throw SourceError(file, 0, "no colour");
    return palette;
}

// Writes the shown colours, components times 4, in the form parseGpl reads. Entries past
// GR_NUM_COLORS are left out, so a longer palette does not come back whole.
std::string gplText(const Palette &palette, const std::string &name) {
    std::string out = "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n";
    for (size_t i = 0; i < palette.size() && i < GR_NUM_COLORS; i++) {
        char line[48];
        snprintf(line, sizeof(line), "%3d %3d %3d\tcolour %zu\n", palette[i][0] * 4, palette[i][1] * 4,
                 palette[i][2] * 4, i);
        out += line;
    }
    return out;
}

// Reads one setting a line; '#' is a comment only at the start of a line. If the archive name or a
// resource's method is given twice, the later line counts. Fields not set keep their defaults, and
// an empty archiveName makes packFolder use the one from the options.
Manifest parseManifest(const std::string &text, const std::string &path, const std::string &mapName) {
    Manifest m;
    m.path = path;
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        int lineNo = (int)i + 1;
        std::vector<std::string> w = splitWords(lines[i]);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "archive" && w.size() == 2) {
            // The player opens the archive by this name in its own folder, beside the map.
            const std::string &name = w[1];
            if (name.size() >= RES_NAME_SIZE)
                throw SourceError(m.path, lineNo,
                                  "archive name " + name + " is too long for its " +
                                      std::to_string(RES_NAME_SIZE) + "-byte field (" +
                                      std::to_string(RES_NAME_SIZE - 1) + " characters at most)");
            // The archive and the map are written to the same folder, so an archive with the map's
            // name would collide with it. A name with '/' would lead out of that folder.
            if (name.find('/') != std::string::npos || name == "." || name == ".." || name == mapName)
                throw SourceError(m.path, lineNo,
                                  "archive name " + name + " is not a file name beside " + mapName);
            if (name.find('\0') != std::string::npos)
                throw SourceError(m.path, lineNo, "a zero byte in a name");
            m.archiveName = name;
        } else if (w[0] == "method" && w.size() == 3 && (w[2] == "rle" || w[2] == "lzw" || w[2] == "best")) {
            writer::Method method = w[2] == "rle"   ? writer::METHOD_RLE
                                    : w[2] == "lzw" ? writer::METHOD_LZW
                                                    : writer::METHOD_BEST;
            // Stored under the full resource name, with its kind. The line number is kept because
            // a method may prove unusable only when the resource's data is known, and the error
            // should then point into pack.txt.
            m.methods[w[1]] = { method, lineNo };
        } else {
            throw SourceError(m.path, lineNo, "expected 'archive NAME' or 'method RESOURCE rle|lzw|best'");
        }
    }
    return m;
}

namespace {

// A source file, whole. Only regular files are read, so that a link to a device or a pipe
// cannot make the reading endless; their size is checked before a byte is kept.
std::string readFile(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read " + path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode)) throw SourceError(path, 0, "not a regular file");
    // O_NONBLOCK keeps the open from waiting for a writer, should a pipe have taken the file's
    // place since the stat above.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path + ": " + strerror(errno));
    // Asked again of the open descriptor, because the path may lead to another file by now. The
    // size used below comes from this call too.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw SourceError(path, 0, "not a regular file");
    }
    if ((uint64_t)st.st_size > maxSourceSize) {
        close(fd);
        throw SourceError(path, 0,
                          std::to_string(st.st_size) + " bytes, more than an archive can hold (" +
                              std::to_string(maxSourceSize) + ")");
    }
    std::string text((size_t)st.st_size, '\0');
    size_t done = 0;
    // read may return fewer bytes than asked for, so it is repeated until the size taken from
    // fstat is reached. An interrupted call is simply tried again, and bytes added to the file in
    // the meantime are not read.
    while (done < text.size()) {
        ssize_t n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so it is saved for the message.
            int saved = errno;
            close(fd);
            throw std::runtime_error("cannot read " + path + ": " + strerror(saved));
        }
        if (n == 0) break; // the file shrank while it was read
        done += (size_t)n;
    }
    close(fd);
    // Cuts off the zero bytes left at the end when the file turned out shorter than its size had
    // said.
    text.resize(done);
    return text;
}

std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A folder that does not exist gives an empty list, so a source folder needs only the kinds it
    // uses.
    if (d == nullptr) return names;
    // Leaves out "." and ".." along with hidden files, which would otherwise fail the naming rules
    // of each folder.
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order. Sorting makes the order of resources in the archive, and which
    // file an error names first, the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void checkResourceName(const std::string &name, const std::string &file) {
    if (name.size() >= RES_NAME_SIZE)
        throw SourceError(file, 0,
                          "resource name " + name + " is too long for its " + std::to_string(RES_NAME_SIZE) +
                              "-byte field (" + std::to_string(RES_NAME_SIZE - 1) + " characters at most)");
    // The kind takes four characters, as in ".SCR", so the shortest name accepted has five, such
    // as "A.SCR".
    if (name.size() <= 4)
        throw SourceError(file, 0, "resource name " + name + " has no name before its kind");
}

// The folder's pack.txt, when it has one.
Manifest readManifest(const std::string &dir, const std::string &mapName) {
    std::string path = dir + "/pack.txt";
    struct stat st;
    // lstat looks at the link itself, so a pack.txt that is a broken link counts as present. It
    // then fails in readFile instead of being passed over as if there were no manifest.
    if (lstat(path.c_str(), &st) != 0) {
        Manifest none;
        none.path = path;
        return none;
    }
    return parseManifest(readFile(path), path, mapName);
}

// One resource table of the player: a kind's folder holds at most that many resources.
void checkRoom(size_t count, int capacity, const char *kind, const std::string &file) {
    // "count" is the number of resources before the new one, which is why the callers pass
    // numScr++ and the like: with a capacity of 10 the eleventh call fails with a count of 10.
    if (count >= (size_t)capacity)
        throw SourceError(file, 0,
                          std::string("one ") + kind + " resource too many: the player holds " +
                              std::to_string(capacity));
}

// A picture of either kind of file, mapped as the options say.
writer::Image readPicture(const std::string &file, const Palette &palette, PictureKind kind,
                          const Options &options) {
    // One Mapping for each picture, so the number printed below belongs to this file alone.
    Mapping mapping;
    mapping.isNearest = options.isNearest;
    writer::Image image = endsWith(file, ".png") ? parsePng(readFile(file), file, palette, kind, &mapping)
                                                 : parseXpm(readFile(file), file, palette, kind, &mapping);
    if (mapping.numChanged != 0)
        printf("velmora-pack: %s: %llu pixel%s mapped to the nearest palette colour\n", file.c_str(),
               (unsigned long long)mapping.numChanged, mapping.numChanged == 1 ? "" : "s");
    return image;
}

struct FolderPalette {
    Palette palette;
    std::string name; // empty: the folder has neither a palette file nor pictures
};

// The palette of a folder: PAL/NAME.PAL.txt, PAL/NAME.PAL.gpl or PAL/NAME.gpl, or else the
// colour lines of its XPM pictures.
FolderPalette readFolderPalette(const std::string &src) {
    // A palette file wins over the pictures, whose colours are then not compared with one another.
    // Without one, the XPM pictures must all agree on the same 16 colours. The result is used both
    // to write the palette resource and to turn pixels into indices.
    FolderPalette result;
    for (const std::string &f : listDir(src + "/PAL")) {
        std::string file = src + "/PAL/" + f;
        bool isText = endsWith(f, ".PAL.txt"), isGpl = endsWith(f, ".gpl") && f.size() > 4;
        if (!isText && !isGpl)
            throw SourceError(file, 0, "a palette is named NAME.PAL.txt, NAME.PAL.gpl or NAME.gpl");
        // The name doubles as the mark that a palette was already read in an earlier round.
        if (!result.name.empty()) throw SourceError(file, 0, "only one palette is allowed");
        // ".txt" and ".gpl" are both four characters long. "ISLE.PAL.txt" gives "ISLE.PAL", while
        // "isle.gpl" gives "isle", which is raised to "ISLE.PAL" below.
        std::string stem = f.substr(0, f.size() - 4);
        if (!endsWith(stem, ".PAL")) {
            for (char &c : stem) c = (char)toupper((unsigned char)c);
            stem += ".PAL";
        }
        result.name = stem;
        // Runs parallel to the palette, so lines[GR_NUM_COLORS] below is the line of the first
        // colour that is not shown.
        std::vector<int> lines;
        result.palette =
            isText ? parsePalette(readFile(file), file, &lines) : parseGpl(readFile(file), file, &lines);
        // Pixels are 4 bits: the player shows the first colours only.
        if (result.palette.size() > GR_NUM_COLORS)
            fprintf(
                stderr,
                "velmora-pack: %s:%d: warning: colour %d is never shown (the player shows colours 0 to %d)\n",
                file.c_str(), lines[GR_NUM_COLORS], GR_NUM_COLORS, GR_NUM_COLORS - 1);
    }
    if (!result.name.empty()) return result;
    std::vector<std::pair<std::string, PictureKind>> pictures;
    for (const std::string &f : listDir(src + "/SCR"))
        pictures.emplace_back(src + "/SCR/" + f, PictureKind::SCREEN);
    for (const std::string &f : listDir(src + "/BMP"))
        pictures.emplace_back(src + "/BMP/" + f, PictureKind::SPRITE);
    if (pictures.empty()) return result;
    // Tested for all pictures before one is read. The palette's order comes from the colour keys
    // of XPM files, and a PNG has no such keys for xpmColours to read.
    for (const auto &[file, kind] : pictures)
        if (endsWith(file, ".png"))
            throw SourceError(file, 0,
                              "a PNG picture needs a palette file (PAL/NAME.PAL.txt, PAL/NAME.PAL.gpl or "
                              "PAL/NAME.gpl)");
    result.name = "PALETTE.PAL";
    result.palette = xpmColours(readFile(pictures[0].first), pictures[0].first, pictures[0].second);
    // The comparison covers whole palettes, unused entries included, so a picture that leaves out
    // a colour line differs from one that gives it a colour other than black.
    for (const auto &[file, kind] : pictures)
        if (xpmColours(readFile(file), file, kind) != result.palette)
            throw SourceError(file, 0,
                              "its colours differ from those of " + pictures[0].first +
                                  "; give a palette file PAL/NAME.PAL.txt");
    return result;
}

} // namespace

void writePaletteFile(const Options &options) {
    struct stat st;
    if (stat(options.sourceDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("no source folder " + options.sourceDir);
    FolderPalette p = readFolderPalette(options.sourceDir);
    if (p.name.empty())
        throw std::runtime_error("no palette in " + options.sourceDir +
                                 " (PAL/NAME.PAL.txt, PAL/NAME.gpl, or XPM pictures in SCR/ and BMP/)");
    const std::string &path = options.palettePath;
    // The ending of the path picks the form: a PNG for image tools to remap with, or else a GIMP
    // palette.
    std::string bytes = endsWith(path, ".png") ? palettePng(p.palette) : gplText(p.palette, p.name);
    // Whole or not at all, as the archive.
    std::string temporary = path + ".part";
    FILE *f = fopen(temporary.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
    bool isWritten = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that it runs even after a failed write. It flushes
    // the last buffered bytes, so its result decides too.
    isWritten = fclose(f) == 0 && isWritten;
    // rename puts the finished file in place in one step. Until then a file already at this path
    // stays as it was, and on failure the temporary one is removed.
    if (!isWritten || rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + strerror(saved));
    }
}

// Reads the kinds in the order they depend on each other: the palette first, since pictures need
// it, then pictures and sheets, whose names the scripts are checked against, then TTM scripts,
// whose tags the ADS checks use. Everything is collected in memory, and the first error thrown
// ends the run before the output is touched.
void packFolder(const Options &options) {
    const std::string &src = options.sourceDir;
    struct stat st;
    if (stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("no source folder " + src);
    Manifest manifest = readManifest(src, options.mapName);
    writer::Archive archive;
    std::set<std::string> names;
    // Filled as resources are added: screen names, the number of images in each sheet and the tags
    // of each TTM script. The script checks look up names here.
    FolderNames folderNames;
    uint64_t archiveSize = 0;
    // The one way into the archive. It checks the name, refuses duplicates across all kinds and
    // keeps the running size. "file" serves only for error messages.
    auto add = [&](const std::string &name, const writer::Bytes &body, const std::string &file) {
        checkResourceName(name, file);
        if (!names.insert(name).second) throw SourceError(file, 0, "resource " + name + " is given twice");
        // The map holds 32-bit offsets, and blocks 32-bit sizes.
        archiveSize += RES_NAME_SIZE + 4 + (uint64_t)body.size();
        // The sum is kept in 64 bits, so it cannot wrap round before this comparison sees it.
        if (archiveSize > UINT32_MAX)
            throw SourceError(file, 0, "the archive grows beyond 4 GB with " + name);
        archive.add(name, body);
        if (options.isVerbose) printf("velmora-pack: %s (%zu bytes)\n", name.c_str(), body.size());
    };
    // The method pack.txt chose; the player cannot decode LZW to nothing.
    auto method = [&](const std::string &name, size_t dataSize) {
        auto it = manifest.methods.find(name);
        // The default for a resource that pack.txt does not mention.
        if (it == manifest.methods.end()) return writer::METHOD_BEST;
        if (it->second.method == writer::METHOD_LZW && dataSize == 0)
            throw SourceError(manifest.path, it->second.line,
                              name + " holds no data, which LZW cannot encode");
        return it->second.method;
    };

    FolderPalette folderPalette = readFolderPalette(src);
    const Palette &palette = folderPalette.palette;
    const std::string &paletteName = folderPalette.name;
    // Without a name there is neither a palette file nor a picture, so the folder holds scripts at
    // most and the empty palette is not needed.
    if (!paletteName.empty()) add(paletteName, writer::palResource(palette), src + "/PAL");

    size_t numScr = 0;
    for (const std::string &f : listDir(src + "/SCR")) {
        std::string file = src + "/SCR/" + f;
        if (!endsWith(f, ".SCR.xpm") && !endsWith(f, ".SCR.png"))
            throw SourceError(file, 0, "a picture in SCR/ is named NAME.SCR.xpm or NAME.SCR.png");
        checkRoom(numScr++, RES_MAX_SCR, "SCR", file);
        // Both endings are four characters long, so A.SCR.xpm and A.SCR.png give the same resource
        // name, and add refuses the second.
        std::string name = f.substr(0, f.size() - 4);
        writer::Image picture = readPicture(file, palette, PictureKind::SCREEN, options);
        add(name, writer::scrResource(picture, method(name, picture.pixels.size())), file);
        folderNames.screens.insert(name);
    }
    // Sheet name to image number to file. The ordered maps bring the images of a sheet back in
    // number order, which the check for gaps below depends on.
    std::map<std::string, std::map<int, std::string>> sheets;
    for (const std::string &f : listDir(src + "/BMP")) {
        std::string file = src + "/BMP/" + f;
        size_t at = f.find(".BMP.");
        // After ".BMP." exactly three digits and a four-character ending must follow. For
        // BOAT.BMP.007.xpm "at" is 4, the length is 4 + 12 = 16 and the first character that is no
        // digit stands at 4 + 8 = 12.
        if (at == std::string::npos || !(endsWith(f, ".xpm") || endsWith(f, ".png")) ||
            f.size() != at + 5 + 3 + 4 || f.find_first_not_of("0123456789", at + 5) != at + 8)
            throw SourceError(file, 0, "an image in BMP/ is named NAME.BMP.NNN.xpm or NAME.BMP.NNN.png");
        std::string name = f.substr(0, at + 4);
        // Only a sheet not met before takes up room; further images of the same sheet do not
        // count.
        if (sheets.count(name) == 0) checkRoom(sheets.size(), RES_MAX_BMP, "BMP", file);
        // Creates an empty entry for a new number. A path already there means the same image
        // exists as both .xpm and .png.
        std::string &image = sheets[name][std::stoi(f.substr(at + 5, 3))];
        if (!image.empty())
            throw SourceError(file, 0, "image " + f.substr(at + 5, 3) + " of " + name + " is also " + image);
        image = file;
    }
    for (const auto &[name, files] : sheets) {
        std::vector<writer::Image> images;
        uint64_t numPixelBytes = 0;
        for (const auto &[number, file] : files) {
            // Numbers come in rising order, so each must equal the count of images read so far.
            // With 000 and 002 present, the second arrives while the count is 1, and image 1 is
            // reported missing.
            if (number != (int)images.size())
                throw SourceError(file, 0,
                                  "image " + std::to_string(images.size()) + " of " + name + " is missing");
            if (number >= TTM_MAX_SPRITES)
                throw SourceError(file, 0,
                                  "a sheet holds at most " + std::to_string(TTM_MAX_SPRITES) +
                                      " images (000 to " + std::to_string(TTM_MAX_SPRITES - 1) + ")");
            images.push_back(readPicture(file, palette, PictureKind::SPRITE, options));
            numPixelBytes += images.back().pixels.size();
            // The images of a sheet share one resource, so their pixel bytes are limited together
            // and not one by one.
            if (numPixelBytes > UINT32_MAX)
                throw SourceError(file, 0, "the images of " + name + " take more than 4 GB");
        }
        // A sheet has many files, and its first one stands for it in error messages.
        add(name, writer::bmpResource(images, method(name, numPixelBytes)), files.begin()->second);
        folderNames.sheets[name] = images.size();
    }
    // The drawing scripts are checked once every one is read, the scene scripts as they are.
    std::vector<std::pair<Script, std::string>> ttmScripts;
    // Warnings go to stderr and packing goes on; what must stop it is thrown as an error instead.
    auto warn = [](const std::vector<std::string> &warnings) {
        for (const std::string &w : warnings) fprintf(stderr, "velmora-pack: %s\n", w.c_str());
    };
    size_t numTtm = 0;
    for (const std::string &f : listDir(src + "/TTM")) {
        std::string file = src + "/TTM/" + f;
        if (!endsWith(f, ".TTM.txt")) throw SourceError(file, 0, "a script in TTM/ is named NAME.TTM.txt");
        checkRoom(numTtm++, RES_MAX_TTM, "TTM", file);
        std::string name = f.substr(0, f.size() - 4);
        Script s = parseTtmListing(readFile(file), file);
        add(name, writer::ttmResource(s.code, s.tags, method(name, s.code.size())), file);
        // Taken before the script is moved into ttmScripts below, which may leave s empty.
        folderNames.ttmTags[name] = ttmTagsOf(s);
        ttmScripts.emplace_back(std::move(s), file);
    }
    // A drawing script may name another that sorts after it, so its tags have to be in folderNames
    // before the first check.
    for (const auto &[script, file] : ttmScripts) warn(checkTtm(script, file, folderNames));
    size_t numAds = 0;
    for (const std::string &f : listDir(src + "/ADS")) {
        std::string file = src + "/ADS/" + f;
        if (!endsWith(f, ".ADS.txt")) throw SourceError(file, 0, "a script in ADS/ is named NAME.ADS.txt");
        checkRoom(numAds++, RES_MAX_ADS, "ADS", file);
        std::string name = f.substr(0, f.size() - 4);
        Script s = parseAdsListing(readFile(file), file);
        add(name, writer::adsResource(s.resources, s.code, s.tags, method(name, s.code.size())), file);
        // Can run at once, since the names of all screens, sheets and TTM scripts were gathered in
        // the loops above.
        warn(checkAds(s, file, folderNames));
    }
    if (names.empty()) throw std::runtime_error("no source in " + src + " (PAL/, SCR/, BMP/, TTM/, ADS/)");

    std::string archiveName = manifest.archiveName.empty() ? options.archiveName : manifest.archiveName;
    // Everything is valid: only now is anything written, each file whole or not at all.
    std::error_code ec;
    // An output folder that already exists is not an error here, and missing parents are created
    // with it. The error_code form lets the message name the folder.
    std::filesystem::create_directories(options.outputDir, ec);
    if (ec) throw std::runtime_error("cannot create " + options.outputDir + ": " + ec.message());
    archive.write(options.outputDir, options.mapName, archiveName);
}

} // namespace pack
