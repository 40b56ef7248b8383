// Preloaded into xscreensaver's settings program, which reads a screensaver's settings only
// from its own folder of the system: the file velmora.xml there is read from the file that
// VELMORA_SETTINGS_FILE names instead, and VELMORA_SETTINGS_READ, when set, names a file made
// when it is opened a second time: the settings program reads it more than once, and has then
// said all it had to say of the first reading. Programs that the settings program starts (the
// preview) get neither.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set before any constructor of this library could run: plain pointers, no objects.
const char *settingsFile = nullptr, *readMark = nullptr;

__attribute__((constructor)) void takeSettings() {
    if (const char *file = getenv("VELMORA_SETTINGS_FILE")) settingsFile = strdup(file);
    if (const char *mark = getenv("VELMORA_SETTINGS_READ")) readMark = strdup(mark);
    unsetenv("VELMORA_SETTINGS_FILE");
    unsetenv("VELMORA_SETTINGS_READ");
    unsetenv("LD_PRELOAD");
}

const char *redirected(const char *path) {
    static const char suffix[] = "/velmora.xml";
    size_t length = path != nullptr ? strlen(path) : 0;
    if (settingsFile == nullptr || length < sizeof(suffix) - 1 ||
        strcmp(path + length - (sizeof(suffix) - 1), suffix) != 0)
        return path;
    return settingsFile;
}

} // namespace

extern "C" FILE *fopen(const char *path, const char *mode) {
    static auto real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    const char *to = redirected(path);
    FILE *f = real(to, mode);
    static int numOpened = 0;
    if (f != nullptr && to != path && ++numOpened == 2 && readMark != nullptr) {
        int fd = open(readMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return f;
}

extern "C" int stat(const char *path, struct stat *st) {
    static auto real = (int (*)(const char *, struct stat *))dlsym(RTLD_NEXT, "stat");
    return real(redirected(path), st);
}
