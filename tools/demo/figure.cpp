// velmora-demo: the puppet: a jointed body in three dimensions, turned to its heading and
// drawn back to front with an ink outline around every part.
#include "figure.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace demo {

namespace {

// Builds a jointed figure in a small 3D space and paints it onto a flat canvas. A pose's angles
// become joint positions, each body part is stored as a depth with a deferred drawing action, and
// the parts are then sorted and drawn from far to near. The three public entry points at the end
// share that one builder, so a sprite and the landmarks for the same pose come from the same
// geometry. In this space x runs to screen right, y runs up and z runs toward the viewer, with the
// origin on the ground under the pelvis.
struct V {
    double x = 0, y = 0, z = 0;
};
V operator+(V a, V b) {
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}
V operator-(V a, V b) {
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
V operator*(V a, double k) {
    return { a.x * k, a.y * k, a.z * k };
}
double dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A vector too short to have a direction yields straight up instead of a division by zero, so
// callers get a unit vector in either case.
V normalise(V a) {
    double n = std::sqrt(dot(a, a));
    return n > 1e-9 ? a * (1 / n) : V{ 0, 1, 0 };
}
double rad(double degrees) {
    return degrees * M_PI / 180;
}

// The camera looks slightly down: nearer points (larger z) come lower on the screen.
const double TILT = 0.3;

// Body measures in pixels at size 1.
const double HIP = 28, THIGH = 14, SHIN = 14, TORSO = 19, SHOULDER = 6.5, UPPER_ARM = 11, FOREARM = 10,
             HEAD = 8.5;

// The drawing is held back because the order is known only after the depths of all parts have been
// computed.
struct Part {
    double depth;
    std::function<void(Canvas &)> draw;
};

// Shared by all parts of one figure. The up vector stays vertical even when the torso leans; the
// lean lives in separate torso vectors.
struct Rig {
    V f, u{ 0, 1, 0 }, r; // the body's forward, up and right
    double fx, fy, size;
    // Parallel projection: distance does not shrink anything. Screen y grows downward, so height
    // is subtracted, and z pushes a point down by TILT. With the ground point at (32, 82) and size
    // 1, a hip at height 28 lands at y 54, and a ground point 10 nearer the viewer at y 85. Size
    // scales around the ground point, so smaller figures still stand on it.
    P project(V p) const { return { fx + p.x * size, fy + (-p.y + TILT * p.z) * size }; }
};

// A limb of two segments from a joint: returns the middle joint and the end.
void limb(const V &start, const Limb &l, double side, double len1, double len2, const V &down, const V &fwd,
          const V &right, V *middle, V *end) {
    // Pitch turns the segment from hanging down toward the front: 0 hangs, 90 points forward, 180
    // points up.
    V d1 = down * cos(rad(l.pitch)) + fwd * sin(rad(l.pitch));
    // Side is 1 for the right limb and -1 for the left, so a positive roll moves either one away
    // from the body and a negative roll brings it inward.
    d1 = normalise(d1 * cos(rad(l.roll)) + right * (side * sin(rad(l.roll))));
    *middle = start + d1 * len1;
    // The second segment folds toward the front of the first.
    V w = fwd - d1 * dot(fwd, d1);
    // A segment pointing straight forward has no forward part left at right angles to it, so the
    // fold direction would be undefined. The fold then goes opposite to down, which raises the
    // forearm.
    if (dot(w, w) < 1e-6) w = down * -1;
    w = normalise(w);
    // The cross product gives the second direction at right angles to the segment, so twist can
    // turn the fold around the segment's own axis.
    V across{ d1.y * w.z - d1.z * w.y, d1.z * w.x - d1.x * w.z, d1.x * w.y - d1.y * w.x };
    // For an arm with pitch 0, a twist of 90 adds the bend to the roll and -90 subtracts it. Roll
    // 130 with bend 40 and twist 90 leaves the forearm at 170 degrees from straight down, nearly
    // upright; bend 50 with twist -90 leaves it at 80, nearly level.
    w = normalise(w * cos(rad(l.twist)) + across * (side * sin(rad(l.twist))));
    V d2 = normalise(d1 * cos(rad(l.bend)) + w * sin(rad(l.bend)));
    *end = *middle + d2 * len2;
}

// Knees fold backwards: the bend of a leg turns its lower part behind.
void leg(const V &hip, const Limb &l, double side, const Rig &rig, V *knee, V *ankle) {
    // Legs hang from the vertical and not from the torso, so leaning the body does not swing them.
    // Twist is not read here.
    V down = rig.u * -1;
    V d1 = down * cos(rad(l.pitch)) + rig.f * sin(rad(l.pitch));
    d1 = normalise(d1 * cos(rad(l.roll)) + rig.r * (side * sin(rad(l.roll))));
    *knee = hip + d1 * THIGH;
    // The shin has its own pitch, the thigh's less the bend. Pitch 20 with bend 40 puts the shin
    // at -20, so the foot trails behind the knee.
    double a = rad(l.pitch - l.bend);
    V d2 = normalise(down * cos(a) + rig.f * sin(a));
    // The shin gets the same roll as the thigh, which keeps the whole leg in one sideways slant.
    d2 = normalise(d2 * cos(rad(l.roll)) + rig.r * (side * sin(rad(l.roll))));
    *ankle = *knee + d2 * SHIN;
}

} // namespace

// The neutral base that other poses start from: arms slightly out and bent, legs straight. Lift,
// lean, head turn and face keep their defaults.
Pose standing(double facing) {
    Pose p;
    p.facing = facing;
    p.armR = { 4, 8, 10 };
    p.armL = { 4, 8, 10 };
    p.legR = { 0, 3, 0 };
    p.legL = { 0, 3, 0 };
    return p;
}

Pose walking(double facing, int phase) {
    Pose p;
    p.facing = facing;
    // Six phases of 60 degrees make one full cycle, so phase 6 would equal phase 0.
    double a = phase * M_PI / 3;
    // The knee bends more while the cosine is positive, which is when this leg travels forward, so
    // its foot clears the ground. Phase 1 gives pitch 22.5 and bend 20; phase 2 has the same pitch
    // but only bend 6, as the leg starts to carry the body back.
    p.legR = { 26 * sin(a), 2, 6 + 28 * std::max(0.0, cos(a)) };
    // Half a cycle away from the right leg: the pitch is negated and the extra bend falls in the
    // other half.
    p.legL = { -26 * sin(a), 2, 6 + 28 * std::max(0.0, -cos(a)) };
    // Each arm swings against the leg on its own side.
    p.armR = { -22 * sin(a), 6, 18 };
    p.armL = { 22 * sin(a), 6, 18 };
    // The pelvis is at full height in phases 0 and 3, when the legs pass each other, and half a
    // pixel lower in the other four, when they are spread.
    p.lift = 1.0 * std::fabs(cos(a)) - 1.0;
    p.lean = 5;
    return p;
}

static void buildFigure(Canvas &c, const Pose &pose, const Look &look, double fx, double fy,
                        Landmarks *marks) {
    double th = rad(pose.facing);
    Rig rig;
    // Heading 0 points forward at the viewer and 90 to screen right.
    rig.f = { sin(th), 0, cos(th) };
    // The body's right is on screen left at heading 0 and nearest the viewer at heading 90.
    // Swapping this sign would exchange the near and far limbs.
    rig.r = { -cos(th), 0, sin(th) };
    rig.fx = fx, rig.fy = fy, rig.size = look.size;

    // Torso up and forward are turned together and stay at right angles. The arms are built from
    // them, so arm angles are measured from the leaning torso.
    V torsoUp = rig.u * cos(rad(pose.lean)) + rig.f * sin(rad(pose.lean));
    V torsoFwd = rig.f * cos(rad(pose.lean)) - rig.u * sin(rad(pose.lean));
    // Thigh and shin add up to 28, the same as HIP, so straight legs reach height 0. Sitting uses
    // a fixed height and ignores the lift.
    double hipHeight = pose.isSitting ? 4 : HIP + pose.lift;
    V pelvis{ 0, hipHeight, 0 };
    V hipR = pelvis + rig.r * 3.5, hipL = pelvis - rig.r * 3.5;
    V neck = pelvis + torsoUp * TORSO;
    V shoulderR = neck - torsoUp * 2 + rig.r * SHOULDER, shoulderL = neck - torsoUp * 2 - rig.r * SHOULDER;

    Limb legR = pose.legR, legL = pose.legL;
    // Works on copies, leaving the caller's pose untouched. A seated leg's pitch is thus counted
    // from a level thigh: 50 becomes 140, knee raised.
    if (pose.isSitting) legR.pitch += 90, legL.pitch += 90;
    V kneeR, ankleR, kneeL, ankleL;
    leg(hipR, legR, 1, rig, &kneeR, &ankleR);
    leg(hipL, legL, -1, rig, &kneeL, &ankleL);
    V elbowR, wristR, elbowL, wristL;
    limb(shoulderR, pose.armR, 1, UPPER_ARM, FOREARM, torsoUp * -1, torsoFwd, rig.r, &elbowR, &wristR);
    limb(shoulderL, pose.armL, -1, UPPER_ARM, FOREARM, torsoUp * -1, torsoFwd, rig.r, &elbowL, &wristL);

    double headTurn = rad(pose.facing + pose.headTurn);
    V headF{ sin(headTurn), 0, cos(headTurn) }, headR{ -cos(headTurn), 0, sin(headTurn) };
    V head = neck + torsoUp * (1.5 + HEAD);
    double s = look.size;
    if (marks != nullptr) {
        // Subtracting the ground point makes the marks independent of where the figure is placed;
        // size and tilt remain included.
        auto rel = [&](V p) { return P{ rig.project(p).x - fx, rig.project(p).y - fy }; };
        *marks = { rel(wristR), rel(wristL), rel(head) };
    }

    std::vector<Part> parts;
    // Limbs whose average depth is over 1.5 behind the pelvis get the darker far colours. At
    // heading 90 the left hip sits at -3.5, so a straight left leg counts as far.
    auto far = [&](double z) { return z < -1.5; };
    // Legs: trousers down to mid-shin, bare shins and feet.
    auto addLeg = [&](V hip, V knee, V ankle) {
        double z = (hip.z + knee.z + ankle.z) / 3;
        bool isFar = far(z - pelvis.z);
        // Joints and colours are copied into the action, but the rig is held by reference, so the
        // actions must run before buildFigure returns.
        parts.push_back({ z, [=, &rig](Canvas &cv) {
                             V mid = knee + (ankle - knee) * 0.45;
                             V toe = ankle + rig.f * 4.5 + rig.u * 0.5;
                             uint8_t skin = isFar ? look.skinFar : look.skin,
                                     cloth = isFar ? look.trousersFar : look.trousers;
                             // Drawn from the foot upward, so the trouser pieces cover the upper
                             // end of the bare shin.
                             inkCapsule(cv, rig.project(ankle), rig.project(toe), 2.1 * s, skin);
                             inkCapsule(cv, rig.project(mid), rig.project(ankle), 2.3 * s, skin);
                             inkCapsule(cv, rig.project(hip), rig.project(knee), 3.3 * s, cloth);
                             inkCapsule(cv, rig.project(knee), rig.project(mid), 3.0 * s, cloth);
                         } });
    };
    addLeg(hipR, kneeR, ankleR);
    addLeg(hipL, kneeL, ankleL);
    // Arms: sleeves to the elbow, forearms and hands bare.
    auto addArm = [&](V shoulder, V elbow, V wrist) {
        double z = (shoulder.z + elbow.z + wrist.z) / 3;
        bool isFar = far(z - pelvis.z);
        // The small addition puts an arm lying flat in the torso's plane, such as one raised
        // sideways at heading 0, in front of the torso instead of level with it.
        parts.push_back({ z + 0.05, [=, &rig](Canvas &cv) {
                             uint8_t skin = isFar ? look.skinFar : look.skin;
                             inkCapsule(cv, rig.project(elbow), rig.project(wrist), 2.1 * s, skin);
                             P hand = rig.project(wrist);
                             // The hand is centred on the wrist, the same point the landmarks
                             // report, so held items meet it.
                             fillEllipse(cv, hand.x, hand.y, 3.3 * s, 3.3 * s, INK);
                             fillEllipse(cv, hand.x, hand.y, 2.4 * s, 2.4 * s, skin);
                             inkCapsule(cv, rig.project(shoulder), rig.project(elbow), 2.6 * s, look.shirt);
                         } });
    };
    addArm(shoulderR, elbowR, wristR);
    addArm(shoulderL, elbowL, wristL);
    // Torso: a rounded block whose width follows the heading; striped shirt, trousers at the hips.
    parts.push_back({ pelvis.z, [=, &rig](Canvas &cv) {
                         double widthHip = 5.5, widthChest = 7.5, depth = 4.5;
                         auto half = [&](double w) {
                             // Treats the body's cross-section as an ellipse. Facing the viewer
                             // the chest is 7.5 to each side; in profile only the depth of 4.5
                             // remains, for hips and chest alike.
                             return std::sqrt(std::pow(w * cos(th), 2) + std::pow(depth * sin(th), 2)) * s;
                         };
                         P a = rig.project(pelvis + torsoUp * 1), b = rig.project(neck - torsoUp * 1.5);
                         double hw0 = half(widthHip), hw1 = half(widthChest);
                         auto body = [&](Canvas &target, double grow, uint8_t colour) {
                             fillPolygon(target,
                                         { { a.x - hw0 - grow, a.y + grow },
                                           { a.x + hw0 + grow, a.y + grow },
                                           { b.x + hw1 + grow, b.y },
                                           { b.x - hw1 - grow, b.y } },
                                         colour);
                             fillEllipse(target, b.x, b.y, hw1 + grow, 3 * s + grow, colour);
                             fillEllipse(target, a.x, a.y, hw0 + grow, 2.5 * s + grow, colour);
                         };
                         // The shape grown by one pixel leaves an ink rim once the true size is
                         // painted over it.
                         body(cv, 1, INK);
                         // The mask records which pixels belong to the body, so stripes and
                         // trousers can be chosen row by row without spilling past the curved
                         // edge. Its white is only a marker and never reaches the sprite.
                         Canvas mask(cv.w, cv.h, KEY);
                         body(mask, 0, WHITE);
                         for (int y = 0; y < cv.h; y++)
                             for (int x = 0; x < cv.w; x++) {
                                 if (mask.get(x, y) == KEY) continue;
                                 uint8_t colour = look.shirt;
                                 // Bands are 2 pixels high at size 1 and counted from the chest,
                                 // so they move with the body. The 40 keeps the count positive
                                 // just above the chest, where a negative remainder would break
                                 // the pattern: the chest row gives 20, plain shirt, and two rows
                                 // below gives 21, a stripe. Equal colours turn stripes off.
                                 if (look.stripe != look.shirt &&
                                     ((int)std::floor((y - b.y + 40) / (2 * s))) % 2 == 1)
                                     colour = look.stripe;
                                 if (y > a.y - 2 * s && !look.hasSkirt) colour = look.trousers;
                                 cv.set(x, y, colour);
                             }
                         if (look.hasSkirt) {
                             // The hem hangs straight down from the pelvis even when the torso
                             // leans.
                             P hem = rig.project(pelvis - rig.u * 7);
                             double hw = half(8.5);
                             fillPolygon(cv,
                                         { { a.x - hw0 - 1, a.y - 3 },
                                           { a.x + hw0 + 1, a.y - 3 },
                                           { hem.x + hw + 1, hem.y + 1 },
                                           { hem.x - hw - 1, hem.y + 1 } },
                                         INK);
                             fillPolygon(cv,
                                         { { a.x - hw0, a.y - 2 },
                                           { a.x + hw0, a.y - 2 },
                                           { hem.x + hw, hem.y },
                                           { hem.x - hw, hem.y } },
                                         look.trousers);
                         }
                     } });
    // Head, face, hair and hat.
    parts.push_back(
        { head.z + 0.5, [=, &rig](Canvas &cv) {
             P h = rig.project(head);
             double r = HEAD * s;
             fillEllipse(cv, h.x, h.y, r + 1, r + 1, INK);
             fillEllipse(cv, h.x, h.y, r, r, look.skin);
             // Hair on the back of the head: points of the sphere facing away.
             for (int y = (int)(h.y - r); y <= (int)(h.y + r); y++)
                 for (int x = (int)(h.x - r); x <= (int)(h.x + r); x++) {
                     double px = (x + 0.5 - h.x) / s, py = -(y + 0.5 - h.y) / s;
                     // Recovers how far the head's sphere bulges toward the viewer at this pixel;
                     // a negative value lies outside the circle.
                     double q = HEAD * HEAD - px * px - py * py;
                     // Testing for skin spares the ink outline. It also requires the hair to come
                     // before the ears and nose, whose skin fill would otherwise be recoloured.
                     if (q < 0 || cv.get(x, y) != look.skin) continue;
                     V p{ px, py, std::sqrt(q) };
                     // Distance behind the head's centre, measured against its heading: the middle
                     // pixel gives -8.5 facing the viewer and 8.5 facing away. Under a straw hat
                     // or cap, hair starts only well behind the ears.
                     double back = -dot(p, headF);
                     bool hairy =
                         look.hat == Hat::NONE || look.hat == Hat::SCARF ? back > -3 || py > 3 : back > 2.5;
                     if (hairy && py > -5) cv.set(x, y, look.hair);
                 }
             // Ears, nose, eyes and mouth where they face the viewer.
             auto at = [&](double side, double up, double fwd) {
                 return head + headR * side + rig.u * up + headF * fwd;
             };
             // A feature shows when it lies clearly on the viewer's side of the head's centre. In
             // profile this keeps one eye and one ear, and drops the mouth, which sits on the edge
             // at depth 0.
             auto visible = [&](V p) { return (p - head).z > 0.8; };
             for (int side = -1; side <= 1; side += 2) {
                 V ear = at(side * 8.2, -0.5, -0.5);
                 if (visible(ear)) {
                     P e = rig.project(ear);
                     fillEllipse(cv, e.x, e.y, 1.9 * s, 2.4 * s, INK);
                     fillEllipse(cv, e.x, e.y, 1.1 * s, 1.6 * s, look.skin);
                 }
             }
             for (int side = -1; side <= 1; side += 2) {
                 V eye = at(side * 3.2, 1.0, 7.6);
                 if (!visible(eye)) continue;
                 P e = rig.project(eye);
                 if (pose.face == Face::SHADES)
                     fillRect(cv, (int)std::floor(e.x - 1.5), (int)std::floor(e.y - 1), 4, 3, INK);
                 else if (pose.face == Face::CLOSED || pose.face == Face::SMILE)
                     fillRect(cv, (int)std::floor(e.x - 0.5), (int)std::floor(e.y), 2, 1, INK);
                 else if (pose.face == Face::SURPRISED) {
                     fillRect(cv, (int)std::floor(e.x - 0.5), (int)std::floor(e.y - 1), 2, 3, WHITE);
                     fillRect(cv, (int)std::floor(e.x), (int)std::floor(e.y), 1, 1, INK);
                 } else
                     fillRect(cv, (int)std::floor(e.x), (int)std::floor(e.y - 0.5), 1, 2, INK);
             }
             V cheekR = at(4.6, -2.2, 6.5), cheekL = at(-4.6, -2.2, 6.5);
             if (visible(cheekR)) cv.set((int)rig.project(cheekR).x, (int)rig.project(cheekR).y, RED);
             if (visible(cheekL)) cv.set((int)rig.project(cheekL).x, (int)rig.project(cheekL).y, RED);
             V mouth = at(0, -4.3, 7.3);
             if (visible(mouth)) {
                 P m = rig.project(mouth);
                 int mx = (int)std::floor(m.x), my = (int)std::floor(m.y);
                 switch (pose.face) {
                 case Face::YAWN:
                 case Face::SURPRISED:
                     fillEllipse(cv, m.x, m.y, 1.8, 2.2, INK);
                     cv.set(mx, my + 1, RED);
                     break;
                 case Face::WHISTLE: fillEllipse(cv, m.x, m.y, 1.2, 1.2, INK); break;
                 case Face::SMILE:
                     cv.set(mx - 2, my - 1, INK), cv.set(mx - 1, my, INK), cv.set(mx, my, INK);
                     cv.set(mx + 1, my, INK), cv.set(mx + 2, my - 1, INK);
                     break;
                 default: cv.set(mx, my, INK), cv.set(mx + 1, my, INK);
                 }
             }
             V nose = at(0, -1.2, 8.4);
             // The looser limit keeps the nose in profile, where its depth is 0, and still hides
             // it when the head faces away, at -8.4.
             if (visible(nose) || (nose - head).z > -2) {
                 P n = rig.project(nose);
                 fillEllipse(cv, n.x, n.y, 2.2 * s, 1.9 * s, INK);
                 fillEllipse(cv, n.x, n.y - 0.3, 1.4 * s, 1.2 * s, look.skin);
             }
             if (look.hat == Hat::STRAW) {
                 P brim = rig.project(head + rig.u * 5.8);
                 P crown = rig.project(head + rig.u * 8.5);
                 fillEllipse(cv, brim.x, brim.y, 13.5 * s, 4.9 * s, INK);
                 fillEllipse(cv, brim.x, brim.y, 12.5 * s, 3.9 * s, GOLD);
                 fillEllipse(cv, crown.x, crown.y - 1 * s, 8 * s, 5.5 * s, INK);
                 fillEllipse(cv, crown.x, crown.y - 1 * s, 7 * s, 4.5 * s, GOLD);
                 fillRect(cv, (int)(crown.x - 7 * s), (int)(crown.y + 1.5 * s), (int)(14 * s + 1), 2, RED);
                 for (int x = (int)(brim.x - 11 * s); x < brim.x + 11 * s; x += 3)
                     cv.set(x, (int)(brim.y + 1), TAN);
             } else if (look.hat == Hat::CAP) {
                 P top = rig.project(head + rig.u * 4);
                 fillEllipse(cv, top.x, top.y, 9.5 * s, 6 * s, INK);
                 fillEllipse(cv, top.x, top.y - 0.5, 8.5 * s, 5 * s, look.shirt);
                 P peak = rig.project(head + rig.u * 2.5 + headF * 9);
                 // The peak is left out only when it points straight away. Facing the viewer it
                 // has no sideways offset, so the depth test has to admit it.
                 if ((peak.x - top.x) * (peak.x - top.x) > 1 || visible(head + headF * 9))
                     inkCapsule(cv, top, peak, 1.6 * s, look.shirt);
             } else if (look.hat == Hat::SCARF) {
                 P top = rig.project(head + rig.u * 3.5);
                 fillEllipse(cv, top.x, top.y, 9.5 * s, 6.5 * s, INK);
                 fillEllipse(cv, top.x, top.y - 0.5, 8.6 * s, 5.5 * s, RED);
                 P knot = rig.project(head + rig.u * -1 - headF * 8);
                 inkCapsule(cv, knot, { knot.x, knot.y + 5 * s }, 1.4 * s, RED);
             }
         } });

    // The stable sort matters for ties: a straight leg at heading 0 has exactly the torso's depth,
    // and being added first it stays underneath, so the torso covers the tops of the thighs.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.depth < b.depth; });
    for (const Part &p : parts) p.draw(c);
}

void drawFigure(Canvas &c, const Pose &pose, const Look &look, double fx, double fy) {
    buildFigure(c, pose, look, fx, fy, nullptr);
}

Canvas renderFigure(const Pose &pose, const Look &look, int w, int h, int fx, int fy) {
    Canvas c(w, h, KEY);
    buildFigure(c, pose, look, fx, fy, nullptr);
    return c;
}

Landmarks landmarks(const Pose &pose, const Look &look) {
    Canvas scratch(4, 4, KEY);
    Landmarks marks;
    // The drawing is thrown away; the run is made for the marks, which are filled in before any
    // part is painted.
    buildFigure(scratch, pose, look, 0, 0, &marks);
    return marks;
}

} // namespace demo
