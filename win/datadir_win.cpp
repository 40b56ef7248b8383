// datadir_win: the data folder on Windows, in place of datadir.cpp: the current folder, then
// the one the settings chose, then those where a user or the installer puts data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "datadir.h"
#include "settings_win.h"
#include "utils.h"

static const char dataMapName[] = "RESOURCE.MAP";

static char dataFolder[DATA_PATH_SIZE]; // "" for the current folder
static char dataPathBuffer[DATA_PATH_SIZE];

// Joins folder, a backslash (none after one that ends it) and name into out, of DATA_PATH_SIZE
// bytes; false when the result does not fit.
static bool dataJoin(char *out, const char *folder, const char *name) {
    size_t length = strlen(folder);
    const char *slash = length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/') ? "" : "\\";
    int n = snprintf(out, DATA_PATH_SIZE, "%s%s%s", folder, slash, name);
    return n >= 0 && n < DATA_PATH_SIZE;
}

// A map that cannot be read or is no file does not make a data folder.
static bool dataIsMap(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

static void dataUse(const char *folder, const char *source) {
    debugMsg("Data folder %s (%s): used", folder, source);
    snprintf(dataFolder, sizeof(dataFolder), "%s", folder);
}

// Takes folder as the data folder when it holds the map; source says where it came from.
static bool dataTry(const char *folder, const char *source) {
    char mapPath[DATA_PATH_SIZE];
    // Room for the longest name, so that no later path in the folder is cut.
    if (strlen(folder) + 1 + DATA_NAME_MAX >= DATA_PATH_SIZE) {
        debugMsg("Data folder %s (%s): path too long, not used", folder, source);
        return false;
    }
    dataJoin(mapPath, folder, dataMapName);
    if (!dataIsMap(mapPath)) {
        debugMsg("Data folder %s (%s): no %s", folder, source, dataMapName);
        return false;
    }
    dataUse(folder, source);
    return true;
}

// The folder name in the folder of the program (velmora.scr or velmora.exe).
static bool dataTryBesideProgram(const char *name, const char *source) {
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof(program));
    if (n == 0 || n >= sizeof(program)) return false;
    char *slash = strrchr(program, '\\');
    if (slash == nullptr) return false;
    slash[1] = 0;
    char folder[DATA_PATH_SIZE];
    return dataJoin(folder, program, name) && dataTry(folder, source);
}

void dataFindFolder() {
    dataFolder[0] = 0;
    // Data in the current folder is used as it always was, without a word.
    if (dataIsMap(dataMapName)) return;
    debugMsg("Data folder . (current folder): no %s", dataMapName);

    const char *velmoraData = getenv("VELMORA_DATA");
    if (velmoraData != nullptr && velmoraData[0] != 0 && dataTry(velmoraData, "VELMORA_DATA")) return;

    // The folder chosen in the settings is the one: without a map, the load says so.
    WinSettings settings;
    winSettingsLoad(&settings);
    if (settings.dataFolder[0] != 0) {
        if (strlen(settings.dataFolder) + 1 + DATA_NAME_MAX < DATA_PATH_SIZE) {
            dataUse(settings.dataFolder, "settings");
            return;
        }
        debugMsg("Data folder %s (settings): path too long, not used", settings.dataFolder);
    }

    if (dataTryBesideProgram("velmora", "beside the program")) return;
    const char *localAppData = getenv("LOCALAPPDATA");
    char folder[DATA_PATH_SIZE];
    if (localAppData != nullptr && localAppData[0] != 0 && dataJoin(folder, localAppData, "velmora") &&
        dataTry(folder, "LOCALAPPDATA"))
        return;
    if (dataTryBesideProgram("demo", "the demo island")) return;
    debugMsg("No data folder holds %s", dataMapName);
}

const char *dataPath(const char *name) {
    if (dataFolder[0] == 0) return name;
    if (strlen(name) > DATA_NAME_MAX || !dataJoin(dataPathBuffer, dataFolder, name))
        fatalError("path too long: %s\\%s", dataFolder, name);
    return dataPathBuffer;
}
