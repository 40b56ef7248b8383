// velmora-pack: the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "pack.h"

// Printed as it stands by --help. The synopsis is repeated in short form in the usage message of
// main, and the options are parsed there by hand, so a change to an option has to be made in all
// these places.
static const char helpText[] =
    "NAME\n"
    "    velmora-pack - build a velmora resource archive from source files\n"
    "\n"
    "SYNOPSIS\n"
    "    velmora-pack [-v] [--nearest] SOURCE-FOLDER [OUTPUT-FOLDER]\n"
    "    velmora-pack --write-palette FILE.gpl|FILE.png SOURCE-FOLDER\n"
    "    velmora-pack --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads the sources of SOURCE-FOLDER and writes RESOURCE.MAP and the archive it names\n"
    "    (RESOURCE.001 unless pack.txt says otherwise) into OUTPUT-FOLDER (default: the\n"
    "    current folder; made when missing). velmora plays them when run in that folder.\n"
    "    The source folder has the layout that `velmora dump` writes, so a dump is valid\n"
    "    input:\n"
    "\n"
    "    PAL/NAME.PAL.txt       the palette: one 'red green blue' line per colour, each\n"
    "                           component 0 to 63 (shown times 4); '#' starts a comment.\n"
    "    PAL/NAME.gpl           or the palette as GIMP and Krita keep it: 'GIMP Palette',\n"
    "                           then 'red green blue [name]' lines of 0 to 255, multiples\n"
    "                           of 4 (NAME.PAL.gpl is named NAME.PAL, palette.gpl PALETTE.PAL).\n"
    "                           Without either, the palette is taken from the XPM pictures'\n"
    "                           colour lines (keys 0 to f) and named PALETTE.PAL.\n"
    "    SCR/NAME.SCR.xpm       a full-screen picture (at most 640 x 480; 20 at most),\n"
    "    SCR/NAME.SCR.png       as XPM or PNG.\n"
    "    BMP/NAME.BMP.NNN.xpm   image NNN (000 to 119) of the sprite sheet NAME.BMP (200\n"
    "    BMP/NAME.BMP.NNN.png   sheets at most), as XPM or PNG.\n"
    "    TTM/NAME.TTM.txt       a drawing script, as the dump lists it (100 at most).\n"
    "    ADS/NAME.ADS.txt       a scene script, as the dump lists it (100 at most).\n"
    "    pack.txt               optional: 'archive NAME' (a file name beside the map) and\n"
    "                           'method RESOURCE rle|lzw|best'.\n"
    "\n"
    "    Pictures are XPM or PNG files whose pixels' colours are all colours of the\n"
    "    palette; widths must be even. XPM colours are #rrggbb, #rrrrggggbbbb, the X11 name\n"
    "    of a palette colour, or None: the transparent colour (42 0 42) in a sprite, an\n"
    "    error in a full-screen picture. Colour lines no pixel uses are ignored, so the\n"
    "    files that image tools write can be used as they are. PNG files may be indexed,\n"
    "    grey or RGB, with or without alpha: a pixel of alpha 0 is the transparent colour\n"
    "    in a sprite and an error in a full-screen picture; other alphas are errors.\n"
    "\n"
    "    Scripts list one instruction per line, with the dump's opcode names and 16-bit\n"
    "    arguments (decimal, negative, or 0x hex); a line ':TAG N' is a tag. TTM sources\n"
    "    may also write 'SAVE_BACKGROUND NAME' and 'OPCODE 0xWORD ARGS...' for an opcode\n"
    "    word without a name. Lines starting with '#' are comments; nothing else may\n"
    "    stand before the first heading. Names are at most 12 characters, list texts at\n"
    "    most 39, lists 65535 entries, TTM strings 19 characters; the slots of an ADS\n"
    "    resource list are 0 to 9. A picture, sheet or drawing script a script names must\n"
    "    be in the folder; what the player would warn about (a sprite or bank not loaded,\n"
    "    a missing tag) is warned about.\n"
    "\n"
    "    Each resource is compressed with whichever of RLE and LZW makes it smaller, unless\n"
    "    pack.txt names a method for it.\n"
    "\n"
    "OPTIONS\n"
    "    -v       list every resource written.\n"
    "    --nearest\n"
    "             map every pixel of a colour the palette lacks to the nearest palette\n"
    "             colour (in a sprite, never to the transparent one; a pixel of alpha below\n"
    "             128 becomes transparent, any other alpha opaque), and tell how many\n"
    "             pixels of each picture changed. Without it such pixels are errors.\n"
    "    --write-palette FILE\n"
    "             write the palette of SOURCE-FOLDER to FILE and nothing else: a GIMP\n"
    "             palette for FILE.gpl (for GIMP and Krita), a picture of its 16 colours for\n"
    "             FILE.png (for ImageMagick's -remap).\n"
    "    --version\n"
    "             show the version.\n"
    "    --help   show this text.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when the archive (or the palette file) was written; 1 for a bad source (the\n"
    "    message names the file and line) or a file that cannot be read or written.\n"
    "    Nothing is written unless every source is valid. Warnings, on standard error,\n"
    "    leave the status 0.\n"
    "\n"
    "SEE ALSO\n"
    "    velmora help, velmora dump, docs/making-scenes.md\n";

// Reads the arguments from left to right, checks how many folders are left over, then either
// writes the palette file or packs the folder. Options may stand before, between or after the
// folders. Each problem with the command line ends the program with status 1 before any source is
// read.
int main(int argc, char **argv) {
    pack::Options options;
    std::vector<const char *> positional;
    for (int i = 1; i < argc; i++) {
        // Acts as soon as it is reached, so arguments after it are not looked at, while a bad
        // option before it has already ended the program. The text goes to standard output, unlike
        // the usage message, because here it was asked for.
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(helpText, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("velmora-pack %s\n", VELMORA_VERSION);
            return 0;
        }
        if (strcmp(argv[i], "-v") == 0)
            options.isVerbose = true;
        else if (strcmp(argv[i], "--nearest") == 0)
            options.isNearest = true;
        else if (strcmp(argv[i], "--write-palette") == 0) {
            // Takes the next argument as the file name and moves i past it, so that it is not
            // counted as a folder. When the option comes last, the empty string stands in and
            // fails the length test below.
            const char *path = i + 1 < argc ? argv[++i] : "";
            size_t n = strlen(path);
            // The length test has to come first: it keeps path + n - 4 from pointing before the
            // start of a short string. Five characters are the least that leave a name in front of
            // the ending, so a.gpl passes and .gpl does not. The comparison is case-sensitive, so
            // a file ending in .PNG is refused.
            if (n < 5 || (strcmp(path + n - 4, ".gpl") != 0 && strcmp(path + n - 4, ".png") != 0)) {
                fprintf(stderr, "velmora-pack: --write-palette takes a file named NAME.gpl or NAME.png\n");
                return 1;
            }
            // A palettePath that is not empty is what selects the palette mode further down, and
            // the length test above ensures that it is not empty. If the option is given twice,
            // the last file wins.
            options.palettePath = path;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            // Reached only after every known option has been compared, so a new option needs its
            // own test above this branch. A lone - has no second character and is therefore taken
            // as a folder name.
            fprintf(stderr, "velmora-pack: unknown option %s (see velmora-pack --help)\n", argv[i]);
            return 1;
        } else
            positional.push_back(argv[i]);
    }
    // Packing takes one or two folders, writing a palette exactly one. With --write-palette p.gpl
    // src out, two folders exceed the limit of one and the usage message appears. The count waits
    // until the loop is over because --write-palette may come after the folders.
    if (positional.empty() || positional.size() > (options.palettePath.empty() ? 2u : 1u)) {
        fputs("usage: velmora-pack [-v] [--nearest] SOURCE-FOLDER [OUTPUT-FOLDER], or velmora-pack "
              "--write-palette FILE.gpl|FILE.png SOURCE-FOLDER (see velmora-pack --help)\n",
              stderr);
        return 1;
    }
    // Index 0 exists because the empty case has returned above.
    options.sourceDir = positional[0];
    options.outputDir = positional.size() > 1 ? positional[1] : ".";
    try {
        if (!options.palettePath.empty())
            pack::writePaletteFile(options);
        else
            pack::packFolder(options);
    } catch (const std::exception &e) {
        // Errors in the sources arrive here as exceptions, whose text is printed behind the
        // program's name. Only types derived from std::exception are caught.
        fprintf(stderr, "velmora-pack: %s\n", e.what());
        return 1;
    }
    // Reached only when the chosen job returned without throwing, so warnings alone do not change
    // the exit status.
    return 0;
}
