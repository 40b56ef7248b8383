// velmora-demo-sounds: synthesises the 25 sound samples of the demo island, sound0.wav ...
// sound24.wav: unsigned 8-bit mono at 11025 Hz, the one format velmora plays them in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int RATE = 11025;
using Wave = std::vector<double>; // samples from -1 to 1

// A deterministic noise source, so that every build writes the same files.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed * 2654435761u + 1) {}
    double next() {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return (state & 0xFFFF) / 32767.5 - 1;
    }
};

// Adds src into dst from time t (seconds) on, scaled by gain.
void mix(Wave &dst, const Wave &src, double t, double gain = 1) {
    size_t at = (size_t)(t * RATE);
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0);
    for (size_t i = 0; i < src.size(); i++) dst[at + i] += src[i] * gain;
}

// A tone whose frequency and amplitude follow functions of the time from 0 to 1.
Wave tone(double duration, const std::function<double(double)> &freq,
          const std::function<double(double)> &amp, int shape = 0) {
    Wave w((size_t)(duration * RATE));
    double phase = 0;
    for (size_t i = 0; i < w.size(); i++) {
        double t = (double)i / w.size();
        phase += freq(t) / RATE;
        double p = phase - std::floor(phase), v;
        switch (shape) {
        case 1: v = p < 0.5 ? 0.6 : -0.6; break;                                        // square, softened
        case 2: v = 2 * p - 1; break;                                                   // saw
        case 3: v = std::sin(2 * M_PI * p) * 0.7 + std::sin(4 * M_PI * p) * 0.3; break; // hollow
        default: v = std::sin(2 * M_PI * p);
        }
        w[i] = v * amp(t);
    }
    return w;
}

// An envelope: a quick attack, then a decay of the given sharpness.
std::function<double(double)> pluck(double sharpness) {
    return [=](double t) { return std::min(1.0, t * 60) * std::exp(-t * sharpness); };
}

double note(int semitonesFromA4) {
    return 440 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// Noise through a one-pole low-pass whose cut-off and amplitude follow the time.
Wave noise(double duration, const std::function<double(double)> &cutoff,
           const std::function<double(double)> &amp, uint32_t seed) {
    Wave w((size_t)(duration * RATE));
    Noise n(seed);
    double y = 0;
    for (size_t i = 0; i < w.size(); i++) {
        double t = (double)i / w.size();
        double a = 1 - std::exp(-2 * M_PI * cutoff(t) / RATE);
        y += a * (n.next() - y);
        w[i] = y * amp(t) * 1.8;
    }
    return w;
}

// A plucked string (Karplus-Strong).
Wave string(double freq, double duration, uint32_t seed) {
    Wave w((size_t)(duration * RATE));
    std::vector<double> ring((size_t)(RATE / freq));
    Noise n(seed);
    for (double &v : ring) v = n.next() * 0.8;
    for (size_t i = 0; i < w.size(); i++) {
        size_t k = i % ring.size(), next = (i + 1) % ring.size();
        w[i] = ring[k];
        ring[k] = (ring[k] + ring[next]) * 0.497;
    }
    return w;
}

// A short melody: notes (semitones from A4, or 99 for a rest), each of the given beats.
Wave melody(const std::vector<std::pair<int, double>> &notes, double beat, int shape, double sharpness) {
    Wave out;
    double t = 0;
    for (const auto &[n, beats] : notes) {
        if (n != 99) {
            double f = note(n);
            mix(out,
                tone(
                    beat * beats * 1.6, [=](double) { return f; }, pluck(sharpness), shape),
                t, 0.5);
        }
        t += beat * beats;
    }
    return out;
}

Wave makeSample(int number) {
    switch (number) {
    case 0: // the story's new day: a bright rising chime
        return melody({ { 3, 1 }, { 7, 1 }, { 10, 1 }, { 15, 3 } }, 0.12, 0, 4);
    case 1: // waves washing on the sand
        return noise(
            1.6, [](double t) { return 300 + 900 * std::sin(t * M_PI); },
            [](double t) { return std::pow(std::sin(t * M_PI), 1.5) * 0.7; }, 1);
    case 2: { // a splash
        Wave w = noise(
            0.7, [](double t) { return 3000 * (1 - t) + 200; }, pluck(7), 2);
        mix(w,
            tone(
                0.25, [](double t) { return 500 - 300 * t; }, pluck(12)),
            0.02, 0.4);
        return w;
    }
    case 3: { // a sea bird's call, twice
        Wave w;
        for (int k = 0; k < 2; k++)
            mix(w,
                tone(
                    0.28, [](double t) { return 1500 - 700 * t + 60 * std::sin(t * 90); },
                    [](double t) { return std::sin(t * M_PI) * 0.6; }, 3),
                k * 0.34);
        return w;
    }
    case 4: { // a hammer's knock
        Wave w = tone(
            0.16, [](double t) { return 180 - 80 * t; }, pluck(30));
        mix(w,
            noise(
                0.05, [](double) { return 4000; }, pluck(60), 4),
            0, 0.6);
        return w;
    }
    case 5: { // sawing: four strokes
        Wave w;
        for (int k = 0; k < 4; k++)
            mix(w,
                noise(
                    0.22, [](double t) { return 1500 + 1500 * t; },
                    [](double t) { return std::sin(t * M_PI) * 0.6; }, 5 + (uint32_t)k),
                k * 0.25);
        return w;
    }
    case 6: // a whistled tune
        return melody({ { 10, 1 }, { 14, 1 }, { 17, 2 }, { 15, 1 }, { 14, 1 }, { 10, 2 } }, 0.13, 0, 2);
    case 7: // a springy boing
        return tone(
            0.6, [](double t) { return 420 - 300 * t + 30 * std::sin(t * 120); }, pluck(5), 3);
    case 8: // a plop into the water
        return tone(
            0.18, [](double t) { return 900 * std::exp(-t * 3) + 150; }, pluck(14));
    case 9: // a little fanfare
        return melody({ { 3, 1 }, { 3, 0.5 }, { 3, 0.5 }, { 10, 3 } }, 0.14, 1, 3);
    case 10: { // a strum on a small guitar
        Wave w;
        const int chord[] = { -2, 3, 7, 12 };
        for (int k = 0; k < 4; k++) mix(w, string(note(chord[k]), 1.3, 10 + (uint32_t)k), k * 0.03, 0.5);
        return w;
    }
    case 11: // a bright idea: two high dings
        return melody({ { 27, 1 }, { 34, 2 } }, 0.12, 0, 6);
    case 12: { // a coconut on the head: a hollow clonk
        Wave w = tone(
            0.3, [](double t) { return 300 - 150 * t; }, pluck(18), 3);
        mix(w,
            tone(
                0.3, [](double t) { return 610 - 200 * t; }, pluck(22)),
            0, 0.5);
        return w;
    }
    case 13: // a throw: a rising whoosh
        return noise(
            0.45, [](double t) { return 300 + 2500 * t; }, [](double t) { return std::sin(t * M_PI) * 0.8; },
            13);
    case 14: // delight: a quick run up
        return melody({ { 0, 1 }, { 4, 1 }, { 7, 1 }, { 12, 1 }, { 16, 1 }, { 19, 3 } }, 0.06, 1, 8);
    case 15: { // a small bell
        Wave w = tone(
            1.2, [](double) { return 1320; }, pluck(4));
        mix(w,
            tone(
                1.2, [](double) { return 3300; }, pluck(7)),
            0, 0.3);
        return w;
    }
    case 16: { // a sneeze
        Wave w = tone(
            0.4, [](double t) { return 300 + 200 * t; }, [](double t) { return t * 0.4; }, 3);
        mix(w,
            noise(
                0.35, [](double t) { return 5000 - 3000 * t; }, pluck(8), 16),
            0.38, 0.9);
        return w;
    }
    case 17: { // a snore, in and out
        Wave w = noise(
            0.9, [](double) { return 500; }, [](double t) { return std::sin(t * M_PI) * 0.5; }, 17);
        mix(w,
            tone(
                0.9, [](double) { return 70; }, [](double t) { return std::sin(t * M_PI) * 0.3; }, 2),
            0);
        mix(w,
            noise(
                0.7, [](double) { return 1800; }, [](double t) { return std::sin(t * M_PI) * 0.25; }, 18),
            1.0);
        return w;
    }
    case 18: { // bubbles
        Wave w;
        for (int k = 0; k < 6; k++)
            mix(w,
                tone(
                    0.07, [k](double t) { return 500 + 120 * k + 900 * t; }, pluck(20)),
                k * 0.09, 0.6);
        return w;
    }
    case 19: { // a drum: two beats and a roll
        Wave w;
        const double at[] = { 0, 0.25, 0.5, 0.56, 0.62, 0.68, 0.74 };
        for (double t : at) {
            mix(w,
                tone(
                    0.2, [](double u) { return 120 - 50 * u; }, pluck(20)),
                t, 0.8);
            mix(w,
                noise(
                    0.06, [](double) { return 2500; }, pluck(40), (uint32_t)(t * 100)),
                t, 0.3);
        }
        return w;
    }
    case 20: { // a drink: gulp, gulp
        Wave w;
        for (int k = 0; k < 3; k++)
            mix(w,
                tone(
                    0.12, [](double t) { return 220 + 200 * t; }, [](double t) { return std::sin(t * M_PI); },
                    3),
                k * 0.22, 0.7);
        return w;
    }
    case 21: { // a boat's horn, two tones
        Wave w = tone(
            0.7, [](double) { return 196; }, [](double t) { return std::min(1.0, t * 8) * 0.6; }, 1);
        mix(w,
            tone(
                0.9, [](double) { return 147; }, [](double t) { return std::min(1.0, (1 - t) * 4) * 0.6; },
                1),
            0.7);
        return w;
    }
    case 22: { // a rocket and its bang
        Wave w = tone(
            0.6, [](double t) { return 800 + 1600 * t; }, [](double t) { return 0.25 + 0.1 * t; });
        mix(w,
            noise(
                0.8, [](double t) { return 2500 * (1 - t) + 100; }, pluck(6), 22),
            0.6, 1.0);
        return w;
    }
    case 23: { // quick little steps
        Wave w;
        for (int k = 0; k < 8; k++)
            mix(w,
                noise(
                    0.03, [](double) { return 3500; }, pluck(50), 30 + (uint32_t)k),
                k * 0.07, 0.7);
        return w;
    }
    default: // 24: a music box lullaby
        return melody({ { 15, 1 }, { 12, 1 }, { 8, 1 }, { 12, 1 }, { 15, 2 }, { 17, 1 }, { 15, 3 } }, 0.22, 0,
                      3);
    }
}

void writeWav(const std::string &path, Wave w) {
    // A short fade at both ends keeps the joins to silence from clicking.
    size_t fade = std::min<size_t>(w.size() / 4, 60);
    for (size_t i = 0; i < fade; i++) {
        w[i] *= (double)i / fade;
        w[w.size() - 1 - i] *= (double)i / fade;
    }
    std::vector<uint8_t> data(w.size());
    for (size_t i = 0; i < w.size(); i++)
        data[i] = (uint8_t)std::lround(128 + std::clamp(w[i], -1.0, 1.0) * 100);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "velmora-demo-sounds: cannot write %s\n", path.c_str());
        exit(1);
    }
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) fputc((int)(v >> (8 * i)) & 0xFF, f);
    };
    auto u16 = [&](uint16_t v) { fputc(v & 0xFF, f), fputc(v >> 8, f); };
    fputs("RIFF", f);
    u32(36 + (uint32_t)data.size());
    fputs("WAVEfmt ", f);
    u32(16), u16(1), u16(1), u32(RATE), u32(RATE), u16(1), u16(8);
    fputs("data", f);
    u32((uint32_t)data.size());
    fwrite(data.data(), 1, data.size(), f);
    if (fclose(f) != 0) {
        fprintf(stderr, "velmora-demo-sounds: cannot write %s\n", path.c_str());
        exit(1);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: velmora-demo-sounds OUTPUT-FOLDER\n", stderr);
        return 1;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < 25; i++) {
        Wave w = makeSample(i);
        // Every sample at one loudness; the noisy ones a little lower, as they sound louder.
        double peak = 0;
        for (double v : w) peak = std::max(peak, std::fabs(v));
        static const int noisy[] = { 1, 2, 5, 13, 16, 17, 22 };
        double gain = std::find(std::begin(noisy), std::end(noisy), i) != std::end(noisy) ? 0.7 : 0.9;
        for (double &v : w) v *= gain / peak;
        writeWav(dir + "/sound" + std::to_string(i) + ".wav", w);
    }
    return 0;
}
