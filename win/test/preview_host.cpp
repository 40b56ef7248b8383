// preview_host: a stand-in for the screensaver settings' preview monitor, for the Windows
// checks. It makes a window of the preview's size at (100, 100) in magenta, starts
// `velmora.scr /p HWND` in it, prints the window's handle and client rectangle on screen, and
// on a key press (or when closed) destroys its window, waits for velmora to end and exits with
// velmora's status (124 when velmora did not end within 30 seconds of the window's end).
// preview_host PROGRAM [/p:]: the window's handle after "/p " (the system's way), or after "/p:".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

static LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: preview_host PROGRAM [/p:]\n");
        return 2;
    }
    const int width = 152, height = 112;
    const char *word = argc > 2 && strcmp(argv[2], "/p:") == 0 ? "/p:" : "/p ";
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = hostProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    windowClass.lpszClassName = "velmora-preview-host";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "velmora preview host", WS_POPUP | WS_VISIBLE,
                                  100, 100, width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 2;
    SetForegroundWindow(window);
    SetFocus(window);
    char command[MAX_PATH + 64];
    snprintf(command, sizeof(command), "\"%s\" %s%lu", argv[1], word, (unsigned long)(uintptr_t)window);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "preview_host: cannot start %s\n", command);
        return 2;
    }
    RECT client;
    GetClientRect(window, &client);
    POINT corner = { 0, 0 };
    ClientToScreen(window, &corner);
    printf("%lu %ld %ld %ld %ld\n", (unsigned long)(uintptr_t)window, corner.x, corner.y, client.right,
           client.bottom);
    fflush(stdout);
    MSG message;
    // The key press that ends it reaches this window only if velmora never took the focus.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // Messages are still handled meanwhile, as a settings dialog handles them: a window of
    // velmora's may be sending this thread one as it ends.
    DWORD status = 124, start = GetTickCount();
    while (GetTickCount() - start < 30000) {
        DWORD woken = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 1000, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &status);
            break;
        }
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    if (status == 124) TerminateProcess(process.hProcess, 124);
    printf("velmora ended: %lu\n", (unsigned long)status);
    return (int)status;
}
