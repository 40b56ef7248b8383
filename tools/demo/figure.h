// velmora-demo: the puppet that draws the islander and the visitors in any pose and heading.
#pragma once

#include "demo.h"

namespace demo {

// A joint of a limb, in degrees: pitch swings forward, roll swings out to the side, bend
// folds the knee or the elbow, and twist turns the elbow's fold around the upper arm.
struct Limb {
    double pitch = 0, roll = 0, bend = 0, twist = 0;
};

enum class Face { NORMAL, CLOSED, YAWN, SMILE, SURPRISED, WHISTLE, SHADES };
enum class Hat { STRAW, NONE, CAP, SCARF };

// How a character looks.
struct Look {
    uint8_t shirt = RED, stripe = WHITE, trousers = SEA, trousersFar = DEEP, hair = WOOD, skin = SKIN,
            skinFar = TAN;
    Hat hat = Hat::STRAW;
    bool hasSkirt = false;
    double size = 1.0; // a child is smaller
};

struct Pose {
    double facing = 0; // degrees: 0 toward the viewer, 90 screen right, 180 away
    double lift = 0;   // pelvis above its standing height (negative: crouching)
    double lean = 0;   // torso forward, degrees
    Limb legR, legL, armR, armL;
    double headTurn = 0; // extra turn of the head, degrees
    Face face = Face::NORMAL;
    bool isSitting = false; // thighs forward, the pelvis on the ground
};

// Draws the character into a w x h sprite, its ground point (under the pelvis) at (fx, fy).
Canvas renderFigure(const Pose &pose, const Look &look, int w, int h, int fx, int fy);
// The same, drawn into an existing canvas.
void drawFigure(Canvas &c, const Pose &pose, const Look &look, double fx, double fy);

// The standing pose facing a heading, and one phase (0 to 5) of the walking cycle.
Pose standing(double facing);
Pose walking(double facing, int phase);

// Where the hands and the head end up, relative to the ground point, in sprite pixels.
struct Landmarks {
    P handR, handL, head;
};
Landmarks landmarks(const Pose &pose, const Look &look);

} // namespace demo
