// Resources at the edges of the loader's reading, built once for the loader's tests and for the
// fuzz targets' seeds.
#pragma once

#include <string>

#include "writer.h"

namespace loader_edges {

// An ADS resource whose lists stand at their edges: a RES list of no entry, and a TAG list of a
// 39-character text, a 40-byte text without its zero, and "last".
inline writer::Bytes listEdgesAds() {
    return writer::ByteWriter()
        .tag("VER:")
        .u32(5)
        .raw("4.09", 5)
        .tag("ADS:")
        .u32(0)
        .tag("RES:")
        .u32(0)
        .u16(0)
        .tag("SCR:")
        .raw(writer::compressedBlock({ 0xFF, 0xFF }, writer::METHOD_RLE))
        .tag("TAG:")
        .u32(0)
        .u16(3)
        .u16(1)
        .text(std::string(39, 'n'))
        .u16(2)
        .raw(writer::Bytes(40, 'f'))
        .u16(3)
        .text("last")
        .bytes;
}

// A TTM resource whose LZW block holds the codes of text but declares 1 byte of output: the
// output is full after the first code, and the loader reads the next tag where the decoder left
// off (for "AB", at the end of the block; for a longer text, inside it).
inline writer::Bytes lzwFullFirstTtm(const writer::Bytes &text) {
    writer::Bytes codes = writer::encodeLzw(text);
    return writer::ByteWriter()
        .tag("VER:")
        .u32(5)
        .raw("4.09", 5)
        .tag("PAG:")
        .u32(2)
        .u16(0)
        .tag("TT3:")
        .u32(5 + (uint32_t)codes.size())
        .u8(2)
        .u32(1)
        .raw(codes)
        .tag("TTI:")
        .u32(0)
        .tag("TAG:")
        .u32(0)
        .u16(0)
        .bytes;
}

} // namespace loader_edges
