// velmora-demo: the life of the sky and the sea (SKY.BMP), which AMBIENT.TTM plays over every
// scene on the island: gulls far off, a small cloud that drifts, glints on the sea.
#include <cmath>

#include "demo.h"

namespace demo {

namespace {

// A gull far off: a white bird with an ink rim, its wings up, level or down.
Canvas farGull(int frame) {
    Canvas c(15, 9, KEY);
    double tipY = frame == 0 ? 1.5 : frame == 1 ? 4.5 : 7.0;
    for (int side = -1; side <= 1; side += 2) {
        P body = { 7, 4.5 }, elbow = { 7 + side * 3.2, frame == 2 ? 5.0 : 3.6 },
          tip = { 7 + side * 6.0, tipY };
        capsule(c, body, elbow, 0.6, WHITE);
        capsule(c, elbow, tip, 0.5, WHITE);
    }
    fillEllipse(c, 7, 4.8, 1.4, 1.0, WHITE);
    outline(c, INK);
    return c;
}

// A glint of light on the water: a dot, a small cross, a star of four rays.
Canvas glint(int frame) {
    Canvas c(9, 7, KEY);
    int r = frame + 1;
    for (int k = -r; k <= r; k++) c.set(4 + k, 3, abs(k) == r && frame > 0 ? GOLD : WHITE);
    for (int k = -(r - 1); k <= r - 1; k++) c.set(4, 3 + k, WHITE);
    if (frame == 2) c.set(3, 2, GOLD), c.set(5, 4, GOLD), c.set(5, 2, GOLD), c.set(3, 4, GOLD);
    return c;
}

} // namespace

void makeSky(const std::string &dir) {
    std::vector<Canvas> sheet;
    for (int f = 0; f < 3; f++) sheet.push_back(farGull(f)); // 0 to 2: wings up, level, down
    sheet.push_back(cloud(72, 26, 7));                       // 3: the drifting cloud
    for (int f = 0; f < 3; f++) sheet.push_back(glint(f));   // 4 to 6: a glint grows
    writeSheet(dir + "/BMP", "SKY.BMP", sheet);
}

} // namespace demo
