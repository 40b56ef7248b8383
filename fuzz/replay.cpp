// The replay driver: feeds every file named on the command line, and every file of every
// folder named, to the target's entry point once, in name order. It stands in for libFuzzer's
// main, so that the corpora run as ordinary tests with any compiler and in every build.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz.h"

static bool replayReadFile(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool isRead = !ferror(f);
    fclose(f);
    return isRead;
}

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "replay: cannot open %s\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(argv[i]);
            continue;
        }
        DIR *dir = opendir(argv[i]);
        if (dir == nullptr) {
            fprintf(stderr, "replay: cannot read the folder %s\n", argv[i]);
            return 2;
        }
        std::vector<std::string> names;
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    if (files.empty()) {
        fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    for (const std::string &path : files) {
        if (!replayReadFile(path, bytes)) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        // The driver's own copy has the input's exact size, as libFuzzer's has.
        uint8_t *input = fuzzCopy(bytes.data(), bytes.size());
        fprintf(stderr, "replay: %s\n", path.c_str());
        LLVMFuzzerTestOneInput(input, bytes.size());
        free(input);
    }
    printf("replay: %zu inputs\n", files.size());
    return 0;
}
