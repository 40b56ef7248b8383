// web_rand: the GNU C library's rand() and srand() (its default generator, of 31 values).
#include "web_rand.h"

void webRandSeed(WebRandState *state, unsigned int seed) {
    int32_t word = seed == 0 ? 1 : (int32_t)seed;
    state->values[0] = (uint32_t)word;
    // 16807 x word modulo 2^31 - 1, without overflowing 32 bits (Schrage's method).
    for (int i = 1; i < 31; i++) {
        int32_t hi = word / 127773, lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state->values[i] = (uint32_t)word;
    }
    state->front = 3;
    state->rear = 0;
    for (int i = 0; i < 310; i++) webRandNext(state);
}

int webRandNext(WebRandState *state) {
    uint32_t value = state->values[state->front] += state->values[state->rear];
    state->front = state->front == 30 ? 0 : state->front + 1;
    state->rear = state->rear == 30 ? 0 : state->rear + 1;
    return (int)(value >> 1);
}

#ifdef __EMSCRIPTEN__
// The program's rand() and srand(), in place of the web C library's. Seeded with 1 until srand
// is called, as the C standard asks.
static WebRandState webRandState;
static bool webRandIsSeeded = false;

extern "C" void srand(unsigned int seed) {
    webRandSeed(&webRandState, seed);
    webRandIsSeeded = true;
}

extern "C" int rand(void) {
    if (!webRandIsSeeded) srand(1);
    return webRandNext(&webRandState);
}
#endif
