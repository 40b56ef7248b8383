// events: frame pacing in ticks of 20 ms and the hot keys, on top of the platform's clock and
// events.
#pragma once

#include <cstdint>

#include "frame.h"

enum { EV_TICK_MS = 20 }; // every delay and timer counts ticks of 20 ms

// 1: Space, Return, M and Alt+Return act as hot keys (the `hotkeys` option).
extern int evHotKeysEnabled;

// Starts the tick clock: called once the window is open, before the first wait.
void eventsInit();
// Waits until ticks x 20 ms have passed since the previous wait ended, handling window and
// keyboard events meanwhile: it sleeps until its end or the next event; never returns when the
// user ends the program.
void eventsWaitTick(uint16_t ticks);
// Waits ticks, then presents the frame (platformPresent): how every composed frame and every
// fade-out step reaches the screen.
void eventsShowFrame(uint16_t ticks, const Frame *frame);
// Where frames go instead of the screen (a recording): with a sink set, eventsShowFrame hands
// each frame and its ticks to it and neither waits, presents nor polls events. nullptr goes back
// to the screen. The sink may end the program.
typedef void (*EventsFrameSink)(const Frame *frame, uint16_t ticks);
void eventsSetFrameSink(EventsFrameSink sink);
