// sound: the 25 samples and the audio callback that plays one at a time.
#include "sound.h"
#include "sound_hooks.h"

#include <SDL.h>
#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>

#include "datadir.h"
#include "platform.h"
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

// The device plays one format whatever the files hold, the samples' own: unsigned 8-bit mono
// at 22050 Hz. Each sample is converted to it once, as it loads, so that the callback only
// copies, and a buffer of the device always lasts 46 ms (a device at a file's 1 Hz would
// take minutes to close).
enum { SOUND_FRAMES = 1024, SOUND_RATE = 22050, SOUND_CHANNELS = 1 };
static const SDL_AudioFormat soundFormat = AUDIO_U8;
// The rates sound cards play, from telephone quality to studio recordings; a file at another
// rate is left out, as converting it would take far more memory than the file (or far less
// sound than it holds).
enum { SOUND_MIN_RATE = 4000, SOUND_MAX_RATE = 192000 };
// Silence in unsigned 8-bit samples, as the callback has always filled it.
enum { SOUND_SILENCE = 127 };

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

// Converts a loaded sample to the device's format, in place of the one loaded; false, with
// SDL's error set, for a format SDL cannot convert.
static bool soundConvert(Sample *sample, const SDL_AudioSpec *from) {
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, from->format, from->channels, from->freq, soundFormat, SOUND_CHANNELS,
                          SOUND_RATE) < 0)
        return false;
    if (!cvt.needed || sample->buffer == nullptr) return true;
    // Whole frames only, and a result that SDL's int lengths hold.
    uint32_t frameBytes = (uint32_t)SDL_AUDIO_BITSIZE(from->format) / 8 * from->channels;
    uint32_t length = sample->length - sample->length % frameBytes;
    uint64_t room = (uint64_t)length * (uint64_t)cvt.len_mult;
    if (room > 0x7FFFFFFF) {
        SDL_SetError("sample of %u bytes too long to convert", sample->length);
        return false;
    }
    cvt.buf = (uint8_t *)SDL_malloc(room > 0 ? (size_t)room : 1);
    if (cvt.buf == nullptr) {
        SDL_OutOfMemory();
        return false;
    }
    memcpy(cvt.buf, sample->buffer, length);
    cvt.len = (int)length;
    if (SDL_ConvertAudio(&cvt) != 0) {
        SDL_free(cvt.buf);
        return false;
    }
    SDL_FreeWAV(sample->buffer);
    sample->buffer = cvt.buf;
    sample->length = (uint32_t)cvt.len_cvt;
    return true;
}

static void soundLoad(int i) {
    char name[32];
    snprintf(name, sizeof(name), "sound%d.wav", i);
    Sample *sample = &sounds[i];
    sample->buffer = nullptr;
    sample->length = 0;
    size_t size = 0;
    bool loaded = false;
    const char *path = dataPath(name);
    uint8_t *data = utilsReadFileOrNull(path, &size);
    SDL_AudioSpec format;
    memset(&format, 0, sizeof(format));
    if (data == nullptr)
        SDL_SetError("Couldn't open %s", name);
    else
        loaded = soundLoadWav(data, size, &format, &sample->buffer, &sample->length);
    free(data);
    if (loaded && (format.freq < SOUND_MIN_RATE || format.freq > SOUND_MAX_RATE)) {
        warningMsg(
            "Warning : %s is left out: its rate of %d Hz is outside the %d to %d Hz that sound cards play",
            path, format.freq, SOUND_MIN_RATE, SOUND_MAX_RATE);
        SDL_FreeWAV(sample->buffer);
        sample->buffer = nullptr;
        sample->length = 0;
        return;
    }
    if (loaded && !soundConvert(sample, &format)) {
        SDL_FreeWAV(sample->buffer);
        sample->buffer = nullptr;
        sample->length = 0;
        loaded = false;
    }
    // A file with an empty data chunk loads without a buffer: no warning, and nothing to play.
    if (!loaded) debugMsg("SDL_LoadWAV() warning: %s", SDL_GetError());
}

// ALSA reports a missing sound card in lines of its own on standard error, eight for one failed
// open. SDL loads the same library: loaded first and kept, it reports to a handler that says
// nothing, and velmora says what it means once (soundWithout).
static void soundAlsaQuiet(const char *, int, const char *, int, const char *, ...) {}

static void soundQuietAlsa() {
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    typedef void (*Handler)(const char *, int, const char *, int, const char *, ...);
    typedef int (*SetHandler)(Handler);
    SetHandler setHandler = (SetHandler)dlsym(alsa, "snd_lib_error_set_handler");
    if (setHandler != nullptr) setHandler(soundAlsaQuiet);
}

// No device to play on: the user hears of it once, but for a screensaver host's log.
static void soundWithout() {
    soundDisabled = 1;
    if (platformIsHosted())
        debugMsg("No sound device: playing without sound");
    else
        warningMsg("Warning : no sound device could be opened: playing without sound");
}

void soundInit() {
    if (soundDisabled) return;
    soundQuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        debugMsg("SDL init audio error: %s", SDL_GetError());
        soundWithout();
        return;
    }
    for (int i = 0; i < SOUND_NUM_SAMPLES; i++) soundLoad(i);
    SDL_AudioSpec audioFormat;
    memset(&audioFormat, 0, sizeof(audioFormat));
    audioFormat.freq = SOUND_RATE;
    audioFormat.format = soundFormat;
    audioFormat.channels = SOUND_CHANNELS;
    audioFormat.samples = SOUND_FRAMES;
    audioFormat.callback = soundCallback;
    audioFormat.userdata = nullptr;
    if (SDL_OpenAudio(&audioFormat, nullptr) != 0) {
        debugMsg("SDL_OpenAudio() error: %s", SDL_GetError());
        soundWithout();
        return;
    }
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
        memset(buffer + currentRemaining, SOUND_SILENCE, len - currentRemaining);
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
