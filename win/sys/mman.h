// sys/mman.h for the Windows build, which has none: the anonymous private mappings the engine
// asks for (pages of zeros, given to the process only when first touched) from VirtualAlloc.
// The two calls are declared here as the system's headers declare them: <windows.h> would bring
// its macros (near, far...) into the engine's sources.
#pragma once

#include <cstddef>

extern "C" {
__declspec(dllimport) void *__stdcall VirtualAlloc(void *address, unsigned long long size, unsigned long type,
                                                   unsigned long protect);
__declspec(dllimport) int __stdcall VirtualFree(void *address, unsigned long long size, unsigned long type);
}

#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_PRIVATE 0x02
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED ((void *)-1)

inline void *mmap(void *, size_t length, int, int, int, long) {
    const unsigned long memCommit = 0x1000, memReserve = 0x2000, pageReadWrite = 0x04;
    void *pages = VirtualAlloc(nullptr, length, memReserve | memCommit, pageReadWrite);
    return pages != nullptr ? pages : MAP_FAILED;
}

inline int munmap(void *pages, size_t) {
    const unsigned long memRelease = 0x8000;
    return VirtualFree(pages, 0, memRelease) ? 0 : -1;
}
