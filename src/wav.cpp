// wav: the PCM samples of a WAV file held in memory, found without SDL.
#include "wav.h"

#include <cstring>

enum {
    WAV_FORMAT_PCM = 1,
    WAV_FORMAT_EXTENSIBLE = 0xFFFE, // the real format tag is the sub-format's first two bytes
    WAV_FMT_SIZE = 16,              // the fields every format chunk has
    WAV_EXTENSIBLE_SIZE = 40,       // and those of the extensible one, with its sub-format
};

static uint32_t wavLe16(const uint8_t *p) {
    return (uint32_t)(p[0] | p[1] << 8);
}

static uint32_t wavLe32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static bool wavFail(const char **reason, const char *text) {
    *reason = text;
    return false;
}

bool wavRead(const uint8_t *file, size_t size, WavSample *sample, const char **reason) {
    *sample = WavSample{ nullptr, 0, 0, 0, 0 };
    size_t offset, end;
    if (size >= 12 && memcmp(file, "RIFF", 4) == 0) {
        if (memcmp(file + 8, "WAVE", 4) != 0) return wavFail(reason, "RIFF form type is not WAVE");
        uint32_t riffSize = wavLe32(file + 4);
        // A RIFF size of 0 says nothing: the chunks go on to the end of the file.
        end = riffSize == 0 || riffSize > size - 8 ? size : 8 + (size_t)riffSize;
        offset = 12;
    } else if (size >= 4 && memcmp(file, "WAVE", 4) == 0) {
        end = size; // no RIFF header: its size is unknown
        offset = 4;
    } else {
        return wavFail(reason, "Could not find RIFF or WAVE identifiers");
    }
    const uint8_t *fmt = nullptr, *data = nullptr;
    size_t fmtSize = 0, dataSize = 0;
    // Every chunk whose header begins inside the RIFF counts, even one that runs past it, up to
    // the first format and data chunks.
    for (int numChunks = 0; offset < end && offset + 8 <= size && (fmt == nullptr || data == nullptr);
         numChunks++) {
        if (numChunks >= WAV_MAX_CHUNKS) return wavFail(reason, "Chunk count in WAVE file exceeds limit");
        size_t room = size - offset - 8, chunkSize = wavLe32(file + offset + 4);
        if (chunkSize > room) chunkSize = room;
        const uint8_t *body = file + offset + 8;
        // The first format chunk counts, as SDL's loader ignores any other.
        if (memcmp(file + offset, "fmt ", 4) == 0 && fmt == nullptr) {
            if (data != nullptr) return wavFail(reason, "fmt chunk after data chunk in WAVE file");
            fmt = body;
            fmtSize = chunkSize;
        } else if (memcmp(file + offset, "data", 4) == 0) {
            data = body;
            dataSize = chunkSize;
        }
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    if (fmt == nullptr) return wavFail(reason, "Missing fmt chunk in WAVE file");
    if (data == nullptr) return wavFail(reason, "Missing data chunk in WAVE file");
    if (fmtSize < WAV_FMT_SIZE) return wavFail(reason, "Missing or truncated fmt chunk");
    uint32_t tag = wavLe16(fmt), channels = wavLe16(fmt + 2), rate = wavLe32(fmt + 4);
    uint32_t blockAlign = wavLe16(fmt + 12), bits = wavLe16(fmt + 14);
    // The sub-format is a GUID whose first two bytes are the tag; a GUID of another family names
    // no format SDL knows.
    static const uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    if (tag == WAV_FORMAT_EXTENSIBLE) {
        // The extension's own size (cbSize) must count its 22 bytes too.
        if (fmtSize < WAV_EXTENSIBLE_SIZE || wavLe16(fmt + 16) < WAV_EXTENSIBLE_SIZE - WAV_FMT_SIZE - 2)
            return wavFail(reason, "Extensible WAVE header too small");
        if (memcmp(fmt + 26, guidTail, 14) == 0) tag = wavLe16(fmt + 24);
    }
    if (tag != WAV_FORMAT_PCM) return wavFail(reason, "Unsupported WAVE format: only PCM plays on the page");
    if (channels == 0) return wavFail(reason, "Invalid number of channels");
    // SDL keeps the count in a byte.
    if (channels > 255) return wavFail(reason, "Number of channels exceeds limit of 255");
    if (rate == 0 || rate > INT32_MAX) return wavFail(reason, "Invalid sample rate");
    if (bits != 8 && bits != 16) return wavFail(reason, "Only 8 and 16-bit PCM play on the page");
    if (blockAlign == 0) return wavFail(reason, "Invalid block alignment");
    // A frame of whole blocks: a block smaller than the frame is taken as SDL takes it.
    if (channels * bits % (blockAlign * 8) != 0) return wavFail(reason, "Unsupported block alignment");
    sample->length = (uint32_t)(dataSize - dataSize % blockAlign);
    sample->data = sample->length > 0 ? data : nullptr;
    sample->rate = rate;
    sample->channels = (uint16_t)channels;
    sample->bits = (uint16_t)bits;
    return true;
}
