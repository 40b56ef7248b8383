// The checks and source writers of the velmora-pack targets (see pack_oracles.h).
#include "pack_oracles.h"

#include <cstring>
#include <exception>
#include <vector>

#include "adscode.h"
#include "fuzz.h"
#include "resource.h"
#include "scenes.h"
#include "ttmcode.h"

namespace oracle {

namespace {

// No newline here, as linesOf has already split on it. A zero byte is no blank to
// find_first_not_of, so a line holding just that counts as content.
const char blankChars[] = " \t\r\v\f";

// "a\n\nb" gives "a", "" and "b", while "a\n" gives one line and empty text none. A carriage
// return stays in its line.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Reads what from left to right, each step relying on the check before it: file, optional line
// number, then message. A line of 0 afterwards means that no line was named.
void checkError(const char *what, const std::string &file, const std::string &text, const Message *messages,
                size_t numMessages) {
    // Equality over the whole file name proves that what is at least that long, so
    // what[file.size()] is at worst its terminator.
    FUZZ_CHECK(strncmp(what, file.c_str(), file.size()) == 0 && what[file.size()] == ':',
               "the error \"%s\" does not begin with its file %s:", what, file.c_str());
    const char *rest = what + file.size() + 1;
    unsigned long line = 0;
    const char *message = rest + 1;
    if (*rest != ' ') {
        FUZZ_CHECK(*rest >= '1' && *rest <= '9', "the error \"%s\" is not FILE:LINE: MESSAGE", what);
        // Takes ten digits at most; an eleventh then fails the test for ':' below.
        for (int digits = 0; *rest >= '0' && *rest <= '9' && digits < 10; digits++)
            line = line * 10 + (unsigned long)(*rest++ - '0');
        FUZZ_CHECK(rest[0] == ':' && rest[1] == ' ', "the error \"%s\" is not FILE:LINE: MESSAGE", what);
        message = rest + 2;
    }
    if (line > 0) {
        std::vector<std::string> lines = linesOf(text);
        // Lines count from 1, so this bound has to hold before lines[line - 1] is read.
        FUZZ_CHECK(line <= lines.size(), "the error \"%s\" names line %lu of %zu", what, line, lines.size());
        FUZZ_CHECK(lines[line - 1].find_first_not_of(blankChars) != std::string::npos,
                   "the error \"%s\" names a blank line", what);
    }
    FUZZ_CHECK(*message != 0 && strchr(message, '\n') == nullptr, "the message of \"%s\" is not one line",
               what);
    // The first format that matches decides: its isWholeFile is compared and later formats are not
    // tried.
    for (size_t i = 0; i < numMessages; i++)
        if (fuzzMatches(messages[i].format, message)) {
            FUZZ_CHECK(messages[i].isWholeFile == (line == 0), "the error \"%s\" %s", what,
                       line == 0 ? "names no line" : "names a line");
            return;
        }
    fuzzFail("the error \"%s\" is none of the reader's messages", what);
}

void checkList(const std::vector<writer::Ref> &list) {
    // Exactly UINT16_MAX entries still pass. The texts must be strictly shorter than their field,
    // which leaves a byte for the terminator.
    FUZZ_CHECK(list.size() <= UINT16_MAX, "a list of %zu entries", list.size());
    for (const writer::Ref &r : list)
        FUZZ_CHECK(r.text.size() < RES_LIST_TEXT_SIZE && r.text.find('\0') == std::string::npos,
                   "a list text of %zu bytes, or with a zero byte", r.text.size());
}

// 10 becomes "0x000A": six characters and the terminator fit the buffer of 8.
std::string hexWord(uint16_t word) {
    char buffer[8];
    snprintf(buffer, sizeof(buffer), "0x%04X", word);
    return buffer;
}

void listRefs(std::string &out, const std::vector<writer::Ref> &list) {
    for (const writer::Ref &r : list) out += std::to_string(r.id) + " : " + r.text + "\r\n";
}

// The test for empty comes first because front and back need a character. strchr would also find a
// zero byte, but listTtm passes text cut at its first zero.
bool hasOuterBlanks(const std::string &s) {
    return !s.empty() &&
           (strchr(blankChars, s.front()) != nullptr || strchr(blankChars, s.back()) != nullptr);
}

// The bytes of the arguments of the instruction whose word ends at at, as the player's decoder
// reads them; false when they run past the bytecode.
bool ttmArgBytes(const writer::Bytes &code, uint32_t at, uint32_t *numBytes) {
    // The decoder starts at the instruction's word, so step back over its two bytes; at must be 2
    // or more. If at is 2 and the decoder leaves offset at 6, the arguments take 4 bytes.
    uint32_t offset = at - 2;
    TtmInstruction ins;
    if (!ttmNextInstruction(code.data(), (uint32_t)code.size(), &offset, &ins)) return false;
    *numBytes = offset - at;
    return true;
}

// Low byte first: 0x34 0x12 gives 0x1234. The caller makes sure that at + 1 is inside code.
uint16_t codeWord(const writer::Bytes &code, size_t at) {
    return (uint16_t)(code[at] | code[at + 1] << 8);
}

} // namespace

bool readOrFail(const std::string &file, const std::string &text, const Message *messages, size_t numMessages,
                const std::function<void()> &read) {
    // Handlers are tried in order, so SourceError stands before std::exception: a general handler
    // placed first could take it for a failure. False comes back once checkError has accepted the
    // error.
    try {
        read();
        return true;
    } catch (const pack::SourceError &e) {
        checkError(e.what(), file, text, messages, numMessages);
    } catch (const std::exception &e) {
        fuzzFail("%s: an exception that is not a source error: %s", file.c_str(), e.what());
    } catch (...) { fuzzFail("%s: an exception of no standard type", file.c_str()); }
    return false;
}

void checkAdsScript(const pack::Script &script) {
    checkList(script.resources);
    checkList(script.tags);
    for (const writer::Ref &r : script.resources) FUZZ_CHECK(r.id < SCENE_MAX_SLOTS, "slot %u", r.id);
    const writer::Bytes &code = script.code;
    FUZZ_CHECK(code.size() % 2 == 0, "ADS bytecode of %zu bytes", code.size());
    // The loop has no step of its own, since adsNextInstruction moves at. Empty bytecode passes
    // without a call.
    for (uint32_t at = 0; at < code.size();) {
        AdsInstruction ins;
        FUZZ_CHECK(adsNextInstruction(code.data(), (uint32_t)code.size(), &at, &ins) && !ins.isCutOff,
                   "an ADS instruction cut off before byte %u", at);
    }
}

void checkTtmScript(const pack::Script &script) {
    FUZZ_CHECK(script.resources.empty(), "a TTM script with a RES list");
    checkList(script.tags);
    const writer::Bytes &code = script.code;
    // The upper bound lets the uint32_t offsets and the size cast in ttmArgBytes hold every
    // position.
    FUZZ_CHECK(code.size() % 2 == 0 && code.size() <= UINT32_MAX, "TTM bytecode of %zu bytes", code.size());
    for (uint32_t at = 0; at < code.size();) {
        uint16_t word = codeWord(code, at);
        at += 2;
        uint32_t numBytes = 0;
        FUZZ_CHECK(ttmArgBytes(code, at, &numBytes), "the arguments of 0x%04X run past the bytecode", word);
        // strnlen stops at the end of the arguments, so a string without a zero byte counts as
        // numBytes long and is not read beyond them.
        if ((word & 0xF) == TTM_STRING_ARG)
            FUZZ_CHECK(strnlen((const char *)code.data() + at, numBytes) < TTM_STRING_SIZE,
                       "a string longer than the player's buffer");
        at += numBytes;
    }
}

std::string listAds(const pack::Script &script) {
    std::string out = "\r\n ======== Resources list ========\r\n\r\n";
    listRefs(out, script.resources);
    out += "\r\n\r\n ======== Tags list ========\r\n\r\n";
    listRefs(out, script.tags);
    out += "\r\n\r\n ======== ADS script ========\r\n";
    const writer::Bytes &code = script.code;
    // Walks the words with adsFindOp instead of the decoder that checkAdsScript uses. A word
    // without an opcode is taken as a tag: 7 is listed as ":TAG 7" after an empty line.
    for (size_t at = 0; at + 2 <= code.size();) {
        uint16_t word = codeWord(code, at);
        at += 2;
        const AdsOpInfo *op = adsFindOp(word);
        if (op == nullptr) {
            out.append("\r\n:TAG ").append(std::to_string(word)).append("\r\n");
            continue;
        }
        out += op->name;
        // The second condition ends the arguments with the bytecode, so codeWord has both its
        // bytes.
        for (int i = 0; i < op->numArgs && at + 2 <= code.size(); i++, at += 2)
            out.append(" ").append(std::to_string(codeWord(code, at)));
        out += "\r\n";
    }
    return out;
}

std::string listTtm(const pack::Script &script) {
    std::string out = "\r\n ======== Tags list ========\r\n";
    listRefs(out, script.tags);
    out += "\r\n\r\n ======== TTM script ========\r\n";
    const writer::Bytes &code = script.code;
    for (uint32_t at = 0; at + 2 <= code.size();) {
        uint16_t word = codeWord(code, at);
        at += 2;
        uint32_t numBytes = 0;
        // Without a length for the arguments the next word cannot be found, so the listing ends
        // here.
        if (!ttmArgBytes(code, at, &numBytes)) break;
        const TtmOpInfo *op = ttmFindOp(word);
        std::string text;
        // The text ends at its first zero byte; what follows in the argument bytes is not listed.
        if ((word & 0xF) == TTM_STRING_ARG)
            text.assign((const char *)code.data() + at, strnlen((const char *)code.data() + at, numBytes));
        // A silent opcode's string is read without blanks at either end: one with them is
        // written by its word.
        if (op != nullptr && op->isSilent && hasOuterBlanks(text)) op = nullptr;
        if (op != nullptr && op->isTagLabel) out += "\r\n";
        // Both choices test the same op, so a line has either the name or "OPCODE " and the hex
        // word, also when op was cleared above.
        out.append(op != nullptr ? op->name : "OPCODE ").append(op != nullptr ? "" : hexWord(word));
        if ((word & 0xF) == TTM_STRING_ARG) {
            // The space is written even before an empty string.
            out += " " + text;
        } else {
            for (uint32_t i = 0; i < numBytes; i += 2)
                out.append(" ").append(std::to_string(codeWord(code, at + i)));
        }
        out += "\r\n";
        at += numBytes;
    }
    return out;
}

// Order counts in the lists. Comparing sizes first keeps y[i] in range.
bool sameScript(const pack::Script &a, const pack::Script &b) {
    auto sameList = [](const std::vector<writer::Ref> &x, const std::vector<writer::Ref> &y) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); i++)
            if (x[i].id != y[i].id || x[i].text != y[i].text) return false;
        return true;
    };
    return sameList(a.resources, b.resources) && sameList(a.tags, b.tags) && a.code == b.code;
}

// Needs width / 2 bytes for each row and pixel values below numColours, or a pixel would have no
// colour line; checkPicture tests both before calling.
std::string writeXpm(const writer::Image &image, const pack::Palette &palette) {
    size_t numColours = palette.size() < 16 ? palette.size() : 16;
    std::string out = "/* XPM */\nstatic char * mellvane[] = {\n";
    out.append("\"").append(std::to_string(image.width)).append(" ").append(std::to_string(image.height));
    out.append(" ").append(std::to_string(numColours)).append(" 1\",\n");
    for (size_t i = 0; i < numColours; i++) {
        char line[32];
        // Components 0 to 63 are scaled by 4, so 42 becomes a8 and 63 becomes fc. i stays below
        // 16, which keeps the key one digit.
        snprintf(line, sizeof(line), "\"%1zx c #%02x%02x%02x\",\n", i, (uint8_t)(palette[i][0] * 4),
                 (uint8_t)(palette[i][1] * 4), (uint8_t)(palette[i][2] * 4));
        out += line;
    }
    static const char hexDigits[] = "0123456789abcdef";
    size_t rowBytes = image.width / 2u;
    for (size_t y = 0; y < image.height; y++) {
        out += '"';
        for (size_t x = 0; x < rowBytes; x++) {
            uint8_t b = image.pixels[y * rowBytes + x];
            out += hexDigits[b >> 4];
            out += hexDigits[b & 0xF];
        }
        // The last row goes without the comma that separates the others.
        out += y + 1 == image.height ? "\"\n" : "\",\n";
    }
    return out + "};\n";
}

std::string writePalette(const pack::Palette &palette) {
    std::string out = "# written again\n";
    for (const auto &c : palette)
        out += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    return out;
}

size_t countContentLines(const std::string &text) {
    size_t count = 0;
    for (const std::string &line : linesOf(text)) {
        // Without a '#', end is npos and substr keeps the whole line. "1 2 3 # x" counts, "  # x"
        // does not.
        size_t end = line.find('#');
        if (line.substr(0, end).find_first_not_of(blankChars) != std::string::npos) count++;
    }
    return count;
}

std::string writeManifest(const pack::Manifest &manifest) {
    std::string out = "# written again\n";
    // An empty name gets no line, as "archive" with nothing after it would not be a name.
    if (!manifest.archiveName.empty()) out += "archive " + manifest.archiveName + "\n";
    // choice.method is the index, so this order must follow its values: 0 best, 1 rle, 2 lzw.
    static const char *const methods[] = { "best", "rle", "lzw" };
    for (const auto &[name, choice] : manifest.methods)
        out += "method " + name + " " + methods[choice.method] + "\n";
    return out;
}

} // namespace oracle
