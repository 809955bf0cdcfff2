// SPDX-License-Identifier: GPL-3.0-or-later
// trivelle_simd_probe: what the cross-machine render check needs besides the renderer, without the
// framework (so it starts at once under an emulated CPU).
//   trivelle_simd_probe target                      prints the instruction set the engines dispatch to
//   trivelle_simd_probe signal FILE SECONDS RATE    writes a stereo 32-bit float WAV of programme-like
//                                                   audio with onsets and silence
#include "dsp/SimdTargets.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void put (std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back ((unsigned char)(value >> (8 * k)));
}

void putText (std::vector<unsigned char>& out, const char* text)
{
    out.insert (out.end(), text, text + 4);
}

/** Tones, a swell, noise, a stretch of silence and a loud onset after it, per channel. */
std::vector<float> makeSignal (int frames, double rate)
{
    std::vector<float> samples ((std::size_t)frames * 2);
    std::uint32_t noise = 2463534242u;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double position = (double)i / frames;
        const double gate = position < 0.4 ? 1.0 : position < 0.6 ? 0.0 : 1.5;
        for (int c = 0; c < 2; ++c)
        {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double n = (double)noise / 4294967296.0 - 0.5;
            const double swell = 0.5 + 0.5 * std::sin (2.0 * M_PI * 1.5 * t);
            const double v = 0.3 * std::sin (2.0 * M_PI * (82.0 + 3.0 * c) * t) +
                             0.15 * swell * std::sin (2.0 * M_PI * 660.0 * t) + 0.05 * n;
            samples[(std::size_t) (2 * i + c)] = (float)(gate * v);
        }
    }
    return samples;
}

int writeSignal (const char* path, double seconds, double rate)
{
    const int frames = (int)std::lround (seconds * rate);
    const auto samples = makeSignal (frames, rate);
    const auto dataBytes = (std::uint32_t) (samples.size() * sizeof (float));

    std::vector<unsigned char> file;
    putText (file, "RIFF");
    put (file, 36 + dataBytes, 4);
    putText (file, "WAVE");
    putText (file, "fmt ");
    put (file, 16, 4);
    put (file, 3, 2); // IEEE float
    put (file, 2, 2);
    put (file, (std::uint32_t)rate, 4);
    put (file, (std::uint32_t)rate * 8, 4);
    put (file, 8, 2);
    put (file, 32, 2);
    putText (file, "data");
    put (file, dataBytes, 4);
    for (const float sample : samples)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &sample, sizeof bits);
        put (file, bits, 4);
    }

    FILE* out = std::fopen (path, "wb");
    if (out == nullptr)
    {
        std::fprintf (stderr, "trivelle_simd_probe: cannot write %s\n", path);
        return 1;
    }
    const bool written = std::fwrite (file.data(), 1, file.size(), out) == file.size();
    return std::fclose (out) == 0 && written ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "target" && argc == 2)
    {
        std::printf ("%s\n", trivelle::simd::activeTargetName());
        return 0;
    }
    if (command == "signal" && argc == 5)
    {
        const double seconds = std::atof (argv[3]), rate = std::atof (argv[4]);
        if (seconds > 0.0 && seconds <= 600.0 && rate >= 8000.0 && rate <= 768000.0)
            return writeSignal (argv[2], seconds, rate);
    }
    std::fprintf (stderr, "usage: trivelle_simd_probe target | signal FILE SECONDS RATE\n");
    return 2;
}
