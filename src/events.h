// events: the tick clock, frame waits, window and keyboard events, hot keys.
#pragma once

#include <cstdint>

enum { EV_TICK_MS = 20 }; // every delay and timer counts ticks of 20 ms

// 1: Space, Return, M and Alt+Return act as hot keys (the `hotkeys` option).
extern int evHotKeysEnabled;

// Starts the tick clock; called by graphicsInit.
void eventsInit();
// Waits until ticks x 20 ms have passed since the previous wait ended, handling window and
// keyboard events meanwhile (in steps of 5 ms); never returns when the user ends the program.
// Called by grUpdateDisplay and by each step of a fade-out.
void eventsWaitTick(uint16_t ticks);

// The hot-key state, for tests.
int eventsIsPaused();
int eventsIsMaxSpeed();
