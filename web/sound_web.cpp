// sound_web: the 25 samples on a web page, in place of sound.cpp: read by the WAV reader (the
// page has no SDL) and handed to the page, which plays one at a time.
#include <cstdio>
#include <cstdlib>

#include "sound.h"
#include "utils.h"
#include "wav.h"
#include "page_bridge.h"

int soundDisabled = 0;

struct SoundWebSample {
    uint8_t *file; // the whole file, which sample points into
    WavSample sample;
};

static SoundWebSample sounds[SOUND_NUM_SAMPLES];

// The desktop's debug line for a sample that did not load, with the reader's reason in place
// of SDL's.
static void soundLoad(int i) {
    char path[32];
    snprintf(path, sizeof(path), "sound%d.wav", i);
    sounds[i] = SoundWebSample{ nullptr, WavSample{ nullptr, 0, 0, 0, 0 } };
    size_t size = 0;
    uint8_t *file = utilsReadFileOrNull(path, &size);
    if (file == nullptr) {
        // The desktop's debug lines, SDL's names and all: they are the program's fixed texts.
        debugMsg("SDL_LoadWAV() warning: Couldn't open %s", path);
        return;
    }
    const char *reason = "";
    if (!wavRead(file, size, &sounds[i].sample, &reason)) {
        sounds[i].sample = WavSample{ nullptr, 0, 0, 0, 0 };
        free(file);
        debugMsg("SDL_LoadWAV() warning: %s", reason);
        return;
    }
    sounds[i].file = file;
}

void soundInit() {
    if (soundDisabled) return;
    for (int i = 0; i < SOUND_NUM_SAMPLES; i++) soundLoad(i);
}

void soundPlay(int number) {
    if (soundDisabled) return;
    if (number < 0 || number >= SOUND_NUM_SAMPLES) {
        debugMsg("soundPlay(): wrong sound sample index #%d", number);
        return;
    }
    const WavSample &s = sounds[number].sample;
    if (s.length == 0) {
        debugMsg("Non-existent sound sample #%d", number);
        return;
    }
    webPlaySample(s.data, s.length, (int)s.rate, s.channels, s.bits);
}

void soundEnd() {
    if (soundDisabled) return;
    for (SoundWebSample &s : sounds) {
        free(s.file);
        s = SoundWebSample{ nullptr, WavSample{ nullptr, 0, 0, 0, 0 } };
    }
}
