// velmora-demo: writes the demo island's pictures and palette in the source layout that
// velmora-pack reads, or with `icons`, the program's icon in the layout of an icon theme.
#include <cstdio>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "demo.h"

// Creates SOURCE-FOLDER and then its three subfolders before the demo functions write into them,
// since mkdir makes one level at a time. The result of mkdir is not examined, so existing folders
// do not stop a rerun; a std::exception gives exit code 1.
static void makeDir(const std::string &path) {
    mkdir(path.c_str(), 0755);
}

int main(int argc, char **argv) {
    bool isIcons = argc == 3 && std::string(argv[1]) == "icons";
    if (argc != 2 && !isIcons) {
        fputs("usage: velmora-demo SOURCE-FOLDER\n       velmora-demo icons THEME-FOLDER\n", stderr);
        return 1;
    }
    std::string dir = argv[argc - 1];
    try {
        if (isIcons) {
            demo::makeIcons(dir);
            return 0;
        }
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
