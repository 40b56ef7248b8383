// sound, for fuzz targets only.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_AudioSpec;

// Loads one WAV file from its size bytes at data (fewer than 2 GiB), whose size fields it cuts
// to what the bytes hold; on success the sample is SDL's (SDL_FreeWAV), its format in
// audioFormat. Called by soundInit for each file, and by the fuzz target.
bool soundLoadWav(uint8_t *data, size_t size, SDL_AudioSpec *audioFormat, uint8_t **buffer, uint32_t *length);
