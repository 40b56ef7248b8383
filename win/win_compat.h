// win_compat: the few POSIX calls the engine makes that Windows' C library spells otherwise,
// forced into every engine source of the Windows build.
#pragma once

#include <direct.h>
#include <io.h>
#include <stdlib.h>

// Windows folders have no permission bits to give.
#define mkdir(path, mode) _mkdir(path)

inline int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
