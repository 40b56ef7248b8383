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
#include <malloc.h>
#include <map>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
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
    struct Load {
        Sint64 size;
        int64_t peakBytes;     // the most SDL held at once during the load, over what it held before
        size_t biggestRequest; // the largest single allocation asked for
        Uint32 length;         // of the sample loaded, 0 when none
    };
    std::vector<Load> loads;
};
Spy spy;

// SDL's allocations, counted while a WAV file loads. The counters wrap SDL's own functions, so
// blocks allocated before or after the counting are freed by the same allocator.
struct SdlMemory {
    SDL_malloc_func malloc;
    SDL_calloc_func calloc;
    SDL_realloc_func realloc;
    SDL_free_func free;
    std::atomic<bool> isCounting{ false };
    std::atomic<int64_t> live{ 0 }, peak{ 0 };
    std::atomic<size_t> biggest{ 0 };

    void start() {
        live = 0;
        peak = 0;
        biggest = 0;
        isCounting = true;
    }
    void allocated(void *p, size_t asked, size_t before) {
        if (!isCounting) return;
        size_t b = biggest;
        while (asked > b && !biggest.compare_exchange_weak(b, asked)) {}
        int64_t now = live += (int64_t)(p != nullptr ? malloc_usable_size(p) : before) - (int64_t)before;
        int64_t m = peak;
        while (now > m && !peak.compare_exchange_weak(m, now)) {}
    }
};
SdlMemory sdlMemory;

void *SDLCALL countedMalloc(size_t size) {
    void *p = sdlMemory.malloc(size);
    sdlMemory.allocated(p, size, 0);
    return p;
}
void *SDLCALL countedCalloc(size_t count, size_t size) {
    void *p = sdlMemory.calloc(count, size);
    sdlMemory.allocated(p, count * size, 0);
    return p;
}
void *SDLCALL countedRealloc(void *old, size_t size) {
    size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void *p = sdlMemory.realloc(old, size);
    sdlMemory.allocated(p, size, before);
    return p;
}
void SDLCALL countedFree(void *p) {
    if (p != nullptr && sdlMemory.isCounting) sdlMemory.live -= (int64_t)malloc_usable_size(p);
    sdlMemory.free(p);
}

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
    Sint64 size = src != nullptr ? SDL_RWsize(src) : -1;
    if (src != nullptr) spy.loadSizes.push_back(size);
    sdlMemory.start();
    SDL_AudioSpec *loaded = real(src, freesrc, audioFormat, audioBuf, audioLen);
    sdlMemory.isCounting = false;
    spy.loads.push_back({ size, sdlMemory.peak, sdlMemory.biggest, loaded != nullptr ? *audioLen : 0 });
    return loaded;
}

namespace {

// The device is the disk driver, chosen before anything starts SDL's audio; slow enough
// (1 ms a buffer) that a test reads a few hundred kilobytes at most.
const bool kDriverChosen = [] {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    SDL_GetMemoryFunctions(&sdlMemory.malloc, &sdlMemory.calloc, &sdlMemory.realloc, &sdlMemory.free);
    return SDL_SetMemoryFunctions(countedMalloc, countedCalloc, countedRealloc, countedFree) == 0;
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

// A format chunk whose blocks are of another size than one sample of each channel.
Bytes fmtWithBlocks(const Format &f, uint16_t blockAlign) {
    Bytes body = fmtBody(f);
    body[12] = (uint8_t)blockAlign;
    body[13] = (uint8_t)(blockAlign >> 8);
    return body;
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

// What a sample of the file's format becomes in the device's: SDL's own conversion, the
// reference the module's samples are checked against.
Bytes converted(const Bytes &data, SDL_AudioFormat format, int channels, int rate) {
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, format, (Uint8)channels, rate, AUDIO_U8, 1, 22050) < 0) {
        ADD_FAILURE() << "SDL cannot convert the test's format";
        return {};
    }
    if (!cvt.needed) return data;
    Bytes buffer(data.size() * (size_t)cvt.len_mult + 1);
    memcpy(buffer.data(), data.data(), data.size());
    cvt.buf = buffer.data();
    cvt.len = (int)data.size();
    EXPECT_EQ(SDL_ConvertAudio(&cvt), 0);
    buffer.resize((size_t)cvt.len_cvt);
    return buffer;
}

// Float samples between -1 and 1.
Bytes floatSamples(int count) {
    ByteWriter w;
    for (int i = 0; i < count; i++) {
        float f = (float)((i * 37) % 200 - 100) / 128.0f;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        w.u32(bits);
    }
    return w.bytes;
}

// The device plays one format whatever the files hold, unsigned 8-bit mono at 22050 Hz, with
// the silence of that format, and every sample plays converted to it: no file's format sets
// that of the others.
TEST_F(Sound, OneDeviceFormatEverySampleConvertedToIt) {
    struct Row {
        const char *what;
        Format format;
        SDL_AudioFormat loaded; // the format of the file's samples
        Bytes data;
    };
    const Row rows[] = {
        { "unsigned 8-bit mono at 22050 Hz, as it is", { 1, 1, 22050, 8 }, AUDIO_U8, pattern(300, 1) },
        { "unsigned 8-bit mono at 11025 Hz", { 1, 1, 11025, 8 }, AUDIO_U8, pattern(300, 2) },
        { "unsigned 8-bit stereo at 8000 Hz", { 1, 2, 8000, 8 }, AUDIO_U8, pattern(300, 3) },
        { "16-bit signed stereo at 44100 Hz", { 1, 2, 44100, 16 }, AUDIO_S16LSB, pattern(400, 4) },
        { "16-bit signed mono at 22050 Hz", { 1, 1, 22050, 16 }, AUDIO_S16LSB, pattern(400, 5) },
        { "32-bit float mono at 22050 Hz", { 3, 1, 22050, 32 }, AUDIO_F32LSB, floatSamples(100) },
        { "the lowest rate taken, 4000 Hz", { 1, 1, 4000, 8 }, AUDIO_U8, pattern(100, 6) },
        { "the highest rate taken, 192000 Hz", { 1, 1, 192000, 16 }, AUDIO_S16LSB, pattern(4000, 7) },
    };
    const Row &last = rows[std::size(rows) - 1];
    for (bool isLastAlone : { false, true }) {
        // All the files at once, each then playing among the others; and the last one alone.
        std::map<int, Bytes> files;
        for (size_t i = 0; i < std::size(rows); i++)
            if (!isLastAlone || &rows[i] == &last) files[(int)i] = wav(rows[i].data, rows[i].format);
        writeSamples(files);
        spy = Spy();
        debugMode = 1;
        support::Output o = support::capture(soundInit);
        // Only the files that are not there leave a line.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 25 - (long)files.size()) << o.out;
        if (!isLastAlone) { EXPECT_EQ(o.out.find("Couldn't open sound0.wav"), std::string::npos) << o.out; }
        EXPECT_EQ(o.err, "");
        ASSERT_EQ(soundDisabled, 0);
        EXPECT_EQ(spy.opens, 1);
        EXPECT_FALSE(spy.obtainedAsked);
        EXPECT_EQ(spy.desired.format, AUDIO_U8);
        EXPECT_EQ(spy.desired.channels, 1);
        EXPECT_EQ(spy.desired.freq, 22050);
        EXPECT_EQ(spy.desired.samples, 1024);
        EXPECT_EQ(spy.desired.callback, &soundCallback);
        EXPECT_EQ(spy.desired.userdata, nullptr);
        SDL_LockAudio();
        EXPECT_EQ(callback(64), Bytes(64, 0x7F)) << "silence";
        for (const auto &[n, file] : files) {
            const Row &row = rows[n];
            Bytes expected = converted(row.data, row.loaded, row.format.channels, (int)row.format.rate);
            ASSERT_FALSE(expected.empty()) << row.what;
            if (n == 0) { EXPECT_EQ(expected, row.data) << row.what; }
            soundPlay(n);
            Bytes played = callback((int)expected.size() + 16);
            expected.resize(expected.size() + 16, 0x7F);
            EXPECT_EQ(played, expected) << row.what;
        }
        SDL_UnlockAudio();
        soundEnd();
        EXPECT_EQ(spy.closes, 1);
    }
}

// A rate that no sound card plays would make the device's buffers last minutes, or the sample
// take many times the file's memory: such a file is left out with a warning that names it.
TEST_F(Sound, RatesNoSoundCardPlaysAreLeftOutWithAWarning) {
    const uint32_t rates[] = { 1, 3999, 192001, 4000000000u, 0x7FFFFFFFu };
    std::map<int, Bytes> files;
    for (size_t i = 0; i < std::size(rates); i++) files[(int)i] = wav(pattern(500, 1), { 1, 1, rates[i], 8 });
    files[20] = wav(pattern(500, 2), { 1, 1, 4000, 8 });
    files[24] = wav(pattern(500, 3), { 1, 1, 192000, 8 });
    writeSamples(files);
    debugMode = 0;
    support::Output o = support::capture(soundInit, false);
    ASSERT_EQ(soundDisabled, 0);
    EXPECT_EQ(o.out, "");
    std::string expected;
    for (size_t i = 0; i < std::size(rates); i++) {
        // The loader itself may refuse the largest rates, which then leave only its debug line.
        if (rates[i] > 0x7FFFFFFFu) continue;
        expected += "Warning : sound" + std::to_string(i) + ".wav is left out: its rate of " +
                    std::to_string(rates[i]) + " Hz is outside the 4000 to 192000 Hz that sound cards play\n";
    }
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(spy.desired.freq, 22050);
    debugMode = 1;
    for (size_t i = 0; i < std::size(rates); i++)
        EXPECT_EQ(play((int)i), "Non-existent sound sample #" + std::to_string(i) + "\n") << rates[i];
    EXPECT_EQ(play(20), "");
    EXPECT_EQ(play(24), "");
    soundEnd();
    // The four left out after they loaded, and the two others as loaded and as converted.
    EXPECT_EQ(spy.frees, 4 + 2 * 2);
}

// Which files load, as the later soundPlay shows: a file that loads plays its data bytes; one
// that does not leaves a debug line at start-up and its number empty. Sizes that claim more
// than the file holds, as many real files have, are cut to what it holds.
TEST_F(Sound, WhichFilesLoad) {
    const Bytes data = pattern(3000, 5), odd = pattern(3001, 6);
    const Bytes fmt = fmtBody({});
    Bytes plain = wav(data);
    Bytes truncated(plain.begin(), plain.end() - 10);
    Bytes trailing = plain;
    trailing.insert(trailing.end(), 24, 0xAB);
    // The same chunks without the RIFF header, which the loader takes as well.
    Bytes bare(plain.begin() + 8, plain.end());
    Bytes bareHuge = bare;
    bareHuge[4 + 8 + fmt.size() + 4] = 0xFF; // the data size's low byte: 3000 becomes 3327
    Bytes bareTruncated(bare.begin(), bare.end() - 100);
    struct Row {
        const char *what;
        Bytes file;
        bool plays;
        Bytes played = {};
        int numBlocks = -1; // SDL's blocks for it, all freed: by default 1 when it plays, else 0
    };
    const Row rows[] = {
        { "a plain file", plain, true, data },
        { "an odd-sized chunk with its pad byte before the data",
          riff({ { "fmt ", fmt }, { "LIST", Bytes{ 'a', 'b', 'c' } }, { "data", data } }), true, data },
        { "odd-sized data with its pad byte", riff({ { "fmt ", fmt }, { "data", odd } }), true, odd },
        { "odd-sized data without its pad byte", riff({ { "fmt ", fmt }, { "data", odd, {}, false } }), true,
          odd },
        { "bytes after the end of the RIFF", trailing, true, data },
        { "a chunk after the data", riff({ { "fmt ", fmt }, { "data", data }, { "fact", Bytes(4, 1) } }),
          true, data },
        { "the RIFF size is 1 too large", riff({ { "fmt ", fmt }, { "data", data } }, 3000 + 36 + 1), true,
          data },
        { "the RIFF size counts its own header", riff({ { "fmt ", fmt }, { "data", data } }, 3000 + 36 + 8),
          true, data },
        { "the RIFF size is 0xFFFFFFFF", riff({ { "fmt ", fmt }, { "data", data } }, 0xFFFFFFFFu), true,
          data },
        { "the data size is 1 too large", riff({ { "fmt ", fmt }, { "data", data, 3001 } }, 3000 + 36), true,
          data },
        { "the sizes a streaming writer leaves: 0xFFFFFFFF",
          riff({ { "fmt ", fmt }, { "data", data, 0xFFFFFFFFu } }, 0xFFFFFFFFu), true, data },
        { "a huge data chunk whose header begins just before the RIFF's end",
          riff({ { "fmt ", fmt }, { "data", data, 0xFFFFFFF0u } }, 4 + 24 + 1), true, data },
        { "a data chunk cut short", truncated, true, Bytes(data.begin(), data.end() - 10) },
        { "no RIFF header", bare, true, data },
        { "no RIFF header, the data size too large", bareHuge, true, data },
        { "no RIFF header, cut short", bareTruncated, true, Bytes(data.begin(), data.end() - 100) },
        { "the format chunk's size is huge: it swallows the data chunk",
          riff({ { "fmt ", fmt, 0x7FFFFFF0 }, { "data", data } }, 3000 + 36), false },
        { "blocks smaller than one sample of each channel, of 8 bits: the loader keeps the data",
          riff({ { "fmt ", fmtWithBlocks({ 1, 2, 22050, 8 }, 1) }, { "data", data } }), true,
          converted(data, AUDIO_U8, 2, 22050), 2 },
        { "64 channels, which SDL cannot convert",
          riff({ { "fmt ", fmtWithBlocks({ 1, 64, 8000, 16 }, 2) }, { "data", data } }),
          false,
          {},
          1 },
        { "blocks smaller than one sample of each channel, of 24 bits, which the loader widens",
          riff({ { "fmt ", fmtWithBlocks({ 1, 65, 8000, 24 }, 3) }, { "data", data } }), false },
        { "a RIFF of another form",
          [] {
              Bytes b = wav(Bytes(100, 1));
              memcpy(b.data() + 8, "AVI ", 4);
              return b;
          }(),
          false },
        { "an empty file", Bytes{}, false },
        { "not a WAV file", Bytes{ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' }, false },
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
        if (row.plays) {
            // The other files are far smaller than these.
            EXPECT_EQ(std::count(spy.loadSizes.begin(), spy.loadSizes.end(), (Sint64)row.file.size()), 1)
                << row.what;
            EXPECT_EQ(out, "") << row.what;
            EXPECT_EQ(play(0), "") << row.what;
            Bytes expected = row.played;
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
        EXPECT_EQ(spy.frees, 24 + (row.numBlocks >= 0 ? row.numBlocks : row.plays ? 1 : 0)) << row.what;
    }
}

// Headers that claim gigabytes: loading a file takes SDL no more than a few times its size. The
// data chunk is at most the file, and decoding gives at most 4 bytes a byte of data (4-bit
// ADPCM to 16-bit samples), so a load may hold the chunk and the decoded samples at once.
TEST_F(Sound, MemoryStaysWithinTheFileSize) {
    const Bytes fmt = fmtBody({});
    auto stream = [&](const Bytes &data, const Bytes &format = fmtBody({})) {
        return ByteWriter()
            .tag("RIFF")
            .u32(0xFFFFFFFFu)
            .tag("WAVE")
            .tag("fmt ")
            .u32((uint32_t)format.size())
            .raw(format)
            .tag("data")
            .u32(0xFFFFFFFFu)
            .raw(data)
            .bytes;
    };
    // IMA ADPCM, mono, blocks of 256 bytes that decode to 505 samples of 16 bits.
    const Bytes ima = ByteWriter().u16(0x11).u16(1).u32(8000).u32(4055).u16(256).u16(4).u16(2).u16(505).bytes;
    Bytes bareHuge = ByteWriter().tag("WAVE").tag("fmt ").u32(16).raw(fmt).tag("data").u32(0xFFFFFFF0u).bytes;
    bareHuge.resize(53, 0x42);
    struct Row {
        const char *what;
        Bytes file;
        uint32_t length;        // of the loaded sample
        bool isRefused = false; // before the loader sees it
    };
    const Row rows[] = {
        { "a 44-byte stream header that claims 4 GiB and holds no data", stream({}), 0 },
        { "1 byte of data", stream(Bytes(1, 0x42)), 1 },
        { "53 bytes without the RIFF header", bareHuge, 17 },
        { "IMA ADPCM: 4 blocks", stream(Bytes(1024, 0x17), ima), 4 * 505 * 2 },
        // Found by the fuzz target sound: 65 channels of 24 bits in blocks of 3 bytes, which the
        // loader widened to 65 samples of 32 bits a block.
        { "24-bit samples of 65 channels in blocks of 3 bytes",
          stream(Bytes(3002, 0x17), fmtWithBlocks({ 1, 65, 8000, 24 }, 3)), 0, true },
        // Last, as its format is that of the device.
        { "24-bit samples, decoded to 32", stream(Bytes(3000, 0x17), fmtBody({ 1, 1, 8000, 24 })), 4000 },
    };
    std::map<int, Bytes> files;
    for (size_t i = 0; i < std::size(rows); i++) files[(int)i] = rows[i].file;
    writeSamples(files);
    init();
    ASSERT_EQ(soundDisabled, 0);
    for (const Row &row : rows) {
        auto load = std::find_if(spy.loads.begin(), spy.loads.end(),
                                 [&](const Spy::Load &l) { return l.size == (Sint64)row.file.size(); });
        if (load == spy.loads.end()) {
            EXPECT_TRUE(row.isRefused) << row.what << ": never loaded";
            continue;
        }
        EXPECT_FALSE(row.isRefused) << row.what << ": handed to the loader";
        const int64_t size = (int64_t)row.file.size();
        EXPECT_LE(load->peakBytes, 5 * size + 2048) << row.what;
        EXPECT_LE((int64_t)load->biggestRequest, 4 * size + 1024) << row.what;
        EXPECT_EQ(load->length, row.length) << row.what;
    }
    debugMode = 1;
    for (size_t i = 0; i < std::size(rows); i++) {
        EXPECT_EQ(play((int)i),
                  rows[i].length == 0 ? "Non-existent sound sample #" + std::to_string(i) + "\n" : "")
            << rows[i].what;
    }
    soundEnd();

    // Under a bound on the address space, which a header's 4 GiB would break: every file still
    // loads, in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [&] {
        support::skipLeakCheck();
        long pages = 0;
        if (FILE *statm = fopen("/proc/self/statm", "r")) {
            if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
            fclose(statm);
        }
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (256u << 20);
        bool ok = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
        init();
        debugMode = 1;
        for (size_t i = 0; i < std::size(rows); i++)
            if (rows[i].length > 0 && play((int)i) != "") ok = false;
        soundEnd();
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec); // exit skips the destructor
        exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Sound, DataChunkOfNoBytes) {
    std::map<int, Bytes> files;
    files[7] = wav({}, { 1, 1, 8000, 16 });
    writeSamples(files);
    debugMode = 1;
    std::string out = init();
    // It loads, with no bytes: no warning for it, but nothing to play.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24) << out;
    EXPECT_EQ(spy.desired.format, AUDIO_U8);
    EXPECT_EQ(spy.desired.freq, 22050);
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
// unsigned 8-bit), which only the first buffers may hold. A 16-bit file plays converted.
TEST_F(Sound, DeviceOutput) {
    struct Row {
        const char *what;
        Format format;
        SDL_AudioFormat loaded;
    };
    const Row rows[] = {
        { "unsigned 8-bit mono", { 1, 1, 22050, 8 }, AUDIO_U8 },
        { "16-bit signed mono", { 1, 1, 22050, 16 }, AUDIO_S16LSB },
    };
    const Bytes file = pattern(3000, 9);
    for (Row row : rows) {
        const size_t bufferBytes = 1024;
        const uint8_t silence = 0x7F, sdlSilence = 0x80;
        const Bytes data = converted(file, row.loaded, 1, 22050);
        writeSamples({ { 2, wav(file, row.format) } });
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
        waitForSize(2 * bufferBytes);
        size_t before = fileSize();
        soundPlay(2);
        waitForSize(before + data.size() + 3 * bufferBytes);
        soundEnd();
        std::string raw = dir.read("out.raw");
        Bytes out(raw.begin(), raw.end());
        auto at = std::search(out.begin(), out.end(), data.begin(), data.end());
        ASSERT_NE(at, out.end()) << row.what;
        size_t start = (size_t)(at - out.begin());
        EXPECT_EQ(start % bufferBytes, 0u) << row.what;
        EXPECT_GE(start, before) << row.what;
        size_t i = 0;
        while (i < start && out[i] == sdlSilence && i / bufferBytes < 16) i++;
        EXPECT_EQ(i % bufferBytes, 0u) << row.what;
        for (; i < start; i++) ASSERT_EQ(out[i], silence) << row.what << " at " << i;
        ASSERT_GE(out.size(), start + data.size() + bufferBytes) << row.what;
        for (i = start + data.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], silence) << row.what << " at " << i;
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
