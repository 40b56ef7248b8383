// velmora-pack's PNG reader in the Windows build, which has no PNG library: a PNG source is
// refused with its file named, and the palette is written as a GIMP palette only.
#include <stdexcept>

#include "pack.h"

namespace pack {

bool isPng(const std::string &bytes) {
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0;
}

writer::Image parsePng(const std::string &, const std::string &file, const Palette &, PictureKind,
                       Mapping *) {
    throw SourceError(file, 0, "this build of velmora-pack reads no PNG pictures: save the picture as XPM");
}

std::string palettePng(const Palette &) {
    throw std::runtime_error("this build of velmora-pack writes the palette as a .gpl file only");
}

} // namespace pack
