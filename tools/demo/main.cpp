// velmora-demo: writes the demo island's pictures and palette in the source layout that
// velmora-pack reads.
#include <cstdio>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "demo.h"

static void makeDir(const std::string &path) {
    mkdir(path.c_str(), 0755);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: velmora-demo SOURCE-FOLDER\n", stderr);
        return 1;
    }
    std::string dir = argv[1];
    try {
        makeDir(dir);
        for (const char *sub : { "/PAL", "/SCR", "/BMP" }) makeDir(dir + sub);
        demo::writePalette(dir + "/PAL/VELMORA.PAL.txt");
        demo::makeScreens(dir);
        demo::makeIsland(dir);
        demo::makeIslander(dir);
        demo::makeProps(dir);
        demo::makeSky(dir);
    } catch (const std::exception &e) {
        fprintf(stderr, "velmora-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
