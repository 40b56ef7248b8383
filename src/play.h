// play: the play loops: the one step that every mode's loop repeats, a whole ADS scene, the ttm
// mode's one script, the intro and the fade-out.
#pragma once

#include <cstdint>

#include "scenes.h"

// How the threads of one mode take their turns in a step.
struct PlayMode {
    // A thread's turn (with its debug line): draws its next frame; true when its scene ended.
    bool (*turn)(SceneThread *thread, int index);
    // Paced: a thread takes its turn when its timer has run out, with its timer reloaded from
    // its delay first; the waves take theirs likewise; the next wait is the soonest timer (300
    // at most, without the waves), and every timer counts it down. Unpaced: every thread in
    // use takes its turn in every step, and the next wait is the smallest delay among them.
    bool isPaced;
    // Paced only: the waves take their turn and pace the step even when they are not shown.
    bool hasWavesAlways;
    // Paced only: the debug trace shows the thread table before the frame.
    bool hasThreadTable;
    // Paced only: the end of the wait of each thread whose timer ran out; nullptr for none.
    void (*endOfWait)(int index);
    // Checked before every step: false ends the loop.
    bool (*goesOn)();
};

// One step: the waves' and the threads' turns, one frame shown after waiting `wait` ticks
// (the holiday layer on top in a paced mode), then the next wait counted down from the timers
// and the ends of the waits. Returns the ticks the next frame waits.
uint16_t playStep(const PlayMode *mode, uint16_t wait);
// A mode's loop: steps while the mode goes on (the one check every loop makes). Each play loop shows its
// first frame at once and returns the ticks that its last frame asked to stay on screen, for whatever is
// shown next; wait is what the frame on screen still asks for.
uint16_t playRun(const PlayMode *mode, uint16_t wait);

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
