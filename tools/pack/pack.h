// velmora-pack: builds a resource map and archive from a folder of sources: script listings
// in the dump's format, XPM pictures and a palette text file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer.h"

namespace pack {

// A fault in a source, with the file and line it was found at (line 0: the file as a whole).
// A zero byte of the source quoted in the message is written \0, so that printing the message
// does not end it there.
// "FILE:LINE", or "FILE" for line 0. Built by appending: GCC 12 at -O3 takes "x" + std::string
// for an overlapping copy (-Wrestrict).
inline std::string sourcePlace(const std::string &file, int line) {
    std::string place = file;
    if (line > 0) {
        place += ':';
        place += std::to_string(line);
    }
    return place;
}

struct SourceError : std::runtime_error {
    SourceError(const std::string &file, int line, const std::string &what)
        : std::runtime_error(visibleZeros(sourcePlace(file, line) + ": " + what)) {}
    static std::string visibleZeros(const std::string &s) {
        std::string out;
        for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
        return out;
    }
};

using Palette = std::vector<std::array<uint8_t, 3>>; // VGA components, 0 to 63

struct Script {
    std::vector<writer::Ref> resources; // ADS only
    std::vector<writer::Ref> tags;
    writer::Bytes code;
    // The listing's line of each resource entry and of each instruction of code, in order, so
    // that the checks of the whole folder can name them.
    std::vector<int> resourceLines;
    std::vector<int> codeLines;
};

// Parsers of the source formats; each throws SourceError naming the file and line.
Script parseAdsListing(const std::string &text, const std::string &file);
Script parseTtmListing(const std::string &text, const std::string &file);

// What the scripts of a folder may name: its sheets with their image counts, its pictures, and
// its drawing scripts with the tags they hold (TAG and LOCAL_TAG alike, as the player finds them).
struct FolderNames {
    std::map<std::string, size_t> sheets;
    std::set<std::string> screens;
    std::map<std::string, std::set<uint16_t>> ttmTags;
};
// The folder-wide checks of one script. What would end the player when it runs the script throws
// SourceError; what it would only warn about is returned as "FILE:LINE: warning: ..." lines. The
// checks follow the listing from top to bottom, as a scene that starts at its first tag runs.
std::set<uint16_t> ttmTagsOf(const Script &script);
std::vector<std::string> checkTtm(const Script &script, const std::string &file, const FolderNames &names);
std::vector<std::string> checkAds(const Script &script, const std::string &file, const FolderNames &names);

// A full-screen SCR picture, or one image of a BMP sprite sheet: their limits differ, and only
// sprites have a transparent colour.
enum class PictureKind { SCREEN, SPRITE };
// A picture whose used colours are all colours of the palette (compared as the display shows
// them, the components times 4); in a sprite, None is the palette's transparent colour. Colour
// lines no pixel uses are ignored. Returns packed 4-bit pixels.
// How pixels of colours the palette lacks are taken: refused (the default), or mapped to the
// nearest palette colour and counted.
struct Mapping {
    bool isNearest = false;
    uint64_t numChanged = 0;
};
writer::Image parseXpm(const std::string &text, const std::string &file, const Palette &palette,
                       PictureKind kind, Mapping *mapping = nullptr);
// The same of a PNG file (8 or 16 bits a channel, indexed, grey or RGB, with or without alpha):
// a pixel of alpha 0 is transparent in a sprite and an error in a full-screen picture; other
// alphas below 255 are errors, unless mapping to the nearest colours, which takes alpha below
// 128 as transparent in a sprite and the rest as opaque. Decodes within a fixed memory budget
// besides the picture's own pixels.
writer::Image parsePng(const std::string &bytes, const std::string &file, const Palette &palette,
                       PictureKind kind, Mapping *mapping = nullptr);
// Whether the bytes begin as a PNG file does.
bool isPng(const std::string &bytes);
// The colours of an XPM file as palette components, for a folder without a palette file.
std::vector<std::array<uint8_t, 3>> xpmColours(const std::string &text, const std::string &file,
                                               PictureKind kind);
// "r g b" lines of VGA components (0 to 63), '#' comments; at most 256 colours. lines, when
// given, receives the line of each colour (colourLines).
Palette parsePalette(const std::string &text, const std::string &file,
                     std::vector<int> *colourLines = nullptr);

// The optional pack.txt: "archive NAME" and "method RESOURCE rle|lzw|best" lines, '#' comments.
struct Manifest {
    std::string path;
    std::string archiveName; // empty: the default
    struct Choice {
        writer::Method method;
        int line;
    };
    std::map<std::string, Choice> methods;
};
// The manifest of that text, read from the file path; mapName is the map's file name, which the
// archive may not take.
Manifest parseManifest(const std::string &text, const std::string &path, const std::string &mapName);

struct Options {
    std::string sourceDir;
    std::string outputDir;
    std::string mapName = "RESOURCE.MAP";
    std::string archiveName = "RESOURCE.001";
    bool isVerbose = false;
    bool isNearest = false;  // map colours the palette lacks to the nearest it has
    std::string palettePath; // writePaletteFile's file: NAME.gpl or NAME.png
};

// GIMP's palette file ("GIMP Palette", then "red green blue [name]" lines of 0 to 255, each a
// multiple of 4, as the screen shows palette components); at most 256 colours.
Palette parseGpl(const std::string &text, const std::string &file, std::vector<int> *colourLines = nullptr);
// The first 16 colours of a palette as a GIMP palette named name, and as a 16 x 1 PNG picture
// (for ImageMagick's -remap).
std::string gplText(const Palette &palette, const std::string &name);
std::string palettePng(const Palette &palette);
// Writes the palette of options.sourceDir to options.palettePath, a .gpl or a .png file.
void writePaletteFile(const Options &options);

// Reads every source of the folder, builds the archive in memory and writes the two files
// only when everything is valid. Throws SourceError or std::runtime_error.
void packFolder(const Options &options);

} // namespace pack
