// Sound: which of the 25 sample files load, the device format they give, the bytes the audio
// callback produces, and what the module prints and does when files or the device are missing.
// The device is SDL's disk driver, which writes every byte the callback produced to a file.
// A few SDL entry points are wrapped below to see what the module hands to SDL.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sdl_hooks.h"
#include "sound.h"
#include "support.h"
#include "utils.h"

using writer::Bytes;
using writer::ByteWriter;

namespace {

struct Spy {
    int audioInits = 0;
    int opens = 0;
    bool obtainedAsked = false;
    SDL_AudioSpec desired{};
    int closes = 0;
    int frees = 0;
    std::vector<Sint64> loadSizes; // size of every stream handed to the WAV loader
};
Spy spy;

using support::realSdl;

} // namespace

extern "C" int SDLCALL SDL_InitSubSystem(Uint32 flags) {
    static auto real = realSdl<int (*)(Uint32)>("SDL_InitSubSystem");
    if (flags & SDL_INIT_AUDIO) spy.audioInits++;
    return real(flags);
}

extern "C" int SDLCALL SDL_OpenAudio(SDL_AudioSpec *desired, SDL_AudioSpec *obtained) {
    static auto real = realSdl<int (*)(SDL_AudioSpec *, SDL_AudioSpec *)>("SDL_OpenAudio");
    spy.opens++;
    spy.desired = *desired;
    spy.obtainedAsked = obtained != nullptr;
    return real(desired, obtained);
}

extern "C" void SDLCALL SDL_CloseAudio(void) {
    static auto real = realSdl<void (*)()>("SDL_CloseAudio");
    spy.closes++;
    real();
}

extern "C" void SDLCALL SDL_FreeWAV(Uint8 *buffer) {
    static auto real = realSdl<void (*)(Uint8 *)>("SDL_FreeWAV");
    spy.frees++;
    real(buffer);
}

extern "C" SDL_AudioSpec *SDLCALL SDL_LoadWAV_RW(SDL_RWops *src, int freesrc, SDL_AudioSpec *audioFormat,
                                                 Uint8 **audioBuf, Uint32 *audioLen) {
    static auto real =
        realSdl<SDL_AudioSpec *(*)(SDL_RWops *, int, SDL_AudioSpec *, Uint8 **, Uint32 *)>("SDL_LoadWAV_RW");
    if (src != nullptr) spy.loadSizes.push_back(SDL_RWsize(src));
    return real(src, freesrc, audioFormat, audioBuf, audioLen);
}

namespace {

// The device is the disk driver, chosen before anything starts SDL's audio; slow enough
// (1 ms a buffer) that a test reads a few hundred kilobytes at most.
const bool kDriverChosen = [] {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    return true;
}();

struct Format {
    uint16_t tag = 1; // 1 PCM, 3 IEEE float
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 8;
};

struct Chunk {
    std::string id;
    Bytes body;
    std::optional<uint32_t> claimedSize = {}; // the size field, when it lies
    bool pad = true;                          // the pad byte after an odd-sized body
};

Bytes fmtBody(const Format &f) {
    uint16_t blockAlign = (uint16_t)(f.channels * f.bits / 8);
    return ByteWriter()
        .u16(f.tag)
        .u16(f.channels)
        .u32(f.rate)
        .u32(f.rate * blockAlign)
        .u16(blockAlign)
        .u16(f.bits)
        .bytes;
}

Bytes riff(const std::vector<Chunk> &chunks, std::optional<uint32_t> claimedRiffSize = {}) {
    ByteWriter body;
    body.tag("WAVE");
    for (const Chunk &c : chunks) {
        body.raw(c.id.data(), 4).u32(c.claimedSize.value_or((uint32_t)c.body.size())).raw(c.body);
        if (c.pad && c.body.size() % 2 != 0) body.u8(0);
    }
    return ByteWriter()
        .tag("RIFF")
        .u32(claimedRiffSize.value_or((uint32_t)body.bytes.size()))
        .raw(body.bytes)
        .bytes;
}

Bytes wav(const Bytes &data, const Format &f = {}) {
    return riff({ { "fmt ", fmtBody(f) }, { "data", data } });
}

// Sample data that tells its bytes apart and never starts with a silence byte.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = (uint8_t)(seed + i * 7 + i / 251);
    b[0] = (uint8_t)(seed | 1);
    if (b[0] == 0x7F) b[0] = 0x41;
    return b;
}

// Standard output of body, debug mode left as it is.
std::string stdoutOf(const std::function<void()> &body) {
    int debug = debugMode;
    std::string out = support::capture(body, debug != 0).out;
    debugMode = debug;
    return out;
}

// One call of the callback on a buffer with guard bytes after it, which must stay untouched.
Bytes callback(int length) {
    Bytes buffer((size_t)length + 16, 0xEE);
    soundCallback(nullptr, buffer.data(), length);
    for (size_t i = (size_t)length; i < buffer.size(); i++)
        if (buffer[i] != 0xEE) {
            ADD_FAILURE() << "the callback wrote past its buffer of " << length;
            break;
        }
    buffer.resize((size_t)length);
    return buffer;
}

class Sound : public ::testing::Test {
  protected:
    support::TempDir dir;
    std::string oldCwd = std::filesystem::current_path();

    void SetUp() override {
        ASSERT_TRUE(kDriverChosen);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        setenv("SDL_DISKAUDIOFILE", dir.file("out.raw").c_str(), 1);
        SDL_LogSetOutputFunction([](void *, int, SDL_LogPriority, const char *) {}, nullptr);
        soundDisabled = 0;
        debugMode = 0;
        spy = Spy();
    }
    void TearDown() override {
        debugMode = 0;
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    }

    void writeSamples(const std::map<int, Bytes> &files) {
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("sound", 0) == 0)
                std::filesystem::remove(entry.path());
        for (const auto &[n, bytes] : files) dir.write("sound" + std::to_string(n) + ".wav", bytes);
    }

    // soundInit with its standard output.
    std::string init() { return stdoutOf(soundInit); }
    std::string play(int n) {
        return stdoutOf([n] { soundPlay(n); });
    }
};

TEST_F(Sound, CallbackCopiesTheSampleThenSilence) {
    const std::vector<Bytes> samples = { pattern(3000, 10), pattern(2048, 20), pattern(5, 30),
                                         pattern(1024, 40) };
    std::map<int, Bytes> files;
    for (size_t i = 0; i < samples.size(); i++) files[(int)i] = wav(samples[i]);
    writeSamples(files);
    init();
    ASSERT_EQ(soundDisabled, 0);

    const int kNoPlay = -1000;
    struct Step {
        int play; // the soundPlay before the callback, or kNoPlay
        int length;
        int sample;      // whose bytes the callback copies first
        uint32_t offset; // from this byte of it
        uint32_t copied; // this many; the rest of the buffer is silence
    };
    struct Scenario {
        const char *what;
        std::vector<Step> steps;
    };
    const Scenario scenarios[] = {
        { "nothing plays", { { kNoPlay, 1024, 0, 0, 0 }, { kNoPlay, 1, 0, 0, 0 } } },
        { "3000 bytes over buffers of 1024",
          { { 0, 1024, 0, 0, 1024 },
            { kNoPlay, 1024, 0, 1024, 1024 },
            { kNoPlay, 1024, 0, 2048, 952 },
            { kNoPlay, 1024, 0, 0, 0 } } },
        { "2048 bytes end on a buffer boundary: the next buffer is all silence",
          { { 1, 1024, 1, 0, 1024 }, { kNoPlay, 1024, 1, 1024, 1024 }, { kNoPlay, 1024, 0, 0, 0 } } },
        { "exactly one buffer", { { 3, 1024, 3, 0, 1024 }, { kNoPlay, 1024, 0, 0, 0 } } },
        { "odd buffer lengths, and an empty one",
          { { 2, 3, 2, 0, 3 }, { kNoPlay, 0, 2, 3, 0 }, { kNoPlay, 3, 2, 3, 2 }, { kNoPlay, 3, 0, 0, 0 } } },
        { "a new sample, or the same again, starts from its first byte",
          { { 0, 1000, 0, 0, 1000 },
            { 1, 100, 1, 0, 100 },
            { 1, 100, 1, 0, 100 },
            { 0, 10, 0, 0, 10 },
            { kNoPlay, 10, 0, 10, 10 },
            { kNoPlay, 4096, 0, 20, 2980 } } },
        { "numbers out of range and missing samples change nothing that plays",
          { { 0, 100, 0, 0, 100 },
            { 25, 100, 0, 100, 100 },
            { -1, 100, 0, 200, 100 },
            { 4, 100, 0, 300, 100 },
            { 24, 2700, 0, 400, 2600 } } },
    };
    for (const Scenario &scenario : scenarios) {
        SDL_LockAudio();
        for (size_t i = 0; i < scenario.steps.size(); i++) {
            const Step &s = scenario.steps[i];
            if (s.play != kNoPlay) soundPlay(s.play);
            Bytes expected(samples[s.sample].begin() + s.offset,
                           samples[s.sample].begin() + s.offset + s.copied);
            expected.resize((size_t)s.length, 0x7F);
            EXPECT_EQ(callback(s.length), expected) << scenario.what << ", step " << i;
        }
        SDL_UnlockAudio();
    }
    soundEnd();
}

TEST_F(Sound, DeviceFormatAndSilenceFollowTheLastFileLoaded) {
    const Bytes u8 = pattern(100, 1), s16 = pattern(200, 2);
    struct Row {
        const char *what;
        std::map<int, Bytes> files;
        SDL_AudioFormat format;
        int channels, freq;
        uint8_t silence;
    };
    const Row rows[] = {
        { "no file loads", {}, AUDIO_U8, 1, 22050, 0x7F },
        { "unsigned 8-bit",
          { { 0, wav(u8, { 1, 1, 11025, 8 }) }, { 12, wav(u8, { 1, 1, 11025, 8 }) } },
          AUDIO_U8,
          1,
          11025,
          0x7F },
        { "unsigned 8-bit stereo", { { 3, wav(u8, { 1, 2, 8000, 8 }) } }, AUDIO_U8, 2, 8000, 0x7F },
        { "the last one decides: 16-bit signed",
          { { 0, wav(u8) }, { 24, wav(s16, { 1, 2, 44100, 16 }) } },
          AUDIO_S16LSB,
          2,
          44100,
          0x00 },
        { "files that do not load do not count",
          { { 3, wav(s16, { 1, 1, 8000, 16 }) },
            { 20, riff({ { "fmt ", fmtBody({}) }, { "data", u8 } }, 100000) },
            { 21, Bytes{ 'n', 'o', 'p', 'e' } } },
          AUDIO_S16LSB,
          1,
          8000,
          0x00 },
        { "32-bit float", { { 5, wav(s16, { 3, 1, 22050, 32 }) } }, AUDIO_F32LSB, 1, 22050, 0x00 },
        { "24-bit samples, loaded as 32-bit signed",
          { { 6, wav(pattern(300, 3), { 1, 1, 16000, 24 }) } },
          AUDIO_S32LSB,
          1,
          16000,
          0x00 },
    };
    for (const Row &row : rows) {
        writeSamples(row.files);
        spy = Spy();
        init();
        ASSERT_EQ(soundDisabled, 0) << row.what;
        EXPECT_EQ(spy.opens, 1) << row.what;
        EXPECT_FALSE(spy.obtainedAsked) << row.what;
        EXPECT_EQ(spy.desired.format, row.format) << row.what;
        EXPECT_EQ(spy.desired.channels, row.channels) << row.what;
        EXPECT_EQ(spy.desired.freq, row.freq) << row.what;
        EXPECT_EQ(spy.desired.samples, 1024) << row.what;
        EXPECT_EQ(spy.desired.callback, &soundCallback) << row.what;
        EXPECT_EQ(spy.desired.userdata, nullptr) << row.what;
        SDL_LockAudio();
        EXPECT_EQ(callback(64), Bytes(64, row.silence)) << row.what;
        SDL_UnlockAudio();
        soundEnd();
    }
}

// Which files load, as the later soundPlay shows: a file that loads plays its data bytes; one
// that does not leaves a debug line at start-up and its number empty. A file whose sizes claim
// more than it holds is never handed to SDL's loader.
TEST_F(Sound, WhichFilesLoad) {
    const Bytes data = pattern(3000, 5), odd = pattern(3001, 6);
    Bytes plain = wav(data);
    Bytes truncated(plain.begin(), plain.end() - 10);
    Bytes trailing = plain;
    trailing.insert(trailing.end(), 24, 0xAB);
    Bytes emptyData = wav({});
    enum How { PLAYS, REFUSED_BEFORE_SDL, SDL_REFUSES };
    struct Row {
        const char *what;
        Bytes file;
        How how;
        Bytes plays = {};
    };
    const Row rows[] = {
        { "a plain file", plain, PLAYS, data },
        { "an odd-sized chunk with its pad byte before the data",
          riff({ { "fmt ", fmtBody({}) }, { "LIST", Bytes{ 'a', 'b', 'c' } }, { "data", data } }), PLAYS,
          data },
        { "odd-sized data with its pad byte", riff({ { "fmt ", fmtBody({}) }, { "data", odd } }), PLAYS,
          odd },
        { "odd-sized data without its pad byte",
          riff({ { "fmt ", fmtBody({}) }, { "data", odd, {}, false } }), PLAYS, odd },
        { "bytes after the end of the RIFF", trailing, PLAYS, data },
        { "a chunk after the data",
          riff({ { "fmt ", fmtBody({}) }, { "data", data }, { "fact", Bytes(4, 1) } }), PLAYS, data },
        { "the RIFF size is 1 too large", riff({ { "fmt ", fmtBody({}) }, { "data", data } }, 3000 + 36 + 1),
          REFUSED_BEFORE_SDL },
        { "the RIFF size is 0xFFFFFFFF", riff({ { "fmt ", fmtBody({}) }, { "data", data } }, 0xFFFFFFFFu),
          REFUSED_BEFORE_SDL },
        { "the data size is 1 too large",
          riff({ { "fmt ", fmtBody({}) }, { "data", data, 3001 } }, 3000 + 36), REFUSED_BEFORE_SDL },
        { "the data size is 0xFFFFFFF0",
          riff({ { "fmt ", fmtBody({}) }, { "data", data, 0xFFFFFFF0u } }, 3000 + 36), REFUSED_BEFORE_SDL },
        { "the format chunk's size is huge",
          riff({ { "fmt ", fmtBody({}), 0x7FFFFFF0 }, { "data", data } }, 3000 + 36), REFUSED_BEFORE_SDL },
        { "a huge data chunk whose header begins just before the RIFF's end",
          riff({ { "fmt ", fmtBody({}) }, { "data", data, 0xFFFFFFF0u } }, 4 + 24 + 1), REFUSED_BEFORE_SDL },
        { "a truncated file", truncated, REFUSED_BEFORE_SDL },
        { "an empty file", Bytes{}, SDL_REFUSES },
        { "not a WAV file", Bytes{ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' }, SDL_REFUSES },
    };
    std::map<int, Bytes> files;
    for (int n = 1; n < SOUND_NUM_SAMPLES; n++) files[n] = wav(pattern(10, (uint8_t)n));
    debugMode = 1;
    for (const Row &row : rows) {
        files[0] = row.file;
        writeSamples(files);
        spy = Spy();
        std::string out = init();
        ASSERT_EQ(soundDisabled, 0) << row.what;
        // The other files are far smaller than these.
        bool handed = std::count(spy.loadSizes.begin(), spy.loadSizes.end(), (Sint64)row.file.size()) > 0;
        if (row.how != SDL_REFUSES) { EXPECT_EQ(handed, row.how == PLAYS) << row.what; }
        if (row.how == PLAYS) {
            EXPECT_EQ(out, "") << row.what;
            EXPECT_EQ(play(0), "") << row.what;
            Bytes expected = row.plays;
            expected.resize(4096, 0x7F);
            SDL_LockAudio();
            soundPlay(0);
            EXPECT_EQ(callback(4096), expected) << row.what;
            SDL_UnlockAudio();
        } else {
            EXPECT_EQ(out.rfind("SDL_LoadWAV() warning: ", 0), 0u) << row.what << ": " << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << row.what << ": " << out;
            EXPECT_EQ(play(0), "Non-existent sound sample #0\n") << row.what;
        }
        soundEnd();
        EXPECT_EQ(spy.frees, row.how == PLAYS ? 25 : 24) << row.what;
    }
}

TEST_F(Sound, DataChunkOfNoBytes) {
    std::map<int, Bytes> files;
    files[7] = wav({}, { 1, 1, 8000, 16 });
    writeSamples(files);
    debugMode = 1;
    std::string out = init();
    // It loads, with no bytes: no warning for it, but nothing to play.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24) << out;
    EXPECT_EQ(spy.desired.format, AUDIO_S16LSB);
    EXPECT_EQ(spy.desired.freq, 8000);
    EXPECT_EQ(play(7), "Non-existent sound sample #7\n");
    soundEnd();
}

TEST_F(Sound, DebugLines) {
    std::map<int, Bytes> files;
    for (int n = 0; n < 24; n++) files[n] = wav(pattern(10, (uint8_t)n));
    writeSamples(files);
    struct Row {
        int debug;
        std::string init, play24, play25, playMinus1, play0;
    };
    const Row rows[] = {
        { 1, "SDL_LoadWAV() warning: Couldn't open sound24.wav\n", "Non-existent sound sample #24\n",
          "soundPlay(): wrong sound sample index #25\n", "soundPlay(): wrong sound sample index #-1\n", "" },
        { 0, "", "", "", "", "" },
    };
    for (const Row &row : rows) {
        debugMode = row.debug;
        spy = Spy();
        EXPECT_EQ(init(), row.init);
        EXPECT_EQ(play(24), row.play24);
        EXPECT_EQ(play(25), row.play25);
        EXPECT_EQ(play(-1), row.playMinus1);
        EXPECT_EQ(play(0), row.play0);
        soundEnd();
        EXPECT_EQ(spy.closes, 1);
        EXPECT_EQ(spy.frees, 24);
    }
}

// Through SDL's audio thread: silence, then the sample from the start of a device buffer, then
// silence again. While the device is not yet started, SDL writes its own silence (0x80 for
// unsigned 8-bit), which only the first buffers may hold.
TEST_F(Sound, DeviceOutput) {
    struct Row {
        const char *what;
        Format format;
        size_t bufferBytes;
        uint8_t silence, sdlSilence;
    };
    const Row rows[] = {
        { "unsigned 8-bit mono", { 1, 1, 22050, 8 }, 1024, 0x7F, 0x80 },
        { "16-bit signed mono", { 1, 1, 22050, 16 }, 2048, 0x00, 0x00 },
    };
    const Bytes data = pattern(3000, 9);
    for (const Row &row : rows) {
        writeSamples({ { 2, wav(data, row.format) } });
        init();
        ASSERT_EQ(soundDisabled, 0);
        auto fileSize = [&] {
            std::error_code ec;
            auto size = std::filesystem::file_size(dir.file("out.raw"), ec);
            return ec ? 0 : (size_t)size;
        };
        auto waitForSize = [&](size_t size) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (fileSize() < size && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        waitForSize(2 * row.bufferBytes);
        size_t before = fileSize();
        soundPlay(2);
        waitForSize(before + data.size() + 3 * row.bufferBytes);
        soundEnd();
        std::string raw = dir.read("out.raw");
        Bytes out(raw.begin(), raw.end());
        auto at = std::search(out.begin(), out.end(), data.begin(), data.end());
        ASSERT_NE(at, out.end()) << row.what;
        size_t start = (size_t)(at - out.begin());
        EXPECT_EQ(start % row.bufferBytes, 0u) << row.what;
        EXPECT_GE(start, before) << row.what;
        size_t i = 0;
        while (i < start && out[i] == row.sdlSilence && i / row.bufferBytes < 16) i++;
        if (row.silence != row.sdlSilence) { EXPECT_EQ(i % row.bufferBytes, 0u) << row.what; }
        for (; i < start; i++) ASSERT_EQ(out[i], row.silence) << row.what << " at " << i;
        ASSERT_GE(out.size(), start + data.size() + row.bufferBytes) << row.what;
        for (i = start + data.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], row.silence) << row.what << " at " << i;
    }
}

TEST_F(Sound, PlayWaitsForTheAudioLock) {
    writeSamples({ { 0, wav(pattern(100, 1)) } });
    init();
    ASSERT_EQ(soundDisabled, 0);
    std::atomic<bool> locked{ false }, released{ false };
    std::thread holder([&] {
        SDL_LockAudio();
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        SDL_UnlockAudio();
    });
    while (!locked) std::this_thread::yield();
    soundPlay(0);
    EXPECT_TRUE(released);
    holder.join();
    soundEnd();
}

TEST_F(Sound, NoSoundTouchesNothing) {
    std::map<int, Bytes> files;
    for (int n = 0; n < SOUND_NUM_SAMPLES; n++) files[n] = wav(pattern(10, (uint8_t)n));
    writeSamples(files);
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_OPEN), 0);
    auto openedSamples = [&] {
        int n = 0;
        alignas(inotify_event) char buffer[65536];
        ssize_t got;
        while ((got = read(watch, buffer, sizeof buffer)) > 0)
            for (char *p = buffer; p < buffer + got;) {
                auto *e = (inotify_event *)p;
                if (e->len > 0 && std::string(e->name).rfind("sound", 0) == 0) n++;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    };
    debugMode = 1;
    soundDisabled = 1;
    EXPECT_EQ(stdoutOf([] {
                  soundInit();
                  for (int n : { 0, 24, 25, -1 }) soundPlay(n);
                  soundEnd();
              }),
              "");
    EXPECT_EQ(openedSamples(), 0);
    EXPECT_EQ(spy.audioInits, 0);
    EXPECT_EQ(spy.opens, 0);
    EXPECT_EQ(spy.closes, 0);
    // The watch does see the files being read when sound is on.
    soundDisabled = 0;
    debugMode = 0;
    soundInit();
    soundEnd();
    EXPECT_EQ(openedSamples(), SOUND_NUM_SAMPLES);
    close(watch);
}

TEST_F(Sound, DeviceThatCannotOpenDisablesSound) {
    std::map<int, Bytes> files;
    for (int n = 0; n < SOUND_NUM_SAMPLES; n++) files[n] = wav(pattern(10, (uint8_t)n));
    writeSamples(files);
    setenv("SDL_DISKAUDIOFILE", dir.file("no-such-dir/out.raw").c_str(), 1);
    debugMode = 1;
    std::string out = init();
    EXPECT_EQ(out.rfind("SDL_OpenAudio() error: ", 0), 0u) << out;
    EXPECT_NE(out.find("no-such-dir/out.raw"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(soundDisabled, 1);
    EXPECT_EQ(play(0), "");
    EXPECT_EQ(play(25), "");
    soundEnd();
    EXPECT_EQ(spy.closes, 0);
    EXPECT_EQ(spy.frees, 0);
}

// SDL's audio subsystem starts once per process, so this runs in a fresh one.
TEST_F(Sound, AudioThatCannotStartDisablesSound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeSamples({ { 0, wav(pattern(10, 1)) } });
    auto run = [this] {
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        debugMode = 1;
        std::string out = init();
        std::string played = play(0);
        soundEnd();
        bool ok = out.rfind("SDL init audio error: ", 0) == 0 &&
                  std::count(out.begin(), out.end(), '\n') == 1 && soundDisabled == 1 && spy.opens == 0 &&
                  spy.loadSizes.empty() && played.empty() && spy.closes == 0;
        fprintf(stderr, "init printed [%s], play printed [%s], disabled %d, opens %d, loads %zu, closes %d\n",
                out.c_str(), played.c_str(), soundDisabled, spy.opens, spy.loadSizes.size(), spy.closes);
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec); // exit skips the destructor
        exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
