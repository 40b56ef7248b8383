// settings_win: the screensaver's settings, kept under HKCU\Software\velmora: sound on or off
// and the data folder chosen in the settings dialog.
#pragma once

#include <windows.h>

struct WinSettings {
    int isSoundOn;             // "Sound", a DWORD; off when missing, as a screensaver host's hack
    char dataFolder[MAX_PATH]; // "DataFolder"; "" to look in the usual places
};

// The settings as saved; the defaults for what is missing or unreadable.
void winSettingsLoad(WinSettings *settings);
// False when the registry refuses them.
bool winSettingsSave(const WinSettings *settings);
