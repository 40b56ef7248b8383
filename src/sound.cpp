// sound: the 25 samples and the audio callback that plays one at a time.
#include "sound.h"

int soundDisabled = 0;
