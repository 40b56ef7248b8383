// The test helpers of tests/support.h on Windows, for the engine's tests that build there: the
// temporary folders, runs of velmora.exe with their output and status, archives loaded in
// process, the window of the Windows platform and captured output. Forked children and SDL's
// surfaces have no Windows form; the tests that need them are not built for Windows.
#include "support.h"

#include <windows.h>

#include "events.h"
#include "events_hooks.h"
#include "graphics.h"
#include "platform.h"
#include "resource.h"
#include "utils.h"

#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <sstream>
#include <stdexcept>

namespace support {

// Creating the folder is itself the test that the name is free, so two runs cannot both claim one.
// The attempt number is part of the name because the tick count may not have moved between two
// tries.
TempDir::TempDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; attempt++) {
        char name[64];
        snprintf(name, sizeof(name), "velmora-test-%lu-%u-%u", (unsigned long)GetCurrentProcessId(),
                 (unsigned)GetTickCount(), attempt);
        std::filesystem::path candidate = base / name;
        if (CreateDirectoryA(candidate.string().c_str(), nullptr)) {
            dirPath = candidate.string();
            return;
        }
        // Only a name already taken is worth another try; another error, such as a missing parent
        // folder, would come back each time.
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 1000)
            throw std::runtime_error("no temporary folder");
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a file that cannot be removed, which would end the
    // program from inside a destructor. What cannot be deleted stays behind silently.
    std::filesystem::remove_all(dirPath, ec);
}

void TempDir::write(const std::string &name, const writer::Bytes &bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    // A stream that failed to open stays failed through the write, so this check catches that case
    // too.
    if (!f) throw std::runtime_error("cannot write " + file(name));
}

void TempDir::write(const std::string &name, const std::string &text) const {
    write(name, writer::Bytes(text.begin(), text.end()));
}

// A missing file reads as an empty string, the same as an empty one; exists() tells them apart.
std::string TempDir::read(const std::string &name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(const std::string &name) const {
    return GetFileAttributesA(file(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string velmoraPath() {
    return VELMORA_BINARY;
}

std::string packPath() {
    return VELMORA_PACK_BINARY;
}

std::string findProgram(const std::string &name) {
    char found[MAX_PATH];
    DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", sizeof(found), found, nullptr);
    // On success n is the length without the terminator. When the path does not fit, n is the size
    // needed, so a value of sizeof(found) or more means that found holds no usable path. Either
    // failure gives an empty string.
    return n > 0 && n < sizeof(found) ? std::string(found) : std::string();
}

// One word of a command line, quoted as the C library's parser takes it apart again.
static std::string quoteWord(const std::string &word) {
    // Backslashes alone need no quotes, since the parser takes them literally unless a double
    // quote follows. An empty word does need them, or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: a\"b, with one
        // backslash, becomes "a\\\"b" with three. Before other characters the backslashes held
        // back go out unchanged.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

static std::string readAll(HANDLE file) {
    std::string text;
    // The child wrote through an inherited copy of this handle, which shares its file position, so
    // the position is now at the end of the output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0) text.append(buffer, n);
    // The C library of Windows writes text streams with CRLF: the tests compare lines.
    std::string out;
    // Only a \r directly before a \n is dropped; a lone one stays, so "a\rb\r\n" becomes "a\rb\n".
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

static HANDLE tempFile() {
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(sizeof(folder), folder);
    // With 0 as its number, this call picks an unused name and creates the file, which is why the
    // open below uses CREATE_ALWAYS and not CREATE_NEW.
    GetTempFileNameA(folder, "vel", 0, path);
    // The handle must be inheritable to serve as a child's output. The file is deleted once the
    // last handle to it is closed, the child's included.
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), nullptr, TRUE };
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("no temporary file");
    return h;
}

RunResult runProgram(const std::string &dir, const std::vector<std::string> &argv,
                     const std::vector<std::string> &extraEnv, int timeoutSeconds) {
    // Neither an installed velmora nor the user's own data may stand in for a test's folder.
    std::vector<std::string> all;
    LPCH block = GetEnvironmentStringsA();
    for (const char *e = block; *e != 0; e += strlen(e) + 1) all.emplace_back(e);
    FreeEnvironmentStringsA(block);
    // Later entries win over earlier ones of the same name, so these override the inherited
    // environment and extraEnv overrides them in turn.
    all.insert(all.end(), { "VELMORA_DATA=", "LOCALAPPDATA=" + dir });
    all.insert(all.end(), extraEnv.begin(), extraEnv.end());
    std::string env;
    for (size_t i = 0; i < all.size(); i++) {
        // The search starts at 1 because Windows keeps entries whose names begin with '=', such as
        // "=C:=C:\dir", whose name here is "=C:=". Keeping the '=' in the name stops PATH from
        // matching PATHEXT. Names are compared without case, as Windows does.
        std::string name = all[i].substr(0, all[i].find('=', 1) + 1);
        bool isReplaced = false;
        for (size_t j = i + 1; j < all.size() && !isReplaced; j++)
            isReplaced = _strnicmp(all[j].c_str(), name.c_str(), name.size()) == 0;
        if (!isReplaced) env += all[i] + '\0';
    }
    // Each entry ends with its own zero, and one more zero ends the block.
    env += '\0';
    std::string command;
    for (const std::string &word : argv) {
        if (!command.empty()) command += ' ';
        command += quoteWord(word);
    }

    // Files rather than pipes: the child can write any amount without blocking while this thread
    // only waits for it to end.
    HANDLE out = tempFile(), err = tempFile();
    SECURITY_ATTRIBUTES inherit = { sizeof(inherit), nullptr, TRUE };
    // Reading from NUL gives the end of input at once, so a child that reads its standard input
    // does not hang.
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    // CreateProcess takes a writable buffer for the command line, hence the copy with its own
    // terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, env.data(), dir.c_str(), &startup,
                        &process))
        throw std::runtime_error("cannot start " + argv[0]);
    RunResult result;
    if (WaitForSingleObject(process.hProcess, (DWORD)timeoutSeconds * 1000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 137);
        // TerminateProcess returns before the process is gone. Waiting makes the exit status
        // final, 137 for a run that was cut off, and the output complete before it is read.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    result.status = (int)status;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(in);
    result.out = readAll(out);
    result.err = readAll(err);
    CloseHandle(out);
    CloseHandle(err);
    return result;
}

RunResult runVelmora(const std::string &dir, const std::vector<std::string> &words,
                     const std::vector<std::string> &extraEnv, int timeoutSeconds) {
    std::vector<std::string> argv = { velmoraPath() };
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(dir, argv, extraEnv, timeoutSeconds);
}

// Empty on Windows, as is useDummyDrivers; both exist so that tests shared with the other
// platforms can call them.
void skipLeakCheck() {}

void useDummyDrivers() {}

void loadArchive(const writer::Archive &archive) {
    TempDir dir;
    archive.write(dir.path());
    std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    parseResourceFiles("RESOURCE.MAP");
    // The old folder is restored before dir is destroyed: Windows does not delete a folder that is
    // a process's current one.
    std::filesystem::current_path(oldCwd);
}

void openWindow() {
    platformWindowed = 1;
    graphicsInit();
    eventsInit();
}

// Unlike loadArchive, this leaves the process in dir, which the caller owns and must keep until
// closeArchive has been called.
void openArchive(const writer::Archive &archive, const TempDir &dir) {
    archive.write(dir.path());
    std::filesystem::current_path(dir.path());
    parseResourceFiles("RESOURCE.MAP");
    openWindow();
}

void closeArchive() {
    // Moving out of the archive's folder lets its owner delete it afterwards.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    graphicsEnd();
}

Output capture(const std::function<void()> &body, bool debug) {
    // Text already buffered belongs to the real streams and would otherwise land in the capture.
    fflush(stdout);
    fflush(stderr);
    FILE *outFile = tmpfile(), *errFile = tmpfile();
    if (outFile == nullptr || errFile == nullptr) throw std::runtime_error("no temporary file");
    // The redirection is done on descriptors 1 and 2, so it also catches output that does not go
    // through stdout and stderr. The duplicates keep the real targets open for the way back.
    int savedOut = _dup(1), savedErr = _dup(2);
    _dup2(_fileno(outFile), 1);
    _dup2(_fileno(errFile), 2);
    debugMode = debug ? 1 : 0;
    body();
    // Debug mode is off after a capture, whatever it was before.
    debugMode = 0;
    // The buffers are emptied while the descriptors still point at the temporary files; after the
    // switch back, this text would go to the real output.
    fflush(stdout);
    fflush(stderr);
    _dup2(savedOut, 1);
    _dup2(savedErr, 2);
    _close(savedOut);
    _close(savedErr);
    Output o;
    for (auto [file, text] : { std::pair{ outFile, &o.out }, std::pair{ errFile, &o.err } }) {
        // Descriptors 1 and 2 shared the files' positions, which the output has moved to the end.
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, n);
        fclose(file);
    }
    return o;
}

void ArchiveEnvironment::SetUp() {
    dir = std::make_unique<TempDir>();
    openArchive(make(), *dir);
    // A failed assertion returns from SetUp, so ready runs only with the window open and maximum
    // speed on.
    ASSERT_TRUE(startMaximumSpeed());
    if (ready) ready();
}

void ArchiveEnvironment::TearDown() {
    // The window is closed and the current folder changed before dir is deleted.
    closeArchive();
    dir.reset();
}

ArchiveEnvironment *addArchiveEnvironment(std::function<writer::Archive()> make,
                                          std::function<void()> ready) {
    // GoogleTest owns the registered environment and deletes it; the caller must not, and must
    // register it before RUN_ALL_TESTS.
    auto *environment = new ArchiveEnvironment(std::move(make), std::move(ready));
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

writer::Image solidImage(uint16_t w, uint16_t h, uint8_t colour) {
    // The cast keeps the product out of int, which 65535 * 65535 would overflow. Pixels are packed
    // as one run, so with an odd width a row can start in the middle of a byte.
    return { w, h, packPixels(std::vector<uint8_t>((size_t)w * h, colour)) };
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // A final line end adds no empty line, while blank lines within the text are kept:
    // "a\r\n\r\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

// The M key, as the window gets it.
bool startMaximumSpeed() {
    evHotKeysEnabled = 1;
    HWND window = FindWindowA("velmora", nullptr);
    // The window must already be open, as after openWindow.
    if (window == nullptr) return false;
    // Posting only queues the key; it takes effect in the wait below.
    PostMessageA(window, WM_KEYDOWN, 'M', 0);
    eventsWaitTick(0); // the key is taken at the start of a wait
    return eventsIsMaxSpeed() != 0;
}

std::vector<std::array<uint8_t, 3>> testPalette() {
    // Sixteen colours, one for each value of a 4-bit pixel, with components from 0 to 63 rather
    // than 255.
    return {
        { 0, 0, 0 },    { 0, 0, 42 },   { 0, 42, 0 },   { 0, 42, 42 },  { 42, 0, 0 },   { 42, 0, 42 },
        { 42, 21, 0 },  { 42, 42, 42 }, { 21, 21, 21 }, { 21, 21, 63 }, { 21, 63, 21 }, { 21, 63, 63 },
        { 63, 21, 21 }, { 63, 21, 63 }, { 63, 63, 21 }, { 63, 63, 63 },
    };
}

// Two pixels to a byte, the first in the high half: { 1, 15, 4 } gives 0x1F, 0x40, the odd last
// pixel being padded with 0. Colours must be 0 to 15, or the second of a pair would spill into the
// first.
writer::Bytes packPixels(const std::vector<uint8_t> &colours) {
    writer::Bytes out;
    for (size_t i = 0; i + 1 < colours.size(); i += 2)
        out.push_back((uint8_t)(colours[i] << 4 | colours[i + 1]));
    if (colours.size() % 2 != 0) out.push_back((uint8_t)(colours.back() << 4));
    return out;
}

} // namespace support
