// velmora-demo: the program's icon, the demo's island and palm tree in a round view of sea and
// sky, drawn once large and scaled down to each size, and written as PNG files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

#include "demo.h"

namespace demo {

namespace {

// Draws one 400-pixel picture as palette indices, averages it down to RGBA for each size and
// encodes each result as a PNG without an outside compression library. makeIcons drives it:
// iconArt runs once, then scaled and writePng run per size. writePng puts a filter byte before
// each row, lets a Deflater pack the rows between a zlib header and checksum, and wraps the stream
// in PNG chunks. KEY marks empty pixels throughout and becomes zero alpha.
const int ART = 400; // the size the icon is drawn at
const int SIZES[] = { 16, 22, 24, 32, 48, 64, 128, 256 };

Canvas iconArt() {
    Canvas scene(ART, ART, KEY);
    const int horizon = 215;
    for (int y = 0; y < ART; y++)
        for (int x = 0; x < ART; x++) {
            // t runs from 0 at the top to 1 at the horizon, then starts again at 0 and grows
            // toward the bottom edge. White enters the sky only past t = 0.55, from about row 119.
            double t = y < horizon ? (double)y / horizon : (double)(y - horizon) / (ART - horizon);
            uint8_t sky = dither(x, y, std::max(0.0, t - 0.55)) ? WHITE : SKY;
            scene.set(x, y, y < horizon ? sky : dither(x, y, t) ? DEEP : SEA);
        }
    for (int x = 0; x < ART; x++) scene.set(x, horizon, WHITE);
    fillEllipse(scene, 112, 112, 30, 30, GOLD);
    fillEllipse(scene, 106, 106, 20, 20, WHITE);
    // The island with its tree, moved so that it sits in the middle of the view.
    Canvas island = islandWithPalm();
    // The crop starts at the crown's top row, 122, and spans the island's 320 columns; at x = 40
    // it leaves 40 columns free on both sides.
    blit(scene, crop(island, 288, 122, 320, 250), 40, 70);

    // A round view with an ink rim; outside it, nothing.
    Canvas c(ART, ART, KEY);
    // With ART at 400 the rim's outer radius is 196 and its inner one 191: an ink ring 5 pixels
    // wide, 4 pixels clear of the edge.
    const double centre = ART / 2.0, rim = ART / 2.0 - 4, inner = rim - 5;
    for (int y = 0; y < ART; y++)
        for (int x = 0; x < ART; x++) {
            double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (d <= inner)
                c.set(x, y, scene.get(x, y));
            else if (d <= rim)
                c.set(x, y, INK);
        }
    return c;
}

// Premultiplied colour, scaled down by the share of each source pixel that falls in each
// target pixel.
std::vector<uint8_t> scaled(const Canvas &art, int size) {
    std::vector<uint8_t> out((size_t)size * size * 4);
    double step = (double)art.w / size;
    for (int j = 0; j < size; j++)
        for (int i = 0; i < size; i++) {
            double sum[4] = { 0, 0, 0, 0 };
            double x0 = i * step, x1 = x0 + step, y0 = j * step, y1 = y0 + step;
            for (int y = (int)y0; y < (int)std::ceil(y1); y++) {
                // The overlap of source row y with the target row. At size 256 the step is 1.5625,
                // so target row 1 covers 1.5625 to 3.125 and takes 0.4375 of row 1, all of row 2
                // and 0.125 of row 3.
                double wy = std::min(y1, y + 1.0) - std::max(y0, (double)y);
                for (int x = (int)x0; x < (int)std::ceil(x1); x++) {
                    uint8_t v = art.get(x, y);
                    // Empty pixels add neither colour nor weight, so KEY's palette entry can't
                    // bleed into the edge.
                    if (v == KEY) continue;
                    double w = wy * (std::min(x1, x + 1.0) - std::max(x0, (double)x));
                    for (int k = 0; k < 3; k++) sum[k] += w * palette[v][k] * 4;
                    sum[3] += w;
                }
            }
            uint8_t *p = &out[((size_t)j * size + i) * 4];
            double area = step * step, alpha = sum[3] / area;
            // Dividing by the covered weight, not the whole area, gives the straight colour PNG
            // expects: a half-covered gold pixel stays full gold with alpha 128. The test avoids
            // dividing by zero where nothing is covered.
            for (int k = 0; k < 3; k++) p[k] = sum[3] > 0 ? (uint8_t)std::lround(sum[k] / sum[3]) : 0;
            p[3] = (uint8_t)std::lround(std::min(1.0, alpha) * 255);
        }
    return out;
}

// Deflate with the fixed codes, matches found through a hash of three bytes.
class Deflater {
  public:
    std::vector<uint8_t> out;

    // Call it once per object: it marks its block as the last, and the bit buffer isn't reset
    // afterwards.
    void compress(const std::vector<uint8_t> &data) {
        bits(1, 1); // the last block
        bits(1, 2); // fixed codes
        const size_t WINDOW = 32768, MAX_CHAIN = 64;
        // head holds the newest position for each hash, and prev links each position to the one
        // before it with the same hash; -1 ends a chain.
        std::vector<long> head(1 << 15, -1), prev(data.size(), -1);
        auto hashAt = [&](size_t at) {
            return ((data[at] << 10) ^ (data[at + 1] << 5) ^ data[at + 2]) & 0x7FFF;
        };
        size_t at = 0;
        while (at < data.size()) {
            size_t bestLength = 0, bestDistance = 0;
            // The hash reads three bytes, so the last two positions can't start a search.
            if (at + 3 <= data.size()) {
                size_t h = (size_t)hashAt(at), chain = 0;
                for (long cand = head[h]; cand >= 0 && at - (size_t)cand <= WINDOW && chain < MAX_CHAIN;
                     cand = prev[(size_t)cand], chain++) {
                    // The match may run past at into the bytes being coded, which deflate allows:
                    // a run of zeros becomes one literal and then a match at distance 1.
                    size_t length = 0, limit = std::min<size_t>(258, data.size() - at);
                    while (length < limit && data[(size_t)cand + length] == data[at + length]) length++;
                    // Newer candidates come first, so on equal lengths the shorter distance stays,
                    // which needs no more extra bits.
                    if (length > bestLength) bestLength = length, bestDistance = at - (size_t)cand;
                }
            }
            size_t advance = bestLength >= 3 ? bestLength : 1;
            if (bestLength >= 3)
                match((int)bestLength, (int)bestDistance);
            else
                literal(data[at]);
            // Positions inside a match are entered too, so later matches can start there.
            for (size_t k = 0; k < advance; k++, at++) {
                if (at + 3 > data.size()) continue;
                size_t h = (size_t)hashAt(at);
                prev[at] = head[h];
                head[h] = (long)at;
            }
        }
        literal(256);
        if (count > 0) out.push_back((uint8_t)acc);
    }

  private:
    uint32_t acc = 0;
    int count = 0;

    void bits(uint32_t value, int n) {
        // Fewer than 8 bits wait in acc between calls, so the longest field, 13 bits, fits easily.
        // value must have no bits set above n.
        acc |= value << count;
        count += n;
        for (; count >= 8; count -= 8, acc >>= 8) out.push_back((uint8_t)acc);
    }
    // Huffman codes go out from their most significant bit.
    void code(uint32_t value, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; i++) reversed |= ((value >> i) & 1) << (n - 1 - i);
        bits(reversed, n);
    }
    // Also takes the end mark, 256, and the length symbols above it.
    void literal(int v) {
        if (v < 144)
            code(0x30 + v, 8);
        else if (v < 256)
            code(0x190 + v - 144, 9);
        else if (v < 280)
            code(v - 256, 7);
        else
            code(0xC0 + v - 280, 8);
    }
    void match(int length, int distance) {
        static const int lengthBase[29] = { 3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
        static const int lengthExtra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
        static const int distanceBase[30] = { 1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                              33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
        // Length 20 finds base 19 at index 12: symbol 269, then the remainder 1 in 2 extra bits. A
        // length below 3 would run off the table's front.
        int l = 28;
        while (lengthBase[l] > length) l--;
        literal(257 + l);
        bits((uint32_t)(length - lengthBase[l]), lengthExtra[l]);
        int d = 29;
        while (distanceBase[d] > distance) d--;
        code((uint32_t)d, 5);
        // Distance 100 has base 97 at index 13, so the remainder 3 goes out in 13 / 2 - 1 = 5
        // bits, unreversed, unlike the code before it.
        bits((uint32_t)(distance - distanceBase[d]), d < 4 ? 0 : d / 2 - 1);
    }
};

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back((uint8_t)(x >> shift));
}

// The length counts the data alone, while the checksum covers type and data, so start is taken
// after the length is written.
void chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data) {
    put32(png, (uint32_t)data.size());
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32(&png[start], png.size() - start));
}

void writePng(const std::string &path, int size, const std::vector<uint8_t> &rgba) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < size; y++) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgba.begin() + (long)y * size * 4, rgba.begin() + (long)(y + 1) * size * 4);
    }
    Deflater deflater;
    deflater.out = { 0x78, 0x01 };
    deflater.compress(raw);
    uint32_t a = 1, b = 0;
    // Adler-32 of the uncompressed rows, filter bytes included; b must add the already updated a.
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    put32(deflater.out, b << 16 | a);

    std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> header;
    put32(header, (uint32_t)size);
    put32(header, (uint32_t)size);
    header.insert(header.end(), { 8, 6, 0, 0, 0 }); // 8 bits a channel, RGBA
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", deflater.out);
    chunk(png, "IEND", {});
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the test so that the file is closed even after a short write, and its
    // own failure counts too.
    if (fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

} // namespace

void makeIcons(const std::string &dir) {
    Canvas art = iconArt();
    // mkdir makes one level at a time, so parents come first. Results are ignored because the
    // folders may exist already; a folder that couldn't be made shows up when writePng fails to
    // open its file.
    mkdir(dir.c_str(), 0755);
    for (int size : SIZES) {
        std::string folder = dir + "/" + std::to_string(size) + "x" + std::to_string(size);
        mkdir(folder.c_str(), 0755);
        mkdir((folder + "/apps").c_str(), 0755);
        writePng(folder + "/apps/velmora.png", size, scaled(art, size));
    }
}

} // namespace demo
