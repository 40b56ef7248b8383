// sound_win: the 25 samples on Windows, in place of sound.cpp: read by the WAV reader and played
// one at a time through the waveOut device, opened in the format of the last file that loaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include <mmsystem.h>

#include "datadir.h"
#include "sound.h"
#include "utils.h"
#include "wav.h"

int soundDisabled = 0;

struct SoundWinSample {
    uint8_t *file; // the whole file, which sample points into
    WavSample sample;
};

static SoundWinSample sounds[SOUND_NUM_SAMPLES];
static HWAVEOUT soundDevice = nullptr;
static WAVEHDR soundHeader; // the sample playing, handed to the device
static int soundHasHeader = 0;

// The desktop's debug line for a sample that did not load, with the reader's reason in place
// of SDL's.
static void soundLoad(int i) {
    char path[32];
    snprintf(path, sizeof(path), "sound%d.wav", i);
    sounds[i] = SoundWinSample{ nullptr, WavSample{ nullptr, 0, 0, 0, 0 } };
    size_t size = 0;
    uint8_t *file = utilsReadFileOrNull(dataPath(path), &size);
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

static void soundFreeSamples() {
    for (SoundWinSample &s : sounds) {
        free(s.file);
        s = SoundWinSample{ nullptr, WavSample{ nullptr, 0, 0, 0, 0 } };
    }
}

void soundInit() {
    if (soundDisabled) return;
    // No file loaded: the device still needs a format, and unsigned 8-bit mono is the samples'.
    WavSample format = { nullptr, 0, 22050, 1, 8 };
    for (int i = 0; i < SOUND_NUM_SAMPLES; i++) {
        soundLoad(i);
        if (sounds[i].file != nullptr) format = sounds[i].sample;
    }
    WAVEFORMATEX wave = {};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.rate;
    wave.wBitsPerSample = format.bits;
    wave.nBlockAlign = (WORD)(format.channels * format.bits / 8);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    MMRESULT result = waveOutOpen(&soundDevice, WAVE_MAPPER, &wave, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        char text[MAXERRORLENGTH] = "";
        waveOutGetErrorTextA(result, text, sizeof(text));
        debugMsg("SDL_OpenAudio() error: %s", text);
        soundDevice = nullptr;
        soundFreeSamples();
        soundDisabled = 1;
    }
}

// Whatever plays is cut off, and its buffer given back.
static void soundStop() {
    if (!soundHasHeader) return;
    waveOutReset(soundDevice);
    waveOutUnprepareHeader(soundDevice, &soundHeader, sizeof(soundHeader));
    soundHasHeader = 0;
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
    soundStop();
    memset(&soundHeader, 0, sizeof(soundHeader));
    soundHeader.lpData = (LPSTR)s.data;
    soundHeader.dwBufferLength = s.length;
    if (waveOutPrepareHeader(soundDevice, &soundHeader, sizeof(soundHeader)) != MMSYSERR_NOERROR) return;
    soundHasHeader = 1;
    waveOutWrite(soundDevice, &soundHeader, sizeof(soundHeader));
}

void soundEnd() {
    if (soundDisabled) return;
    soundStop();
    waveOutClose(soundDevice);
    soundDevice = nullptr;
    soundFreeSamples();
}
