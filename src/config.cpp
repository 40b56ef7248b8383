// config: the per-user state file that keeps the story day between runs.
#include "config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils.h"

static const char cfgFileName[] = ".velmora";
static char *cfgPath = nullptr;

const char *cfgFullPath() {
    if (cfgPath != nullptr) return cfgPath;
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == 0) home = nullptr;
    uint32_t size = (uint32_t)(home != nullptr ? strlen(home) + 1 : 0) + sizeof(cfgFileName);
    cfgPath = (char *)safe_malloc(size);
    if (home != nullptr)
        snprintf(cfgPath, size, "%s/%s", home, cfgFileName);
    else
        snprintf(cfgPath, size, "%s", cfgFileName);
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

void cfgFileWrite(const StoryDayState *state) {
    const char *path = cfgFullPath();
    // Renaming over a file that may not be written would change it all the same.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        cfgWarnNotWritten();
        return;
    }
    // A link is followed, as writing through it would, so that the link itself stays; the new
    // file keeps the old one's permissions.
    char *target = realpath(path, nullptr);
    const char *dest = target != nullptr ? target : path;
    struct stat old;
    bool hasOld = stat(dest, &old) == 0;
    uint32_t size = (uint32_t)strlen(dest) + 32;
    char *temp = (char *)safe_malloc(size);
    snprintf(temp, size, "%s.%ld.tmp", dest, (long)getpid());
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0 && hasOld) fchmod(fd, old.st_mode & 07777);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(temp);
        }
        cfgWarnNotWritten();
    } else {
        fprintf(f, "currentDay=%d\n", state->currentDay);
        fprintf(f, "date=%d\n", state->date);
        bool isWritten = fflush(f) == 0 && fsync(fileno(f)) == 0;
        isWritten = fclose(f) == 0 && isWritten;
        if (!isWritten || rename(temp, dest) != 0) {
            unlink(temp);
            cfgWarnNotWritten();
        }
    }
    free(temp);
    free(target);
}
