// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AdaptiveShaper.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/AdaptiveShaper.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** levelsDb[i] = 20 log10(max(|x[i]|, 1e-21)), rounded to float as the product of two floats. */
template <class D> HWY_INLINE hn::Vec<D> levelInDb (D d, hn::Vec<D> x)
{
    return hn::Mul (hn::Set (d, 20.0f), hn::Log10 (d, hn::Max (hn::Abs (x), hn::Set (d, 1.0e-21f))));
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

// The Pade approximants of juce::dsp::FastMathApproximations, with its integer constants as floats.
template <class D, class V> HWY_INLINE V padeTanh (D d, V x)
{
    const auto x2 = hn::Mul (x, x);
    const auto num =
        hn::Mul (x, hn::MulAdd (x2, hn::MulAdd (x2, hn::Add (hn::Set (d, 378.0f), x2), hn::Set (d, 17325.0f)),
                                hn::Set (d, 135135.0f)));
    const auto den = hn::MulAdd (
        x2, hn::MulAdd (x2, hn::MulAdd (hn::Set (d, 28.0f), x2, hn::Set (d, 3150.0f)), hn::Set (d, 62370.0f)),
        hn::Set (d, 135135.0f));
    return hn::Div (num, den);
}

template <class D, class V> HWY_INLINE V padeSin (D d, V x)
{
    const auto x2 = hn::Mul (x, x);
    const auto num = hn::Mul (
        hn::Neg (x),
        hn::MulAdd (x2,
                    hn::MulAdd (x2, hn::MulAdd (x2, hn::Set (d, 479249.0f), hn::Set (d, -52785432.0f)),
                                hn::Set (d, 1640635920.0f)),
                    hn::Set (d, (float)-11511339840LL)));
    const auto den =
        hn::MulAdd (x2,
                    hn::MulAdd (x2, hn::MulAdd (x2, hn::Set (d, 18361.0f), hn::Set (d, 3177720.0f)),
                                hn::Set (d, 277920720.0f)),
                    hn::Set (d, (float)11511339840LL));
    return hn::Div (num, den);
}

struct Curve
{
    float tanhLevelDb, sineOverTanh, evenWeight;
};

template <class D> HWY_INLINE hn::Vec<D> shapeVector (D d, hn::Vec<D> x, hn::Vec<D> w, const Curve& curve)
{
    constexpr float dbToNeper = AdaptiveShaper::dbToNeper;
    const auto smallest = hn::Set (d, 1.0e-6f);
    const auto g1 =
        hn::Exp (d, hn::Mul (hn::Sub (hn::Set (d, curve.tanhLevelDb), w), hn::Set (d, dbToNeper)));
    const auto g2 = hn::Mul (g1, hn::Set (d, curve.sineOverTanh));
    const auto tanhLimit = hn::Set (d, AdaptiveShaper::tanhArgumentLimit);
    const auto sineLimit = hn::Set (d, AdaptiveShaper::sineArgumentLimit);
    const auto driven = hn::Min (hn::Max (hn::Mul (g1, x), hn::Neg (tanhLimit)), tanhLimit);
    const auto bent = hn::Div (padeTanh (d, driven), hn::Max (g1, smallest));
    const auto y = hn::Mul (hn::MulAdd (hn::Mul (hn::Set (d, curve.evenWeight), x), x, bent), g2);
    const auto clipped = hn::Min (hn::Max (y, hn::Neg (sineLimit)), sineLimit);
    return hn::Div (padeSin (d, clipped), hn::Max (g2, smallest));
}

/** Shapes x in place with the control levels w (dB), per sample. */
void shape (float* HWY_RESTRICT x, const float* HWY_RESTRICT w, int numSamples, float tanhLevelDb,
            float sineOverTanh, float evenWeight)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int)hn::Lanes (d);
    const Curve curve{tanhLevelDb, sineOverTanh, evenWeight};
    int i = 0;
    for (; i + lanes <= numSamples; i += lanes)
        hn::StoreU (shapeVector (d, hn::LoadU (d, x + i), hn::LoadU (d, w + i), curve), d, x + i);

    if (i < numSamples)
    {
        HWY_ALIGN float rest[hn::MaxLanes (d)] = {};
        HWY_ALIGN float control[hn::MaxLanes (d)] = {};
        std::copy (x + i, x + numSamples, rest);
        std::copy (w + i, w + numSamples, control);
        hn::Store (shapeVector (d, hn::Load (d, rest), hn::Load (d, control), curve), d, rest);
        std::copy (rest, rest + (numSamples - i), x + i);
    }
}

/** The detector for two channels at once, one per lane of a vector of two doubles: the same operations
    as the scalar form, each rounded on its own, with the attack/release and hold choices made as masks
    rather than branches that the waveform would make unpredictable. state holds the envelopes, held
    peaks and control levels, two of each; coefficients are keep, attack, release, hold decay and
    smoothing. */
#if HWY_TARGET == HWY_SCALAR
// The portable build has one lane per vector: the two channels in turn, with the same operations.
void detectPair (const float* HWY_RESTRICT level0, const float* HWY_RESTRICT level1,
                 float* HWY_RESTRICT control0, float* HWY_RESTRICT control1, int numSamples, double* state,
                 const double* coefficients)
{
    const float* levels[] = {level0, level1};
    float* controls[] = {control0, control1};
    for (int k = 0; k < 2; ++k)
    {
        double envelope = state[k], hold = state[2 + k], control = state[4 + k];
        for (int i = 0; i < numSamples; ++i)
        {
            const double level = levels[k][i];
            const double attacked = envelope * coefficients[0] + level * coefficients[1];
            const double released = envelope - coefficients[2];
            envelope = std::max (level >= envelope ? attacked : released, AdaptiveShaper::envelopeFloorDb);
            const bool rising = envelope >= hold;
            const double raised = rising ? control + (envelope - hold) : control;
            hold = std::max (rising ? envelope : hold - coefficients[3], AdaptiveShaper::peakHoldFloorDb);
            control = hold > raised ? raised + coefficients[4] * (hold - raised) : hold;
            controls[k][i] = (float)control;
        }
        state[k] = envelope;
        state[2 + k] = hold;
        state[4 + k] = control;
    }
}
#else
void detectPair (const float* HWY_RESTRICT level0, const float* HWY_RESTRICT level1,
                 float* HWY_RESTRICT control0, float* HWY_RESTRICT control1, int numSamples, double* state,
                 const double* coefficients)
{
    const hn::FixedTag<double, 2> d;
    const auto keep = hn::Set (d, coefficients[0]);
    const auto attack = hn::Set (d, coefficients[1]);
    const auto release = hn::Set (d, coefficients[2]);
    const auto holdDecay = hn::Set (d, coefficients[3]);
    const auto smoothing = hn::Set (d, coefficients[4]);
    const auto envelopeFloor = hn::Set (d, AdaptiveShaper::envelopeFloorDb);
    const auto holdFloor = hn::Set (d, AdaptiveShaper::peakHoldFloorDb);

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

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
HWY_EXPORT (levelsInDb);
HWY_EXPORT (shape);
HWY_EXPORT (detectPair);
} // namespace trivelle::simd

namespace
{
// Whole vectors of the widest instruction set, with room to spare.
constexpr int scratchPadding = 64;
} // namespace

void AdaptiveShaper::prepare (int numChannels, int newMaximumBlockSize)
{
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    const auto size = (size_t)std::max (0, numChannels);

    // The control level outlives re-preparation, as the drive would jump otherwise.
    state.resize (size);
    for (auto& detector : state)
    {
        detector.envelopeDb = envelopeFloorDb;
        detector.peakHoldDb = startLevelDb;
    }

    scratchStride = maximumBlockSize + scratchPadding;
    levels.assign (size * (size_t)scratchStride, 0.0f);
    controls.assign (size * (size_t)scratchStride, 0.0f);
}

AdaptiveShaper::DetectorCoefficients AdaptiveShaper::detectorCoefficients (double baseRate,
                                                                           int factor) noexcept
{
    // The release and the hold fall are set in dB per base-rate sample and per second, then shared out
    // over the oversampled samples.
    const auto rate = (float)baseRate;
    return {(float)(1.0 - std::exp (-1.0 / (0.01 * factor * baseRate))),
            -20.0f * std::log10 (1.0f - 650.0f / rate) / (float)factor, 0.4f / ((float)factor * rate),
            (float)(1.0 - std::exp (-1.0 / (0.05 * factor * baseRate)))};
}

void AdaptiveShaper::setDetector (const DetectorCoefficients& coefficients) noexcept
{
    attack = coefficients.attack;
    keep = 1.0 - (double)coefficients.attack;
    release = coefficients.releaseDbPerSample;
    holdDecay = coefficients.holdDecayDbPerSample;
    smoothing = coefficients.controlSmoothing;
}

void AdaptiveShaper::reset() noexcept
{
    for (auto& detector : state)
        detector = Detector{};
}

void AdaptiveShaper::setCurve (float newTanhLevelDb, float sineLevelDb, float newEvenWeight) noexcept
{
    tanhLevelDb = newTanhLevelDb;
    sineOverTanh = std::pow (10.0f, (sineLevelDb - newTanhLevelDb) / 20.0f);
    evenWeight = newEvenWeight;
}

void AdaptiveShaper::detect (int first, int second, int numSamples) noexcept
{
    // One channel alone goes in both lanes: they compute the same values, so either may be written back.
    auto& a = state[(size_t)first];
    auto& b = state[(size_t)second];
    double pair[6] = {a.envelopeDb, b.envelopeDb,     a.peakHoldDb,
                      b.peakHoldDb, a.controlLevelDb, b.controlLevelDb};
    const double coefficients[5] = {keep, attack, release, holdDecay, smoothing};
    const auto stride = (size_t)scratchStride;

    HWY_DYNAMIC_DISPATCH (trivelle::simd::detectPair)
    (levels.data() + (size_t)first * stride, levels.data() + (size_t)second * stride,
     controls.data() + (size_t)first * stride, controls.data() + (size_t)second * stride, numSamples, pair,
     coefficients);

    a = {pair[0], pair[2], pair[4]};
    b = {pair[1], pair[3], pair[5]};
}

void AdaptiveShaper::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto count = std::min (numChannels, (int)state.size());
    if (count <= 0 || numSamples <= 0)
        return;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const auto n = std::min (maximumBlockSize, numSamples - start);

        for (int c = 0; c < count; ++c)
            HWY_DYNAMIC_DISPATCH (trivelle::simd::levelsInDb)
        (channels[c] + start, levels.data() + (size_t)c * (size_t)scratchStride, n);

        for (int c = 0; c < count; c += 2)
            detect (c, std::min (c + 1, count - 1), n);

        for (int c = 0; c < count; ++c)
            HWY_DYNAMIC_DISPATCH (trivelle::simd::shape)
        (channels[c] + start, controls.data() + (size_t)c * (size_t)scratchStride, n, tanhLevelDb,
         sineOverTanh, evenWeight);
    }
}
#endif // HWY_ONCE
