/*
 * Round-trips generated data through the test writer's LZW and RLE encoders and the program's
 * decoders, then checks that the binary starts and prints its name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support.h"
#include "uncompress.h"

TEST(Smoke, LzwRoundTrip) {
    std::mt19937 rng(1);
    for (size_t size : { 1, 2, 100, 5000, 100000, 300000 }) {
        writer::Bytes data(size);
        // Only the values 0 to 6, so repeats are frequent; the fixed seed gives the same bytes on
        // each run.
        for (auto &b : data) b = (uint8_t)(rng() % 7);
        for (size_t clearEvery : { 0, 9, 100 }) {
            writer::LzwOptions o;
            o.clearEveryCodes = clearEvery;
            writer::Bytes packed = writer::encodeLzw(data, o);
            // One byte past the stream, left out of the size passed below: ftell then shows a
            // decoder that reads too far or stops short.
            packed.push_back(0xAA);
            FILE *f = fmemopen(packed.data(), packed.size(), "rb");
            uint8_t *out = uncompressLZW(f, (uint32_t)packed.size() - 1, (uint32_t)size);
            EXPECT_EQ(ftell(f), (long)packed.size() - 1);
            EXPECT_EQ(0, memcmp(out, data.data(), size)) << size << " " << clearEvery;
            // The decoder's buffer belongs to the caller.
            free(out);
            fclose(f);
        }
        writer::Bytes rle = writer::encodeRle(data);
        FILE *f = fmemopen(rle.data(), rle.size(), "rb");
        uint8_t *out = uncompressRLE(f, (uint32_t)rle.size(), (uint32_t)size);
        EXPECT_EQ(0, memcmp(out, data.data(), size));
        free(out);
        fclose(f);
    }
}

TEST(Smoke, RunsBinary) {
    support::TempDir dir;
    auto r = support::runVelmora(dir.path(), { "version" });
    // Status 1, not 0, is what this command must return.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Velmora"), std::string::npos);
}
