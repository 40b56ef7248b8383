// state_file_check: the file operations the story's state file is written with, on the web's
// file system (run by node): a temporary file made, locked, given a plain file's permissions,
// written and renamed over the old file; a leftover found and removed. Exit status 0 when
// every step did what it does on the desktop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int numFailed = 0;

static void expect(bool isTrue, const char *what) {
    printf("%s - %s\n", isTrue ? "ok" : "not ok", what);
    if (!isTrue) numFailed++;
}

static bool writeState(const char *dest, const char *text) {
    char temp[] = "/home/web_user/.velmora.tmp.XXXXXX";
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return false;
    bool isLocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    mode_t mask = umask(0);
    umask(mask);
    bool isWritten = fchmod(fd, 0666 & ~mask) == 0 &&
                     write(fd, text, strlen(text)) == (ssize_t)strlen(text) && fsync(fd) == 0 &&
                     rename(temp, dest) == 0;
    close(fd);
    return isLocked && isWritten;
}

static bool holds(const char *path, const char *text) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) return false;
    char buffer[64] = "";
    size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
    fclose(f);
    buffer[n] = 0;
    return strcmp(buffer, text) == 0;
}

int main() {
    const char *state = "/home/web_user/.velmora";
    mode_t mask = umask(022);
    umask(mask);
    expect(mask == 022, "the mask is the desktop's 022");
    expect(writeState(state, "currentDay=1\ndate=357\n"),
           "a first state file written through a temporary file");
    struct stat st;
    expect(stat(state, &st) == 0 && (st.st_mode & 0777) == 0644, "it has a plain file's permissions");
    expect(holds(state, "currentDay=1\ndate=357\n"), "it reads back");
    expect(writeState(state, "currentDay=2\ndate=358\n"), "a second one renamed over it");
    expect(holds(state, "currentDay=2\ndate=358\n") && access(state, W_OK) == 0,
           "which reads back and may be written");
    int fd = open("/home/web_user/.velmora.tmp.AbC123", O_CREAT | O_WRONLY, 0600);
    expect(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0, "a leftover temporary file is locked by its writer");
    close(fd);
    int again = open("/home/web_user/.velmora.tmp.AbC123", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    expect(again >= 0 && flock(again, LOCK_EX | LOCK_NB) == 0 &&
               unlink("/home/web_user/.velmora.tmp.AbC123") == 0,
           "once closed, it is locked and removed by the next writer");
    close(again);
    printf("%d failed\n", numFailed);
    return numFailed == 0 ? 0 : 1;
}
