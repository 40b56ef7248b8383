// config_win: the state file on Windows, in place of config.cpp: %LOCALAPPDATA%\velmora\velmora.txt,
// the same two lines, replaced whole through a temporary file in the same folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include <shlobj.h>

#include "config.h"
#include "utils.h"

static const char cfgFolderName[] = "velmora";
static const char cfgFileName[] = "velmora.txt";
// Temporary files are the state file's name, a dot, the writer's process id and this.
static const char cfgTempSuffix[] = ".tmp";
static char *cfgPath = nullptr;
static char *cfgFolder = nullptr; // the folder of cfgPath, with its backslash; "" for none

const char *cfgFullPath() {
    if (cfgPath != nullptr) return cfgPath;
    char base[MAX_PATH] = "";
    const char *localAppData = getenv("LOCALAPPDATA");
    if (localAppData != nullptr && localAppData[0] != 0 && strlen(localAppData) < sizeof(base))
        strcpy(base, localAppData);
    else if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base) != S_OK)
        base[0] = 0;
    uint32_t size = (uint32_t)(strlen(base) + sizeof(cfgFolderName) + sizeof(cfgFileName) + 2);
    cfgFolder = (char *)safe_malloc(size);
    cfgPath = (char *)safe_malloc(size);
    if (base[0] != 0)
        snprintf(cfgFolder, size, "%s\\%s\\", base, cfgFolderName);
    else
        cfgFolder[0] = 0; // without a profile, the current folder
    snprintf(cfgPath, size, "%s%s", cfgFolder, cfgFileName);
    return cfgPath;
}

void cfgFileRead(StoryDayState *state) {
    state->currentDay = 0;
    state->date = 0;
    FILE *f = fopen(cfgFullPath(), "r");
    if (f == nullptr) return;
    char line[100];
    // A last line without its newline ends the file before it is looked at.
    while (fgets(line, sizeof(line), f) != nullptr && !feof(f)) {
        if (strncmp(line, "currentDay=", 11) == 0)
            state->currentDay = atoi(line + 11);
        else if (strncmp(line, "date=", 5) == 0)
            state->date = atoi(line + 5);
    }
    fclose(f);
}

static void cfgWarnNotWritten() {
    debugMsg("Warning: couldn't open %s for writing", cfgFileName);
}

// A temporary file is open, and shared with no other opener, exactly while its writer writes
// it: one that can be opened alone was left by a write that never finished.
static void cfgRemoveStaleTemps() {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof(pattern), "%s%s.*%s", cfgFolder, cfgFileName, cfgTempSuffix);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        char path[MAX_PATH * 2];
        snprintf(path, sizeof(path), "%s%s", cfgFolder, found.cFileName);
        HANDLE h = CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void cfgFileWrite(const StoryDayState *state) {
    const char *path = cfgFullPath();
    // Replacing a file that may not be written would change it all the same.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        cfgWarnNotWritten();
        return;
    }
    if (cfgFolder[0] != 0) CreateDirectoryA(cfgFolder, nullptr); // there already, as a rule
    cfgRemoveStaleTemps();
    char text[64];
    int length = snprintf(text, sizeof(text), "currentDay=%d\ndate=%d\n", state->currentDay, state->date);
    char temp[MAX_PATH * 2];
    snprintf(temp, sizeof(temp), "%s.%lu%s", path, (unsigned long)GetCurrentProcessId(), cfgTempSuffix);
    // Shared only for the rename, so that no sweep takes it while it is written.
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        cfgWarnNotWritten();
        return;
    }
    DWORD written = 0;
    bool isWritten = WriteFile(h, text, (DWORD)length, &written, nullptr) && written == (DWORD)length &&
                     FlushFileBuffers(h);
    const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    bool isMoved = isWritten && MoveFileExA(temp, path, how);
    CloseHandle(h);
    // Some file systems rename no file that is open.
    if (isWritten && !isMoved) isMoved = MoveFileExA(temp, path, how);
    if (!isMoved) {
        DeleteFileA(temp);
        cfgWarnNotWritten();
    }
}
