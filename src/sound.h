// sound: the 25 samples and the audio callback that plays one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SOUND_NUM_SAMPLES = 25 }; // "sound0.wav" to "sound24.wav"

// Not 0: every sound operation returns at once (the `nosound` option, or no audio device).
extern int soundDisabled;

// Called by main once, after graphicsInit: loads the samples from the data folder, converts
// each to the device's one format, and starts the audio device; a missing file or device
// disables only what it must (no device: one warning, a debug line in a host's window).
void soundInit();
// Starts sample number, cutting off the one that plays. Called by PLAY_SAMPLE and the story.
void soundPlay(int number);
// Closes the device and frees the samples; called by main at the end of a mode.
void soundEnd();
// SDL's audio thread: copies the playing sample into the device buffer, then silence.
void soundCallback(void *userData, uint8_t *buffer, int length);
