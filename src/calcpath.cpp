// calcpath: the routes between the six walk spots of the island.
#include "calcpath.h"

#include <cstdio>
#include <cstdlib>

#include "utils.h"

// walkMatrix[previous][current][next]: having reached the current spot from the previous one,
// the islander may go on to next. Previous spot 6 (the route's start) gives the plain
// neighbourhood; a pair not listed lets a route go no further.
static int walkMatrix[7][6][6];

struct NodeState {
    int visited;
    int previous;
};

static NodeState nodeStates[WALK_NUM_SPOTS];
static int paths[CALC_MAX_PATHS][CALC_PATH_SIZE];
static int numPaths;
static int dstNode;
static int pathLen;

// The allowed moves as (previous, current, next) triples.
static const signed char walkMoves[][3] = {
    { 6, 0, 1 }, { 6, 0, 2 }, { 6, 0, 4 }, { 6, 0, 5 }, { 6, 1, 0 }, { 6, 1, 2 }, { 6, 2, 0 },
    { 6, 2, 1 }, { 6, 2, 3 }, { 6, 2, 4 }, { 6, 2, 5 }, { 6, 3, 2 }, { 6, 3, 4 }, { 6, 3, 5 },
    { 6, 4, 0 }, { 6, 4, 2 }, { 6, 4, 3 }, { 6, 4, 5 }, { 6, 5, 0 }, { 6, 5, 2 }, { 6, 5, 3 },
    { 6, 5, 4 }, { 0, 1, 2 }, { 0, 2, 3 }, { 0, 4, 3 }, { 0, 4, 5 }, { 1, 0, 4 }, { 1, 2, 3 },
    { 2, 0, 4 }, { 2, 1, 0 }, { 2, 3, 4 }, { 3, 2, 0 }, { 3, 2, 1 }, { 3, 2, 5 }, { 3, 4, 0 },
    { 3, 5, 4 }, { 4, 0, 1 }, { 4, 0, 2 }, { 4, 3, 2 }, { 4, 5, 3 }, { 5, 2, 3 }, { 5, 4, 0 },
};

static void calcPathFillMatrix() {
    static bool isFilled = false;
    if (isFilled) return;
    for (const auto &m : walkMoves) walkMatrix[(int)m[0]][(int)m[1]][(int)m[2]] = 1;
    isFilled = true;
}

static void calcPathRecurse(int prevSpot, int curSpot) {
    if (curSpot == dstNode) {
        // The table never yields more than a few routes; the cap only guards the array.
        if (numPaths >= CALC_MAX_PATHS || pathLen >= CALC_PATH_SIZE) return;
        int *route = paths[numPaths++];
        int spot = curSpot;
        for (int i = pathLen - 1; i >= 0; i--) {
            route[i] = spot;
            spot = nodeStates[spot].previous;
        }
        route[pathLen] = WALK_NO_SPOT;
        return;
    }
    for (int next = 0; next < WALK_NUM_SPOTS; next++) {
        if (!walkMatrix[prevSpot][curSpot][next] || nodeStates[next].visited) continue;
        nodeStates[next].visited = 1;
        nodeStates[next].previous = curSpot;
        pathLen++;
        calcPathRecurse(curSpot, next);
        nodeStates[next].visited = 0;
        pathLen--;
    }
}

static void calcPathPrint(const int *route) {
    for (; *route != WALK_NO_SPOT; route++) putchar('A' + *route);
}

const int *calcPath(int from, int to) {
    // The tables know six spots only; the scene table names no other.
    if (from < 0 || from >= WALK_NUM_SPOTS || to < 0 || to >= WALK_NUM_SPOTS)
        fatalError("calcPath(): no walk from spot %d to spot %d, there are only %d spots", from, to,
                   WALK_NUM_SPOTS);
    calcPathFillMatrix();
    for (NodeState &n : nodeStates) n = NodeState{ 0, 0 };
    dstNode = to;
    numPaths = 0;
    pathLen = 1;
    nodeStates[from].visited = 1;
    nodeStates[from].previous = WALK_NO_SPOT;
    calcPathRecurse(WALK_NO_SPOT, from);
    if (debugMode) {
        printf("\n +-- CALCULATE PATH --\n |\n");
        printf(" |  . walking from %c to %c:\n", 'A' + from, 'A' + to);
        printf(" |  . possible paths: ");
        for (int i = 0; i < numPaths; i++) {
            putchar(' ');
            calcPathPrint(paths[i]);
        }
        putchar('\n');
    }
    const int *chosen = paths[rand() % numPaths];
    if (debugMode) {
        printf(" |  . chosen path: ");
        calcPathPrint(chosen);
        printf("\n +--------------------\n\n");
    }
    return chosen;
}
