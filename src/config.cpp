// config: the per-user state file that keeps the story day between runs.
#include "config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils.h"

static const char cfgFileName[] = ".velmora";
static char *cfgPath = nullptr;

// Temporary files are this prefix and the six letters or digits that mkstemp picks, in the
// directory of the file they replace.
static const char cfgTempPrefix[] = ".velmora.tmp.";
static const char cfgTempLetters[] = "XXXXXX";
enum { CFG_TEMP_SUFFIX = sizeof(cfgTempLetters) - 1 };
// Another write's sweep may remove a temporary file in the instant between its making and its
// lock; a fresh name then does. More misses than this mean something else is at work.
enum { CFG_TEMP_ATTEMPTS = 3 };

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
    // Only a regular file is read: a FIFO would wait for a writer, a device might never end.
    int fd = open(cfgFullPath(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        close(fd);
        return;
    }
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

static bool cfgIsTempName(const char *name) {
    size_t prefix = sizeof(cfgTempPrefix) - 1;
    if (strncmp(name, cfgTempPrefix, prefix) != 0 || strlen(name) != prefix + CFG_TEMP_SUFFIX) return false;
    for (const char *c = name + prefix; *c != 0; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

// A temporary file is being written exactly while its writer holds a lock on it, and the
// system drops the lock when the writer ends, however it ends: a file of ours by name and
// owner that nobody locks was left by a write that never finished. Anything else stays.
static void cfgRemoveStaleTemps(const char *dirPath) {
    DIR *dir = opendir(dirPath);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        if (!cfgIsTempName(entry->d_name)) continue;
        int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

// Makes and locks a temporary file under the name in temp, whose last six characters it
// replaces; -1 when the directory refuses it.
static int cfgMakeTemp(char *temp) {
    size_t length = strlen(temp);
    for (int attempt = 0; attempt < CFG_TEMP_ATTEMPTS; attempt++) {
        memcpy(temp + length - CFG_TEMP_SUFFIX, cfgTempLetters, CFG_TEMP_SUFFIX);
        int fd = mkostemp(temp, O_CLOEXEC);
        if (fd < 0) return -1;
        // Where locks are not to be had, no sweep can take one either, and the file is safe.
        struct stat st;
        if ((flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) && fstat(fd, &st) == 0 &&
            st.st_nlink > 0)
            return fd;
        close(fd);
    }
    return -1;
}

enum CfgResult { CFG_WRITTEN, CFG_FAILED, CFG_NO_TEMP };

// The new file is written whole under a temporary name and renamed over the old one, so that
// the file is either the old or the new one whenever the program stops.
static CfgResult cfgWriteThroughTemp(const char *dest, const char *text, size_t length) {
    struct stat old;
    bool hasOld = stat(dest, &old) == 0;
    const char *slash = strrchr(dest, '/');
    size_t dirLength = slash != nullptr ? (size_t)(slash - dest) + 1 : 0;
    size_t size = dirLength + sizeof(cfgTempPrefix) + CFG_TEMP_SUFFIX;
    char *temp = (char *)safe_malloc((uint32_t)size);
    memcpy(temp, dest, dirLength);
    temp[dirLength] = 0;
    cfgRemoveStaleTemps(dirLength > 0 ? temp : ".");
    snprintf(temp + dirLength, size - dirLength, "%s%s", cfgTempPrefix, cfgTempLetters);
    int fd = cfgMakeTemp(temp);
    CfgResult result = CFG_NO_TEMP;
    if (fd >= 0) {
        // The new file gets the old one's permissions, or those a plain create would give; no
        // other thread makes files meanwhile.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, hasOld ? old.st_mode & 07777 : 0666 & ~mask);
        bool isWritten =
            write(fd, text, length) == (ssize_t)length && fsync(fd) == 0 && rename(temp, dest) == 0;
        if (!isWritten) unlink(temp);
        // Closed, and so unlocked, only once it has its final name or none.
        close(fd);
        result = isWritten ? CFG_WRITTEN : CFG_FAILED;
    }
    free(temp);
    return result;
}

// For a file in a directory that refuses new files. The new lines go over the old ones before
// the rest is cut off, so that a stop in between leaves the new lines followed by the end of
// the old ones, never an empty file; of a file this program wrote, that end is only the last
// digits of the old date, on a line of their own, which reading ignores.
static bool cfgWriteInPlace(const char *dest, const char *text, size_t length) {
    int fd = open(dest, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool isWritten =
        pwrite(fd, text, length, 0) == (ssize_t)length && ftruncate(fd, (off_t)length) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && isWritten;
}

// Only a regular file is replaced, or a link to one, which a dotfile manager may have made:
// renaming over a FIFO, a device node, a socket or a link to one would put a file in its place.
// True when the name is free or names such a file; anything else stays, with one warning.
static bool cfgIsReplaceable(const char *path) {
    static bool hasWarned = false;
    struct stat st;
    if (lstat(path, &st) != 0) return true; // no file yet: the write makes one, or fails as it must
    if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) st.st_mode = 0; // a dangling link
    // A directory takes no rename either, and fails as a file that cannot be opened does.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    if (!hasWarned)
        warningMsg("Warning : %s is not a regular file: it is left as it is, and the story's day is not kept",
                   path);
    hasWarned = true;
    return false;
}

void cfgFileWrite(const StoryDayState *state) {
    const char *path = cfgFullPath();
    if (!cfgIsReplaceable(path)) return;
    // Renaming over a file that may not be written would change it all the same.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        cfgWarnNotWritten();
        return;
    }
    char text[64];
    int length = snprintf(text, sizeof(text), "currentDay=%d\ndate=%d\n", state->currentDay, state->date);
    // A link is followed, as writing through it would, so that the link itself stays.
    char *target = realpath(path, nullptr);
    const char *dest = target != nullptr ? target : path;
    CfgResult result = cfgWriteThroughTemp(dest, text, (size_t)length);
    if (result == CFG_NO_TEMP && cfgWriteInPlace(dest, text, (size_t)length)) result = CFG_WRITTEN;
    if (result != CFG_WRITTEN) cfgWarnNotWritten();
    free(target);
}
