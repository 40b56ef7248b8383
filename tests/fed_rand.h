// A rand() that hands out queued draws before the C library's own, so that a test can pin every
// random choice of the engine and count the draws it takes. Included by the one source file of
// each test program that wants it: the definition replaces the library's for that program.
#pragma once

#include <deque>
#include <dlfcn.h>

static std::deque<int> fedDraws;
static int numDraws = 0;

extern "C" int rand() noexcept {
    numDraws++;
    if (!fedDraws.empty()) {
        int v = fedDraws.front();
        fedDraws.pop_front();
        return v;
    }
    static int (*libcRand)() = (int (*)())dlsym(RTLD_NEXT, "rand");
    return libcRand();
}
