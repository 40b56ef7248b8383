// sound: the 25 samples and the audio callback that plays one at a time.
#pragma once

// Not 0: every sound operation returns at once (the `nosound` option, or no audio device).
extern int soundDisabled;
