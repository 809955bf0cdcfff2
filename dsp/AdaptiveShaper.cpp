// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/AdaptiveShaper.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/AdaptiveShaper.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "dsp/DeterministicMath-inl.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** The curve as the vector code takes it: g2 is g1 times sineOverTanh, a ratio fixed by the settings. */
struct Curve
{
    float tanhLevelDb, sineOverTanh, evenWeight;
};

/** One vector of samples x through the curve, with their control levels w in dB: the gains, the tanh
    stage and the square term, then the sine soft clip (see the class comment). */
template <class D> HWY_INLINE hn::Vec<D> shapeVector (D d, hn::Vec<D> x, hn::Vec<D> w, const Curve& curve)
{
    constexpr float dbToNeper = AdaptiveShaper::dbToNeper;
    // No gain is divided by below 1e-6: one that vanishes (a control level far above the curve) cannot
    // divide by zero.
    const auto smallest = hn::Set (d, 1.0e-6f);
    const auto g1 =
        exponential (d, hn::Mul (hn::Sub (hn::Set (d, curve.tanhLevelDb), w), hn::Set (d, dbToNeper)));
    const auto g2 = hn::Mul (g1, hn::Set (d, curve.sineOverTanh));
    const auto tanhLimit = hn::Set (d, AdaptiveShaper::tanhArgumentLimit);
    const auto sineLimit = hn::Set (d, AdaptiveShaper::sineArgumentLimit);
    const auto tanhArgument = hn::Min (hn::Max (hn::Mul (g1, x), hn::Neg (tanhLimit)), tanhLimit);
    const auto bent = hn::Div (padeTanh (d, tanhArgument), hn::Max (g1, smallest));
    const auto y = hn::Mul (mulThenAdd (hn::Mul (hn::Set (d, curve.evenWeight), x), x, bent), g2);
    const auto sineArgument = hn::Min (hn::Max (y, hn::Neg (sineLimit)), sineLimit);
    return hn::Div (padeSin (d, sineArgument), hn::Max (g2, smallest));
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

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace trivelle::simd
{
HWY_EXPORT (shape);
} // namespace trivelle::simd

void AdaptiveShaper::prepare (const ProcessSpec& spec)
{
    detector.prepare (spec);
}

void AdaptiveShaper::reset() noexcept
{
    detector.reset();
}

void AdaptiveShaper::setCurve (float newTanhLevelDb, float sineLevelDb, float newEvenWeight) noexcept
{
    tanhLevelDb = newTanhLevelDb;
    sineOverTanh = std::pow (10.0f, (sineLevelDb - newTanhLevelDb) / 20.0f);
    evenWeight = newEvenWeight;
}

void AdaptiveShaper::shapeWithControlLevels (float* const* channels, int numChannels, int startSample,
                                             int numSamples) noexcept
{
    const auto count = std::min (numChannels, detector.getNumChannels());
    for (int c = 0; c < count; ++c)
        HWY_DYNAMIC_DISPATCH (trivelle::simd::shape)
    (channels[c] + startSample, detector.getControlLevelsDb (c), numSamples, tanhLevelDb, sineOverTanh,
     evenWeight);
}

void AdaptiveShaper::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto count = std::min (numChannels, detector.getNumChannels());
    if (count <= 0 || numSamples <= 0)
        return;

    const auto blockSize = detector.getMaximumBlockSize();
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = std::min (blockSize, numSamples - start);
        detector.process (channels, count, start, n);
        shapeWithControlLevels (channels, count, start, n);
    }
}

void AdaptiveShaper::processPair (AdaptiveShaper& first, float* const* firstChannels, AdaptiveShaper& second,
                                  float* const* secondChannels, int numChannels, int numSamples) noexcept
{
    if (!LevelDetector::canRunTogether (first.detector, second.detector, numChannels))
    {
        first.process (firstChannels, numChannels, numSamples);
        second.process (secondChannels, numChannels, numSamples);
        return;
    }

    const auto blockSize = first.detector.getMaximumBlockSize();
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = std::min (blockSize, numSamples - start);
        LevelDetector::processPair (first.detector, firstChannels, second.detector, secondChannels,
                                    numChannels, start, n);
        first.shapeWithControlLevels (firstChannels, numChannels, start, n);
        second.shapeWithControlLevels (secondChannels, numChannels, start, n);
    }
}
#endif // HWY_ONCE
