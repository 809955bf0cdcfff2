// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/LevelDetector.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/LevelDetector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/DeterministicMath-inl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** levelsDb[i] = 20 log10(max(|x[i]|, 1e-21)), rounded to float as the product of two floats. */
template <class D> HWY_INLINE hn::Vec<D> levelInDb (D d, hn::Vec<D> x)
{
    return hn::Mul (hn::Set (d, 20.0f), logarithm10 (d, hn::Max (hn::Abs (x), hn::Set (d, 1.0e-21f))));
}

void levelsInDb (const float* HWY_RESTRICT x, float* HWY_RESTRICT levelsDb, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    int i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        hn::StoreU (levelInDb (d, hn::LoadU (d, x + i)), d, levelsDb + i);

    if (i < numSamples)
    {
        // The caller's buffer ends here: the last part goes through a vector of our own.
        HWY_ALIGN float rest[hn::MaxLanes (d)] = {};
        std::copy (x + i, x + numSamples, rest);
        hn::Store (levelInDb (d, hn::Load (d, rest)), d, rest);
        std::copy (rest, rest + (numSamples - i), levelsDb + i);
    }
}

/** The detector for two channels at once, one per lane of a vector of two doubles: the same operations
    as the scalar form, each rounded on its own, with the attack/release and hold choices made as masks
    rather than branches that the waveform would make unpredictable. state holds the envelopes, held
    peaks and control levels, two of each; coefficients are keep, attack, release, hold decay and
    smoothing.

    The odd channel out comes as the same channel in both lanes: level0/level1 and control0/control1
    are then the same memory (hence no restrict), and both lanes compute and store the same values. */
#if HWY_TARGET == HWY_SCALAR
// The portable build has one lane per vector: the two channels in turn, with the same operations; a
// channel that comes twice runs once.
void detectPair (const float* level0, const float* level1, float* control0, float* control1, int numSamples,
                 double* state, const double* coefficients)
{
    const float* levels[] = {level0, level1};
    float* controls[] = {control0, control1};
    const int count = control0 == control1 ? 1 : 2;
    for (int k = 0; k < count; ++k)
    {
        double envelope = state[k], hold = state[2 + k], control = state[4 + k];
        for (int i = 0; i < numSamples; ++i)
        {
            const double level = levels[k][i];
            const double attacked = envelope * coefficients[0] + level * coefficients[1];
            const double released = envelope - coefficients[2];
            envelope = std::max (level >= envelope ? attacked : released, LevelDetector::envelopeFloorDb);
            const bool rising = envelope >= hold;
            const double raised = rising ? control + (envelope - hold) : control;
            hold = std::max (rising ? envelope : hold - coefficients[3], LevelDetector::peakHoldFloorDb);
            control = hold > raised ? raised + coefficients[4] * (hold - raised) : hold;
            controls[k][i] = (float)control;
        }
        state[k] = envelope;
        state[2 + k] = hold;
        state[4 + k] = control;
    }
    if (count == 1)
    {
        state[1] = state[0];
        state[3] = state[2];
        state[5] = state[4];
    }
}

#else
void detectPair (const float* level0, const float* level1, float* control0, float* control1, int numSamples,
                 double* state, const double* coefficients)
{
    const hn::FixedTag<double, 2> d;
    const auto keep = hn::Set (d, coefficients[0]);
    const auto attack = hn::Set (d, coefficients[1]);
    const auto release = hn::Set (d, coefficients[2]);
    const auto holdDecay = hn::Set (d, coefficients[3]);
    const auto smoothing = hn::Set (d, coefficients[4]);
    const auto envelopeFloor = hn::Set (d, LevelDetector::envelopeFloorDb);
    const auto holdFloor = hn::Set (d, LevelDetector::peakHoldFloorDb);

    auto envelope = hn::LoadU (d, state);
    auto hold = hn::LoadU (d, state + 2);
    auto control = hn::LoadU (d, state + 4);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level =
            hn::InterleaveLower (d, hn::Set (d, (double)level0[i]), hn::Set (d, (double)level1[i]));
        const auto attacked = hn::Add (hn::Mul (envelope, keep), hn::Mul (level, attack));
        const auto released = hn::Sub (envelope, release);
        envelope = hn::Max (hn::IfThenElse (level >= envelope, attacked, released), envelopeFloor);

        const auto rising = envelope >= hold;
        const auto raised = hn::IfThenElse (rising, hn::Add (control, hn::Sub (envelope, hold)), control);
        hold = hn::Max (hn::IfThenElse (rising, envelope, hn::Sub (hold, holdDecay)), holdFloor);
        control = hn::IfThenElse (hold > raised,
                                  hn::Add (raised, hn::Mul (smoothing, hn::Sub (hold, raised))), hold);

        control0[i] = (float)hn::GetLane (control);
        control1[i] = (float)hn::ExtractLane (control, 1);
    }

    hn::StoreU (envelope, d, state);
    hn::StoreU (hold, d, state + 2);
    hn::StoreU (control, d, state + 4);
}

#endif

/** The detector for four channels, one per lane of a vector of four doubles (lanes 0 and 1 of one
    shaper, 2 and 3 of another, each with its own coefficients): the same operations as detectPair(),
    each rounded on its own, written with the compiler's vector types so that the AVX2 and AVX-512
    builds run it in one register and the others in two; the lanes compute the same values either way.
    state holds the envelopes, held peaks and control levels, four of each; coefficients are keep,
    attack, release, hold decay and smoothing, four of each. A channel that comes in two lanes (the same
    memory) gets the same values written twice. */
void detectQuad (const float* const* levels, float* const* controls, int numSamples, double* state,
                 const double* coefficients)
{
    typedef double Quad __attribute__ ((vector_size (4 * sizeof (double))));
    // Copied in and out rather than returned: a 32-byte vector crosses no function boundary.
    Quad keep, attack, release, holdDecay, smoothing, envelope, hold, control;
    std::memcpy (&keep, coefficients, sizeof (Quad));
    std::memcpy (&attack, coefficients + 4, sizeof (Quad));
    std::memcpy (&release, coefficients + 8, sizeof (Quad));
    std::memcpy (&holdDecay, coefficients + 12, sizeof (Quad));
    std::memcpy (&smoothing, coefficients + 16, sizeof (Quad));
    std::memcpy (&envelope, state, sizeof (Quad));
    std::memcpy (&hold, state + 4, sizeof (Quad));
    std::memcpy (&control, state + 8, sizeof (Quad));
    constexpr double e = LevelDetector::envelopeFloorDb, h = LevelDetector::peakHoldFloorDb;
    const Quad envelopeFloor = {e, e, e, e}, holdFloor = {h, h, h, h};
    const float *level0 = levels[0], *level1 = levels[1], *level2 = levels[2], *level3 = levels[3];
    float *control0 = controls[0], *control1 = controls[1], *control2 = controls[2], *control3 = controls[3];

    for (int i = 0; i < numSamples; ++i)
    {
        const Quad level = {(double)level0[i], (double)level1[i], (double)level2[i], (double)level3[i]};
        const Quad attacked = envelope * keep + level * attack;
        const Quad released = envelope - release;
        const Quad chosen = level >= envelope ? attacked : released;
        envelope = chosen > envelopeFloor ? chosen : envelopeFloor;

        const auto rising = envelope >= hold;
        const Quad raised = rising ? control + (envelope - hold) : control;
        const Quad held = rising ? envelope : hold - holdDecay;
        hold = held > holdFloor ? held : holdFloor;
        control = hold > raised ? raised + smoothing * (hold - raised) : hold;

        control0[i] = (float)control[0];
        control1[i] = (float)control[1];
        control2[i] = (float)control[2];
        control3[i] = (float)control[3];
    }

    std::memcpy (state, &envelope, sizeof (envelope));
    std::memcpy (state + 4, &hold, sizeof (hold));
    std::memcpy (state + 8, &control, sizeof (control));
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
HWY_EXPORT (levelsInDb);
HWY_EXPORT (detectPair);
HWY_EXPORT (detectQuad);
} // namespace trivelle::simd

namespace
{
// Whole vectors of the widest instruction set, with room to spare.
constexpr int scratchPadding = 64;
} // namespace

LevelDetector::Coefficients LevelDetector::makeCoefficients (double baseRate, int factor) noexcept
{
    // The release and the hold fall are set in dB per base-rate sample and per second, then shared out
    // over the oversampled samples.
    const auto rate = (float)baseRate;
    return {(float)(1.0 - std::exp (-1.0 / (0.01 * factor * baseRate))),
            -20.0f * std::log10 (1.0f - 650.0f / rate) / (float)factor, 0.4f / ((float)factor * rate),
            (float)(1.0 - std::exp (-1.0 / (0.05 * factor * baseRate)))};
}

void LevelDetector::prepare (const ProcessSpec& spec)
{
    maximumBlockSize = std::max (1, spec.maximumBlockSize);
    const auto size = (size_t)std::max (0, spec.numChannels);

    // The control level outlives re-preparation, as the drive would jump otherwise.
    state.resize (size);
    for (auto& channel : state)
    {
        channel.envelopeDb = envelopeFloorDb;
        channel.peakHoldDb = startLevelDb;
    }

    scratchStride = maximumBlockSize + scratchPadding;
    levels.assign (size * (size_t)scratchStride, 0.0f);
    controls.assign (size * (size_t)scratchStride, 0.0f);
}

void LevelDetector::setCoefficients (const Coefficients& coefficients) noexcept
{
    attack = coefficients.attack;
    keep = 1.0 - (double)coefficients.attack;
    release = coefficients.releaseDbPerSample;
    holdDecay = coefficients.holdDecayDbPerSample;
    smoothing = coefficients.controlSmoothing;
}

void LevelDetector::reset() noexcept
{
    for (auto& channel : state)
        channel = State{};
}

void LevelDetector::measureLevels (const float* const* channels, int numChannels, int startSample,
                                   int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        HWY_DYNAMIC_DISPATCH (trivelle::simd::levelsInDb)
    (channels[c] + startSample, levelsOf (c), numSamples);
}

void LevelDetector::detect (int first, int second, int numSamples) noexcept
{
    // One channel alone goes in both lanes: they compute the same values, so either may be written back.
    auto& a = state[(size_t)first];
    auto& b = state[(size_t)second];
    double pair[6] = {a.envelopeDb, b.envelopeDb,     a.peakHoldDb,
                      b.peakHoldDb, a.controlLevelDb, b.controlLevelDb};
    const double coefficients[5] = {keep, attack, release, holdDecay, smoothing};

    HWY_DYNAMIC_DISPATCH (trivelle::simd::detectPair)
    (levelsOf (first), levelsOf (second), controlsOf (first), controlsOf (second), numSamples, pair,
     coefficients);

    a = {pair[0], pair[2], pair[4]};
    b = {pair[1], pair[3], pair[5]};
}

void LevelDetector::process (const float* const* channels, int numChannels, int startSample,
                             int numSamples) noexcept
{
    const auto count = std::min (numChannels, getNumChannels());
    if (count <= 0 || numSamples <= 0)
        return;

    measureLevels (channels, count, startSample, numSamples);
    for (int c = 0; c < count; c += 2)
        detect (c, std::min (c + 1, count - 1), numSamples);
}

bool LevelDetector::canRunTogether (const LevelDetector& first, const LevelDetector& second,
                                    int numChannels) noexcept
{
    return numChannels >= 1 && numChannels <= 2 && first.getNumChannels() >= numChannels &&
           second.getNumChannels() >= numChannels && first.maximumBlockSize == second.maximumBlockSize;
}

void LevelDetector::processPair (LevelDetector& first, const float* const* firstChannels,
                                 LevelDetector& second, const float* const* secondChannels, int numChannels,
                                 int startSample, int numSamples) noexcept
{
    if (!canRunTogether (first, second, numChannels))
    {
        first.process (firstChannels, numChannels, startSample, numSamples);
        second.process (secondChannels, numChannels, startSample, numSamples);
        return;
    }
    if (numSamples <= 0)
        return;

    first.measureLevels (firstChannels, numChannels, startSample, numSamples);
    second.measureLevels (secondChannels, numChannels, startSample, numSamples);

    // Lanes 0 and 1 the first detector's channels, 2 and 3 the second's; a mono pair fills both lanes
    // of each with its one channel.
    LevelDetector* owner[4] = {&first, &first, &second, &second};
    const int channel[4] = {0, numChannels - 1, 0, numChannels - 1};
    const double coefficients[20] = {first.keep,      first.keep,      second.keep,      second.keep,
                                     first.attack,    first.attack,    second.attack,    second.attack,
                                     first.release,   first.release,   second.release,   second.release,
                                     first.holdDecay, first.holdDecay, second.holdDecay, second.holdDecay,
                                     first.smoothing, first.smoothing, second.smoothing, second.smoothing};
    const float* levels[4];
    float* controls[4];
    double quad[12];
    for (int k = 0; k < 4; ++k)
    {
        levels[k] = owner[k]->levelsOf (channel[k]);
        controls[k] = owner[k]->controlsOf (channel[k]);
        const auto& lane = owner[k]->state[(size_t)channel[k]];
        quad[k] = lane.envelopeDb;
        quad[4 + k] = lane.peakHoldDb;
        quad[8 + k] = lane.controlLevelDb;
    }

    HWY_DYNAMIC_DISPATCH (trivelle::simd::detectQuad) (levels, controls, numSamples, quad, coefficients);

    for (int k = 0; k < 4; ++k)
        owner[k]->state[(size_t)channel[k]] = {quad[k], quad[4 + k], quad[8 + k]};
}
#endif // HWY_ONCE
