// velmora-pack: the palette as the screen shows it, which the picture readers match colours to.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pack.h"

namespace pack {

using Rgb = std::array<uint8_t, 3>;

// The colour the player keys sprites on, as the display shows it.
inline constexpr Rgb transparentRgb = { 168, 0, 168 };

std::string hex6(const Rgb &c);

// The colours pixels can take: the first 16 of the palette, each component times 4.
struct ShownPalette {
    explicit ShownPalette(const Palette &palette);
    int numColours;
    Rgb colours[16];
    // The first entry shown as c, or -1.
    int find(const Rgb &c) const;
    // The entry closest to c (the least sum of squared differences, the lower number on a tie).
    // In a sprite, entries shown as the transparent colour are left out, so that an opaque
    // pixel stays opaque; -1 when nothing is left.
    int nearest(const Rgb &c, PictureKind kind) const;
};

// The message of a colour the palette lacks: the nearest entry, how many pixels of the picture
// have such colours, and how to map them.
std::string notInPalette(const ShownPalette &shown, const Rgb &c, PictureKind kind, uint64_t numPixels);

} // namespace pack
