// uncompress: the run-length and LZW decoders of the archive's compressed blocks.
#pragma once

#include <cstdint>

struct Reader;

enum : uint8_t { COMPRESSION_RLE = 1, COMPRESSION_LZW = 2 };

// The most bytes a block of compressedSize bytes can decode to with this method, or 0 for an
// unknown method. The loader refuses larger declared sizes before it allocates anything.
uint64_t uncompressMaxOutput(uint8_t method, uint32_t compressedSize);

// Each decoder takes the compressedSize bytes of one block at the reader's position and fills
// out, which holds exactly uncompressedSize bytes; nothing is written past it and nothing is
// read past the block. The reader is left after the last byte taken. A bad block fails the
// reader with the decoder's message and returns false; so does a block cut off by the end of
// the reader ("truncated file: NAME\n"), or a reader that had already failed.
bool uncompressRLE(Reader *in, uint32_t compressedSize, uint8_t *out, uint32_t uncompressedSize);
bool uncompressLZW(Reader *in, uint32_t compressedSize, uint8_t *out, uint32_t uncompressedSize);

// Called by the loader for every compressed block: decodes it into a new block of exactly
// uncompressedSize bytes, owned by the caller. Returns nullptr, reading nothing, for an unknown
// method, and nullptr with the reader failed for a bad block.
uint8_t *uncompress(Reader *in, uint8_t method, uint32_t compressedSize, uint32_t uncompressedSize);
