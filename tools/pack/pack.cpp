// velmora-pack: the source parsers and the folder packer.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "adscode.h"
#include "ttmcode.h"

namespace pack {

namespace {

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> splitWords(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

bool isBlank(const std::string &line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A 16-bit argument: 0 to 65535, -32768 to -1 (stored as two's complement), or 0x hex.
uint16_t parseWord(const std::string &word, const std::string &file, int line) {
    errno = 0;
    char *end = nullptr;
    long value;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        value = strtol(word.c_str() + 2, &end, 16);
    else
        value = strtol(word.c_str(), &end, 10);
    if (word.empty() || errno != 0 || *end != 0 || value < -32768 || value > 65535)
        throw SourceError(file, line, "'" + word + "' is not a 16-bit number");
    return (uint16_t)value;
}

// The opcode tables of the player, looked up by name.
template <typename Info, typename Find> std::map<std::string, const Info *> opsByName(Find find) {
    std::map<std::string, const Info *> byName;
    for (uint32_t word = 0; word <= 0xFFFF; word++)
        if (const Info *op = find((uint16_t)word)) byName[op->name] = op;
    return byName;
}

const std::map<std::string, const AdsOpInfo *> &adsOpsByName() {
    static const auto byName = opsByName<AdsOpInfo>(adsFindOp);
    return byName;
}

const std::map<std::string, const TtmOpInfo *> &ttmOpsByName() {
    static const auto byName = opsByName<TtmOpInfo>(ttmFindOp);
    return byName;
}

enum class Section { NONE, RESOURCES, TAGS, SCRIPT };

// Reads the headings and lists of a listing; hands every script line to onScript.
template <typename OnScript>
Script parseListing(const std::string &text, const std::string &file, bool isAds, OnScript onScript) {
    Script script;
    Section section = Section::NONE;
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        int lineNo = (int)i + 1;
        const std::string &line = lines[i];
        std::string t = trim(line);
        if (t == "======== Resources list ========" && isAds) {
            section = Section::RESOURCES;
            continue;
        }
        if (t == "======== Tags list ========") {
            section = Section::TAGS;
            continue;
        }
        if (t == (isAds ? "======== ADS script ========" : "======== TTM script ========")) {
            section = Section::SCRIPT;
            continue;
        }
        if (isBlank(line) || t[0] == '#') continue;
        if (section == Section::NONE) throw SourceError(file, lineNo, "text before the first heading");
        if (section == Section::SCRIPT) {
            onScript(script, line, lineNo);
            continue;
        }
        // A list entry: "id : text", the text kept as it is.
        size_t colon = line.find(" : ");
        std::string idText = line.substr(0, colon);
        std::string entry = colon == std::string::npos ? std::string() : line.substr(colon + 3);
        if (colon == std::string::npos) {
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, " :") == 0)
                idText = line.substr(0, line.size() - 2);
            else
                throw SourceError(file, lineNo, "a list entry is written 'id : text'");
        }
        if (entry.size() > 39) throw SourceError(file, lineNo, "list text longer than 39 characters");
        writer::Ref ref{ parseWord(trim(idText), file, lineNo), entry };
        (section == Section::RESOURCES ? script.resources : script.tags).push_back(ref);
    }
    if (section != Section::SCRIPT)
        throw SourceError(
            file, 0, std::string("no '======== ") + (isAds ? "ADS" : "TTM") + " script ========' heading");
    return script;
}

void checkArgCount(size_t given, size_t wanted, const std::string &name, const std::string &file, int line) {
    if (given != wanted)
        throw SourceError(file, line,
                          name + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") +
                              ", " + std::to_string(given) + " given");
}

void putString(writer::ByteWriter &w, const std::string &s, const std::string &file, int line) {
    if (s.size() >= TTM_STRING_SIZE)
        throw SourceError(file, line,
                          "string '" + s + "' longer than " + std::to_string(TTM_STRING_SIZE - 1) +
                              " characters");
    w.ttmString(s);
}

} // namespace

Script parseAdsListing(const std::string &text, const std::string &file) {
    return parseListing(text, file, true, [&](Script &script, const std::string &line, int lineNo) {
        std::vector<std::string> words = splitWords(line);
        writer::ByteWriter w;
        if (words[0] == ":TAG") {
            checkArgCount(words.size() - 1, 1, ":TAG", file, lineNo);
            uint16_t tag = parseWord(words[1], file, lineNo);
            if (adsFindOp(tag) != nullptr)
                throw SourceError(file, lineNo, "tag " + words[1] + " is the word of an opcode");
            w.u16(tag);
        } else {
            auto it = adsOpsByName().find(words[0]);
            if (it == adsOpsByName().end()) throw SourceError(file, lineNo, "unknown opcode " + words[0]);
            const AdsOpInfo *op = it->second;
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
        // The text after the first word and one blank: a string argument, kept as it is.
        size_t start = line.find_first_not_of(" \t");
        size_t gap = line.find(' ', start);
        std::string rest = gap == std::string::npos ? std::string() : line.substr(gap + 1);
        if (words[0] == "OPCODE") {
            // An opcode word the listing has no name for: OPCODE 0xWORD args, or its string.
            if (words.size() < 2) throw SourceError(file, lineNo, "OPCODE needs its word");
            uint16_t word = parseWord(words[1], file, lineNo);
            w.u16(word);
            if ((word & 0xF) == TTM_STRING_ARG) {
                size_t at = line.find(words[1]) + words[1].size();
                putString(w, at < line.size() ? line.substr(at + 1) : std::string(), file, lineNo);
            } else {
                checkArgCount(words.size() - 2, word & 0xF, "OPCODE " + words[1], file, lineNo);
                for (size_t i = 2; i < words.size(); i++) w.u16(parseWord(words[i], file, lineNo));
            }
        } else {
            auto it = ttmOpsByName().find(words[0]);
            if (it == ttmOpsByName().end()) throw SourceError(file, lineNo, "unknown opcode " + words[0]);
            const TtmOpInfo *op = it->second;
            w.u16(op->word);
            if (op->argKind == TTM_STRING_ARG) {
                // SAVE_BACKGROUND's string is not listed; a source may still give one.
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
        if (s.find('\n') != std::string::npos) throw SourceError(file, line, "a string is not closed");
        strings.emplace_back(s, line);
        i = end;
    }
    return strings;
}

struct XpmHeader {
    int width, height, numColours, charsPerPixel;
};

XpmHeader xpmHeader(const std::vector<std::pair<std::string, int>> &strings, const std::string &file) {
    if (strings.empty()) throw SourceError(file, 0, "not an XPM picture: no header string");
    std::istringstream in(strings[0].first);
    XpmHeader h{};
    if (!(in >> h.width >> h.height >> h.numColours >> h.charsPerPixel) || h.width < 0 || h.height < 0 ||
        h.numColours < 1 || h.charsPerPixel < 1)
        throw SourceError(file, strings[0].second,
                          "the header must give width, height, colours and characters per pixel");
    if (h.width > 65535 || h.height > 65535)
        throw SourceError(file, strings[0].second, "picture larger than 65535 pixels");
    if (h.width % 2 != 0) throw SourceError(file, strings[0].second, "odd width " + std::to_string(h.width));
    if ((int)strings.size() < 1 + h.numColours + h.height)
        throw SourceError(file, strings.back().second, "fewer colour or pixel rows than the header says");
    return h;
}

// A colour line: the key, then "c #rrggbb".
std::array<uint8_t, 3> xpmColour(const std::string &s, int cpp, const std::string &file, int line,
                                 std::string *key) {
    if ((int)s.size() < cpp) throw SourceError(file, line, "colour line too short");
    *key = s.substr(0, (size_t)cpp);
    std::vector<std::string> words = splitWords(s.substr((size_t)cpp));
    for (size_t i = 0; i + 1 < words.size(); i++) {
        if (words[i] != "c") continue;
        const std::string &v = words[i + 1];
        if (v.size() == 7 && v[0] == '#' &&
            v.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
            unsigned long rgb = strtoul(v.c_str() + 1, nullptr, 16);
            return { (uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb };
        }
        throw SourceError(file, line, "colour '" + v + "' is not of the form #rrggbb");
    }
    throw SourceError(file, line, "colour line without a 'c #rrggbb' colour");
}

std::string hex6(const std::array<uint8_t, 3> &c) {
    char buffer[8];
    snprintf(buffer, sizeof(buffer), "#%02x%02x%02x", c[0], c[1], c[2]);
    return buffer;
}

} // namespace

writer::Image parseXpm(const std::string &text, const std::string &file, const Palette &palette) {
    auto strings = xpmStrings(text, file);
    XpmHeader h = xpmHeader(strings, file);
    std::map<std::string, uint8_t> indexOfKey;
    for (int i = 0; i < h.numColours; i++) {
        const auto &[s, line] = strings[1 + (size_t)i];
        std::string key;
        std::array<uint8_t, 3> rgb = xpmColour(s, h.charsPerPixel, file, line, &key);
        // The displayed colour of a palette entry is its components times 4, in 8 bits.
        std::vector<uint8_t> matches;
        for (size_t p = 0; p < palette.size() && p < 16; p++)
            if ((uint8_t)(palette[p][0] * 4) == rgb[0] && (uint8_t)(palette[p][1] * 4) == rgb[1] &&
                (uint8_t)(palette[p][2] * 4) == rgb[2])
                matches.push_back((uint8_t)p);
        if (matches.empty()) throw SourceError(file, line, "colour " + hex6(rgb) + " is not in the palette");
        uint8_t index = matches[0];
        // Where two entries look alike, a key that is an entry's hex digit names it.
        if (key.size() == 1 && isxdigit((unsigned char)key[0])) {
            uint8_t digit = (uint8_t)strtoul(key.c_str(), nullptr, 16);
            if (std::find(matches.begin(), matches.end(), digit) != matches.end()) index = digit;
        }
        indexOfKey[key] = index;
    }
    writer::Image image{ (uint16_t)h.width, (uint16_t)h.height, {} };
    image.pixels.reserve((size_t)h.width * (size_t)h.height / 2);
    for (int y = 0; y < h.height; y++) {
        const auto &[row, line] = strings[1 + (size_t)h.numColours + (size_t)y];
        if (row.size() != (size_t)h.width * (size_t)h.charsPerPixel)
            throw SourceError(file, line,
                              "row of " + std::to_string(row.size() / (size_t)h.charsPerPixel) +
                                  " pixels, the header says " + std::to_string(h.width));
        for (int x = 0; x < h.width; x += 2) {
            uint8_t pair[2];
            for (int k = 0; k < 2; k++) {
                std::string key =
                    row.substr((size_t)(x + k) * (size_t)h.charsPerPixel, (size_t)h.charsPerPixel);
                auto it = indexOfKey.find(key);
                if (it == indexOfKey.end())
                    throw SourceError(file, line, "pixel '" + key + "' has no colour line");
                pair[k] = it->second;
            }
            image.pixels.push_back((uint8_t)(pair[0] << 4 | pair[1]));
        }
    }
    return image;
}

std::vector<std::array<uint8_t, 3>> xpmColours(const std::string &text, const std::string &file) {
    auto strings = xpmStrings(text, file);
    XpmHeader h = xpmHeader(strings, file);
    std::vector<std::array<uint8_t, 3>> colours(16, { 0, 0, 0 });
    for (int i = 0; i < h.numColours; i++) {
        const auto &[s, line] = strings[1 + (size_t)i];
        std::string key;
        std::array<uint8_t, 3> rgb = xpmColour(s, h.charsPerPixel, file, line, &key);
        if (key.size() != 1 || !isxdigit((unsigned char)key[0]))
            throw SourceError(file, line, "without a palette file, colour keys must be the digits 0 to f");
        for (uint8_t c : rgb)
            if (c % 4 != 0)
                throw SourceError(file, line,
                                  "colour " + hex6(rgb) + " is no palette colour (components times 4)");
        colours[strtoul(key.c_str(), nullptr, 16)] = { (uint8_t)(rgb[0] / 4), (uint8_t)(rgb[1] / 4),
                                                       (uint8_t)(rgb[2] / 4) };
    }
    return colours;
}

Palette parsePalette(const std::string &text, const std::string &file) {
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
            if (v > 63) throw SourceError(file, (int)i + 1, "component " + words[(size_t)k] + " above 63");
            c[(size_t)k] = (uint8_t)v;
        }
        if (palette.size() >= 256) throw SourceError(file, (int)i + 1, "more than 256 colours");
        palette.push_back(c);
    }
    if (palette.empty()) throw SourceError(file, 0, "no colour");
    return palette;
}

namespace {

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path + ": " + strerror(errno));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void checkResourceName(const std::string &name, const std::string &file) {
    if (name.size() > 12)
        throw SourceError(
            file, 0, "resource name " + name + " is too long for its 13-byte field (12 characters at most)");
    if (name.size() <= 4)
        throw SourceError(file, 0, "resource name " + name + " has no name before its kind");
}

// The optional pack.txt: "archive NAME" and "method RESOURCE rle|lzw|best" lines.
struct Manifest {
    std::string archiveName;
    std::map<std::string, writer::Method> methods;
};

Manifest readManifest(const std::string &dir) {
    Manifest m;
    std::string path = dir + "/pack.txt";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return m;
    std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> w = splitWords(lines[i]);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "archive" && w.size() == 2) {
            checkResourceName(w[1], path);
            m.archiveName = w[1];
        } else if (w[0] == "method" && w.size() == 3 && (w[2] == "rle" || w[2] == "lzw" || w[2] == "best")) {
            m.methods[w[1]] = w[2] == "rle"   ? writer::METHOD_RLE
                              : w[2] == "lzw" ? writer::METHOD_LZW
                                              : writer::METHOD_BEST;
        } else {
            throw SourceError(path, (int)i + 1, "expected 'archive NAME' or 'method RESOURCE rle|lzw|best'");
        }
    }
    return m;
}

} // namespace

void packFolder(const Options &options) {
    const std::string &src = options.sourceDir;
    struct stat st;
    if (stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("no source folder " + src);
    Manifest manifest = readManifest(src);
    writer::Archive archive;
    std::set<std::string> names;
    auto add = [&](const std::string &name, const writer::Bytes &body, const std::string &file) {
        checkResourceName(name, file);
        if (!names.insert(name).second) throw SourceError(file, 0, "resource " + name + " is given twice");
        archive.add(name, body);
        if (options.isVerbose) printf("velmora-pack: %s (%zu bytes)\n", name.c_str(), body.size());
    };
    auto method = [&](const std::string &name) {
        auto it = manifest.methods.find(name);
        return it == manifest.methods.end() ? writer::METHOD_BEST : it->second;
    };

    // The palette: PAL/NAME.PAL.txt, or the colour lines of the pictures.
    Palette palette;
    std::string paletteName;
    for (const std::string &f : listDir(src + "/PAL")) {
        if (!endsWith(f, ".PAL.txt"))
            throw SourceError(src + "/PAL/" + f, 0, "a palette is named NAME.PAL.txt");
        if (!paletteName.empty()) throw SourceError(src + "/PAL/" + f, 0, "only one palette is allowed");
        paletteName = f.substr(0, f.size() - 4);
        palette = parsePalette(readFile(src + "/PAL/" + f), src + "/PAL/" + f);
    }
    std::vector<std::pair<std::string, std::string>> pictures; // file, kind folder
    for (const char *kind : { "SCR", "BMP" })
        for (const std::string &f : listDir(src + "/" + kind))
            pictures.emplace_back(src + "/" + kind + "/" + f, kind);
    if (paletteName.empty() && !pictures.empty()) {
        paletteName = "PALETTE.PAL";
        palette = xpmColours(readFile(pictures[0].first), pictures[0].first);
        for (const auto &[file, kind] : pictures)
            if (xpmColours(readFile(file), file) != palette)
                throw SourceError(file, 0,
                                  "its colours differ from those of " + pictures[0].first +
                                      "; give a palette file PAL/NAME.PAL.txt");
    }
    if (!paletteName.empty()) add(paletteName, writer::palResource(palette), src + "/PAL");

    for (const std::string &f : listDir(src + "/SCR")) {
        std::string file = src + "/SCR/" + f;
        if (!endsWith(f, ".SCR.xpm")) throw SourceError(file, 0, "a picture in SCR/ is named NAME.SCR.xpm");
        std::string name = f.substr(0, f.size() - 4);
        add(name, writer::scrResource(parseXpm(readFile(file), file, palette), method(name)), file);
    }
    std::map<std::string, std::map<int, std::string>> sheets;
    for (const std::string &f : listDir(src + "/BMP")) {
        std::string file = src + "/BMP/" + f;
        size_t at = f.find(".BMP.");
        if (at == std::string::npos || !endsWith(f, ".xpm") || f.size() != at + 5 + 3 + 4 ||
            f.find_first_not_of("0123456789", at + 5) != at + 8)
            throw SourceError(file, 0, "an image in BMP/ is named NAME.BMP.NNN.xpm");
        sheets[f.substr(0, at + 4)][std::stoi(f.substr(at + 5, 3))] = file;
    }
    for (const auto &[name, files] : sheets) {
        std::vector<writer::Image> images;
        for (const auto &[number, file] : files) {
            if (number != (int)images.size())
                throw SourceError(file, 0,
                                  "image " + std::to_string(images.size()) + " of " + name + " is missing");
            images.push_back(parseXpm(readFile(file), file, palette));
        }
        add(name, writer::bmpResource(images, method(name)), files.begin()->second);
    }
    for (const std::string &f : listDir(src + "/TTM")) {
        std::string file = src + "/TTM/" + f;
        if (!endsWith(f, ".TTM.txt")) throw SourceError(file, 0, "a script in TTM/ is named NAME.TTM.txt");
        std::string name = f.substr(0, f.size() - 4);
        Script s = parseTtmListing(readFile(file), file);
        add(name, writer::ttmResource(s.code, s.tags, method(name)), file);
    }
    for (const std::string &f : listDir(src + "/ADS")) {
        std::string file = src + "/ADS/" + f;
        if (!endsWith(f, ".ADS.txt")) throw SourceError(file, 0, "a script in ADS/ is named NAME.ADS.txt");
        std::string name = f.substr(0, f.size() - 4);
        Script s = parseAdsListing(readFile(file), file);
        add(name, writer::adsResource(s.resources, s.code, s.tags, method(name)), file);
    }
    if (names.empty()) throw std::runtime_error("no source in " + src + " (PAL/, SCR/, BMP/, TTM/, ADS/)");

    std::string archiveName = manifest.archiveName.empty() ? options.archiveName : manifest.archiveName;
    // Everything is valid: only now is anything written, each file whole or not at all.
    std::error_code ec;
    std::filesystem::create_directories(options.outputDir, ec);
    if (ec) throw std::runtime_error("cannot create " + options.outputDir + ": " + ec.message());
    archive.write(options.outputDir, options.mapName, archiveName);
}

} // namespace pack
