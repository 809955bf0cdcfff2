// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace trivelle::validate
{
/** Welch estimate of a system's magnitude response from its input and output (Hann windows, half overlap,
    H = Pxy / Pxx), and the deepest notch against a third-octave-smoothed version of itself. */
class TransferFunction
{
public:
    TransferFunction (const float* input, const float* output, int numSamples, double sampleRate,
                      int fftOrder = 12);

    /** Magnitude in dB at each bin 0 .. N/2. */
    const std::vector<double>& magnitudeDb() const noexcept { return magnitude; }
    double binFrequency (int bin) const noexcept { return bin * rate / fftSize; }

    struct Notch
    {
        double depthDb = 0.0;
        double frequency = 0.0;
    };
    /** The largest drop below the third-octave-smoothed response between lowHz and highHz. */
    Notch deepestNotch (double lowHz, double highHz) const;

private:
    double rate;
    int fftSize;
    std::vector<double> magnitude, power;
};
} // namespace trivelle::validate
