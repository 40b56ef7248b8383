// Writes a small sample archive (RESOURCE.MAP and RESOURCE.001) into a directory, so that a
// new user can try the dump mode before supplying data files of their own.
#include <cstdio>
#include <exception>
#include <string>

#include "writer.h"

using writer::Bytes;

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    try {
        std::vector<std::array<uint8_t, 3>> colors = {
            { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
            { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
            { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
        };
        // A sky over a sea, full screen: light blue above, deep blue below, a yellow sun.
        writer::Image sea{ 640, 480, {} };
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x += 2) {
                auto colour = [&](int px) -> uint8_t {
                    int dx = px - 480, dy = y - 100;
                    if (dx * dx + dy * dy < 40 * 40) return 14;
                    if (y < 170) return 11;
                    return (y % 12 == 0 && (px / 3 + y) % 17 < 4) ? 15 : 1;
                };
                sea.pixels.push_back((uint8_t)(colour(x) << 4 | colour(x + 1)));
            }
        // A boat, 16 x 8, on the transparent colour 5 of this palette.
        writer::Image boat{ 16, 8, {} };
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x += 2) {
                auto colour = [&](int px) -> uint8_t {
                    if (y < 5) return px == 7 ? 6 : (px > 7 && px < 7 + (5 - y) * 2 ? 15 : 5);
                    return px >= y - 5 && px < 21 - y ? 6 : 5;
                };
                boat.pixels.push_back((uint8_t)(colour(x) << 4 | colour(x + 1)));
            }
        writer::ByteWriter w;
        w.words({ 0x1111, 1, 0x1021, 10, 0xF01F }).ttmString("OCEAN00.SCR");
        w.words({ 0x1051, 0, 0xF02F }).ttmString("BOAT.BMP");
        w.words({ 0xA504, 20, 30, 0, 0, 0x0FF0 });
        writer::ByteWriter ads;
        ads.words({ 1, 0x2005, 1, 1, 0, 1, 0x1510, 0x1350, 1, 1, 0xFFFF });

        writer::Archive archive;
        archive.add("SAMPLE.PAL", writer::palResource(colors));
        archive.add("OCEAN00.SCR", writer::scrResource(sea));
        archive.add("BOAT.BMP", writer::bmpResource({ boat }));
        archive.add("BOAT.TTM", writer::ttmResource(w.bytes, { { 1, "boat crossing" } }));
        archive.add("SAMPLE.ADS",
                    writer::adsResource({ { 1, "BOAT.TTM" } }, ads.bytes, { { 1, "the boat" } }));
        archive.write(dir);
    } catch (const std::exception &e) {
        fprintf(stderr, "velmora-sample: %s\n", e.what());
        return 1;
    }
    printf("velmora-sample: wrote %s/RESOURCE.MAP and %s/RESOURCE.001\n", dir.c_str(), dir.c_str());
    return 0;
}
