// velmora-demo: the sea and sky pictures, the intro, the island with its tree, waves, clouds,
// raft stages and holiday decorations, and the boat.
#include <algorithm>
#include <cmath>
#include <functional>

#include "demo.h"

namespace demo {

namespace {

const int HORIZON = 150;

// Sky from top to horizon: colour of each pixel from its height (0 top, 1 horizon).
using SkyShade = std::function<uint8_t(int x, int y, double t)>;

void paintSky(Canvas &c, const SkyShade &shade) {
    for (int y = 0; y < HORIZON; y++)
        for (int x = 0; x < c.w; x++) c.set(x, y, shade(x, y, (double)y / HORIZON));
}

// Sea below the horizon: base colours and the glints of the light on the waves.
struct SeaLook {
    uint8_t nearColour, farColour; // dithered from the horizon (far) down (near)
    uint8_t glint, glint2;         // short wave crests
    double glintX;                 // centre of the path of light, or < 0 for none
    double glintWidth;
};

void paintSea(Canvas &c, const SeaLook &look, int seed) {
    for (int y = HORIZON; y < c.h; y++) {
        double t = (double)(y - HORIZON) / (c.h - HORIZON);
        for (int x = 0; x < c.w; x++)
            c.set(x, y, dither(x, y, std::min(1.0, t * 1.6)) ? look.nearColour : look.farColour);
    }
    // Crests: short dashes, longer and sparser toward the viewer.
    for (int y = HORIZON + 2; y < c.h; y += 3) {
        double t = (double)(y - HORIZON) / (c.h - HORIZON);
        int length = 3 + (int)(t * 14);
        for (int x = 0; x < c.w; x += 2) {
            double chance = 0.012 + 0.01 * (1 - t);
            if (look.glintX >= 0) {
                // The path of light narrows and fades toward the viewer.
                double d = std::fabs(x - look.glintX) / (look.glintWidth * (0.4 + t));
                chance += 0.25 * std::exp(-d * d) * (1 - t * 0.75);
            }
            if (noise(x, y, seed) < chance) {
                // In the path of light the crests take its colours; elsewhere the sky's.
                bool isLit = look.glintX >= 0 && std::fabs(x - look.glintX) < look.glintWidth * (0.6 + t);
                uint8_t colour = noise(x, y, seed + 1) < 0.5 ? look.glint : look.glint2;
                if (!isLit && look.glintX >= 0) colour = noise(x, y, seed + 2) < 0.7 ? SKY : look.glint2;
                for (int i = 0; i < length; i++) c.set(x + i, y, colour);
                if (t > 0.3) c.set(x + length / 2, y - 1, colour);
            }
        }
    }
    for (int x = 0; x < c.w; x++) c.set(x, HORIZON, look.glint);
}

void paintSun(Canvas &c, double x, double y, double r, uint8_t rim, uint8_t core) {
    fillEllipse(c, x, y, r, r, rim);
    fillEllipse(c, x - r * 0.15, y - r * 0.15, r * 0.7, r * 0.7, core);
}

// Far birds: small 'v' marks.
void paintBirds(Canvas &c, int x, int y, int seed) {
    for (int i = 0; i < 3; i++) {
        int bx = x + (int)(noise(i, 0, seed) * 60), by = y + (int)(noise(i, 1, seed) * 24);
        line(c, { (double)bx, (double)by }, { bx + 3.0, by + 2.0 }, INK);
        line(c, { bx + 3.0, by + 2.0 }, { bx + 7.0, (double)by }, INK);
    }
}

// A far island on the horizon with a tiny palm.
void paintFarIsland(Canvas &c, int x, int w, uint8_t colour) {
    fillEllipse(c, x + w / 2.0, HORIZON + 1, w / 2.0, 7, colour);
    fillRect(c, x, HORIZON + 1, w + 1, 3, colour);
    capsule(c, { x + w * 0.6, HORIZON - 2.0 }, { x + w * 0.65, HORIZON - 14.0 }, 0.8, colour);
    for (int k = 0; k < 5; k++) {
        double a = -2.6 + k * 0.55;
        curve(c, { x + w * 0.65, HORIZON - 14.0 }, { x + w * 0.65 + cos(a) * 5, HORIZON - 18.0 + sin(a) * 3 },
              { x + w * 0.65 + cos(a) * 9, HORIZON - 11.0 }, 1.0, 0.5, colour);
    }
}

Canvas oceanClear() {
    Canvas c(640, 480, SKY);
    paintSky(c, [](int x, int y, double t) -> uint8_t {
        if (dither(x, y, 0.45 - t * 1.2)) return SEA;
        if (dither(x, y, (t - 0.7) * 1.1)) return WHITE;
        return SKY;
    });
    paintSun(c, 548, 58, 17, GOLD, WHITE);
    paintSea(c, { DEEP, SEA, SKY, WHITE, 548, 40 }, 11);
    return c;
}

Canvas oceanBreezy() {
    Canvas c(640, 480, SKY);
    paintSky(c, [](int x, int y, double t) -> uint8_t {
        if (dither(x, y, 0.3 - t)) return SEA;
        if (dither(x, y, (t - 0.45) * 0.9)) return WHITE;
        return SKY;
    });
    paintFarIsland(c, 48, 70, LEAF);
    paintFarIsland(c, 600, 30, LEAF);
    paintBirds(c, 150, 70, 3);
    paintSea(c, { DEEP, SEA, WHITE, SKY, -1, 0 }, 12);
    return c;
}

Canvas oceanEvening() {
    Canvas c(640, 480, SKY);
    paintSky(c, [](int x, int y, double t) -> uint8_t {
        if (t < 0.45) return dither(x, y, 0.55 - t * 1.2) ? SEA : SKY;
        if (t < 0.8) return dither(x, y, (t - 0.45) * 2.6) ? GOLD : SKY;
        return dither(x, y, (t - 0.8) * 2.5) ? RED : GOLD;
    });
    paintSun(c, 150, 132, 22, RED, GOLD);
    fillRect(c, 120, HORIZON, 60, 1, GOLD);
    paintBirds(c, 420, 60, 7);
    paintSea(c, { DEEP, SEA, GOLD, WHITE, 150, 30 }, 13);
    return c;
}

Canvas night() {
    Canvas c(640, 480, DUSK);
    paintSky(c, [](int x, int y, double t) -> uint8_t {
        if (dither(x, y, (t - 0.5) * 1.4)) return DEEP;
        return DUSK;
    });
    for (int i = 0; i < 140; i++) {
        int x = (int)(noise(i, 0, 21) * 640), y = (int)(noise(i, 1, 21) * (HORIZON - 6));
        uint8_t colour = noise(i, 2, 21) < 0.3 ? GOLD : WHITE;
        c.set(x, y, colour);
        if (noise(i, 3, 21) < 0.12) {
            c.set(x - 1, y, SKY), c.set(x + 1, y, SKY), c.set(x, y - 1, SKY), c.set(x, y + 1, SKY);
        }
    }
    // A crescent moon: a disc with a darker disc cut out of it.
    fillEllipse(c, 500, 66, 18, 18, GOLD);
    fillEllipse(c, 496, 63, 13, 13, WHITE);
    fillEllipse(c, 510, 58, 16, 16, DUSK);
    paintSea(c, { DUSK, DEEP, SKY, WHITE, 498, 26 }, 14);
    return c;
}

} // namespace

// Draws a palm tree of the given height, its trunk's foot at (x, y), into c: used by the intro.
static void smallPalm(Canvas &c, double x, double y, double height, uint8_t trunk, uint8_t leaf) {
    P top{ x - height * 0.12, y - height };
    curve(c, { x, y }, { x + height * 0.1, y - height * 0.5 }, top, height * 0.045, height * 0.03, trunk);
    for (int k = 0; k < 7; k++) {
        double a = -M_PI + k * M_PI / 6;
        P end{ top.x + cos(a) * height * 0.55, top.y + sin(a) * height * 0.2 + height * 0.22 };
        P mid{ top.x + cos(a) * height * 0.3, top.y - height * 0.1 + sin(a) * height * 0.1 };
        curve(c, top, mid, end, height * 0.05, height * 0.01, leaf);
    }
}

void makeScreens(const std::string &dir) {
    writeXpm(dir + "/SCR/OCEAN00.SCR.xpm", oceanClear());
    writeXpm(dir + "/SCR/OCEAN01.SCR.xpm", oceanBreezy());
    writeXpm(dir + "/SCR/OCEAN02.SCR.xpm", oceanEvening());
    writeXpm(dir + "/SCR/NIGHT.SCR.xpm", night());

    // The intro: the title over an evening sea with a small island.
    Canvas c = oceanEvening();
    fillEllipse(c, 470, 300, 120, 22, INK);
    fillRect(c, 350, 300, 241, 4, INK);
    smallPalm(c, 500, 292, 110, INK, INK);
    const std::string title = "VELMORA";
    int scale = 10, w = textWidth(title, scale), x = (640 - w) / 2, y = 186;
    text(c, x + 5, y + 6, title, scale, RED);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) text(c, x + dx, y + dy, title, scale, INK);
    text(c, x, y, title, scale, GOLD);
    const std::string subtitle = "A DAY ON THE ISLAND";
    int sw = textWidth(subtitle, 3);
    text(c, (640 - sw) / 2 + 2, 282, subtitle, 3, INK);
    text(c, (640 - sw) / 2, 280, subtitle, 3, WHITE);
    writeXpm(dir + "/SCR/INTRO.SCR.xpm", c);
}

// {===== the island

namespace {

// The island's sand, in island coordinates (the home position): a flattened rounded shape,
// with a bay at the back right where the raft lies, and, at low tide, wider shores and a
// sandbar to the left.
bool isSand(double x, double y, bool isLowTide) {
    double dx = (x - 448) / 151, dy = (y - 323) / 40;
    // A wavy outline, kept inside the island sprite's box.
    double a = std::atan2(dy, dx), k = 1 + 0.04 * sin(3 * a + 0.7) + 0.025 * sin(5 * a + 2.1);
    double top = 283;
    // The bay where the raft lies, deepest at the far right so that the raft shows at low tide too.
    if (x > 505) top += (1 - cos(std::min(1.0, (x - 505) / 40) * M_PI)) * 8.5;
    if (x > 545) top += (1 - cos(std::min(1.0, (x - 545) / 30) * M_PI)) * 4;
    bool inMain = std::pow(std::fabs(dx), 3) + std::pow(std::fabs(dy), 3) <= std::pow(k, 3) && y >= top &&
                  x >= 294 && x <= 602 && y <= 364;
    if (inMain || !isLowTide) return inMain;
    auto inEllipse = [&](double cx, double cy, double rx, double ry) {
        double ex = (x - cx) / rx, ey = (y - cy) / ry;
        return ex * ex + ey * ey <= 1;
    };
    return (inEllipse(476, 352, 128, 24) && y > 330) || inEllipse(582, 340, 26, 16) ||
           inEllipse(228, 352, 94, 15) || inEllipse(300, 345, 40, 16);
}

// Distances to the shore, for the sand (inside) and the water (outside), by a two-pass chamfer.
struct Shore {
    std::vector<double> in, out;
};

Shore shoreDistances(bool isLowTide) {
    const int w = 640, h = 480;
    Shore s{ std::vector<double>((size_t)w * h), std::vector<double>((size_t)w * h) };
    for (int pass = 0; pass < 2; pass++) {
        std::vector<double> &d = pass == 0 ? s.in : s.out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool sand = isSand(x + 0.5, y + 0.5, isLowTide);
                d[(size_t)y * w + x] = (sand == (pass == 0)) ? 1e9 : 0;
            }
        auto relax = [&](int x, int y, int dx, int dy, double cost) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
            double &v = d[(size_t)y * w + x];
            v = std::min(v, d[(size_t)ny * w + nx] + cost);
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                relax(x, y, -1, 0, 1), relax(x, y, 0, -1, 1), relax(x, y, -1, -1, 1.41),
                    relax(x, y, 1, -1, 1.41);
            }
        for (int y = h - 1; y >= 0; y--)
            for (int x = w - 1; x >= 0; x--) {
                relax(x, y, 1, 0, 1), relax(x, y, 0, 1, 1), relax(x, y, 1, 1, 1.41), relax(x, y, -1, 1, 1.41);
            }
    }
    return s;
}

const int RING = 4; // shallow water around the sand

// The island in island coordinates, with the foam of wave frame `frame` (0 to 2).
Canvas renderIsland(const Shore &shore, int frame) {
    Canvas c(640, 480, KEY);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            double in = shore.in[(size_t)y * 640 + x], out = shore.out[(size_t)y * 640 + x];
            if (in > 0) {
                // Sand: wet near the water, shaded toward the front, flecked.
                uint8_t colour = SAND;
                if (in < 3.5 || (in < 6 && dither(x, y, (6 - in) / 3)))
                    colour = TAN;
                else if (y > 330 && dither(x, y, (y - 330) / 90.0))
                    colour = TAN;
                else if (noise(x, y, 5) < 0.05)
                    colour = TAN;
                else if (std::fabs(sin(x * 0.11 + sin(y * 0.3) * 2 + y * 0.45)) < 0.08 &&
                         noise(x, y, 6) < 0.6)
                    colour = TAN; // ripples in the sand
                if (in < 1.5) colour = WHITE;
                c.set(x, y, colour);
            } else if (out < RING) {
                // Shallow water with foam that runs out and back over the three frames.
                uint8_t colour = SHALLOW;
                double band = out - frame * 0.9;
                if (band >= 0 && band < 1.3 && noise(x / 3, y, 40 + frame) < 0.8) colour = WHITE;
                if (frame > 0 && out < frame * 0.9 && noise(x, y, 50 + frame) < 0.25) colour = WHITE;
                c.set(x, y, colour);
            }
        }
    return c;
}

// Small things lying on the sand, drawn into every island render alike.
void decorateIsland(Canvas &c) {
    // Shells and pebbles.
    const int shells[][2] = { { 350, 338 }, { 520, 350 }, { 560, 330 }, { 398, 352 }, { 318, 344 } };
    for (const auto &s : shells) {
        fillEllipse(c, s[0], s[1], 2.2, 1.5, WHITE);
        c.set(s[0], s[1], TAN);
    }
    const int pebbles[][2] = { { 440, 344 }, { 584, 318 }, { 306, 330 } };
    for (const auto &p : pebbles) {
        fillEllipse(c, p[0], p[1], 3, 2, INK);
        fillEllipse(c, p[0] - 0.5, p[1] - 0.5, 2, 1.2, TAN);
    }
    // A starfish near the front.
    for (int k = 0; k < 5; k++) {
        double a = -M_PI / 2 + k * 2 * M_PI / 5;
        capsule(c, { 372, 356 }, { 372 + cos(a) * 4, 356 + sin(a) * 2.5 }, 0.9, RED);
    }
    // Beach grass along the back edge.
    const int tufts[][2] = { { 330, 292 }, { 350, 290 }, { 500, 289 }, { 372, 287 } };
    for (const auto &t : tufts)
        for (int k = -2; k <= 2; k++)
            line(c, { (double)t[0] + k, (double)t[1] }, { t[0] + k * 2.2, t[1] - 5.0 - (k & 1) * 2 }, LEAF);
}

// The palm tree: its trunk (sprite 13, at 442, 148) and its crown (sprite 12, at 365, 122).
// The trunk's foot lies between the walk from spot 3 to spot 4 (behind it) and the walks
// in front of it, so it ends at row 295.
Canvas palmTrunk() {
    Canvas c(40, 150, KEY); // at (442, 148)
    P foot{ 462 - 442.0, 295 - 148.0 }, top{ 453 - 442.0, 163 - 148.0 }, bend{ 472 - 442.0, 228 - 148.0 };
    curve(c, foot, bend, top, 7.5, 5.5, INK);
    curve(c, foot, bend, top, 6.5, 4.5, WOOD);
    // Rings of the trunk: a light arc every few pixels.
    for (int i = 2; i < 22; i++) {
        double t = i / 22.0, u = 1 - t;
        P p{ u * u * foot.x + 2 * u * t * bend.x + t * t * top.x,
             u * u * foot.y + 2 * u * t * bend.y + t * t * top.y };
        double r = 6.5 - 2 * t;
        for (int dx = -(int)r + 1; dx < (int)r; dx++) {
            int y = (int)(p.y + 1.5 - std::fabs(dx) * 0.35);
            if (c.get((int)p.x + dx, y) == WOOD) c.set((int)p.x + dx, y, dx < 0 ? TAN : INK);
        }
    }
    // Roots flaring into the sand, kept above the foot's row.
    capsule(c, { foot.x - 8, foot.y }, { foot.x + 8, foot.y }, 1.2, INK);
    capsule(c, { foot.x - 7, foot.y - 1 }, { foot.x + 7, foot.y - 1 }, 1.0, WOOD);
    for (int x = 0; x < c.w; x++)
        for (int y = 296 - 148; y < c.h; y++) c.set(x, y, KEY);
    return c;
}

void frond(Canvas &c, P base, double angle, double length, double droop) {
    P tip{ base.x + cos(angle) * length, base.y + sin(angle) * length * 0.55 + droop };
    P mid{ base.x + cos(angle) * length * 0.5, base.y + sin(angle) * length * 0.3 - length * 0.18 };
    // Leaflets along the rib, all of them in ink first and then in green, then the rib.
    auto leaflets = [&](double r, bool isInk) {
        const int steps = 14;
        for (int i = 2; i <= steps; i++) {
            double t = (double)i / steps, u = 1 - t;
            P p{ u * u * base.x + 2 * u * t * mid.x + t * t * tip.x,
                 u * u * base.y + 2 * u * t * mid.y + t * t * tip.y };
            double len = 9 * sin(t * M_PI) + 2;
            double dirX = 2 * u * (mid.x - base.x) + 2 * t * (tip.x - mid.x);
            double dirY = 2 * u * (mid.y - base.y) + 2 * t * (tip.y - mid.y);
            double n = std::hypot(dirX, dirY);
            dirX /= n, dirY /= n;
            for (int side = -1; side <= 1; side += 2) {
                P end{ p.x - dirY * side * len * 0.55 + dirX * len * 0.5,
                       p.y + dirX * side * len * 0.55 + len * 0.6 };
                capsule(c, p, end, r, isInk ? INK : side < 0 ? GRASS : LEAF);
            }
        }
    };
    leaflets(1.6, true);
    leaflets(0.7, false);
    curve(c, base, mid, tip, 1.3, 0.6, LEAF);
}

Canvas palmCrown() {
    Canvas c(182, 94, KEY); // at (365, 122)
    P centre{ 453 - 365.0, 163 - 122.0 };
    // Back fronds first, then the front ones over them.
    frond(c, centre, -M_PI * 0.62, 56, -4);
    frond(c, centre, -M_PI * 0.38, 56, -4);
    frond(c, centre, M_PI * 1.0, 82, 22);
    frond(c, centre, 0.0, 84, 20);
    frond(c, centre, M_PI * 0.82, 76, 34);
    frond(c, centre, M_PI * 0.2, 78, 32);
    frond(c, centre, M_PI * 0.55, 40, 30);
    // Coconuts under the crown.
    const double nuts[][2] = { { -6, 6 }, { 1, 8 }, { 7, 5 } };
    for (const auto &n : nuts) {
        fillEllipse(c, centre.x + n[0], centre.y + n[1], 4.2, 4.2, INK);
        fillEllipse(c, centre.x + n[0], centre.y + n[1], 3.2, 3.2, WOOD);
        c.set((int)(centre.x + n[0] - 1), (int)(centre.y + n[1] - 1), TAN);
    }
    for (int y = 93; y < c.h; y++)
        for (int x = 0; x < c.w; x++) c.set(x, y, KEY);
    return c;
}

// The raft at its five stages, moored in the bay behind the island, which hides its lowest
// rows: logs, more logs, cross beams, a mast, a sail.
Canvas raft(int stage) {
    Canvas c(90, 40, KEY); // at (512, 266), or (529, 281) at low tide
    int logs = stage == 0 ? 4 : 8;
    for (int i = logs - 1; i >= 0; i--) {
        // Logs side by side, seen from the front and a little above.
        double x = 10 + i * 8.5, y = 25;
        capsule(c, { x, y }, { x + 10, y - 9 }, 3.6, INK);
        capsule(c, { x, y }, { x + 10, y - 9 }, 2.6, i % 2 ? WOOD : TAN);
        fillEllipse(c, x, y, 2.2, 2.2, SAND);
        c.set((int)x, (int)y, TAN);
    }
    if (stage >= 2)
        for (int k = 0; k < 2; k++) {
            double y = 24 - k * 6.0, x = 8 + k * 6.0;
            capsule(c, { x, y }, { x + 70, y }, 1.3, INK);
            capsule(c, { x, y }, { x + 70, y }, 0.6, GOLD);
        }
    if (stage >= 3) {
        capsule(c, { 46, 20 }, { 46, 1 }, 1.7, INK);
        capsule(c, { 46, 20 }, { 46, 1 }, 0.8, WOOD);
    }
    if (stage >= 4) {
        fillPolygon(c, { { 48, 2 }, { 70, 16 }, { 48, 19 } }, INK);
        fillPolygon(c, { { 49, 4 }, { 66, 15.5 }, { 49, 17.5 } }, WHITE);
        for (int y = 6; y < 17; y += 4)
            line(c, { 49, (double)y }, { 49 + (y - 2) * 1.2, (double)y + 1 }, SKY);
        fillRect(c, 41, 0, 5, 3, RED);
    }
    return c;
}

// The holiday decorations, each a small thing placed on the island.
std::vector<Canvas> holidays() {
    std::vector<Canvas> out;
    { // late October: a lantern carved from a gourd
        Canvas c(20, 18, KEY);
        fillEllipse(c, 10, 10, 9, 7, INK);
        fillEllipse(c, 10, 10, 8, 6, GOLD);
        for (int x = 4; x < 17; x += 4) line(c, { (double)x, 5 }, { (double)x, 15 }, RED);
        fillPolygon(c, { { 6, 8 }, { 8, 6 }, { 9, 9 } }, INK);
        fillPolygon(c, { { 14, 8 }, { 12, 6 }, { 11, 9 } }, INK);
        fillPolygon(c, { { 6, 12 }, { 14, 12 }, { 10, 14 } }, INK);
        capsule(c, { 10, 4 }, { 11, 1 }, 1, LEAF);
        out.push_back(c);
    }
    { // mid March: a sprig of three-leaved clover in a shell
        Canvas c(16, 18, KEY);
        line(c, { 8, 16 }, { 8, 8 }, LEAF);
        for (int k = 0; k < 3; k++) {
            double a = -M_PI / 2 + (k - 1) * 1.2;
            fillEllipse(c, 8 + cos(a) * 3.5, 6 + sin(a) * 3.5, 2.8, 2.8, INK);
        }
        for (int k = 0; k < 3; k++) {
            double a = -M_PI / 2 + (k - 1) * 1.2;
            fillEllipse(c, 8 + cos(a) * 3.5, 6 + sin(a) * 3.5, 2, 2, GRASS);
        }
        fillEllipse(c, 8, 16, 5, 2, WHITE);
        out.push_back(c);
    }
    {                          // Christmas: a little fir in a pot, with a star, beside the path
        Canvas c(44, 30, KEY); // content on the right, clear of the islander at spot 4
        for (int i = 0; i < 3; i++) {
            double y = 6 + i * 6;
            fillPolygon(c, { { 34, y - 5 }, { 27 - i * 2.0, y + 6 }, { 41 + i * 2.0, y + 6 } }, INK);
            fillPolygon(c, { { 34, y - 3 }, { 28.5 - i * 2.0, y + 5 }, { 39.5 + i * 2.0, y + 5 } }, LEAF);
        }
        fillRect(c, 31, 24, 7, 5, RED);
        c.set(34, 0, GOLD), c.set(33, 1, GOLD), c.set(34, 1, WHITE), c.set(35, 1, GOLD), c.set(34, 2, GOLD);
        c.set(31, 12, RED), c.set(37, 17, GOLD), c.set(32, 21, WHITE), c.set(38, 10, RED);
        out.push_back(c);
    }
    { // New Year: a string of pennants across the crown of the palm
        Canvas c(90, 24, KEY);
        P a{ 2, 4 }, b{ 88, 10 };
        for (int i = 0; i <= 40; i++) {
            double t = i / 40.0;
            c.set((int)(a.x + (b.x - a.x) * t), (int)(a.y + (b.y - a.y) * t + sin(t * M_PI) * 10), INK);
        }
        const uint8_t colours[] = { RED, GOLD, WHITE, GRASS, SKY };
        for (int i = 1; i < 10; i++) {
            double t = i / 10.0, x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t + sin(t * M_PI) * 10;
            fillPolygon(c, { { x - 3.5, y }, { x + 3.5, y }, { x, y + 8 } }, INK);
            fillPolygon(c, { { x - 2.5, y + 1 }, { x + 2.5, y + 1 }, { x, y + 6.5 } }, colours[i % 5]);
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

// A cloud: puffs over a flat base, white with a bluish shadow below.
Canvas cloud(int w, int h, int seed) {
    Canvas c(w, h, KEY);
    int n = w / 18 + 2;
    for (int i = 0; i < n; i++) {
        double t = (i + 0.5) / n;
        double cx = 8 + t * (w - 16),
               r = (h * 0.32) * (0.6 + 0.7 * sin(t * M_PI)) * (0.8 + 0.4 * noise(i, 0, seed));
        double cy = h - 6 - r * 0.8;
        fillEllipse(c, cx, cy, r * 1.3, r, WHITE);
    }
    fillEllipse(c, w / 2.0, h - 8, w / 2.0 - 4, 6, WHITE);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (c.get(x, y) != WHITE) continue;
            bool isLow = y > h - 11;
            if (isLow && dither(x, y, (y - (h - 11)) / 8.0)) c.set(x, y, SKY);
        }
    return c;
}

// The visitors' sailing boat, also the benchmark's boat.
Canvas sailBoat(uint8_t hull, uint8_t sail);
Canvas sailBoat(uint8_t hull, uint8_t sail) {
    Canvas c(64, 50, KEY);
    fillPolygon(c, { { 2, 36 }, { 62, 36 }, { 54, 48 }, { 10, 48 } }, INK);
    fillPolygon(c, { { 4, 37 }, { 60, 37 }, { 53, 47 }, { 11, 47 } }, hull);
    fillRect(c, 6, 40, 52, 2, WHITE);
    capsule(c, { 32, 36 }, { 32, 2 }, 1.5, INK);
    capsule(c, { 32, 36 }, { 32, 2 }, 0.6, WOOD);
    fillPolygon(c, { { 34, 3 }, { 58, 32 }, { 34, 32 } }, INK);
    fillPolygon(c, { { 35, 6 }, { 55, 31 }, { 35, 31 } }, sail);
    fillPolygon(c, { { 30, 8 }, { 30, 32 }, { 10, 32 } }, INK);
    fillPolygon(c, { { 29, 11 }, { 29, 31 }, { 13, 31 } }, sail);
    fillRect(c, 33, 1, 6, 3, RED);
    return c;
}

void makeIsland(const std::string &dir) {
    Shore normal = shoreDistances(false), low = shoreDistances(true);
    std::vector<Canvas> normalFrames, lowFrames;
    for (int k = 0; k < 3; k++) {
        normalFrames.push_back(renderIsland(normal, k));
        lowFrames.push_back(renderIsland(low, k));
        decorateIsland(normalFrames.back());
        decorateIsland(lowFrames.back());
    }
    // Wave frames are whole pieces of the shore, sand and water alike, so that every frame
    // covers the one before it.
    auto wave = [](const Canvas &island, int x, int y, int w, int h) { return crop(island, x, y, w, h); };

    std::vector<Canvas> sheet(42, Canvas(2, 2, KEY));
    sheet[0] = crop(normalFrames[0], 288, 279, 320, 92);
    sheet[1] = crop(lowFrames[0], 249, 303, 118, 80);
    sheet[2] = crop(lowFrames[0], 150, 328, 100, 50);
    for (int k = 0; k < 3; k++) {
        sheet[(size_t)(3 + k)] = wave(normalFrames[(size_t)k], 270, 306, 60, 52);
        sheet[(size_t)(6 + k)] = wave(normalFrames[(size_t)k], 364, 319, 110, 52);
        sheet[(size_t)(9 + k)] = wave(normalFrames[(size_t)k], 518, 303, 94, 60);
        sheet[(size_t)(30 + k)] = wave(lowFrames[(size_t)k], 233, 323, 58, 26);
        sheet[(size_t)(33 + k)] = wave(lowFrames[(size_t)k], 367, 356, 244, 30);
        sheet[(size_t)(36 + k)] = wave(lowFrames[(size_t)k], 558, 323, 56, 38);
        sheet[(size_t)(39 + k)] = wave(lowFrames[(size_t)k], 129, 340, 42, 30);
    }
    sheet[12] = palmCrown();
    sheet[13] = palmTrunk();
    // More island: beach grass at the back, drawn after the tree.
    Canvas grass(48, 14, KEY);
    for (int t = 0; t < 3; t++)
        for (int k = -2; k <= 2; k++) {
            double x = 8 + t * 14, y = 12 - t;
            line(grass, { x + k, y }, { x + k * 2.5, y - 6.0 - (k & 1) * 3 }, t == 1 ? GRASS : LEAF);
        }
    sheet[14] = grass;
    sheet[15] = cloud(96, 36, 1);
    sheet[16] = cloud(150, 44, 2);
    sheet[17] = cloud(230, 40, 3);
    writeSheet(dir + "/BMP", "BACKGRND.BMP", sheet);

    std::vector<Canvas> rafts;
    for (int s = 0; s < 5; s++) rafts.push_back(raft(s));
    writeSheet(dir + "/BMP", "MRAFT.BMP", rafts);
    writeSheet(dir + "/BMP", "HOLIDAY.BMP", holidays());
    writeSheet(dir + "/BMP", "BOAT.BMP", { sailBoat(RED, WHITE) });
}

Canvas islandWithPalm() {
    Canvas c(640, 480, KEY);
    Canvas island = renderIsland(shoreDistances(false), 0);
    decorateIsland(island);
    blit(c, crop(island, 288, 279, 320, 92), 288, 279);
    blit(c, palmTrunk(), 442, 148);
    blit(c, palmCrown(), 365, 122);
    return c;
}

} // namespace demo
