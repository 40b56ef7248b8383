// settings_win: the screensaver's settings in the registry.
#include "settings_win.h"

#include <cstring>

// Keeps the sound switch and the data folder as two values under one key of the current user's
// registry. Loading sets the defaults first and replaces each only with a value of the right type
// and size, so a missing key leaves both at their defaults. Saving reports whether both were
// written.
static const char winSettingsKey[] = "Software\\velmora";

void winSettingsLoad(WinSettings *settings) {
    settings->isSoundOn = 0;
    settings->dataFolder[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, winSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExA(key, "Sound", nullptr, &type, (BYTE *)&value, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value))
        settings->isSoundOn = value != 0;
    char folder[MAX_PATH];
    // The query for "Sound" may have changed size, which is both input and output, so it is set
    // again to the new buffer's room.
    size = sizeof(folder);
    // A string that does not fit, or is not one, is as none.
    if (RegQueryValueExA(key, "DataFolder", nullptr, &type, (BYTE *)folder, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= sizeof(folder) &&
        memchr(folder, 0, size) != nullptr) {
        if (type == REG_EXPAND_SZ) {
            DWORD n = ExpandEnvironmentStringsA(folder, settings->dataFolder, sizeof(settings->dataFolder));
            // The count includes the terminator: 0 is a failure, and more than the buffer holds
            // means the expansion was cut, so no folder is kept.
            if (n == 0 || n > sizeof(settings->dataFolder)) settings->dataFolder[0] = 0;
        } else {
            strcpy(settings->dataFolder, folder);
        }
    }
    RegCloseKey(key);
}

bool winSettingsSave(const WinSettings *settings) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, winSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    DWORD value = settings->isSoundOn ? 1 : 0;
    bool isSaved =
        RegSetValueExA(key, "Sound", 0, REG_DWORD, (const BYTE *)&value, sizeof(value)) == ERROR_SUCCESS;
    // A failed first write skips this one. The + 1 stores the terminator that loading looks for.
    isSaved = isSaved && RegSetValueExA(key, "DataFolder", 0, REG_SZ, (const BYTE *)settings->dataFolder,
                                        (DWORD)strlen(settings->dataFolder) + 1) == ERROR_SUCCESS;
    RegCloseKey(key);
    return isSaved;
}
