// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <vector>

/** A chain of up to four IIR sections of first or second order, run sample by sample through every
    section in the arithmetic type Value (float or double): float samples go in and come out rounded
    once after the last section.

    Each section is transposed direct form II with the framework's raw coefficient layout (b0, b1, b2,
    a1, a2, normalised by a0; a first-order section has b2 = a2 = 0), the same arithmetic as
    juce::dsp::IIR::Filter<Value>, including its snapping of states within 1e-8 of zero. The framework
    snaps at the end of every block; here the states are snapped every snapInterval samples counted from
    prepare() or reset(), wherever the blocks end, so the output does not depend on how the audio is cut
    into blocks. It equals a chain of those filters run on blocks of snapInterval samples converted to
    Value, exactly. Running the sections in one loop, and two channels at a time, lets the processor
    overlap their independent recurrences instead of waiting on one at a time.

    Double matters for a high-pass near 12 Hz: in float its rounding noise reaches about -60 dB below the
    signal.

    prepare() allocates; everything else allocates nothing.
*/
template <typename Value> class BiquadCascade
{
public:
    static constexpr int maximumSections = 4;
    /** The states are snapped every this many samples: the renderer's and many hosts' block, so a run in
        blocks of that size snaps exactly where the framework's filters would. */
    static constexpr int snapInterval = 512;
    using Coefficients = std::array<Value, 5>;

    /** Sizes the states for numChannels channels and numSections sections (1 .. 4), clears them, and sets
        every section to pass the signal unchanged. */
    void prepare (int numChannels, int numSections);

    /** Sets one section. A framework coefficient set has five values for a second-order filter and three
        (b0, b1, a1) for a first-order one. */
    void setSection (int section, const Value* rawCoefficients, int numCoefficients) noexcept;

    /** Clears the states (and restarts the count towards the next snap). */
    void reset() noexcept;

    /** Filters numSamples samples of each of numChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** first.process (firstChannels, ...) and second.process (secondChannels, ...), the same samples,
        in one pass of four lanes when both have the same number of sections and are as far from their
        next snap (as two cascades prepared and run alike are) and numChannels is 1 or 2: the two
        cascades' recurrences then overlap instead of running one after the other. Otherwise one after
        the other. The channels of the two must not overlap. */
    static void processPair (BiquadCascade& first, float* const* firstChannels, BiquadCascade& second,
                             float* const* secondChannels, int numChannels, int numSamples) noexcept;

    int getNumSections() const noexcept { return numSections; }

    /** Samples it takes the slowest-decaying pole of any section to fall by decayDb once the input has
        stopped: how long the free response lasts above a floor decayDb below where it starts. A pole on or
        outside the unit circle never decays; that gives the largest int. */
    int getDecaySamples (double decayDb) const noexcept;

private:
    struct State
    {
        Value s1 = 0, s2 = 0;
    };

    template <std::size_t sections>
    void runPair (float* const* channels, int first, int second, int offset, int numSamples) noexcept;

    static void runQuad (BiquadCascade& first, float* const* firstChannels, BiquadCascade& second,
                         float* const* secondChannels, int numChannels, int offset, int numSamples) noexcept;

    template <std::size_t sections>
    void runAll (float* const* channels, int numChannels, int offset, int numSamples) noexcept;

    /** Samples offset .. offset + numSamples of each channel, with no snap point inside. */
    void run (float* const* channels, int numChannels, int offset, int numSamples) noexcept;
    void snapStates() noexcept;

    std::array<Coefficients, maximumSections> coefficients{};
    std::vector<std::array<State, maximumSections>> states;
    int numSections = 1;
    int samplesUntilSnap = snapInterval;
};

extern template class BiquadCascade<float>;
extern template class BiquadCascade<double>;
