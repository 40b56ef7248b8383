// config: the per-user state file that keeps the story day between runs.
#pragma once

// The contents of the state file.
struct StoryDayState {
    int currentDay; // the story day, 1 to 11
    int date;       // the local day of the year on which currentDay last changed
};

// "$HOME/.velmora", or ".velmora" when HOME is unset or empty; built on the first call.
const char *cfgFullPath();
// Both fields are 0 when the file cannot be opened, is no regular file, or holds neither key.
void cfgFileRead(StoryDayState *state);
// Replaces the file whole, through a temporary file in the same directory, so that it is
// never lost or left half-written; a file that may not be written is left alone. A link to a
// regular file is written through, and the file keeps its permissions; anything else under the
// name or at the link's end (a FIFO, a socket, a device node, nothing) stays, with one warning.
// In a directory that takes no new file, a file that may be written is rewritten in place.
// Temporary files that a write which never finished left in the directory are removed.
void cfgFileWrite(const StoryDayState *state);
