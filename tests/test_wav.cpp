// The WAV reader of the web build against SDL's loader, which the desktop plays with: for every
// file both take, the same format and the same sample bytes; the files SDL refuses, it refuses
// too; and the formats the page cannot play (anything but 8 and 16-bit PCM) it refuses alone.
#include <gtest/gtest.h>

#include <SDL.h>
#include <optional>
#include <string>
#include <vector>

#include "wav.h"
#include "writer.h"

using writer::Bytes;
using writer::ByteWriter;

namespace {

// The defaults make a file both readers take, 8-bit mono PCM at 22050 Hz, so a test case names
// only the fields that differ. Members are set by designated initializers, which must follow the
// order of declaration.
struct Format {
    uint16_t tag = 1; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 8;
    std::optional<uint16_t> blockAlign = {}; // when it lies
    uint16_t subFormat = 1;                  // the extensible format's real tag
};

// Builds the body of a "fmt " chunk without its id and size: 16 bytes, or 40 for the extensible
// tag.
Bytes fmtBody(const Format &f) {
    // Unless the case overrides it, the block is one whole frame: 2 channels of 16 bits give 2 *
    // 16 / 8 = 4 bytes. An override is written as it is, and the byte rate on the next line
    // follows it, so the two fields still agree with each other.
    uint16_t blockAlign = f.blockAlign.value_or((uint16_t)(f.channels * f.bits / 8));
    ByteWriter body;
    body.u16(f.tag).u16(f.channels).u32(f.rate).u32(f.rate * blockAlign).u16(blockAlign).u16(f.bits);
    if (f.tag == 0xFFFE) {
        // cbSize, valid bits, channel mask, then the sub-format's GUID.
        body.u16(22).u16(f.bits).u32(f.channels == 2 ? 3 : 4).u16(f.subFormat);
        // With the two bytes of subFormat before it, this tail completes a 16-byte GUID. The
        // extension is then 2 + 4 + 16 = 22 bytes, the value written as cbSize.
        const uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        body.raw(guidTail, sizeof(guidTail));
    }
    return body.bytes;
}

// The id must hold at least four characters, since chunks() copies exactly four bytes of it; "fmt
// " needs its trailing space. A claimedSize changes only the size field, never the bytes that
// follow.
struct Chunk {
    std::string id;
    Bytes body;
    std::optional<uint32_t> claimedSize = {}; // the size field, when it lies
};

Bytes chunks(const std::vector<Chunk> &list) {
    ByteWriter out;
    for (const Chunk &c : list) {
        out.raw(c.id.data(), 4).u32(c.claimedSize.value_or((uint32_t)c.body.size())).raw(c.body);
        // Padding follows the real body size, not the claimed one, and the size field leaves it
        // out: 999 data bytes are announced as 999 but take 1000, so the next chunk starts on an
        // even offset.
        if (c.body.size() % 2 != 0) out.u8(0);
    }
    return out.bytes;
}

// The RIFF size counts "WAVE" and the chunks but not the 8 bytes of id and size before them. For
// 800 bytes of 8-bit data that is 4 + 24 + 8 + 800 = 836; the case that counts its own header
// claims 844.
Bytes riff(const std::vector<Chunk> &list, std::optional<uint32_t> claimedRiffSize = {}) {
    Bytes body = ByteWriter().tag("WAVE").raw(chunks(list)).bytes;
    return ByteWriter().tag("RIFF").u32(claimedRiffSize.value_or((uint32_t)body.size())).raw(body).bytes;
}

Bytes pattern(size_t size) {
    Bytes b(size);
    // The bytes run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, all 256 values come up
    // before the pattern repeats, so samples read from a slightly wrong offset can't compare
    // equal.
    for (size_t i = 0; i < size; i++) b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

Bytes wav(size_t dataSize, const Format &f = {}) {
    return riff({ { "fmt ", fmtBody(f) }, { "data", pattern(dataSize) } });
}

// Works on its own copy and leaves the size fields inside as they were. wav(1000) is 1044 bytes,
// so cut to 500 it still claims 1000 data bytes but holds 456.
Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

struct WavCase {
    // Also becomes the test's name, so it must stay unique once punctuation and spaces are turned
    // into underscores.
    const char *what;
    Bytes file;
    bool isPlayed;          // the web's reader takes it
    bool isDesktopRefusing; // and SDL's loader refuses it (never when the web plays it)
};

// numJunk empty chunks, then the format and the data.
Bytes afterJunk(int numJunk) {
    // Each junk chunk is a bare 8-byte header. The format and data chunks add two to the count:
    // 9998 makes 10000 in all, which is still read, and 9999 makes 10001, which is refused.
    std::vector<Chunk> list(numJunk, Chunk{ "junk", {} });
    list.push_back({ "fmt ", fmtBody({}) });
    list.push_back({ "data", pattern(100) });
    return riff(list);
}

std::vector<WavCase> wavCases() {
    Format stereo8{ .channels = 2 }, mono16{ .bits = 16 }, stereo16{ .channels = 2, .bits = 16 };
    Format extensible16{ .tag = 0xFFFE, .channels = 2, .bits = 16 };
    // The text is "hi" with its terminating zero, 3 bytes, then a pad byte. The whole body is 16
    // bytes, so the LIST chunk around it needs no padding of its own.
    Bytes list = ByteWriter().tag("INFO").tag("ICMT").u32(3).raw("hi", 3).u8(0).bytes;
    // Three groups: files both readers take, formats only SDL takes, and broken files both refuse.
    // Expected lengths are not listed, as SDL's result supplies them. A broken case should have a
    // single defect: the one with no channels sets a block of 1, because the computed block would
    // be 0 and could be refused for that instead.
    return {
        { "8-bit mono", wav(1000), true, false },
        { "8-bit stereo", wav(1000, stereo8), true, false },
        { "16-bit mono", wav(1000, mono16), true, false },
        { "16-bit stereo at 44100 Hz", wav(4000, Format{ .channels = 2, .rate = 44100, .bits = 16 }), true,
          false },
        { "extensible, 16-bit PCM", wav(1000, extensible16), true, false },
        { "an odd data size, padded", wav(999), true, false },
        { "16-bit data ending in half a frame", wav(1001, mono16), true, false },
        { "stereo data ending in a partial frame", wav(1003, stereo16), true, false },
        { "an empty data chunk", wav(0), true, false },
        { "chunks before, between and after",
          riff({ { "LIST", list },
                 { "fmt ", fmtBody({}) },
                 { "fact", ByteWriter().u32(500).bytes },
                 { "data", pattern(500) },
                 { "LIST", list } }),
          true, false },
        { "fmt, data and fmt again: the first counts",
          riff({ { "fmt ", fmtBody({}) }, { "data", pattern(500) }, { "fmt ", fmtBody(stereo16) } }), true,
          false },
        { "a block of one byte for 16-bit stereo",
          wav(1001, Format{ .channels = 2, .bits = 16, .blockAlign = 1 }), true, false },
        { "a block of two bytes for 16-bit stereo",
          wav(1001, Format{ .channels = 2, .bits = 16, .blockAlign = 2 }), true, false },
        { "two data chunks: the first plays",
          riff({ { "fmt ", fmtBody({}) }, { "data", pattern(300) }, { "data", pattern(700) } }), true,
          false },
        { "a longer fmt chunk",
          riff({ { "fmt ", ByteWriter().raw(fmtBody({})).u16(0).bytes }, { "data", pattern(200) } }), true,
          false },
        { "a RIFF size of 0", riff({ { "fmt ", fmtBody({}) }, { "data", pattern(800) } }, 0), true, false },
        { "a RIFF size counting its own header",
          riff({ { "fmt ", fmtBody({}) }, { "data", pattern(800) } }, 8 + 4 + 24 + 8 + 800), true, false },
        { "a chunk past the RIFF's end is not read",
          ByteWriter().raw(riff({ { "fmt ", fmtBody({}) } })).raw(chunks({ { "data", pattern(100) } })).bytes,
          false, true },
        { "data claiming a little more than the file holds",
          riff({ { "fmt ", fmtBody({}) }, { "data", pattern(900), 1000 } }), true, false },
        { "a file cut short in its data", cut(wav(1000), 500), true, false },
        { "no RIFF header",
          ByteWriter().tag("WAVE").raw(chunks({ { "fmt ", fmtBody({}) }, { "data", pattern(300) } })).bytes,
          true, false },
        { "10000 chunks in all", afterJunk(9998), true, false },
        // What the page cannot play: SDL converts these, the page takes only 8 and 16 bits.
        { "24-bit PCM", wav(1200, Format{ .bits = 24 }), false, false },
        { "32-bit float", wav(1200, Format{ .tag = 3, .bits = 32 }), false, false },
        { "extensible, float", wav(1200, Format{ .tag = 0xFFFE, .bits = 32, .subFormat = 3 }), false, false },
        // Broken files.
        { "empty", Bytes{}, false, true },
        { "no RIFF or WAVE", ByteWriter().tag("RIFX").u32(4).tag("WAVE").bytes, false, true },
        { "RIFF of another form", ByteWriter().tag("RIFF").u32(4).tag("AVI ").bytes, false, true },
        { "no fmt chunk", riff({ { "data", pattern(100) } }), false, true },
        { "no data chunk", riff({ { "fmt ", fmtBody({}) } }), false, true },
        { "a fmt chunk of 14 bytes", riff({ { "fmt ", cut(fmtBody({}), 14) }, { "data", pattern(100) } }),
          false, true },
        { "a file cut short in its fmt chunk", cut(wav(100), 12 + 8 + 10), false, true },
        { "no channels", wav(100, Format{ .channels = 0, .blockAlign = 1 }), false, true },
        { "a rate of 0", wav(100, Format{ .rate = 0 }), false, true },
        { "12-bit PCM", wav(100, Format{ .bits = 12, .blockAlign = 2 }), false, true },
        { "10001 chunks in all", afterJunk(9999), false, true },
        { "data before fmt", riff({ { "data", pattern(500) }, { "fmt ", fmtBody({}) } }), false, true },
        { "a block of 0 bytes", wav(100, Format{ .blockAlign = 0 }), false, true },
        { "a block of 3 bytes for 16-bit stereo",
          wav(100, Format{ .channels = 2, .bits = 16, .blockAlign = 3 }), false, true },
        { "a block larger than the frame", wav(100, Format{ .channels = 1, .bits = 16, .blockAlign = 4 }),
          false, true },
    };
}

class WavVersusSdl : public testing::TestWithParam<WavCase> {};

// Gives the same bytes to both readers, then compares format and samples if the case is played, or
// the two refusals if it is not.
TEST_P(WavVersusSdl, SameSamplesAsTheDesktop) {
    const WavCase &c = GetParam();
    WavSample sample;
    // Starts empty so that a refusal which sets no reason is caught below.
    const char *reason = "";
    bool isRead = wavRead(c.file.data(), c.file.size(), &sample, &reason);
    SDL_AudioSpec sdlFormat{};
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    // The 1 makes SDL close the stream itself, whether or not loading succeeds. For the empty file
    // there is no stream to open, which counts as SDL refusing it.
    bool isLoaded = SDL_LoadWAV_RW(SDL_RWFromConstMem(c.file.data(), (int)c.file.size()), 1, &sdlFormat,
                                   &buffer, &length) != nullptr;
    // Read only after a failure, as SDL_GetError may otherwise return the message of an earlier
    // case.
    std::string sdlError = isLoaded ? "" : SDL_GetError();
    ASSERT_EQ(isRead, c.isPlayed) << reason;
    if (c.isPlayed) {
        ASSERT_TRUE(isLoaded) << sdlError;
        EXPECT_EQ((int)sample.rate, sdlFormat.freq);
        EXPECT_EQ(sample.channels, sdlFormat.channels);
        // 8-bit WAV samples are unsigned, 16-bit ones signed and little-endian.
        EXPECT_EQ(sdlFormat.format, sample.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB);
        // Must stop the test on a mismatch, since the comparison below reads this many bytes from
        // both buffers.
        ASSERT_EQ(sample.length, length);
        if (length > 0) {
            EXPECT_EQ(Bytes(sample.data, sample.data + length), Bytes(buffer, buffer + length));
        }
        // Checks both directions: no data gives a null pointer, and a null pointer comes only with
        // no data.
        EXPECT_EQ(sample.data == nullptr, length == 0);
    } else {
        EXPECT_NE(std::string(reason), "");
        // Tells the two kinds of refusal apart: 24-bit PCM must still load in SDL, while a file
        // with no fmt chunk must fail there too.
        EXPECT_EQ(!isLoaded, c.isDesktopRefusing) << sdlError;
    }
    SDL_FreeWAV(buffer);
}

INSTANTIATE_TEST_SUITE_P(Files, WavVersusSdl, testing::ValuesIn(wavCases()),
                         [](const testing::TestParamInfo<WavCase> &p) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "8-bit mono" becomes "8_bit_mono". The cast to unsigned char is
                             // needed because isalnum is undefined for negative values.
                             std::string name;
                             for (const char *c = p.param.what; *c != 0; c++)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

// Sizes far past the end of the file, which SDL's loader would allocate before reading (the
// desktop cuts them first): the web's reader takes what the file holds.
TEST(Wav, SizesClaimingGigabytesAreCutToTheFile) {
    struct {
        const char *what;
        Bytes file;
        // Written out by hand, as SDL is not run here. The stereo case holds 302 bytes, which is
        // 75 frames of 4 bytes and 2 left over, hence 300. Sizes this close to the 32-bit limit
        // also catch sums that wrap: 0xFFFFFFFF plus an 8-byte header is 7.
        uint32_t length;
    } cases[] = {
        { "data of 0xFFFFFFFF, as a streaming writer leaves",
          riff({ { "fmt ", fmtBody({}) }, { "data", pattern(700), 0xFFFFFFFF } }), 700 },
        { "a RIFF of 0xFFFFFFFF", riff({ { "fmt ", fmtBody({}) }, { "data", pattern(300) } }, 0xFFFFFFFF),
          300 },
        { "16-bit stereo data of 0xFFFFFFF0, cut to whole frames",
          riff({ { "fmt ", fmtBody({ .channels = 2, .bits = 16 }) }, { "data", pattern(302), 0xFFFFFFF0 } }),
          300 },
    };
    for (const auto &c : cases) {
        WavSample sample;
        const char *reason = "";
        ASSERT_TRUE(wavRead(c.file.data(), c.file.size(), &sample, &reason)) << c.what << ": " << reason;
        EXPECT_EQ(sample.length, c.length) << c.what;
        // The sample points into the file's own bytes rather than at a copy, so the file must
        // outlive it. The offset is the RIFF header with "WAVE", the fmt header, its 16-byte body
        // and the data header, 44 in all; it holds only while fmt comes first and is not
        // extensible.
        EXPECT_EQ(sample.data, c.file.data() + 12 + 8 + 16 + 8) << c.what;
    }
}

} // namespace
