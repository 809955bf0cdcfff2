// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The demo's spectrum picture: the average spectra of the dry and the processed signal overlaid on a
    log-frequency axis, and below them the difference, which is where the added harmonics show. */
class SpectrumPlot
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;

    /** Welch estimate: Hann-windowed 8192-point frames with 50 % overlap, power averaged over frames and
        channels, scaled so that a full-scale sine reads 1 (0 dB). fftSize / 2 + 1 bins. */
    static std::vector<double> averagePowerSpectrum (const juce::AudioBuffer<float>& buffer);

    /** residualPower is the spectrum of wet minus dry, sample for sample: what the processing changed,
        the added harmonics among it, shown apart from the music that would hide them. */
    static juce::Image draw (const std::vector<double>& dryPower, const std::vector<double>& wetPower,
                             const std::vector<double>& residualPower, double sampleRate, int width = 1200,
                             int height = 760);

    /** Power in dB between two frequencies (the mean over the bins inside, or interpolated between the
        two nearest bins when the band is narrower than a bin). */
    static double bandLevelDb (const std::vector<double>& power, double sampleRate, double lowHz,
                               double highHz);
};
