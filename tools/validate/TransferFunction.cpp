// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferFunction.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>

namespace trivelle::validate
{
// Estimates a system's gain per frequency from a recording of its input and output, then searches
// the result for narrow dips. The constructor does all the spectral work and keeps each bin twice,
// as dB and as squared gain; the search averages the squared gain and compares it with the dB
// value. Both signals must hold numSamples samples. A tail shorter than a full hop is ignored, and
// with fewer samples than one FFT block each bin ends at the floor of -240 dB.
TransferFunction::TransferFunction (const float* input, const float* output, int numSamples,
                                    double sampleRate, int fftOrder)
    : rate (sampleRate)
    , fftSize (1 << fftOrder)
{
    juce::dsp::FFT fft (fftOrder);
    const auto bins = fftSize / 2 + 1;
    std::vector<std::complex<double>> cross ((size_t)bins);
    std::vector<double> inputPower ((size_t)bins, 0.0);
    // The real-only transform works in place and needs twice fftSize floats, which is why x and y
    // are double length.
    std::vector<float> x ((size_t)fftSize * 2), y ((size_t)fftSize * 2), window ((size_t)fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t)i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * i / fftSize);

    for (int start = 0; start + fftSize <= numSamples; start += fftSize / 2)
    {
        // The previous block's spectrum is still in these buffers and must be cleared before new
        // samples go in.
        std::fill (x.begin(), x.end(), 0.0f);
        std::fill (y.begin(), y.end(), 0.0f);
        for (int i = 0; i < fftSize; ++i)
        {
            x[(size_t)i] = input[start + i] * window[(size_t)i];
            y[(size_t)i] = output[start + i] * window[(size_t)i];
        }
        fft.performRealOnlyForwardTransform (x.data(), true);
        fft.performRealOnlyForwardTransform (y.data(), true);
        for (int k = 0; k < bins; ++k)
        {
            const std::complex<double> X (x[(size_t)(2 * k)], x[(size_t)(2 * k + 1)]);
            const std::complex<double> Y (y[(size_t)(2 * k)], y[(size_t)(2 * k + 1)]);
            // Complex values are summed before the magnitude is taken, so output unrelated to the
            // input tends to cancel over the blocks. Window gain and block count drop out in the
            // later division.
            cross[(size_t)k] += std::conj (X) * Y;
            inputPower[(size_t)k] += std::norm (X);
        }
    }

    magnitude.resize ((size_t)bins);
    power.resize ((size_t)bins);
    for (int k = 0; k < bins; ++k)
    {
        const auto h =
            inputPower[(size_t)k] > 0.0 ? std::abs (cross[(size_t)k]) / inputPower[(size_t)k] : 0.0;
        power[(size_t)k] = h * h;
        magnitude[(size_t)k] = 20.0 * std::log10 (std::max (h, 1.0e-12));
    }
}

TransferFunction::Notch TransferFunction::deepestNotch (double lowHz, double highHz) const
{
    Notch worst;
    const auto bins = (int)magnitude.size();
    // A sixth of an octave to each side makes the third-octave band.
    const auto sixthOctave = std::pow (2.0, 1.0 / 6.0);
    for (int k = 1; k < bins; ++k)
    {
        const auto f = binFrequency (k);
        if (f < lowHz || f > highHz)
            continue;
        // At 48000 Hz and fftSize 4096, bin 85 (about 996 Hz) averages bins 75 to 96. The clamps
        // leave out DC and stay inside the array.
        const auto from = std::max (1, (int)std::floor (f / sixthOctave * fftSize / rate));
        const auto to = std::min (bins - 1, (int)std::ceil (f * sixthOctave * fftSize / rate));
        double sum = 0.0;
        for (int j = from; j <= to; ++j)
            sum += power[(size_t)j];
        // The floor equals the squared 1.0e-12 used for the dB values, so a silent region gives
        // depth 0 rather than a false notch.
        const auto smoothedDb = 10.0 * std::log10 (std::max (sum / (to - from + 1), 1.0e-24));
        const auto depth = smoothedDb - magnitude[(size_t)k];
        // Strictly greater: on a tie the lower frequency wins, and with no dip both fields stay 0.
        if (depth > worst.depthDb)
            worst = {depth, f};
    }
    return worst;
}
} // namespace trivelle::validate
