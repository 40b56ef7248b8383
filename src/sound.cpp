// sound: the 25 samples and the audio callback that plays one at a time.
#include "sound.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datadir.h"
#include "utils.h"

int soundDisabled = 0;

struct Sample {
    uint32_t length; // 0 when the file did not load
    uint8_t *buffer; // from SDL's WAV loader
};

static Sample sounds[SOUND_NUM_SAMPLES];
// Shared with the audio thread, and changed only under the audio lock.
static const uint8_t *currentPtr = nullptr;
static uint32_t currentRemaining = 0;
// The byte that fills the device buffer when nothing plays: 127 for unsigned 8-bit samples,
// the device format's own silence otherwise (127 would be a loud offset in 16-bit samples).
static uint8_t silenceByte = 127;

enum { SOUND_FRAMES = 1024 };

static uint32_t soundLe32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void soundPutLe32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(value >> (8 * i));
}

// The WAV loader allocates what a chunk's size claims (up to 4 GiB) before reading it, and
// many playable files claim more than they hold: a RIFF size that counts its own header, a
// data size of 0xFFFFFFFF left by a streaming writer, a file cut short. Each such size is cut
// to what the file holds. The walk visits the chunk headers where the loader would, with or
// without the RIFF header, on to the end of the file, so it changes only size fields, never
// bytes the loader reads as contents. Files with other headers the loader refuses. Returns the
// offset of the first format chunk's contents, which the loader reads, and sets its size; 0
// when there is none.
static size_t soundClampSizes(uint8_t *data, size_t size, uint32_t *formatSize) {
    size_t offset;
    size_t formatOffset = 0;
    if (size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WAVE", 4) == 0) {
        if (soundLe32(data + 4) > size - 8) soundPutLe32(data + 4, (uint32_t)(size - 8));
        offset = 12;
    } else if (size >= 4 && memcmp(data, "WAVE", 4) == 0) {
        offset = 4;
    } else {
        return 0;
    }
    while (offset + 8 <= size) {
        size_t room = size - offset - 8;
        uint32_t chunkSize = soundLe32(data + offset + 4);
        if (chunkSize > room) {
            soundPutLe32(data + offset + 4, (uint32_t)room);
            chunkSize = (uint32_t)room;
        }
        if (formatOffset == 0 && memcmp(data + offset, "fmt ", 4) == 0) {
            formatOffset = offset + 8;
            *formatSize = chunkSize;
        }
        offset += 8 + (size_t)chunkSize + (chunkSize & 1);
    }
    return formatOffset;
}

// The loader widens 24-bit samples to 32 bits in a buffer of the number of blocks times the
// channels, so a block smaller than one sample of each channel makes it decode many times the
// data it holds, most of it bytes it never read. Such a format is refused; with other sample
// sizes the loader keeps the data as it is.
static bool soundHasWholeFrames(const uint8_t *data, size_t formatOffset, uint32_t formatSize) {
    if (formatOffset == 0 || formatSize < 16) return true; // the loader refuses it
    const uint8_t *f = data + formatOffset;
    uint32_t channels = f[2] | f[3] << 8;
    uint32_t blockAlign = f[12] | f[13] << 8;
    uint32_t bitsPerSample = f[14] | f[15] << 8;
    return bitsPerSample != 24 || blockAlign >= 3 * channels;
}

bool soundLoadWav(uint8_t *data, size_t size, SDL_AudioSpec *audioFormat, uint8_t **buffer,
                  uint32_t *length) {
    *buffer = nullptr;
    *length = 0;
    // Loading from the bytes read, which may not change as the file may. At most the file's
    // size, a data chunk no larger, and the decoded sample: 4 bytes a byte of data at most
    // (4-bit ADPCM to 16 bits).
    uint32_t formatSize = 0;
    size_t formatOffset = soundClampSizes(data, size, &formatSize);
    if (!soundHasWholeFrames(data, formatOffset, formatSize)) {
        SDL_SetError("WAV blocks smaller than one sample of each channel");
        return false;
    }
    SDL_RWops *rw = SDL_RWFromConstMem(data, (int)size);
    if (SDL_LoadWAV_RW(rw, 1, audioFormat, buffer, length) != nullptr) return true;
    *buffer = nullptr;
    *length = 0;
    return false;
}

static void soundLoad(int i, SDL_AudioSpec *audioFormat) {
    char path[32];
    snprintf(path, sizeof(path), "sound%d.wav", i);
    sounds[i].buffer = nullptr;
    sounds[i].length = 0;
    size_t size = 0;
    bool loaded = false;
    uint8_t *data = readFileOrNull(dataPath(path), &size);
    if (data == nullptr)
        SDL_SetError("Couldn't open %s", path);
    else
        loaded = soundLoadWav(data, size, audioFormat, &sounds[i].buffer, &sounds[i].length);
    free(data);
    // A file with an empty data chunk loads without a buffer: no warning, and nothing to play.
    if (!loaded) debugMsg("SDL_LoadWAV() warning: %s", SDL_GetError());
}

void soundInit() {
    if (soundDisabled) return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        debugMsg("SDL init audio error: %s", SDL_GetError());
        soundDisabled = 1;
        return;
    }
    SDL_AudioSpec audioFormat;
    memset(&audioFormat, 0, sizeof(audioFormat));
    // No file loaded: the device still needs a format, and unsigned 8-bit mono is the samples'.
    audioFormat.freq = 22050;
    audioFormat.format = AUDIO_U8;
    audioFormat.channels = 1;
    for (int i = 0; i < SOUND_NUM_SAMPLES; i++) soundLoad(i, &audioFormat);
    audioFormat.samples = SOUND_FRAMES;
    audioFormat.callback = soundCallback;
    audioFormat.userdata = nullptr;
    if (SDL_OpenAudio(&audioFormat, nullptr) != 0) {
        debugMsg("SDL_OpenAudio() error: %s", SDL_GetError());
        soundDisabled = 1;
        return;
    }
    if (audioFormat.format == AUDIO_U8)
        silenceByte = 127;
    else
        silenceByte = SDL_AUDIO_ISSIGNED(audioFormat.format) ? 0x00 : 0x80;
    currentRemaining = 0;
    SDL_PauseAudio(0);
}

void soundCallback(void *, uint8_t *buffer, int length) {
    uint32_t len = length > 0 ? (uint32_t)length : 0;
    if (currentRemaining > len) {
        memcpy(buffer, currentPtr, len);
        currentPtr += len;
        currentRemaining -= len;
    } else {
        if (currentRemaining > 0) memcpy(buffer, currentPtr, currentRemaining);
        memset(buffer + currentRemaining, silenceByte, len - currentRemaining);
        currentRemaining = 0;
    }
}

void soundPlay(int number) {
    if (soundDisabled) return;
    if (number < 0 || number >= SOUND_NUM_SAMPLES) {
        debugMsg("soundPlay(): wrong sound sample index #%d", number);
        return;
    }
    if (sounds[number].length == 0) {
        debugMsg("Non-existent sound sample #%d", number);
        return;
    }
    SDL_LockAudio();
    currentPtr = sounds[number].buffer;
    currentRemaining = sounds[number].length;
    SDL_UnlockAudio();
}

void soundEnd() {
    if (soundDisabled) return;
    SDL_CloseAudio();
    for (Sample &s : sounds)
        if (s.buffer != nullptr) SDL_FreeWAV(s.buffer);
}
