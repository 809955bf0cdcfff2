// SPDX-License-Identifier: GPL-3.0-or-later
// Float vector functions that give the same bits on every instruction set: the exponential, the base-10
// logarithm and the Pade approximants of tanh and sine.
//
// Every product and sum is rounded on its own, with no fused multiply-add: the AVX2 and AVX-512 builds have
// it and SSE4 and the portable build do not, so a fused step would give other bits there. That rules out the
// SIMD library's own vector exponential and logarithm (they fuse where the target can); the two here are the
// same algorithms built from products and sums alone. A source that includes this file must be compiled
// without floating-point contraction, as CMakeLists.txt compiles the dispatched sources.
//
// Include it after <hwy/foreach_target.h> and <hwy/highway.h>: it is compiled once per instruction set.

// Per-target include guard: foreach_target.h flips HWY_TARGET_TOGGLE before each inclusion.
#if defined(TRIVELLE_DSP_DETERMINISTIC_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TRIVELLE_DSP_DETERMINISTIC_MATH_INL_H_
#undef TRIVELLE_DSP_DETERMINISTIC_MATH_INL_H_
#else
#define TRIVELLE_DSP_DETERMINISTIC_MATH_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace trivelle::simd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** a b + c with the product rounded before the sum. */
template <class V> HWY_INLINE V mulThenAdd (V a, V b, V c)
{
    return hn::Add (hn::Mul (a, b), c);
}

/** The layout of a float: 23 mantissa bits below the exponent, which is stored plus 127. */
constexpr int floatMantissaBits = 23;
constexpr std::int32_t floatExponentBias = 0x7F;
constexpr std::int32_t floatMantissaMask = 0x7FFFFF;
/** The bits of 1.0f: a biased exponent of 0 and no mantissa. */
constexpr std::int32_t floatOneBits = 0x3F800000;

/** e^x for x >= -87 (0 below -104); within 1 unit in the last place over -20 .. 12 (measured against
    the exponential in double).

    x = q ln 2 + r with q the nearest integer to x / ln 2 and |r| <= ln(2) / 2; e^r by a polynomial, 2^q
    by building the exponent. This is the SIMD library's single-precision exponential (ExpImpl<float> in
    hwy/contrib/math), constants included. */
template <class D> HWY_INLINE hn::Vec<D> exponential (D d, hn::Vec<D> x)
{
    // 1 / ln 2.
    constexpr float inverseLn2 = 1.44269504088896341f;
    // ln 2 = ln2High + ln2Low to about 5e-14: ln2High (0x3F317200) has 15 significant bits, so q ln2High
    // is exact for every q below 2^9 in magnitude (this function meets |q| <= 150).
    constexpr float ln2High = 0.693145751953125f;
    constexpr float ln2Low = 1.428606765330187045e-6f;
    // e^r = 1 + r + r^2 (c0 + c1 r + ... + c5 r^5): near the Taylor coefficients 1/2!, 1/3!, ..., 1/7!,
    // adjusted for |r| <= ln(2) / 2.
    constexpr float c0 = 0.5f, c1 = 0.166666671633720397949219f, c2 = 0.0416664853692054748535156f,
                    c3 = 0.00833336077630519866943359f, c4 = 0.00139304355252534151077271f,
                    c5 = 0.000198527617612853646278381f;
    // Below this e^x is less than half the smallest subnormal float, and rounds to 0.
    constexpr float lowestArgument = -104.0f;

    const hn::Rebind<int32_t, D> di;
    // Rounded half away from zero: x / ln 2 plus a half of x's sign (the sign bit of -0), truncated.
    const auto half = hn::Or (hn::Set (d, 0.5f), hn::And (x, hn::Set (d, -0.0f)));
    const auto q = hn::ConvertTo (di, mulThenAdd (x, hn::Set (d, inverseLn2), half));
    const auto qf = hn::ConvertTo (d, q);
    auto r = mulThenAdd (qf, hn::Set (d, -ln2High), x);
    r = mulThenAdd (qf, hn::Set (d, -ln2Low), r);

    // The polynomial by Estrin's scheme: pairs of terms, then pairs of pairs.
    const auto r2 = hn::Mul (r, r);
    const auto r4 = hn::Mul (r2, r2);
    const auto p01 = mulThenAdd (hn::Set (d, c1), r, hn::Set (d, c0));
    const auto p23 = mulThenAdd (hn::Set (d, c3), r, hn::Set (d, c2));
    const auto p45 = mulThenAdd (hn::Set (d, c5), r, hn::Set (d, c4));
    const auto poly = mulThenAdd (r4, p45, mulThenAdd (r2, p23, p01));
    const auto y = hn::Add (mulThenAdd (poly, r2, r), hn::Set (d, 1.0f));

    // 2^e as a float: e plus the bias, moved into the exponent field. 2^q in two factors, so that
    // neither exponent overflows for |q| up to 254.
    const auto pow2 = [&] (hn::Vec<decltype (di)> e) {
        return hn::BitCast (d,
                            hn::ShiftLeft<floatMantissaBits> (hn::Add (e, hn::Set (di, floatExponentBias))));
    };
    const auto qHalf = hn::ShiftRight<1> (q);
    const auto scaled = hn::Mul (hn::Mul (y, pow2 (qHalf)), pow2 (hn::Sub (q, qHalf)));
    return hn::IfThenElseZero (hn::Ge (x, hn::Set (d, lowestArgument)), scaled);
}

/** log10(x) for normal positive x; within 2.1 units in the last place over 1e-21 .. 300, away from
    x = 1 where the result is near zero (measured against the logarithm in double).

    x = 2^e m with m in [sqrt(2)/2, sqrt(2)); ln m = 2 atanh(z), z = (m - 1) / (m + 1), by a polynomial
    in z^2. This is the SIMD library's single-precision logarithm (Log() and LogImpl<float> in
    hwy/contrib/math, without its subnormal path), whose constants are those of fdlibm's logf. */
template <class D> HWY_INLINE hn::Vec<D> logarithm10 (D d, hn::Vec<D> x)
{
    // The bits of sqrt(2)/2 rounded to float (0.70710677f): the mantissa is taken to start there.
    constexpr std::int32_t halfSqrt2Bits = 0x3F3504F3;
    // ln 2 = ln2High + ln2Low to about 7e-13: ln2High (0x3F317180) has 17 significant bits, so e ln2High
    // is exact for the exponent of every normal float (|e| <= 128, at most 7 significant bits).
    constexpr float ln2High = 0.69313812256f;
    constexpr float ln2Low = 9.0580006145e-6f;
    // 2 atanh(z) = 2z + z tail, tail = lg1 z^2 + lg2 z^4 + lg3 z^6 + lg4 z^8: near the series' 2/3, 2/5,
    // 2/7, 2/9, fitted to within 5e-11 over |z| <= 0.1716 (fdlibm's Lg1 .. Lg4). As 2z = (m - 1) - z (m - 1),
    // ln m = (m - 1) - z ((m - 1) - tail).
    constexpr float lg1 = 0.66666662693f, lg2 = 0.40000972152f, lg3 = 0.28498786688f, lg4 = 0.24279078841f;
    // log10(e) = 1 / ln 10.
    constexpr float log10OfE = 0.4342944819032518276511f;

    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<uint32_t, D> du;
    // Moving sqrt(2)/2 to 1 makes the exponent field that of the rounded binary logarithm.
    const auto magic = hn::Set (di, halfSqrt2Bits);
    const auto bits = hn::Add (hn::BitCast (di, x), hn::Sub (hn::Set (di, floatOneBits), magic));
    const auto e = hn::ConvertTo (
        d, hn::Sub (hn::BitCast (di, hn::ShiftRight<floatMantissaBits> (hn::BitCast (du, bits))),
                    hn::Set (di, floatExponentBias)));
    const auto m = hn::BitCast (d, hn::Add (hn::And (bits, hn::Set (di, floatMantissaMask)), magic));

    const auto one = hn::Set (d, 1.0f);
    const auto mMinusOne = hn::Sub (m, one);
    const auto z = hn::Div (mMinusOne, hn::Add (m, one));
    const auto z2 = hn::Mul (z, z);
    const auto z4 = hn::Mul (z2, z2);
    const auto tail = mulThenAdd (mulThenAdd (hn::Set (d, lg3), z4, hn::Set (d, lg1)), z2,
                                  hn::Mul (mulThenAdd (hn::Set (d, lg4), z4, hn::Set (d, lg2)), z4));
    // ln x = e ln2High - ((z (m - 1 - tail) - e ln2Low) - (m - 1))
    const auto low = hn::Sub (
        hn::Sub (hn::Mul (z, hn::Sub (mMinusOne, tail)), hn::Mul (e, hn::Set (d, ln2Low))), mMinusOne);
    const auto ln = hn::Sub (hn::Mul (e, hn::Set (d, ln2High)), low);
    return hn::Mul (ln, hn::Set (d, log10OfE));
}

/** tanh(x), the Pade approximant of juce::dsp::FastMathApproximations::tanh with its integer constants
    as floats. It follows tanh to within 1e-4 over -5 .. 5 and grows without bound outside. */
template <class D, class V> HWY_INLINE V padeTanh (D d, V x)
{
    const auto x2 = hn::Mul (x, x);
    const auto num =
        hn::Mul (x, mulThenAdd (x2, mulThenAdd (x2, hn::Add (hn::Set (d, 378.0f), x2), hn::Set (d, 17325.0f)),
                                hn::Set (d, 135135.0f)));
    const auto den = mulThenAdd (
        x2, mulThenAdd (x2, mulThenAdd (hn::Set (d, 28.0f), x2, hn::Set (d, 3150.0f)), hn::Set (d, 62370.0f)),
        hn::Set (d, 135135.0f));
    return hn::Div (num, den);
}

/** sin(x), the Pade approximant of juce::dsp::FastMathApproximations::sin with its integer constants as
    floats (11511339840 rounded to the nearest float). The framework advises it for -pi .. pi only. */
template <class D, class V> HWY_INLINE V padeSin (D d, V x)
{
    const auto x2 = hn::Mul (x, x);
    const auto num = hn::Mul (
        hn::Neg (x),
        mulThenAdd (x2,
                    mulThenAdd (x2, mulThenAdd (x2, hn::Set (d, 479249.0f), hn::Set (d, -52785432.0f)),
                                hn::Set (d, 1640635920.0f)),
                    hn::Set (d, (float)-11511339840LL)));
    const auto den =
        mulThenAdd (x2,
                    mulThenAdd (x2, mulThenAdd (x2, hn::Set (d, 18361.0f), hn::Set (d, 3177720.0f)),
                                hn::Set (d, 277920720.0f)),
                    hn::Set (d, (float)11511339840LL));
    return hn::Div (num, den);
}

} // namespace HWY_NAMESPACE
} // namespace trivelle::simd
HWY_AFTER_NAMESPACE();

#endif // per-target include guard
