// play: the play loops: a whole ADS scene, the ttm mode's one script, and the intro.
#pragma once

#include <cstdint>

// Each play loop shows its first frame at once and returns the ticks that its last frame asked
// to stay on screen, for whatever is shown next.

// Plays a whole ADS scene from a tag, until no scene thread is left, with the island's waves
// moving meanwhile when they are shown. Called by the story and the ads mode.
uint16_t playAds(const char *name, uint16_t tag);
// The ttm mode: plays the named script once, straight through, on thread 0.
uint16_t playSingleTtm(const char *name);
// The intro picture, shown once at the start of the story, then faded out.
void playIntro();
// Wipes the frame on screen with the next fade-out pattern, one step a tick. Called by the story
// after each sequence and by the intro.
void playFadeOut();
