// velmora-demo: the islander's walking sheet and his poses for the scenes.
#include <cmath>
#include <string>
#include <vector>

#include "figure.h"

namespace demo {

namespace {

// Headings of the plain sprites: 0 faces the viewer, 45 right-down, 90 right, 180 away,
// 225 left-up; the walk mirrors them for the other side.
struct WalkSprite {
    double facing;
    int kind; // 0 standing, 1 turning, 2 walking
    // Read only for walking sprites; standing and turning ones carry 0.
    int phase;
    int w, fx, fy; // size and ground point, so that the walk's positions put his feet on its spots
};

// Which sprite is which is fixed by the walking table: sprite 0 stands facing right,
// 1, 2, 4, 5, 6, 7 walk right, and so on.
const WalkSprite walkSprites[33] = {
    { 90, 0, 0, 56, 18, 77 },  { 90, 2, 0, 56, 18, 77 },  { 90, 2, 1, 56, 18, 77 },
    { 90, 1, 0, 56, 18, 77 },  { 90, 2, 2, 56, 18, 77 },  { 90, 2, 3, 56, 18, 77 },
    { 90, 2, 4, 56, 18, 77 },  { 90, 2, 5, 56, 18, 77 },  { 180, 2, 3, 48, 24, 77 },
    { 45, 1, 0, 54, 23, 74 },  { 0, 1, 0, 48, 23, 75 },   { 225, 2, 5, 48, 24, 78 },
    { 180, 1, 0, 52, 26, 77 }, { 180, 2, 4, 48, 24, 77 }, { 180, 2, 5, 48, 24, 77 },
    { 180, 0, 0, 48, 24, 77 }, { 0, 0, 0, 48, 23, 75 },   { 45, 0, 0, 54, 23, 75 },
    { 225, 0, 0, 48, 24, 78 }, { 225, 2, 0, 48, 24, 78 }, { 225, 2, 1, 48, 24, 78 },
    { 225, 2, 2, 48, 24, 78 }, { 225, 2, 3, 48, 24, 78 }, { 225, 2, 4, 48, 24, 78 },
    { 45, 2, 0, 54, 23, 74 },  { 45, 2, 1, 54, 23, 74 },  { 45, 2, 2, 54, 23, 74 },
    { 45, 2, 3, 54, 23, 74 },  { 45, 2, 4, 54, 23, 74 },  { 45, 2, 5, 54, 23, 74 },
    { 180, 2, 0, 48, 24, 77 }, { 180, 2, 1, 48, 24, 77 }, { 180, 2, 2, 48, 24, 77 },
};

// A turning frame: a half step on the spot.
Pose turning(double facing) {
    Pose p = standing(facing);
    p.legR = { 12, 4, 14 };
    p.legL = { -6, 3, 0 };
    p.armR = { -8, 12, 14 };
    p.armL = { 10, 12, 14 };
    return p;
}

// What a pose holds, drawn over the figure at its hands.
enum class Item {
    NONE,
    LETTER,
    BOTTLE,
    COCONUT,
    FISH,
    HAMMER,
    SAW,
    ROD,
    UKULELE,
    STICK,
    SHELL,
    PLANK,
    PAPER
};

// Sprite boxes of the poses: size and ground point. Tools and rods need room to the right
// and above; a lying figure is wide and low.
struct Box {
    int w, h, fx, fy;
};
// LYING also serves as a marker: renderPose recognises a lying figure by this width and height, so
// another box of 96 by 40 would be turned on its side too.
const Box STD{ 64, 88, 32, 82 }, TOOL{ 112, 124, 40, 114 }, LYING{ 96, 40, 48, 34 };

// Letter, paper, ukulele and plank are placed midway between the hands, the others at the right
// hand. Hammer, saw, rod, stick and shell also reach to the tip, which is already in canvas
// coordinates here. Most shapes are laid down in ink first and then filled slightly smaller, which
// leaves the outline.
void drawItem(Canvas &c, Item item, const Landmarks &m, P ground, P tip) {
    // Landmarks are relative to the ground point, so adding it gives canvas positions.
    P r{ ground.x + m.handR.x, ground.y + m.handR.y }, l{ ground.x + m.handL.x, ground.y + m.handL.y };
    P mid{ (r.x + l.x) / 2, (r.y + l.y) / 2 };
    switch (item) {
    case Item::NONE: break;
    case Item::LETTER:
    case Item::PAPER:
        fillRect(c, (int)mid.x - 6, (int)mid.y - 9, 13, 11, INK);
        fillRect(c, (int)mid.x - 5, (int)mid.y - 8, 11, 9, WHITE);
        // Writing is what sets a letter apart from plain paper: three lines, 7, 5 and 3 pixels
        // wide.
        if (item == Item::LETTER)
            for (int k = 0; k < 3; k++)
                fillRect(c, (int)mid.x - 4, (int)mid.y - 6 + k * 2, 7 - k * 2, 1, SEA);
        break;
    case Item::BOTTLE:
        // The bottle stands upright on the hand whatever the forearm's angle.
        capsule(c, { r.x, r.y - 8 }, { r.x, r.y + 3 }, 3.4, INK);
        capsule(c, { r.x, r.y - 6 }, { r.x, r.y + 2 }, 2.4, GRASS);
        fillRect(c, (int)r.x - 1, (int)r.y - 12, 3, 4, INK);
        fillRect(c, (int)r.x, (int)r.y - 11, 1, 3, WOOD);
        c.set((int)r.x - 1, (int)r.y - 4, WHITE);
        break;
    case Item::COCONUT:
        fillEllipse(c, r.x + 1, r.y - 2, 5, 5, INK);
        fillEllipse(c, r.x + 1, r.y - 2, 4, 4, WOOD);
        c.set((int)r.x, (int)r.y - 4, TAN);
        break;
    case Item::FISH:
        fillEllipse(c, r.x, r.y + 6, 3.5, 6, INK);
        fillEllipse(c, r.x, r.y + 6, 2.5, 5, SKY);
        fillPolygon(c, { { r.x, r.y + 10 }, { r.x - 4, r.y + 15 }, { r.x + 4, r.y + 15 } }, SHALLOW);
        c.set((int)r.x, (int)r.y + 3, INK);
        break;
    case Item::HAMMER:
        capsule(c, r, tip, 1.6, INK);
        capsule(c, r, tip, 0.7, WOOD);
        // The hammer's head is a level bar, 4 pixels to each side of the tip, and does not turn
        // with the handle.
        capsule(c, { tip.x - 4, tip.y }, { tip.x + 4, tip.y }, 2.4, INK);
        capsule(c, { tip.x - 4, tip.y }, { tip.x + 4, tip.y }, 1.4, SKY);
        break;
    case Item::SAW:
        fillPolygon(c, { { r.x, r.y - 3 }, { tip.x, tip.y - 2 }, { tip.x, tip.y + 3 }, { r.x, r.y + 4 } },
                    INK);
        fillPolygon(c,
                    { { r.x + 1, r.y - 2 },
                      { tip.x - 1, tip.y - 1 },
                      { tip.x - 1, tip.y + 2 },
                      { r.x + 1, r.y + 3 } },
                    WHITE);
        fillEllipse(c, r.x, r.y, 3, 3, WOOD);
        break;
    case Item::ROD:
        line(c, r, tip, WOOD);
        // A second line, one pixel to the right and only half as long, thickens the rod near the
        // hand and leaves its end thin.
        line(c, { r.x + 1, r.y }, { (r.x + tip.x) / 2 + 1, (r.y + tip.y) / 2 }, WOOD);
        fillEllipse(c, r.x, r.y + 2, 1.6, 1.6, INK);
        break;
    case Item::UKULELE:
        fillEllipse(c, mid.x - 3, mid.y + 2, 6, 5, INK);
        fillEllipse(c, mid.x - 3, mid.y + 2, 5, 4, GOLD);
        c.set((int)mid.x - 3, (int)mid.y + 2, INK);
        capsule(c, { mid.x + 1, mid.y }, { mid.x + 11, mid.y - 6 }, 1.5, INK);
        capsule(c, { mid.x + 1, mid.y }, { mid.x + 11, mid.y - 6 }, 0.6, WOOD);
        break;
    case Item::STICK: line(c, r, tip, WOOD); break;
    case Item::SHELL:
        fillEllipse(c, r.x + 2, r.y, 4, 3, INK);
        fillEllipse(c, r.x + 2, r.y, 3, 2, WHITE);
        // A thin stream of water from the shell to the tip.
        line(c, { r.x + 5, r.y + 1 }, tip, SHALLOW);
        break;
    case Item::PLANK:
        // The plank rests 3 pixels above the midpoint of the hands and stays level, even when one
        // hand is higher.
        capsule(c, { mid.x - 22, mid.y - 3 }, { mid.x + 22, mid.y - 3 }, 3, INK);
        capsule(c, { mid.x - 22, mid.y - 3 }, { mid.x + 22, mid.y - 3 }, 2, TAN);
        fillRect(c, (int)mid.x - 20, (int)mid.y - 3, 40, 1, WOOD);
        break;
    }
}

// The field order matters: add fills an entry by position.
struct PoseEntry {
    Box box;
    Pose pose;
    Item item = Item::NONE;
    // Measured from the ground and not from the hand. Changing an arm angle moves the grip but
    // leaves the tip where it was, so both need adjusting together.
    P tip{}; // end of a rod, hammer, saw or stick, relative to the ground point
    // Starts as the default look, and can be altered after the entry has been added.
    Look look;
};

// Filled only by appending. An entry's position is its sprite number on the sheet, so inserting or
// reordering entries renumbers the ones after it.
std::vector<PoseEntry> poses;
// Runs parallel to the pose list: the name at an index belongs to the pose at that index.
std::vector<std::string> poseNames;

// Poses are listed in sheet order: the scripts draw them by their number in this list.
void add(const char *name, Box box, Pose pose, Item item = Item::NONE, P tip = {}) {
    Look look;
    poses.push_back({ box, pose, item, tip, look });
    poseNames.push_back(name);
}

// Like the helpers below, this takes a copy and returns it changed, so calls can be nested around
// a base pose. Where two of them set the same field, the outer call wins.
Pose face(Pose p, Face f) {
    p.face = f;
    return p;
}
// Replaces both arms completely, including bend and twist, so nothing of the base pose's arms
// remains.
Pose arms(Pose p, Limb right, Limb left) {
    p.armR = right;
    p.armL = left;
    return p;
}
Pose legs(Pose p, Limb right, Limb left) {
    p.legR = right;
    p.legL = left;
    return p;
}
// Has no effect on a sitting pose, whose pelvis height is fixed.
Pose lifted(Pose p, double lift) {
    p.lift = lift;
    return p;
}
// Positive leans forward, negative backward. The arms tilt along with the torso.
Pose leaning(Pose p, double lean) {
    p.lean = lean;
    return p;
}
Pose sitting(double facing) {
    Pose p = standing(facing);
    p.isSitting = true;
    // The builder adds 90 to a seated pitch, so the thigh points at 140, up and forward, and the
    // shin at 140 - 125 = 15, nearly straight down. From a pelvis at height 4 the knee rises to
    // about 14 and the ankle comes back to about 1.4, close to the ground.
    p.legR = { 50, 22, 125 };
    p.legL = { 50, 22, 125 };
    p.armR = { 35, 10, 30 };
    p.armL = { 35, 10, 30 };
    return p;
}
Pose kneeling(double facing) {
    Pose p = standing(facing);
    // The pelvis drops from 28 to 17, and the two legs have to match that height. The right thigh
    // is almost level with its shin vertical, 85 - 85 = 0, so that foot stands near the ground;
    // the left thigh points down, bringing its knee to about 3, with the shin folded back.
    p.lift = -11;
    p.legR = { 85, 2, 85 };
    p.legL = { -10, 2, 100 };
    p.lean = 20;
    return p;
}

void listPoses() {
    // The same angles as the arms of the standing pose, for the arm that takes no part in a
    // gesture.
    const Limb down{ 4, 8, 10 };
    // Facing the viewer.
    add("F_WAVE1", STD, face(arms(standing(0), { 0, 130, 50, -90 }, down), Face::SMILE));
    // The pair waves through the twist alone: the forearm is about 80 degrees from straight down
    // in the first frame and 170 in this one, while the upper arm stays still.
    add("F_WAVE2", STD, face(arms(standing(0), { 0, 130, 40, 90 }, down), Face::SMILE));
    add("F_CHEER", STD, face(arms(standing(0), { 0, 155, 10 }, { 0, 155, 10 }), Face::SMILE));
    // The pelvis rises by 8 and the knees bend as well, which leaves the ankles nearly 10 above
    // the ground.
    add("F_JUMP", STD,
        face(lifted(legs(arms(standing(0), { 0, 160, 10 }, { 0, 160, 10 }), { 20, 6, 40 }, { 20, 6, 40 }), 8),
             Face::SMILE));
    add("F_JACK", STD, legs(arms(standing(0), { 0, 150, 20 }, { 0, 150, 20 }), { 0, 18, 0 }, { 0, 18, 0 }));
    add("F_YAWN", STD, face(arms(standing(0), { 0, 170, 30, -90 }, { 0, 170, 30, -90 }), Face::YAWN));
    add("F_SCRATCH", STD, arms(standing(0), { 10, 120, 140, -90 }, down));
    add("F_HIPS", STD, arms(standing(0), { 20, 40, 90, -90 }, { 20, 40, 90, -90 }));
    add("F_SHRUG", STD, arms(standing(0), { 10, 30, 100, 90 }, { 10, 30, 100, 90 }));
    add("F_WHISTLE", STD, face(arms(standing(0), { -25, 6, 10 }, { -25, 6, 10 }), Face::WHISTLE));
    // Leans back to draw breath; the next frame throws the torso forward.
    add("F_SNEEZE1", STD, face(leaning(arms(standing(0), { 30, 10, 30 }, { 30, 10, 30 }), -8), Face::CLOSED));
    add("F_SNEEZE2", STD,
        face(leaning(arms(standing(0), { 50, 10, 70 }, { 50, 10, 70 }), 18), Face::SURPRISED));
    add("F_READ", STD, face(arms(standing(0), { 55, -14, 50 }, { 55, -14, 50 }), Face::SMILE), Item::LETTER);
    add("F_HOLD_BOTTLE", STD, face(arms(standing(0), { 50, 0, 70 }, down), Face::SURPRISED), Item::BOTTLE);
    add("F_SIT", STD, sitting(0));
    add("F_SIT_DOZE", STD, face(leaning(sitting(0), 14), Face::CLOSED));
    add("F_HOP1", STD,
        face(lifted(legs(arms(standing(0), { 20, 70, 30 }, { 20, 80, 30 }), { 0, 4, 0 }, { 40, 6, 90 }), 6),
             Face::SURPRISED));
    // Same legs as the first hop frame, but the pelvis is 5 lower and the raised arms trade roles,
    // so the two alternate as a hop.
    add("F_HOP2", STD,
        face(lifted(legs(arms(standing(0), { 20, 100, 30 }, { 20, 60, 30 }), { 0, 4, 0 }, { 40, 6, 90 }), 1),
             Face::SURPRISED));
    add("F_SURPRISE", STD,
        face(lifted(arms(standing(0), { 20, 60, 60, -90 }, { 20, 60, 60, -90 }), 2), Face::SURPRISED));
    add("F_LAUGH", STD, face(leaning(arms(standing(0), { 25, 14, 80 }, { 25, 14, 80 }), 8), Face::SMILE));
    // The negative roll brings the hands inward, and the next frame's positive roll parts them.
    add("F_CLAP1", STD, face(arms(standing(0), { 60, -22, 40 }, { 60, -22, 40 }), Face::SMILE));
    add("F_CLAP2", STD, face(arms(standing(0), { 50, 24, 40 }, { 50, 24, 40 }), Face::SMILE));
    add("F_DANCE1", STD,
        face(legs(arms(standing(0), { 0, 150, 20 }, { 0, 60, 60 }), { 30, 10, 60 }, { 0, 4, 0 }),
             Face::SMILE));
    // The first dance frame with left and right exchanged, for both arms and legs.
    add("F_DANCE2", STD,
        face(legs(arms(standing(0), { 0, 60, 60 }, { 0, 150, 20 }), { 0, 4, 0 }, { 30, 10, 60 }),
             Face::SMILE));
    add("F_JUGGLE1", STD, face(arms(standing(0), { 20, 35, 110, -90 }, { 20, 35, 60, -90 }), Face::SMILE));
    add("F_JUGGLE2", STD, face(arms(standing(0), { 20, 35, 60, -90 }, { 20, 35, 110, -90 }), Face::SMILE));
    add("F_DRINK", STD, face(arms(standing(0), { 40, -10, 125 }, down), Face::CLOSED), Item::COCONUT);
    add("F_BELLY", STD, face(arms(standing(0), { 30, 4, 85 }, down), Face::SMILE));
    add("F_LOOK", STD, arms(standing(0), { 90, 15, 110 }, down));
    add("F_THINK", STD, arms(standing(0), { 50, -5, 135 }, { 30, -10, 80 }));
    add("F_SIT_WRITE", STD, leaning(arms(sitting(0), { 45, -10, 40 }, { 45, -10, 40 }), 12), Item::PAPER);
    add("F_SIT_UKE1", STD, face(arms(sitting(0), { 40, -5, 60 }, { 50, 10, 70 }), Face::SMILE),
        Item::UKULELE);
    add("F_SIT_UKE2", STD, face(arms(sitting(0), { 30, -5, 60 }, { 50, 10, 70 }), Face::CLOSED),
        Item::UKULELE);
    add("F_SWAT", STD, face(arms(standing(0), { 10, 130, 70, 90 }, down), Face::CLOSED));
    add("F_DAZED", STD, face(leaning(sitting(0), -6), Face::CLOSED));
    add("F_BOW", STD, leaning(arms(standing(0), { 20, 6, 10 }, { 20, 6, 10 }), 35));
    add("F_HOLD_COCONUT", STD, face(arms(standing(0), { 45, -5, 60 }, down), Face::SMILE), Item::COCONUT);
    add("F_HOLD_FISH", STD, face(arms(standing(0), { 0, 150, 20 }, down), Face::SMILE), Item::FISH);
    // Facing right (mirrored for left).
    add("R_LOOK", STD, arms(standing(90), { 150, 10, 125 }, down));
    add("R_POINT", STD, face(arms(standing(90), { 90, 4, 0 }, down), Face::SURPRISED));
    // Arm angles count from the leaning torso, so a lean of 60 takes 60 off them: the right arm's
    // 70 leaves it 10 degrees from vertical, reaching for the ground. Changing the lean means
    // changing the arms as well.
    add("R_BEND", TOOL,
        leaning(legs(arms(standing(90), { 70, 4, 10 }, { 60, 4, 10 }), { 0, 3, 15 }, { 0, 3, 15 }), 60));
    add("R_BEND_BOTTLE", TOOL,
        leaning(legs(arms(standing(90), { 70, 4, 10 }, { 60, 4, 10 }), { 0, 3, 15 }, { 0, 3, 15 }), 60),
        Item::BOTTLE);
    add("R_KNEEL1", STD, arms(kneeling(90), { 60, 6, 30 }, { 40, 6, 30 }));
    add("R_KNEEL2", STD, arms(kneeling(90), { 25, 6, 30 }, { 70, 6, 30 }));
    // This frame and the next differ only in the right arm and the tip, so the body and left arm
    // hold still while the hammer falls from 62 above the ground to 14.
    add("R_HAMMER_UP", TOOL, arms(kneeling(90), { 160, 4, 50 }, { 50, 6, 30 }), Item::HAMMER, { 22, -62 });
    add("R_HAMMER_DOWN", TOOL, arms(kneeling(90), { 60, 4, 10 }, { 50, 6, 30 }), Item::HAMMER, { 34, -14 });
    add("R_SAW1", TOOL, leaning(arms(standing(90), { 55, 4, 60 }, { 60, 6, 30 }), 35), Item::SAW,
        { 42, -24 });
    // The arm straightens and the tip moves 10 pixels to the right, which makes the stroke of the
    // saw.
    add("R_SAW2", TOOL, leaning(arms(standing(90), { 80, 4, 15 }, { 60, 6, 30 }), 35), Item::SAW,
        { 52, -26 });
    add("R_THROW1", STD, leaning(arms(standing(90), { -140, 4, 40 }, { 60, 6, 10 }), -10), Item::BOTTLE);
    add("R_THROW2", STD, leaning(arms(standing(90), { 110, 4, 0 }, { -20, 6, 10 }), 15));
    add("R_CAST1", TOOL, arms(standing(90), { 150, 4, 40 }, { 80, 6, 60 }), Item::ROD, { -18, -108 });
    add("R_CAST2", TOOL, leaning(arms(standing(90), { 75, 4, 20 }, { 70, 6, 40 }), 10), Item::ROD,
        { 62, -44 });
    add("R_FISH", TOOL, arms(standing(90), { 45, 4, 50 }, { 45, 6, 60 }), Item::ROD, { 58, -66 });
    add("R_REEL", TOOL, leaning(arms(standing(90), { 100, 4, 40 }, { 60, 6, 90 }), -12), Item::ROD,
        { 36, -96 });
    add("R_SIT_FISH", TOOL, arms(sitting(90), { 60, 4, 30 }, { 50, 6, 40 }), Item::ROD, { 64, -40 });
    add("R_PULL1", STD, leaning(arms(standing(90), { 75, 4, 20 }, { 70, 6, 30 }), -18));
    add("R_PULL2", STD,
        leaning(legs(arms(standing(90), { 85, 4, 5 }, { 80, 6, 10 }), { 20, 3, 20 }, { -10, 3, 0 }), -28));
    // A tip at height 0 puts the stick's end level with the ground point, so it touches the sand.
    // The next frame shifts it 6 pixels back.
    add("R_WRITE1", TOOL, arms(kneeling(90), { 70, 4, 20 }, { 40, 6, 30 }), Item::STICK, { 30, 0 });
    add("R_WRITE2", TOOL, arms(kneeling(90), { 55, 4, 10 }, { 40, 6, 30 }), Item::STICK, { 24, 0 });
    add("R_WATER", TOOL, arms(kneeling(90), { 75, 4, 30 }, { 40, 6, 30 }), Item::SHELL, { 28, 0 });
    add("R_SIT", STD, sitting(90));
    add("R_KITE", TOOL, face(arms(standing(90), { 130, 4, 20 }, { 100, 6, 40 }), Face::SMILE), Item::STICK,
        { 22, -66 });
    // One entry for each walking phase, in phase order, so the six sprites play as a cycle.
    for (int k = 0; k < 6; k++) {
        Pose p = walking(90, k);
        // Takes the place of the swinging arms from the walk: both go up to hold the plank, while
        // legs, lift and lean keep moving.
        p.armR = { 160, 10, 30 };
        p.armL = { 160, 10, 30 };
        // The temporary name lasts until the call ends, and add stores its own copy.
        add(("R_CARRY" + std::to_string(k)).c_str(), STD, p, Item::PLANK);
    }
    // Facing away.
    add("B_LOOK", STD, arms(standing(180), { 150, 10, 125 }, down));
    // Seen from behind, the body's right arm is on screen right, the opposite of the poses facing
    // the viewer.
    add("B_WAVE1", STD, arms(standing(180), { 0, 150, 40, 90 }, down));
    add("B_WAVE2", STD, arms(standing(180), { 0, 150, 40, -90 }, down));
    add("B_STRETCH", STD, arms(standing(180), { 0, 160, 20 }, { 0, 160, 20 }));
    add("B_BEHIND", STD, arms(standing(180), { -25, 6, 20 }, { -25, 6, 20 }));
    add("B_FISH", TOOL, arms(standing(180), { 80, 4, 30 }, { 60, 6, 60 }), Item::ROD, { 14, -110 });
    add("B_CAST", TOOL, arms(standing(180), { 160, 4, 30 }, { 100, 6, 60 }), Item::ROD, { 4, -120 });
    // Lying on his back, head to the left.
    add("LIE", LYING, face(standing(90), Face::CLOSED));
    add("LIE_SHADES", LYING, face(standing(90), Face::SHADES));
    add("LIE_BURNT", LYING, face(standing(90), Face::CLOSED));
    // Changes the entry just added, so it must directly follow that call. Far skin turns red too,
    // or the limb on the far side would keep its normal tan.
    poses.back().look.skin = RED;
    poses.back().look.skinFar = RED;
}

Canvas renderPose(const PoseEntry &e) {
    if (e.box.w == LYING.w && e.box.h == LYING.h) {
        // Drawn standing and turned a quarter left: the face looks up.
        Pose p = e.pose;
        // Lays the arms along the body, whatever the pose says.
        p.armR = { 0, 2, 0 };
        p.armL = { 0, 2, 0 };
        // Width and height are swapped for the upright drawing: 40 wide and 96 high, with the
        // ground point at (16, 88). Heading 90 makes the face look to the right, which the turn
        // below changes to up.
        Canvas upright = renderFigure(p, e.look, e.box.h, e.box.w, e.box.h / 2 - 4, e.box.w - 8);
        Canvas out(e.box.w, e.box.h, KEY);
        // Pixel (x, y) moves to (y, 39 - x). The head, at small y, ends up on the left, the feet
        // near x 88, and the right-hand side, where the face is, on top. Every pixel of the
        // upright sprite has exactly one place in the result.
        for (int y = 0; y < upright.h; y++)
            for (int x = 0; x < upright.w; x++) out.set(y, e.box.h - 1 - x, upright.get(x, y));
        return out;
    }
    Canvas c = renderFigure(e.pose, e.look, e.box.w, e.box.h, e.box.fx, e.box.fy);
    // Computed from the same pose and look as the sprite, so the item meets the drawn hands.
    Landmarks m = landmarks(e.pose, e.look);
    // Comes after the figure, so the item lies over the body and hands. The tip is moved by the
    // box's ground point: (22, -62) in a tool box with ground (40, 114) becomes (62, 52).
    drawItem(c, e.item, m, { (double)e.box.fx, (double)e.box.fy },
             { e.box.fx + e.tip.x, e.box.fy + e.tip.y });
    return c;
}

} // namespace

// Writes two sheets, the walk from the fixed table and the scene poses from the list, with sprites
// in table and list order. The pose list is global and only grows, so a second call in one run
// would write each pose twice.
void makeIslander(const std::string &dir) {
    // All walking sprites use the default look; the pose entries carry their own.
    Look islander;
    std::vector<Canvas> walk;
    for (const WalkSprite &s : walkSprites) {
        Pose p = s.kind == 0   ? standing(s.facing)
                 : s.kind == 1 ? turning(s.facing)
                               : walking(s.facing, s.phase);
        // The height is the same 80 for each walking sprite, while width and ground point come
        // from the table. The ground point lies at row 74 to 78, leaving a few rows below it for
        // the feet.
        walk.push_back(renderFigure(p, islander, s.w, 80, s.fx, s.fy));
    }
    writeSheet(dir + "/BMP", "TAVIWALK.BMP", walk);

    // Has to run before the loop below, which draws whatever the list holds.
    listPoses();
    std::vector<Canvas> sheet;
    for (const PoseEntry &e : poses) sheet.push_back(renderPose(e));
    writeSheet(dir + "/BMP", "POSES.BMP", sheet);
}

} // namespace demo
