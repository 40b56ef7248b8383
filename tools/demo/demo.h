// velmora-demo: the generator of the demo island's pictures and sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// The 16 colours of the demo palette, by role. KEY shows as (168, 0, 168): transparent.
constexpr uint8_t INK = 0;     // outlines
constexpr uint8_t DEEP = 1;    // deep sea
constexpr uint8_t SEA = 2;     // sea, trousers
constexpr uint8_t SKY = 3;     // sky
constexpr uint8_t SHALLOW = 4; // shallow water around the island
constexpr uint8_t DUSK = 5;    // the fade-out colour; night sky
constexpr uint8_t SAND = 6;
constexpr uint8_t TAN = 7; // shaded sand, far-side skin
constexpr uint8_t WOOD = 8;
constexpr uint8_t LEAF = 9;   // dark green
constexpr uint8_t GRASS = 10; // light green
constexpr uint8_t WHITE = 11;
constexpr uint8_t SKIN = 12;
constexpr uint8_t RED = 13;
constexpr uint8_t GOLD = 14;
constexpr uint8_t KEY = 15;

// VGA components (0 to 63) of the 16 colours.
extern const uint8_t palette[16][3];

// A picture of palette indices.
struct Canvas {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Canvas() = default;
    Canvas(int width, int height, uint8_t fill) : w(width), h(height), px((size_t)width * height, fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    uint8_t get(int x, int y) const { return inside(x, y) ? px[(size_t)y * w + x] : KEY; }
    void set(int x, int y, uint8_t c) {
        if (inside(x, y)) px[(size_t)y * w + x] = c;
    }
};

struct P {
    double x, y;
};

// Deterministic noise: the same picture on every build.
uint32_t hash(int x, int y, int seed);
double noise(int x, int y, int seed); // 0 to 1
// Ordered 4x4 dither: true on a share t (0 to 1) of the pixels.
bool dither(int x, int y, double t);

// Drawing primitives; every shape is clipped to the canvas.
void fillRect(Canvas &c, int x, int y, int w, int h, uint8_t colour);
void fillEllipse(Canvas &c, double cx, double cy, double rx, double ry, uint8_t colour);
void fillPolygon(Canvas &c, const std::vector<P> &points, uint8_t colour);
// A line with round ends, of radius r.
void capsule(Canvas &c, P a, P b, double r, uint8_t colour);
// The same with an ink rim one pixel wide around it.
void inkCapsule(Canvas &c, P a, P b, double r, uint8_t colour);
void line(Canvas &c, P a, P b, uint8_t colour);
// A quadratic curve through a, bent toward control, of radius r at a tapering to r2 at b.
void curve(Canvas &c, P a, P control, P b, double r, double r2, uint8_t colour);
// Replaces every transparent pixel next to a drawn one with colour: an outline.
void outline(Canvas &c, uint8_t colour);
// Copies src onto dst at (x, y), transparent pixels left out; mirrored when flip.
void blit(Canvas &dst, const Canvas &src, int x, int y, bool flip = false);
Canvas crop(const Canvas &src, int x, int y, int w, int h);
// Text in the 5x7 font, each dot a scale x scale block.
void text(Canvas &c, int x, int y, const std::string &s, int scale, uint8_t colour);
int textWidth(const std::string &s, int scale);

// An image and the folder layout velmora-pack reads.
void writeXpm(const std::string &path, const Canvas &c);
void writePalette(const std::string &path);
// Writes every image of a sheet as NAME.BMP.NNN.xpm into dir.
void writeSheet(const std::string &dir, const std::string &name, const std::vector<Canvas> &images);

// The pictures, by group; each writes its files below the source folder.
void makeScreens(const std::string &dir);  // SCR: sea and sky, night, intro
void makeIsland(const std::string &dir);   // BMP: BACKGRND, MRAFT, HOLIDAY, BOAT
void makeIslander(const std::string &dir); // BMP: TAVIWALK and the scene poses
void makeProps(const std::string &dir);    // BMP: the scenes' props and visitors
void makeSky(const std::string &dir);      // BMP: SKY, the life of the sky and the sea

// A cloud of the island's sky, w x h: puffs over a flat base (scenery.cpp).
Canvas cloud(int w, int h, int seed);

// The island at home with its palm tree, on a transparent 640 x 480 screen.
Canvas islandWithPalm();
// The program's icon, dir/NxN/apps/velmora.png at every size of a desktop's icon theme.
void makeIcons(const std::string &dir);

} // namespace demo
