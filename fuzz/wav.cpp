// Fuzz target: the web build's WAV reader, against SDL's loader that the desktop plays with.
// An input is the file. The reader either refuses it with a reason, or gives 8 or 16-bit
// samples of at least one channel and a rate above 0, lying inside the file;
// and every file it takes, the desktop's load takes too, with the same rate, channels, sample
// format and bytes.
#include <SDL.h>
#include <cstring>

#include "fuzz.h"
#include "sound.h"
#include "sound_hooks.h"
#include "wav.h"

namespace {

const char *const wavReasons[] = {
    "RIFF form type is not WAVE",
    "Could not find RIFF or WAVE identifiers",
    "Chunk count in WAVE file exceeds limit",
    "fmt chunk after data chunk in WAVE file",
    "Missing fmt chunk in WAVE file",
    "Missing data chunk in WAVE file",
    "Missing or truncated fmt chunk",
    "Extensible WAVE header too small",
    "Unsupported WAVE format: only PCM plays on the page",
    "Invalid number of channels",
    "Number of channels exceeds limit of 255",
    "Invalid sample rate",
    "Only 8 and 16-bit PCM play on the page",
    "Invalid block alignment",
    "Unsupported block alignment",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= INT32_MAX) return 0;
    uint8_t *file = fuzzCopy(data, size);
    WavSample sample;
    const char *reason = nullptr;
    bool isRead = wavRead(file, size, &sample, &reason);
    if (!isRead) {
        bool isKnown = false;
        for (const char *r : wavReasons) isKnown = isKnown || (reason != nullptr && strcmp(reason, r) == 0);
        FUZZ_CHECK(isKnown, "refused with \"%s\"", reason != nullptr ? reason : "(nothing)");
        FUZZ_CHECK(sample.data == nullptr && sample.length == 0, "a refused file left a sample");
        free(file);
        return 0;
    }
    FUZZ_CHECK(sample.bits == 8 || sample.bits == 16, "%u bits", sample.bits);
    FUZZ_CHECK(sample.channels > 0 && sample.rate > 0 && sample.rate <= INT32_MAX, "%u channels at %u Hz",
               sample.channels, sample.rate);
    FUZZ_CHECK((sample.data == nullptr) == (sample.length == 0), "a sample of %u bytes at %p", sample.length,
               (const void *)sample.data);
    if (sample.length > 0)
        FUZZ_CHECK(sample.data >= file && sample.length <= size &&
                       (size_t)(sample.data - file) <= size - sample.length,
                   "%u bytes at %zu in a file of %zu", sample.length, (size_t)(sample.data - file), size);

    // The desktop's load cuts sizes in its own copy of the bytes.
    uint8_t *copy = fuzzCopy(data, size);
    SDL_AudioSpec format;
    memset(&format, 0, sizeof(format));
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    bool isLoaded = soundLoadWav(copy, size, &format, &buffer, &length);
    FUZZ_CHECK(isLoaded, "the page plays a file the desktop refuses: %s", SDL_GetError());
    FUZZ_CHECK(format.freq == (int)sample.rate && format.channels == sample.channels,
               "%d Hz, %u channels on the desktop; %u Hz, %u channels on the page", format.freq,
               format.channels, sample.rate, sample.channels);
    FUZZ_CHECK(format.format == (sample.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB),
               "format 0x%x on the desktop for %u bits", format.format, sample.bits);
    FUZZ_CHECK(length == sample.length, "%u bytes on the desktop, %u on the page", length, sample.length);
    FUZZ_CHECK(length == 0 || memcmp(buffer, sample.data, length) == 0, "the samples differ");
    SDL_FreeWAV(buffer);
    free(copy);
    free(file);
    return 0;
}
