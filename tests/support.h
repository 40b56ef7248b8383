// Helpers shared by the tests: temporary directories, archives made with the writer, runs of
// the real velmora binary and of forked copies of the test program with their output and exit
// status, the window on SDL's dummy drivers and its pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "writer.h"

struct SDL_Surface;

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

// The first program of that name on PATH or in the usual system folders, or "".
std::string findProgram(const std::string &name);

// A forked copy of this test program that runs body with its standard output and error going
// to files; it ends with status 0 when body returns, and a hang ends it with SIGALRM. Its heap
// is the whole program's, not the code's under test alone, so the leak checker of sanitizer
// builds stays out of it. startChild and finishChild let several children run side by side.
struct ChildRun {
    int status = -1; // exit status, or 128 + signal number
    std::string out, err;
    std::string report; // what the child handed back with reportFromChild
};
struct PendingChild {
    pid_t pid = -1;
    std::unique_ptr<TempDir> sink; // the child's output files
};
PendingChild startChild(const std::function<void()> &body, int timeoutSeconds = 120);
ChildRun finishChild(PendingChild &child);
ChildRun inChild(const std::function<void()> &body, int timeoutSeconds = 120);
// In a child: the text that its ChildRun's report holds, kept apart from its output.
void reportFromChild(const std::string &text);
// Keeps the leak checker out of this process: for the children of fork and of death tests.
void skipLeakCheck();

// SDL's dummy video and audio drivers for the window and the sound this process opens.
void useDummyDrivers();
// Loads the archive into the resource tables from a temporary folder, gone again on return (the
// tables keep what they read); the current folder stays.
void loadArchive(const writer::Archive &archive);
// The window in windowed mode, on the dummy drivers.
void openWindow();
// Writes the archive into dir, makes dir the current folder, loads it, and opens the window:
// the start of most in-process engine test programs. closeArchive goes back to "/" and shuts
// the window and SDL down.
void openArchive(const writer::Archive &archive, const TempDir &dir);
void closeArchive();

// A test program's archive, made and opened with the window at maximum speed before its first
// test, then ready runs; closed after its last test.
class ArchiveEnvironment : public ::testing::Environment {
  public:
    ArchiveEnvironment(std::function<writer::Archive()> makeArchive, std::function<void()> whenReady)
        : make(std::move(makeArchive)), ready(std::move(whenReady)) {}
    void SetUp() override;
    void TearDown() override;
    const std::string &folder() const { return dir->path(); } // where the archive is, from SetUp on

  private:
    std::function<writer::Archive()> make;
    std::function<void()> ready;
    std::unique_ptr<TempDir> dir;
};
// Registers the environment with the test program.
ArchiveEnvironment *addArchiveEnvironment(std::function<writer::Archive()> make,
                                          std::function<void()> ready = nullptr);

// A picture of w x h pixels all of one colour.
writer::Image solidImage(uint16_t w, uint16_t h, uint8_t colour);

// A pixel of the window surface as the surface stores it, and as 0x00RRGGBB whatever the
// surface's format.
uint32_t rawPixel(const SDL_Surface *sfc, int x, int y);
uint32_t windowPixel(const SDL_Surface *sfc, int x, int y);

// Both standard streams while body runs, with debug lines on or off.
struct Output {
    std::string out, err;
};
Output capture(const std::function<void()> &body, bool debug = true);

// The lines of text, without their newlines; a last line without one counts too.
std::vector<std::string> lines(const std::string &text);

// Vectors joined end to end, and one repeated n times: how the tests build expected lists.
template <typename T> std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
template <typename T> std::vector<T> repeated(int n, const std::vector<T> &v) {
    std::vector<T> out;
    for (int i = 0; i < n; i++) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Turns maximum speed on, as the M hot key does, so that the play loops run without waiting.
// Call after graphicsInit; returns whether it took.
bool startMaximumSpeed();

// The 16-colour palette most fixtures use, padded to 256 colours of black.
std::vector<std::array<uint8_t, 3>> testPalette();

// Packs pixel colours (one 0..15 value a pixel, row by row) two to a byte.
writer::Bytes packPixels(const std::vector<uint8_t> &colours);

} // namespace support
