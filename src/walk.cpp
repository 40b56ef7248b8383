// walk: the islander's walking animation between the walk spots.
#include "walk.h"

#include "calcpath.h"
#include "island.h"
#include "play.h"
#include "scenes.h"
#include "utils.h"

static constexpr WalkFrame walkData[WALK_NUM_FRAMES] = {
#include "walkdata.inc"
};

// First frame of the segment from one spot to another; -1 where they are not connected.
static constexpr int walkDataBookmarks[WALK_NUM_SPOTS][WALK_NUM_SPOTS] = {
    { -1, 68, 38, -1, 0, 17 },     { 109, -1, 133, -1, -1, -1 },   { 163, 196, -1, 211, 224, 245 },
    { -1, -1, 278, -1, 289, 302 }, { 332, -1, 356, 381, -1, 394 }, { 423, -1, 443, 457, 463, -1 },
};
// Each spot's turning block: turning frame of heading h at + h, standing frame at + 9 + h.
static constexpr int walkDataBookmarksTurns[WALK_NUM_SPOTS] = { 91, 145, 260, 314, 405, 471 };
// The heading to face before a segment starts, and the heading it ends in.
static constexpr int walkDataStartHeadings[WALK_NUM_SPOTS][WALK_NUM_SPOTS] = {
    { -1, 6, 6, -1, 5, 5 },  { 3, -1, 5, -1, -1, -1 }, { 2, 1, -1, 3, 2, 2 },
    { -1, -1, 7, -1, 2, 1 }, { 1, -1, 7, 6, -1, 7 },   { 2, -1, 6, 5, 3, -1 },
};
static constexpr int walkDataEndHeadings[WALK_NUM_SPOTS][WALK_NUM_SPOTS] = {
    { -1, 7, 5, -1, 5, 5 },  { 3, -1, 5, -1, -1, -1 }, { 2, 1, -1, 4, 3, 3 },
    { -1, -1, 7, -1, 2, 1 }, { 1, -1, 6, 6, -1, 7 },   { 2, -1, 6, 5, 3, -1 },
};

static constexpr bool walkDataAgrees() {
    for (int from = 0; from < WALK_NUM_SPOTS; from++)
        for (int to = 0; to < WALK_NUM_SPOTS; to++) {
            int start = walkDataBookmarks[from][to];
            if ((start < 0) != (walkDataStartHeadings[from][to] < 0)) return false;
            // A segment's first frame is drawn, and the record before it closes the previous block.
            if (start >= 0 && (walkData[start].x == 0 || (start > 0 && walkData[start - 1].x != 0)))
                return false;
        }
    for (int turns : walkDataBookmarksTurns)
        if (walkData[turns + 8].x != 0 || walkData[turns + 17].x != 0) return false;
    return walkData[WALK_NUM_FRAMES - 1].x == 0;
}
static_assert(walkDataAgrees(), "walking table: a bookmark does not start a block, or a block is not closed");

enum { WALK_STEP_TICKS = 6, WALK_POSE_TICKS = 80 };

static const int *walkPath;
static int currentSpot, currentHdg, nextSpot, nextHdg, finalSpot, finalHdg;
static int increment, lastTurn, hasArrived, isBehindTree;
static int data; // index of the current frame in walkData

static int walkTurnStep(int target) {
    int d = (target - currentHdg) & 7;
    if (d == 0) return 0;
    return d <= 3 ? 1 : -1;
}

static int walkTurnFrame(int spot, int heading, bool isStanding) {
    return walkDataBookmarksTurns[spot] + (isStanding ? 9 : 0) + (heading & 7);
}

void walkInit(int fromSpot, int fromHeading, int toSpot, int toHeading) {
    walkPath = calcPath(fromSpot, toSpot);
    currentSpot = fromSpot;
    currentHdg = fromHeading & 7;
    finalSpot = toSpot;
    finalHdg = toHeading & 7;
    hasArrived = 0;
    isBehindTree = 0;
    if (fromSpot == toSpot) {
        nextSpot = -1;
        nextHdg = finalHdg;
        lastTurn = 1;
    } else {
        walkPath++;
        nextSpot = *walkPath;
        nextHdg = walkDataStartHeadings[currentSpot][nextSpot];
        lastTurn = 0;
    }
    increment = walkTurnStep(nextHdg);
}

uint16_t walkAnimate(const TtmCursor *walker, const TtmSlot *backgroundSlot) {
    if (hasArrived) {
        debugMsg("WALKING: end walk\n");
        return 0;
    }
    if (nextHdg != -1) {
        int d = (nextHdg - currentHdg) & 7;
        if (d == 0 || d == 1 || d == 7) {
            if (currentSpot == finalSpot) {
                data = walkTurnFrame(finalSpot, finalHdg, true);
                hasArrived = 1;
            } else {
                nextHdg = -1;
                isBehindTree = (currentSpot == 3 && nextSpot == 4) || (currentSpot == 4 && nextSpot == 3);
                data = walkDataBookmarks[currentSpot][nextSpot];
            }
        } else {
            currentHdg = (currentHdg + increment) & 7;
            data = walkTurnFrame(currentSpot, currentHdg, lastTurn != 0);
        }
    } else {
        data++;
        if (walkData[data].x == 0) {
            // The closing record is never drawn: the same call turns at the arrival spot.
            currentHdg = walkDataEndHeadings[currentSpot][nextSpot];
            currentSpot = nextSpot;
            if (currentSpot != finalSpot) {
                walkPath++;
                nextSpot = *walkPath;
                nextHdg = walkDataStartHeadings[currentSpot][nextSpot];
            } else {
                nextHdg = finalHdg;
                lastTurn = 1;
            }
            increment = walkTurnStep(nextHdg);
            currentHdg = (currentHdg + increment) & 7;
            data = walkTurnFrame(currentSpot, currentHdg, lastTurn != 0);
            if (lastTurn && currentHdg == finalHdg) hasArrived = 1;
        }
    }
    const WalkFrame &frame = walkData[data];
    debugMsg("WALKING:  spot=%d hdg=%d next=%d  -  data %d %d %d %d\n", currentSpot, currentHdg, nextHdg,
             frame.flip, frame.x, frame.y, frame.spriteNo);
    const GrPen *pen = &walker->pen;
    grClearScreen(pen->layer);
    int16_t x = (int16_t)(frame.x - 1), y = (int16_t)frame.y;
    if (frame.flip)
        ttmDrawSpriteFlip(pen, walker->ttmSlot, x, y, frame.spriteNo, 0);
    else
        ttmDrawSprite(pen, walker->ttmSlot, x, y, frame.spriteNo, 0);
    if (isBehindTree) {
        // The palm tree of the island hides him on the way between spots 3 and 4.
        ttmDrawSprite(pen, backgroundSlot, 442, 148, 13, 0);
        ttmDrawSprite(pen, backgroundSlot, 365, 122, 12, 0);
    }
    return hasArrived ? WALK_POSE_TICKS : WALK_STEP_TICKS;
}

// The walker's turn: runs no script, draws the next frame and takes the ticks it asks for.
static bool walkTurn(SceneThread *thread, int) {
    debugMsg("    ------> Animate walking");
    thread->cursor.delay = walkAnimate(&thread->cursor, islandSlot());
    thread->cursor.timer = thread->cursor.delay;
    return false;
}

static bool walkGoesOn() {
    return sceneThreads[0].cursor.delay != 0;
}

// The waves move whether or not the island is shown.
static const PlayMode walkMode = {
    .turn = walkTurn,
    .isPaced = true,
    .hasWavesAlways = true,
    .hasThreadTable = false,
    .endOfWait = nullptr,
    .goesOn = walkGoesOn,
};

uint16_t walkPlay(int fromSpot, int fromHeading, int toSpot, int toHeading, uint16_t wait) {
    sceneAdd(0, 0, 0);
    TtmCursor *walker = &sceneThreads[0].cursor; // runs no script: its layer and timing
    ttmLoadBmp(&sceneSlots[0], 0, "TAVIWALK.BMP");
    walker->pen.dx = islandCurrentState()->offsetX;
    walker->pen.dy = islandCurrentState()->offsetY;
    walker->delay = 6;
    walker->timer = 6;
    walkInit(fromSpot, fromHeading, toSpot, toHeading);
    // The first frame is drawn at once; its timer stays 6.
    walker->delay = walkAnimate(walker, islandSlot());
    wait = playRun(&walkMode, wait);
    sceneStop(0);
    return wait;
}
