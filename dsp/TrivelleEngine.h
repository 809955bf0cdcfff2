// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/BandSaturator.h"
#include "dsp/CopyableAtomic.h"
#include "dsp/CrossoverKernel.h"
#include "dsp/FirCrossover.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/ProcessSpec.h"
#include "dsp/SampleDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The whole signal chain of the plug-in, independent of any host.

    Per block, in place: non-finite input becomes silence and absurd levels are limited (InputGuard),
    mid/side (stereo), a 428 Hz complementary FIR split, the two warming bands (run side by side), an
    optional look at the band signals, the bands summed and decoded to left/right, output loudness
    matching (a 7 s time constant, at most +8 dB; the guarded input's loudness and the output's are
    measured together at the end of the block), and the dry input, delayed by exactly the latency, mixed
    with the wet signal. Bypassed, the output is the delayed dry input, so switching never
    shifts the audio in time; the chain keeps running either way.

    The latency is the split's peak tap plus the oversampler's delay, whole samples at every rate. Rates
    from oversamplingLimit up run the shapers at the base rate.

    Tail: after the input stops, the output (past the latency) goes on until it is tailFloorDb below its
    peak. getTailSamples() is that time as designed at the prepared rate: the split's taps after its peak,
    the 2x stage's taps after its peak, and the decay of the slowest filter pole in the bands by
    tailFloorDb + tailHeadroomDb (the headroom covers the filters' resonant gain, poles close together,
    and the gain matching moving while the tail plays). The band high-passes near 12 Hz set it: about
    0.3 s at every rate.

    Threads: setHighCut(), setMix() and setBypassed() may be called from any thread; each takes effect
    at the next block. Everything else runs on the audio thread, or while no block runs. prepare()
    allocates; reset() and process() allocate nothing and take no lock.

    Determinism: the output depends only on the input since the last prepare() or reset(), on the
    settings, and, through the gain matching alone, on how the host cuts the audio into blocks. A copy
    (made while no block runs) carries on from the same state, sample for sample; its first block may
    allocate.

    What the block cuts change: the three gain matchers (one in each band, one at the output) move their
    gains once per block, from the levels measured up to the block's end, and ramp the next block from
    the old gain to the new. So the gains follow the same slow course whatever the cuts, but a sample gets
    it up to one block late, and two cuttings differ at a sample by what the gains move during the longer
    of their blocks there: a band's gain at most 0.2 dB per second (its slew limit), the output's its
    loudness error over 7 s per second (1 dB per second for a 7 dB error). With those rates, blocks of
    4096 samples at 44.1 kHz (93 ms) and blocks of 512 differ by up to 0.11 dB of gain, -38 dB of the
    output's peak, and blocks of 512 or fewer by up to 0.014 dB, -56 dB (a programme with a 20 dB jump in
    it measures -51 dB and -66 dB). Everything else (the split, the oversampling, the shapers and their
    detectors, the filters, whose states are snapped to zero every BiquadCascade::snapInterval samples
    wherever blocks end, the delays and the mix) gives the same samples whatever the cuts: with the gain
    matching held (setGainMatchingHeld) any cutting gives the same output bit for bit.
*/
class TrivelleEngine
{
public:
    static constexpr float crossoverFrequency = 428.0f;
    static constexpr double oversamplingLimit = 120000.0;
    /** Output loudness matching: time constant in seconds and largest gain in dB. */
    static constexpr float outputMatchSeconds = 7.0f, outputMatchMaxGainDb = 8.0f;
    /** Mid/side needs two channels; more are left untouched. */
    static constexpr int maximumChannels = 2;
    /** The tail ends when the output of an input that stopped is this far below its peak. */
    static constexpr double tailFloorDb = 120.0;
    /** Added to the floor for the filters' decay: see the class comment. */
    static constexpr double tailHeadroomDb = 20.0;

    /** Sees each stretch of the band signals (channel 0: mid in stereo) after the bands ran, before they
        are summed. Called on the audio thread from process(), once per stretch of at most the prepared
        block size. */
    struct BandObserver
    {
        virtual ~BandObserver() = default;
        virtual void bandsProcessed (const float* low, const float* high, int numSamples) noexcept = 0;
    };

    TrivelleEngine();

    /** Prepares for spec.numChannels (1 or 2; more count as 2) channels of at most spec.maximumBlockSize
       samples at spec.sampleRate. With the same three values as the last call it does nothing, so gains,
       meters and delay contents carry on, and returns false; otherwise it sizes and prepares everything,
       designs the split, sets the latency and returns true. */
    bool prepare (const ProcessSpec& spec);

    /** Every signal state back to what a freshly prepared engine holds: the dry delay, the split's and
        oversamplers' histories, the filters, the detectors, the band and output gain matching and the
        meters. After it, the same input gives the same samples as a fresh engine's. */
    void reset() noexcept;

    /** The high band's low-pass in Hz. Any thread. */
    void setHighCut (float hz) noexcept;
    /** The wet proportion, 0 .. 1. Any thread. */
    void setMix (float wetProportion) noexcept;
    /** Any thread. */
    void setBypassed (bool shouldBypass) noexcept;

    /** Whether a block is mixed as set, or bypassed whatever the setting (a host's own bypass). */
    enum class Bypass
    {
        asSet,
        forced
    };

    /** Holds the band and output gain matching at their present gains (true), or lets them follow the
        levels again (false). Held, the chain is a fixed function of its input: it no longer depends on
        the block cuts, which is what a measurement of the chain itself wants. Audio thread, or while no
        block runs. */
    void setGainMatchingHeld (bool shouldHold) noexcept;
    bool isGainMatchingHeld() const noexcept { return outputMatcher.isHeld(); }

    /** Processes numSamples samples of the prepared channels in place; a longer block is processed in
        pieces of the prepared size, channels beyond the prepared ones are left as they are. Given fewer
        channels than prepared, the missing ones count as silence, so the given ones come out exactly as
        they would beside silent channels, with the same latency. Unprepared, it leaves the audio
        untouched. */
    void process (float* const* channels, int numChannels, int numSamples, BandObserver* observer = nullptr,
                  Bypass bypass = Bypass::asSet) noexcept;

    bool isPrepared() const noexcept { return preparedChannels > 0; }
    int getLatencySamples() const noexcept { return latency; }
    /** The tail at the prepared rate in samples (see the class comment); 0 unprepared. */
    int getTailSamples() const noexcept { return tail; }
    double getSampleRate() const noexcept { return preparedRate; }
    int getNumChannels() const noexcept { return preparedChannels; }
    int getMaximumBlockSize() const noexcept { return preparedBlockSize; }
    float getMix() const noexcept { return mix.load (std::memory_order_relaxed); }
    bool isBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }

    /** Short-term loudness of the input in LUFS, -200 before anything was measured. */
    float getInputLoudness() const noexcept { return outputMatcher.getInputLoudness(); }
    /** Loudness of what the listener hears at the current mix, in LUFS: the input's loudness moved
        towards the matched wet output's by the mix. */
    float getOutputLoudness() const noexcept;

    const CrossoverKernel& getCrossoverKernel() const noexcept { return kernel; }
    const BandSaturator& getLowBand() const noexcept { return lowBand; }
    const BandSaturator& getHighBand() const noexcept { return highBand; }
    const LoudnessMatcher& getOutputMatcher() const noexcept { return outputMatcher; }

private:
    void processPiece (float* const* channels, int numSamples, BandObserver* observer,
                       bool bypassBlock) noexcept;
    void splitBands (int numSamples) noexcept;

    double preparedRate = 0.0;
    int preparedChannels = 0;
    int preparedBlockSize = 0;
    int latency = 0;
    int tail = 0;
    CopyableAtomic<float> mix{0.0f};
    CopyableAtomic<bool> bypassed{false};
    bool bandsBypassedForTesting = false;

    CrossoverKernel kernel;
    FirCrossover crossover;
    BandSaturator lowBand, highBand;
    LoudnessMatcher outputMatcher{outputMatchSeconds, outputMatchMaxGainDb};
    SampleDelay dryDelay;
    // Each stage's signal has a buffer of its own: mid/side (the split's input), the two bands, and the
    // wet output (the bands summed, decoded and loudness matched).
    juce::AudioBuffer<float> midSide, low, high, wet;
    // Stands in for channels a block lacks: silence in, whatever comes out is dropped.
    juce::AudioBuffer<float> missingChannels;
};
