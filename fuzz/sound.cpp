// Fuzz target: the sound module's load of one WAV file from memory, the path every sample file
// takes. An input is the file. The load either fails with SDL's message or gives a sample of
// at most 4 bytes a byte of the file, every byte of it readable; while it loads, SDL holds at
// most the file's bytes once more and the decoded sample (5 times the file, and a little for
// its own records), asks for no block larger than the decoded sample, and frees all it took
// once the sample is freed. SDL's allocations are counted through its memory functions.
#include <SDL.h>
#include <cctype>
#include <cstring>
#include <malloc.h>

#include "fuzz.h"
#include "sound.h"
#include "sound_hooks.h"

namespace {

// What SDL may hold besides the file's bytes and the sample: its stream record and the few
// small records of the loader.
const int64_t FUZZ_SDL_RECORDS = 2048;

struct SdlMemory {
    SDL_malloc_func malloc;
    SDL_calloc_func calloc;
    SDL_realloc_func realloc;
    SDL_free_func free;
    int64_t live, peak;
    size_t biggest;
};
SdlMemory sdlMemory;

void fuzzAllocated(void *p, size_t asked, size_t before) {
    if (asked > sdlMemory.biggest) sdlMemory.biggest = asked;
    if (p == nullptr) return; // a failed request changes nothing
    sdlMemory.live += (int64_t)malloc_usable_size(p) - (int64_t)before;
    if (sdlMemory.live > sdlMemory.peak) sdlMemory.peak = sdlMemory.live;
}

void *SDLCALL countedMalloc(size_t size) {
    void *p = sdlMemory.malloc(size);
    fuzzAllocated(p, size, 0);
    return p;
}
void *SDLCALL countedCalloc(size_t count, size_t size) {
    void *p = sdlMemory.calloc(count, size);
    fuzzAllocated(p, count * size, 0);
    return p;
}
void *SDLCALL countedRealloc(void *old, size_t size) {
    size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void *p = sdlMemory.realloc(old, size);
    fuzzAllocated(p, size, before);
    return p;
}
void SDLCALL countedFree(void *p) {
    if (p != nullptr) sdlMemory.live -= (int64_t)malloc_usable_size(p);
    sdlMemory.free(p);
}

// Before SDL allocates anything: every block it frees is then one the counters saw. Its error
// text is made long once, so that no message of a load grows it.
const bool isCounting = [] {
    SDL_GetMemoryFunctions(&sdlMemory.malloc, &sdlMemory.calloc, &sdlMemory.realloc, &sdlMemory.free);
    if (SDL_SetMemoryFunctions(countedMalloc, countedCalloc, countedRealloc, countedFree) != 0) abort();
    char longText[1024];
    memset(longText, 'e', sizeof(longText) - 1);
    longText[sizeof(longText) - 1] = 0;
    SDL_SetError("%s", longText);
    return true;
}();

volatile uint8_t fuzzSink;

// SDL's loader is not built with the fuzzer's coverage: what it did is made features of their
// own, so that inputs that reach another of its messages, another format, or a larger share of
// memory for their size are kept. libFuzzer reads this section as extra counters.
enum { FUZZ_NUM_OUTCOMES = 4096 };
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t fuzzOutcomes[FUZZ_NUM_OUTCOMES];

void fuzzOutcome(uint32_t kind, uint64_t value) {
    uint64_t h = 1469598103934665603u ^ kind;
    h = (h ^ value) * 1099511628211u;
    fuzzOutcomes[(h ^ h >> 29) % FUZZ_NUM_OUTCOMES] = 1;
}

// A message without its words that are numbers (words with a digit, or only of hexadecimal
// digits and dashes, as a GUID), which name the input's values rather than the case.
uint64_t fuzzMessageHash(const char *message) {
    uint64_t h = 1469598103934665603u;
    const char *word = message;
    while (*word != 0) {
        const char *end = word;
        bool hasDigit = false, isHex = true;
        for (; *end != 0 && *end != ' '; end++) {
            if (*end >= '0' && *end <= '9') hasDigit = true;
            if (!isxdigit((unsigned char)*end) && *end != '-') isHex = false;
        }
        if (!hasDigit && !isHex)
            for (const char *c = word; c < end; c++) h = (h ^ (uint8_t)*c) * 1099511628211u;
        word = *end == ' ' ? end + 1 : end;
    }
    return h;
}

// A channel count, exact up to 8, else its power of two.
uint32_t fuzzChannelClass(uint32_t channels) {
    uint32_t c = 8;
    while (channels > c) c *= 2;
    return channels <= 8 ? channels : c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(isCounting, "SDL's allocations are not counted");
    if (size >= INT32_MAX) return 0;
    uint8_t *file = fuzzCopy(data, size);
    SDL_AudioSpec format;
    memset(&format, 0, sizeof(format));
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    SDL_ClearError();
    sdlMemory.live = sdlMemory.peak = 0;
    sdlMemory.biggest = 0;
    bool isLoaded = soundLoadWav(file, size, &format, &buffer, &length);
    const int64_t peak = sdlMemory.peak;
    const size_t biggest = sdlMemory.biggest;
    FUZZ_CHECK(peak <= 5 * (int64_t)size + FUZZ_SDL_RECORDS, "SDL held %lld bytes for a file of %zu",
               (long long)peak, size);
    FUZZ_CHECK(biggest <= 4 * size + FUZZ_SDL_RECORDS / 2, "SDL asked for %zu bytes for a file of %zu",
               biggest, size);
    // Sixteenths of the bounds taken: the larger the share, the nearer a find.
    fuzzOutcome(1, (uint64_t)peak * 16 / (uint64_t)(5 * (int64_t)size + FUZZ_SDL_RECORDS));
    fuzzOutcome(2, (uint64_t)length * 16 / (4 * (uint64_t)size + 1));
    if (isLoaded)
        fuzzOutcome(3, (uint64_t)format.format << 32 | fuzzChannelClass(format.channels));
    else
        fuzzOutcome(4, fuzzMessageHash(SDL_GetError()));
    if (isLoaded) {
        FUZZ_CHECK(length <= 4 * (uint64_t)size, "a sample of %u bytes from a file of %zu", length, size);
        FUZZ_CHECK(length == 0 || buffer != nullptr, "a sample of %u bytes without a buffer", length);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < length; i++) sum = (uint8_t)(sum + buffer[i]);
        fuzzSink = sum;
        if (buffer != nullptr) SDL_FreeWAV(buffer);
    } else {
        FUZZ_CHECK(buffer == nullptr && length == 0, "a failed load left a sample");
        FUZZ_CHECK(SDL_GetError()[0] != 0, "a failed load without SDL's message");
    }
    FUZZ_CHECK(sdlMemory.live == 0, "%lld bytes of SDL's left after the load", (long long)sdlMemory.live);
    free(file);
    return 0;
}
