// writer_compat: the POSIX file calls of the archive writer on Windows, forced into the writer
// and velmora-pack of the Windows build: renaming over a file replaces it, and files have no
// permission bits.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// No pipe to wait on. Files opened by velmora-pack are never inherited, and are read byte for
// byte, not as text.
#define O_NONBLOCK 0
#define O_CLOEXEC O_BINARY
// Windows has no symbolic links that stat would follow otherwise.
#define lstat(path, st) stat(path, st)

inline int fchmod(int, int) {
    return 0;
}

inline int writerRename(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
#define rename writerRename
