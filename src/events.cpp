// events: the tick clock, frame waits, window and keyboard events, hot keys.
#include "events.h"

int evHotKeysEnabled = 0;
