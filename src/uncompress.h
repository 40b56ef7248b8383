// uncompress: the run-length and LZW decoders of the archive's compressed blocks.
#pragma once

#include <cstdint>
#include <cstdio>

enum : uint8_t { COMPRESSION_RLE = 1, COMPRESSION_LZW = 2 };

// The most bytes a block of compressedSize bytes can decode to with this method, or 0 for an
// unknown method. The loader refuses larger declared sizes before it allocates anything.
uint64_t uncompressMaxOutput(uint8_t method, uint32_t compressedSize);

// Decodes one block straight from the stream into a new block of exactly uncompressedSize
// bytes, owned by the caller. Returns nullptr, reading nothing, for an unknown method.
uint8_t *uncompress(FILE *f, uint8_t method, uint32_t compressedSize, uint32_t uncompressedSize);
uint8_t *uncompressRLE(FILE *f, uint32_t compressedSize, uint32_t uncompressedSize);
uint8_t *uncompressLZW(FILE *f, uint32_t compressedSize, uint32_t uncompressedSize);
