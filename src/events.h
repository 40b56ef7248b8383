// events: the tick clock, frame waits, window and keyboard events, hot keys.
#pragma once

// 1: Space, Return, M and Alt+Return act as hot keys (the `hotkeys` option).
extern int evHotKeysEnabled;
