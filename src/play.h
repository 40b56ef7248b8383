// play: the play loops: a whole ADS scene, the ttm mode's one script, and the intro.
#pragma once

#include <cstdint>

// Plays a whole ADS scene from a tag, until no scene thread is left, with the island's waves
// moving meanwhile when they are shown. Called by the story and the ads mode.
void playAds(const char *name, uint16_t tag);
// The ttm mode: plays the named script once, straight through, on thread 0.
void playSingleTtm(const char *name);
// The intro picture, shown once at the start of the story, then faded out.
void playIntro();
