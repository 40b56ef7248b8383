// web_rand: the random numbers of the GNU C library's rand() and srand(), for the web build,
// whose C library draws other numbers from the same seed. A frame of a pinned seed is then the
// same on the page as on the desktop.
#pragma once

#include <cstdint>

// The generator's state: an additive feedback sequence over 31 values, where each new value is
// the sum of the values 31 and 3 places before it.
struct WebRandState {
    uint32_t values[31];
    int front; // the value the next draw adds to
    int rear;  // the value it adds, 28 places behind the front in the ring (3 ahead of it)
};

// As srand(seed): seed 0 counts as 1; the first 310 values are drawn and dropped.
void webRandSeed(WebRandState *state, unsigned int seed);
// As rand(): 0 to 2147483647.
int webRandNext(WebRandState *state);
