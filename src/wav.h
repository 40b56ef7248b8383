// wav: the PCM samples of a WAV file held in memory, found without SDL: the web build's sound
// has no SDL loader.
#pragma once

#include <cstddef>
#include <cstdint>

enum { WAV_MAX_CHUNKS = 10000 }; // chunks looked at in one file: a file of empty chunks ends

// The samples of a WAV file, interleaved, as the file stores them: 8 bits unsigned or 16 bits
// signed little-endian.
struct WavSample {
    const uint8_t *data; // inside the file's bytes; nullptr when length is 0
    uint32_t length;     // bytes, whole sample frames only
    uint32_t rate;       // frames a second
    uint16_t channels;
    uint16_t bits; // 8 or 16
};

// Finds the format and the first data chunk of a WAV file (size bytes at file), as SDL's
// loader does, sizes that claim more bytes than the file holds cut to what it holds. True with
// *sample filled for 8 or 16-bit PCM; false with *reason saying why for anything else.
// Called by the web build's sound for every sample file.
bool wavRead(const uint8_t *file, size_t size, WavSample *sample, const char **reason);
