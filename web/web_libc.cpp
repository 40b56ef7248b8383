// web_libc: what the web C library does otherwise than the desktop's, put right for velmora.
#include <sys/stat.h>

// The web C library's umask starts at 0777, so that a file given the permissions "a plain
// create would give" (0666 less the mask, as the state file's writer does) could be neither
// read nor written again. The desktop's usual mask, 022, is kept here instead.
static mode_t webUmask = 022;

extern "C" mode_t umask(mode_t mask) {
    mode_t old = webUmask;
    webUmask = mask & 0777;
    return old;
}
