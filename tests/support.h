// Helpers shared by the tests: temporary directories, archives made with the writer, and
// runs of the real velmora binary with its output and exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "writer.h"

namespace support {

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dirPath; }
    std::string file(const std::string &name) const { return dirPath + "/" + name; }
    void write(const std::string &name, const writer::Bytes &bytes) const;
    void write(const std::string &name, const std::string &text) const;
    std::string read(const std::string &name) const; // whole file, empty if missing
    bool exists(const std::string &name) const;

  private:
    std::string dirPath;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal number when the process was killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs build/velmora with the words given, in directory dir, with no standard input, under a
// time limit; extraEnv entries are "NAME=value" added to the environment, replacing those of the
// same name. SDL is always told to use its dummy video and audio drivers, and velmora finds no
// data folder past the current one unless extraEnv names one.
RunResult runVelmora(const std::string &dir, const std::vector<std::string> &words,
                     const std::vector<std::string> &extraEnv = {}, int timeoutSeconds = 60);

// Runs any program the same way (argv[0] is the path).
RunResult runProgram(const std::string &dir, const std::vector<std::string> &argv,
                     const std::vector<std::string> &extraEnv = {}, int timeoutSeconds = 60);

// The paths of the velmora and velmora-pack binaries under test.
std::string velmoraPath();
std::string packPath();

// Writes the archive into dir, makes dir the current folder, loads it, and opens the window in
// windowed mode with SDL's dummy drivers: the start of every in-process engine test program.
// closeArchive goes back to "/" and shuts the window and SDL down.
void openArchive(const writer::Archive &archive, const TempDir &dir);
void closeArchive();

// Both standard streams while body runs, with debug lines on or off.
struct Output {
    std::string out, err;
};
Output capture(const std::function<void()> &body, bool debug = true);

// Turns maximum speed on, as the M hot key does, so that the play loops run without waiting.
// Call after graphicsInit; returns whether it took.
bool startMaximumSpeed();

// The 16-colour palette most fixtures use, padded to 256 colours of black.
std::vector<std::array<uint8_t, 3>> testPalette();

// Packs pixel colours (one 0..15 value a pixel, row by row) two to a byte.
writer::Bytes packPixels(const std::vector<uint8_t> &colours);

} // namespace support
