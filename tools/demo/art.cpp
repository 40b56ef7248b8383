// velmora-demo: palette, drawing primitives and XPM output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "demo.h"

namespace demo {

// Indexed by the colour constants of demo.h, so the rows must keep their order. writeXpm
// multiplies each component by 4: KEY's 42, 0, 42 comes out as 168, 0, 168, and the largest value,
// 63, as 252.
const uint8_t palette[16][3] = {
    { 4, 4, 10 },   // INK
    { 4, 14, 30 },  // DEEP
    { 8, 26, 44 },  // SEA
    { 30, 46, 60 }, // SKY
    { 14, 44, 46 }, // SHALLOW
    { 10, 10, 26 }, // DUSK
    { 60, 52, 34 }, // SAND
    { 48, 37, 22 }, // TAN
    { 32, 18, 8 },  // WOOD
    { 6, 30, 12 },  // LEAF
    { 24, 48, 12 }, // GRASS
    { 63, 63, 60 }, // WHITE
    { 60, 42, 30 }, // SKIN
    { 54, 12, 10 }, // RED
    { 62, 54, 14 }, // GOLD
    { 42, 0, 42 },  // KEY
};

// The casts to unsigned make the products wrap modulo 2^32, where signed overflow would be
// undefined; negative coordinates and seeds work too. Changing any constant changes every picture
// built on this noise.
uint32_t hash(int x, int y, int seed) {
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Keeps the low 16 bits of the hash, so both ends, 0 and 1, can come out.
double noise(int x, int y, int seed) {
    return (hash(x, y, seed) & 0xFFFF) / 65535.0;
}

bool dither(int x, int y, double t) {
    static const int bayer[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
    // The added 0.5 puts the thresholds between 1/32 and 31/32, so t = 0 passes no pixel and t = 1
    // every pixel. At t = 0.25 the entries 0 to 3 pass (3.5 / 16 is about 0.22, 4.5 / 16 about
    // 0.28), which is 4 pixels of 16.
    return (bayer[y & 3][x & 3] + 0.5) / 16.0 < t;
}

void fillRect(Canvas &c, int x, int y, int w, int h, uint8_t colour) {
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) c.set(i, j, colour);
}

void fillEllipse(Canvas &c, double cx, double cy, double rx, double ry, uint8_t colour) {
    // A zero radius would divide by zero below.
    if (rx <= 0 || ry <= 0) return;
    for (int y = (int)std::floor(cy - ry); y <= (int)std::ceil(cy + ry); y++)
        for (int x = (int)std::floor(cx - rx); x <= (int)std::ceil(cx + rx); x++) {
            // Measures from the pixel's centre, which keeps the shape symmetrical: with cx = 2 and
            // rx = 2 the middle row covers x = 0 to 3, since x = 4 gives 1.25.
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) c.set(x, y, colour);
        }
}

void fillPolygon(Canvas &c, const std::vector<P> &points, uint8_t colour) {
    if (points.size() < 3) return;
    double minY = points[0].y, maxY = points[0].y;
    for (const P &p : points) minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    for (int y = (int)std::floor(minY); y <= (int)std::ceil(maxY); y++) {
        double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < points.size(); i++) {
            P a = points[i], b = points[(i + 1) % points.size()];
            // An edge owns its upper end but not its lower one. A corner exactly on the scan line
            // is then counted once where the outline passes through it, the crossings stay even in
            // number, and horizontal edges drop out before the division by b.y - a.y.
            if ((a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy))
                xs.push_back(a.x + (sy - a.y) / (b.y - a.y) * (b.x - a.x));
        }
        std::sort(xs.begin(), xs.end());
        // Fills between the first and second crossing, the third and fourth, and so on, so an area
        // the outline covers twice stays empty. Only pixels whose centres lie in the span are set:
        // crossings at 2.0 and 5.0 fill x = 2 to 4.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int x = (int)std::ceil(xs[i] - 0.5); x <= (int)std::floor(xs[i + 1] - 0.5); x++)
                c.set(x, y, colour);
    }
}

void capsule(Canvas &c, P a, P b, double r, uint8_t colour) {
    int x0 = (int)std::floor(std::min(a.x, b.x) - r), x1 = (int)std::ceil(std::max(a.x, b.x) + r);
    int y0 = (int)std::floor(std::min(a.y, b.y) - r), y1 = (int)std::ceil(std::max(a.y, b.y) + r);
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
            // The nearest point of the segment, as a share of the way from a to b. Clamping it
            // gives the round ends; when a and b coincide, t stays 0 and the shape is a disc
            // around a.
            double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            double ex = px - t * dx, ey = py - t * dy;
            if (ex * ex + ey * ey <= r * r) c.set(x, y, colour);
        }
}

void inkCapsule(Canvas &c, P a, P b, double r, uint8_t colour) {
    // The wider ink shape has to go first, or it would cover the colour. Where two of these
    // overlap, the later one's rim is drawn across the earlier one.
    capsule(c, a, b, r + 1, INK);
    capsule(c, a, b, r, colour);
}

void line(Canvas &c, P a, P b, uint8_t colour) {
    // One step per pixel of the longer axis leaves no gaps. Coinciding ends give n = 0 and a
    // single pixel.
    int n = (int)std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
    for (int i = 0; i <= n; i++) {
        double t = n == 0 ? 0 : (double)i / n;
        c.set((int)std::floor(a.x + (b.x - a.x) * t), (int)std::floor(a.y + (b.y - a.y) * t), colour);
    }
}

void curve(Canvas &c, P a, P control, P b, double r, double r2, uint8_t colour) {
    const int steps = 24;
    P prev = a;
    for (int i = 1; i <= steps; i++) {
        double t = (double)i / steps, u = 1 - t;
        P p{ u * u * a.x + 2 * u * t * control.x + t * t * b.x,
             u * u * a.y + 2 * u * t * control.y + t * t * b.y };
        // Each of the 24 pieces has one radius, that of its far end: from r = 6 to r2 = 3 the
        // first gets 5.875 and the twelfth 4.5. The round ends close the joints between pieces.
        capsule(c, prev, p, r + (r2 - r) * t, colour);
        prev = p;
    }
}

void outline(Canvas &c, uint8_t colour) {
    // Neighbours are read from the untouched copy; in c itself, fresh outline pixels would mix
    // with the drawn ones the test looks for.
    Canvas copy = c;
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            if (copy.get(x, y) != KEY) continue;
            bool isEdge = false;
            for (int k = 0; k < 4 && !isEdge; k++) {
                static const int d[4][2] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
                int nx = x + d[k][0], ny = y + d[k][1];
                // Pixels already in the outline colour grow no rim of their own, so a second call
                // with the same colour adds nothing. A shape touching the canvas border gets no
                // outline on that side.
                isEdge = copy.inside(nx, ny) && copy.get(nx, ny) != KEY && copy.get(nx, ny) != colour;
            }
            if (isEdge) c.set(x, y, colour);
        }
}

void blit(Canvas &dst, const Canvas &src, int x, int y, bool flip) {
    for (int j = 0; j < src.h; j++)
        for (int i = 0; i < src.w; i++) {
            // Mirroring only reverses the column read, so x remains the left edge of the result
            // either way.
            uint8_t v = src.get(flip ? src.w - 1 - i : i, j);
            if (v != KEY) dst.set(x + i, y + j, v);
        }
}

Canvas crop(const Canvas &src, int x, int y, int w, int h) {
    Canvas out(w, h, KEY);
    // The area may reach beyond src: get returns KEY there, so crop can also pad a picture with
    // transparent pixels.
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) out.set(i, j, src.get(x + i, y + j));
    return out;
}

namespace {

// 5x7 glyphs, '#' a dot.
const std::map<char, const char *> &font() {
    // Each string holds the seven rows of five dots end to end: characters 5 to 9 of 'A', "#   #",
    // are its second row.
    static const std::map<char, const char *> glyphs = {
        { 'A', " ### #   ##   #######   ##   ##   #" }, { 'B', "#### #   ##   ##### #   ##   ##### " },
        { 'C', " ### #   ##    #    #    #   # ### " }, { 'D', "#### #   ##   ##   ##   ##   ##### " },
        { 'E', "######    #    #### #    #    #####" }, { 'F', "######    #    #### #    #    #    " },
        { 'G', " ### #   ##    # ####   ##   # ####" }, { 'H', "#   ##   ##   #######   ##   ##   #" },
        { 'I', " ###   #    #    #    #    #   ### " }, { 'J', "  ###   #    #    #    # #  #  ##  " },
        { 'K', "#   ##  # # #  ##   # #  #  # #   #" }, { 'L', "#    #    #    #    #    #    #####" },
        { 'M', "#   ### ### # ## # ##   ##   ##   #" }, { 'N', "#   ###  ## # ##  ###   ##   ##   #" },
        { 'O', " ### #   ##   ##   ##   ##   # ### " }, { 'P', "#### #   ##   ##### #    #    #    " },
        { 'Q', " ### #   ##   ##   ## # ##  #  ## #" }, { 'R', "#### #   ##   ##### # #  #  # #   #" },
        { 'S', " #####    #     ###     #    ##### " }, { 'T', "#####  #    #    #    #    #    #  " },
        { 'U', "#   ##   ##   ##   ##   ##   # ### " }, { 'V', "#   ##   ##   ##   ##   # # #   #  " },
        { 'W', "#   ##   ##   ## # ## # ## # # # # " }, { 'X', "#   ##   # # #   #   # # #   ##   #" },
        { 'Y', "#   ##   # # #   #    #    #    #  " }, { 'Z', "#####    #   #   #   #   #    #####" },
        { '0', " ### #   ##  ### # ###  ##   # ### " }, { '1', "  #   ##    #    #    #    #   ### " },
        { '2', " ### #   #    #  ##  #   #    #####" }, { '3', "####     #    # ###     #    ##### " },
        { '4', "   #   ##  # # #  # #####   #    # " }, { '5', "######    ####     #    ##   # ### " },
        { '6', " ### #    #    #### #   ##   # ### " }, { '7', "#####    #   #   #   #    #    #   " },
        { '8', " ### #   ##   # ### #   ##   # ### " }, { '9', " ### #   ##   # ####    #    # ### " },
        { '!', "  #    #    #    #    #         #  " }, { '?', " ### #   #    #  ##   #         #  " },
        { '.', "                                #  " }, { ',', "                           #   #   " },
        { '-', "                ###                " }, { '\'', "  #    #   #                       " },
        { ' ', "                                   " },
    };
    return glyphs;
}

} // namespace

void text(Canvas &c, int x, int y, const std::string &s, int scale, uint8_t colour) {
    for (char ch : s) {
        // toupper is undefined for negative char values, hence the cast. A character without a
        // glyph draws nothing but still takes up its width.
        auto it = font().find((char)toupper((unsigned char)ch));
        if (it != font().end()) {
            std::string g = it->second;
            // Guarantees that the index below, at most 34, stays inside the string.
            g.resize(35, ' ');
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (g[(size_t)(row * 5 + col)] == '#')
                        fillRect(c, x + col * scale, y + row * scale, scale, scale, colour);
        }
        // Five dots and one of spacing.
        x += 6 * scale;
    }
}

int textWidth(const std::string &s, int scale) {
    // The spacing after the last character is left out: two characters at scale 2 measure 22. An
    // empty string gives -scale.
    return (int)s.size() * 6 * scale - scale;
}

void writeXpm(const std::string &path, const Canvas &c) {
    // Checked before the file is opened, so a refused picture leaves no file behind.
    if (c.w % 2 != 0) throw std::runtime_error(path + ": odd width");
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Byte for byte the layout that the dump mode writes, so that a dump gives back the sources.
    fprintf(f, "/* XPM */\nstatic char * mellvane[] = {\n\"%d %d 16 1\",\n", c.w, c.h);
    // Each colour's key is its index as one hex digit, matching the digits the pixel rows use. KEY
    // is written as an ordinary colour.
    for (int i = 0; i < 16; i++)
        fprintf(f, "\"%x c #%02x%02x%02x\",\n", i, palette[i][0] * 4, palette[i][1] * 4, palette[i][2] * 4);
    for (int y = 0; y < c.h; y++) {
        fputc('"', f);
        for (int x = 0; x < c.w; x++) fputc("0123456789abcdef"[c.get(x, y) & 15], f);
        fputs(y + 1 < c.h ? "\",\n" : "\"}\n", f);
    }
    // Output is buffered, so a full disk may show only when the file is closed.
    if (fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void writePalette(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fputs("# The demo island's 16 colours, VGA components 0 to 63 (shown times 4).\n", f);
    static const char *roles[16] = { "ink",           "deep sea",
                                     "sea",           "sky",
                                     "shallow water", "dusk (fade-out)",
                                     "sand",          "tan",
                                     "wood",          "leaf",
                                     "grass",         "white",
                                     "skin",          "red",
                                     "gold",          "transparent (168, 0, 168)" };
    // The components go out unscaled, 0 to 63, unlike in writeXpm.
    for (int i = 0; i < 16; i++)
        fprintf(f, "# %d: %s\n%d %d %d\n", i, roles[i], palette[i][0], palette[i][1], palette[i][2]);
    if (fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void writeSheet(const std::string &dir, const std::string &name, const std::vector<Canvas> &images) {
    for (size_t i = 0; i < images.size(); i++) {
        char file[64];
        snprintf(file, sizeof(file), "/%s.%03zu.xpm", name.c_str(), i);
        // Sprite widths must be even: an odd one gets a transparent column on the right.
        const Canvas &image = images[i];
        // Cropping one column wider than the image reads KEY past its right edge, so a width of 15
        // becomes 16 and passes writeXpm's check.
        writeXpm(dir + file, image.w % 2 == 0 ? image : crop(image, 0, 0, image.w + 1, image.h));
    }
}

} // namespace demo
