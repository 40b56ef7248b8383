// datadir: the folder the data files are read from, the current folder or one where an
// installed program keeps them.
#include "datadir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "utils.h"

static const char dataMapName[] = "RESOURCE.MAP";
static const char dataDefaultDirs[] = "/usr/local/share:/usr/share";

static char dataFolder[DATA_PATH_SIZE]; // "" for the current folder
static char dataPathBuffer[DATA_PATH_SIZE];

// Joins folder, a slash (none after one that ends it) and name into out, of DATA_PATH_SIZE
// bytes; false when the result does not fit.
static bool dataJoin(char *out, const char *folder, int folderLength, const char *name) {
    const char *slash = folderLength > 0 && folder[folderLength - 1] == '/' ? "" : "/";
    int n = snprintf(out, DATA_PATH_SIZE, "%.*s%s%s", folderLength, folder, slash, name);
    return n >= 0 && n < DATA_PATH_SIZE;
}

// A map that cannot be read or is no file does not make a data folder.
static bool dataIsMap(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return false;
    struct stat st;
    bool isFile = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    fclose(f);
    return isFile;
}

// Takes folder as the data folder when it holds the map; source says where it came from.
static bool dataTry(const char *folder, const char *source) {
    char mapPath[DATA_PATH_SIZE];
    // Room for the longest name, so that no later path in the folder is cut.
    if (strlen(folder) + 1 + DATA_NAME_MAX >= DATA_PATH_SIZE) {
        debugMsg("Data folder %s (%s): path too long, not used", folder, source);
        return false;
    }
    dataJoin(mapPath, folder, (int)strlen(folder), dataMapName);
    if (!dataIsMap(mapPath)) {
        debugMsg("Data folder %s (%s): no %s", folder, source, dataMapName);
        return false;
    }
    debugMsg("Data folder %s (%s): used", folder, source);
    snprintf(dataFolder, sizeof(dataFolder), "%s", folder);
    return true;
}

// The same for folder + "/velmora", folder being the first length bytes of base.
static bool dataTryVelmora(const char *base, size_t length, const char *source) {
    char folder[DATA_PATH_SIZE];
    if (length >= DATA_PATH_SIZE || !dataJoin(folder, base, (int)length, "velmora")) {
        debugMsg("Data folder %.*s/velmora (%s): path too long, not used", (int)length, base, source);
        return false;
    }
    return dataTry(folder, source);
}

// Set and not empty, as the XDG variables are taken.
static const char *dataGetenv(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] != 0 ? value : nullptr;
}

void dataFindFolder() {
    dataFolder[0] = 0;
    // Data in the current folder is used as it always was, without a word.
    if (dataIsMap(dataMapName)) return;
    debugMsg("Data folder . (current folder): no %s", dataMapName);

    const char *velmoraData = dataGetenv("VELMORA_DATA");
    if (velmoraData != nullptr && dataTry(velmoraData, "VELMORA_DATA")) return;

    const char *dataHome = dataGetenv("XDG_DATA_HOME");
    const char *home = dataGetenv("HOME");
    if (dataHome != nullptr) {
        if (dataTryVelmora(dataHome, strlen(dataHome), "XDG_DATA_HOME")) return;
    } else if (home != nullptr) {
        char localShare[DATA_PATH_SIZE];
        if (dataJoin(localShare, home, (int)strnlen(home, DATA_PATH_SIZE), ".local/share")) {
            if (dataTryVelmora(localShare, strlen(localShare), "HOME")) return;
        } else {
            debugMsg("Data folder ~/.local/share/velmora (HOME): path too long, not used");
        }
    } else {
        debugMsg("Data folder ~/.local/share/velmora: neither XDG_DATA_HOME nor HOME is set");
    }

    const char *dirs = dataGetenv("XDG_DATA_DIRS");
    const char *dirsSource = dirs != nullptr ? "XDG_DATA_DIRS" : "XDG_DATA_DIRS default";
    if (dirs == nullptr) dirs = dataDefaultDirs;
    for (const char *p = dirs; *p != 0;) {
        size_t length = strcspn(p, ":");
        // An empty entry names no folder.
        if (length > 0 && dataTryVelmora(p, length, dirsSource)) return;
        p += length;
        if (*p == ':') p++;
    }
    debugMsg("No data folder holds %s", dataMapName);
}

const char *dataPath(const char *name) {
    if (dataFolder[0] == 0) return name;
    // dataTry left room for every name up to DATA_NAME_MAX.
    if (strlen(name) > DATA_NAME_MAX || !dataJoin(dataPathBuffer, dataFolder, (int)strlen(dataFolder), name))
        fatalError("path too long: %s/%s", dataFolder, name);
    return dataPathBuffer;
}
