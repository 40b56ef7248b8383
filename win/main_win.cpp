// main_win: velmora's entry point on Windows. Under the name velmora.scr it is also a
// screensaver: the words a screensaver host passes (/s, /p HWND, /c) choose the window, and
// with no word it shows its settings; every other command line goes to velmora's own main.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <windows.h>

#include <shlobj.h>

#include "datadir.h"
#include "main_win.h"
#include "resource_win.h"
#include "settings_win.h"
#include "utils.h"
#include "win_platform.h"

enum WinAction {
    WIN_ACTION_VELMORA,
    WIN_ACTION_SAVER,
    WIN_ACTION_PREVIEW,
    WIN_ACTION_SETTINGS,
    WIN_ACTION_NONE
};

static const char winTitle[] = "Velmora";
static const char winAbout[] =
    "Velmora, an open-source engine for\n"
    "the island scenes of a classic desktop screensaver,\n"
    "development version.\n\n"
    "The scenes come from the data folder: the one chosen here, else velmora\\ beside "
    "velmora.scr, %LOCALAPPDATA%\\velmora, or the demo island that comes with it.";

// The window handle a host passes: an unsigned decimal other than 0.
static bool winParseWindow(const char *text, HWND *window) {
    if (text == nullptr || *text == 0) return false;
    uint64_t value = 0;
    for (const char *c = text; *c != 0; c++) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (uint64_t)(*c - '0');
        if (value > UINT32_MAX) return false; // window handles are 32 bits wide, even here
    }
    if (value == 0) return false;
    *window = (HWND)(uintptr_t)value;
    return true;
}

// The host's word: "/s", "-S", "/p", "/p:1234", "/c", "/c:1234"; the letter, or 0 for none,
// and what follows the colon.
static char winSaverWord(const char *word, const char **rest) {
    if ((word[0] != '/' && word[0] != '-') || word[1] == 0) return 0;
    char letter = (char)(word[1] | 0x20);
    if (letter != 's' && letter != 'p' && letter != 'c' && letter != 'a') return 0;
    if (word[2] == 0) {
        *rest = nullptr;
        return letter;
    }
    if (word[2] != ':') return 0;
    *rest = word + 3;
    return letter;
}

static bool winIsScreensaverName() {
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof(program));
    return n >= 4 && n < sizeof(program) && _stricmp(program + n - 4, ".scr") == 0;
}

// {===== message boxes

// The program's own fatal text, for those who started it without a console.
static void winShowFatal(const char *message) {
    winHideWindow();
    while (*message == '\n') message++;
    MessageBoxA(nullptr, message, winTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// }=====

// {===== the settings dialog

static WinSettings winDialogSettings;

static void winShowFolder(HWND dialog) {
    SetDlgItemTextA(dialog, WIN_IDC_FOLDER,
                    winDialogSettings.dataFolder[0] != 0 ? winDialogSettings.dataFolder
                                                         : "(the usual places, then the demo island)");
}

// A folder without a map is no data folder: the text the screensaver would end with.
static bool winCheckFolder(HWND dialog, const char *folder) {
    char map[MAX_PATH + 16];
    snprintf(map, sizeof(map), "%s\\RESOURCE.MAP", folder);
    DWORD attributes = GetFileAttributesA(map);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    char text[MAX_PATH + 64];
    snprintf(text, sizeof(text), "Resources map file not found: %s", map);
    MessageBoxA(dialog, text, winTitle, MB_OK | MB_ICONERROR);
    return false;
}

static void winBrowse(HWND dialog) {
    BROWSEINFOA browse = {};
    char name[MAX_PATH];
    browse.hwndOwner = dialog;
    browse.pszDisplayName = name;
    browse.lpszTitle = "The folder of RESOURCE.MAP, its archive and the sounds:";
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    LPITEMIDLIST item = SHBrowseForFolderA(&browse);
    if (item == nullptr) return;
    char folder[MAX_PATH];
    if (SHGetPathFromIDListA(item, folder) && winCheckFolder(dialog, folder)) {
        snprintf(winDialogSettings.dataFolder, sizeof(winDialogSettings.dataFolder), "%s", folder);
        winShowFolder(dialog);
    }
    CoTaskMemFree(item);
}

static INT_PTR CALLBACK winDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        CheckDlgButton(dialog, WIN_IDC_SOUND, winDialogSettings.isSoundOn ? BST_CHECKED : BST_UNCHECKED);
        winShowFolder(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case WIN_IDC_BROWSE: winBrowse(dialog); return TRUE;
        case WIN_IDC_AUTOMATIC:
            winDialogSettings.dataFolder[0] = 0;
            winShowFolder(dialog);
            return TRUE;
        case WIN_IDC_ABOUT:
            MessageBoxA(dialog, winAbout, "About Velmora", MB_OK | MB_ICONINFORMATION);
            return TRUE;
        case IDOK:
            winDialogSettings.isSoundOn = IsDlgButtonChecked(dialog, WIN_IDC_SOUND) == BST_CHECKED;
            if (!winSettingsSave(&winDialogSettings))
                MessageBoxA(dialog, "The settings could not be saved in the registry.", winTitle,
                            MB_OK | MB_ICONERROR);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: break;
        }
        break;
    case WM_CLOSE: EndDialog(dialog, IDCANCEL); return TRUE;
    default: break;
    }
    return FALSE;
}

static int winSettingsDialog(HWND owner) {
    winSettingsLoad(&winDialogSettings);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(WIN_IDD_SETTINGS), owner,
                                     winDialogProc, 0);
    CoUninitialize();
    if (result == -1) fatalError("Could not show the settings: error %lu", (unsigned long)GetLastError());
    return 0;
}

// }=====

int main(int argc, char **argv) {
    // Pixels are the screen's own, not scaled up by the system.
    SetProcessDPIAware();
    // Files are written byte for byte as elsewhere: the dump's pictures and listings, the state
    // file. The console keeps its text mode.
    _fmode = _O_BINARY;
    WinAction action = WIN_ACTION_VELMORA;
    HWND window = nullptr;
    const char *rest = nullptr;
    char letter = argc > 1 ? winSaverWord(argv[1], &rest) : 0;
    if (letter == 's') action = WIN_ACTION_SAVER;
    if (letter == 'c') action = WIN_ACTION_SETTINGS;
    if (letter == 'a') action = WIN_ACTION_NONE; // a password of old Windows: none to change
    if (letter == 'p') {
        action = WIN_ACTION_PREVIEW;
        // Nothing to show in a host's preview when its window is none: the end, without a word.
        const char *word = rest != nullptr ? rest : (argc > 2 ? argv[2] : nullptr);
        if (!winParseWindow(word, &window) || !IsWindow(window)) return 1;
    }
    if (letter == 'c' && rest != nullptr && !winParseWindow(rest, &window)) window = nullptr;
    if (argc == 1 && winIsScreensaverName()) action = WIN_ACTION_SETTINGS;

    switch (action) {
    case WIN_ACTION_NONE: return 0;
    case WIN_ACTION_SETTINGS:
        utilsFatalErrorSink = winShowFatal;
        return winSettingsDialog(window != nullptr && IsWindow(window) ? window : nullptr);
    case WIN_ACTION_PREVIEW: {
        winSetMode(WIN_MODE_PREVIEW, window);
        static char *previewArgs[] = { argv[0], nullptr };
        return velmoraMain(1, previewArgs);
    }
    case WIN_ACTION_SAVER: {
        // One screensaver at a time: the system may start a second over the first.
        CreateMutexA(nullptr, TRUE, "velmora-screensaver");
        if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
        utilsFatalErrorSink = winShowFatal;
        winSetMode(WIN_MODE_SAVER, nullptr);
        WinSettings settings;
        winSettingsLoad(&settings);
        static char nosound[] = "nosound";
        static char *saverArgs[] = { argv[0], nosound, nullptr };
        return velmoraMain(settings.isSoundOn ? 1 : 2, saverArgs);
    }
    default: return velmoraMain(argc, argv);
    }
}
