// calcpath: the routes between the six walk spots of the island.
#pragma once

enum {
    WALK_NUM_SPOTS = 6,
    WALK_NO_SPOT = 6, // a route's terminator, and "no previous spot"
    CALC_MAX_PATHS = 50,
    CALC_PATH_SIZE = 7, // at most six spots and the terminator
};

// Every acceptable route from spot `from` to spot `to` (0 to 5, may be equal) is found in
// lexicographic order and one is chosen at random. Returns the chosen route, terminated by
// WALK_NO_SPOT; it stays valid until the next call. Called once per walk by walkInit. Any other
// spot ends the program.
const int *calcPath(int from, int to);
