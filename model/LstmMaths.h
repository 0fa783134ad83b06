#pragma once

#include "model/simd/FloatVec.h"

#include <cmath>
#include <cstdint>
#include <cstring>

/** The exponential, sigmoid and tanh kernels of the LSTM engine, written once as templates
    and instantiated for a single float (the scalar reference engine) and for the vector types
    of the engine's paths, so all compute the same sequence of operations. The scalar form and
    FloatVec agree bit for bit; the wider x86 vectors fuse their multiply-adds, so they differ
    from the scalar form by about one rounding and keep the same bounds.

    Error bounds against the exact functions (checked by LstmMathsTest on a grid of step 1e-4):
    - exponential: within 1.25e-7 relative (about one rounding) for t in [-87.3, 88.3]. It is
      meant for |t| <= saturationLimit: below -87.7 the scale factor 2^k underflows and the
      result is 0; beyond saturationLimit the result is meaningless;
    - sigmoid and tanh: within 1e-7 absolute for every float; exactly 1 (0, or -1) from
      saturationLimit on (tanh: 2|z| >= saturationLimit). NaN in gives NaN out.
    All functions are real-time safe. */
namespace nvx30d::model::maths
{

/** log2(e). */
inline constexpr float log2e = 1.44269502f;

/** ln(2) split in two: a high part with few mantissa bits, so k * ln2High is exact for every
    k the kernel sees, and the rest. */
inline constexpr float ln2High = 0.693359375f;
inline constexpr float ln2Low = -2.12194442e-4f;

/** Polynomial of the exponential's remainder, p = 0.5 + r (p1 + r (p2 + r (p3 + r p4))). */
inline constexpr float expP1 = 0.166662768f;
inline constexpr float expP2 = 0.0416654013f;
inline constexpr float expP3 = 0.00839556288f;
inline constexpr float expP4 = 0.00139977958f;

/** From this argument magnitude on, sigmoid and tanh return their limits (e^88.72 is the largest float). */
inline constexpr float saturationLimit = 88.3762589f;

namespace ops
{
// Scalar versions of the FloatVec operations, so the kernels below read the same for both.
// The vector versions are found by argument-dependent lookup in nvx30d::simd.

template <typename V> inline V constant (float value) noexcept
{
    return simd::splat<V> (value);
}

template <> inline float constant<float> (float value) noexcept
{
    return value;
}

inline float add (float a, float b) noexcept
{
    return a + b;
}
inline float sub (float a, float b) noexcept
{
    return a - b;
}
inline float mul (float a, float b) noexcept
{
    return a * b;
}
inline float div (float a, float b) noexcept
{
    return a / b;
}

/** a * b + c, rounded like the vector backend's mulAdd, so scalar and vector kernels agree bit for bit. */
inline float mulAdd (float a, float b, float c) noexcept
{
    if constexpr (simd::floatVecFusesMulAdd)
        return std::fma (a, b, c);
    else
        return a * b + c;
}

inline bool lessOrEqual (float a, float b) noexcept
{
    return a <= b;
}
inline bool less (float a, float b) noexcept
{
    return a < b;
}
inline float zeroWhere (bool mask, float a) noexcept
{
    return mask ? 0.0f : a;
}

/** min (bound, a) and max (bound, a) with the vector backends' NaN rule: a NaN in a gives NaN. */
inline float minimum (float bound, float a) noexcept
{
    return bound < a ? bound : a;
}
inline float maximum (float bound, float a) noexcept
{
    return bound > a ? bound : a;
}

inline float select (bool mask, float ifTrue, float ifFalse) noexcept
{
    return mask ? ifTrue : ifFalse;
}

/** Nearest integer, ties to even (the default rounding mode). */
inline float roundToNearestEven (float a) noexcept
{
    return std::nearbyint (a);
}

/** 2^k for a whole number k: -127 and below give 0, 128 and above infinity. */
inline float exp2Integer (float k) noexcept
{
    if (!(k > -127.0f))
        return k != k ? 1.0f : 0.0f; // a NaN k comes with a NaN remainder, which decides the result
    const auto biased = k >= 128.0f ? 255u : static_cast<std::uint32_t> (static_cast<int> (k) + 127);
    const std::uint32_t bits = biased << 23;
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

inline float absolute (float a) noexcept
{
    return std::fabs (a);
}

/** The non-negative magnitude with the sign of sign. */
inline float withSignOf (float magnitude, float sign) noexcept
{
    return std::copysign (magnitude, sign);
}

/** The non-negative magnitude with the sign of sign: its sign bit is clear, so an OR sets it. */
template <typename V> inline V withSignOf (V magnitude, V sign) noexcept
{
    return bitOr (magnitude, bitAnd (sign, simd::splat<V> (-0.0f)));
}
} // namespace ops

namespace detail
{
/** e^t = scale (1 + fraction), with scale = 2^k and |fraction| < 0.42. */
template <typename V> struct ExponentialParts
{
    V scale;
    V fraction;
};

/** The parts of e^t for t = x, or for t = -x when isNegated, the sign folded into the constants:
    negating a product or a difference is exact, so both give the same bits as computing -x first. */
template <typename V, bool isNegated> inline ExponentialParts<V> exponentialParts (V x) noexcept
{
    using namespace ops;
    constexpr float sign = isNegated ? -1.0f : 1.0f;
    const V k = roundToNearestEven (mul (x, constant<V> (sign * log2e)));
    // Cody-Waite reduction, r = (t - k ln2High) - k ln2Low: ln2High has few mantissa bits, so
    // its product with k is exact, and a fused multiply-add gives the same bits as the two steps.
    const V highPart =
        isNegated ? sub (mul (k, constant<V> (-ln2High)), x) : mulAdd (k, constant<V> (-ln2High), x);
    const V r = mulAdd (k, constant<V> (-ln2Low), highPart);
    V p = mulAdd (r, constant<V> (expP4), constant<V> (expP3));
    p = mulAdd (r, p, constant<V> (expP2));
    p = mulAdd (r, p, constant<V> (expP1));
    p = mulAdd (r, p, constant<V> (0.5f));
    return {exp2Integer (k), mulAdd (mul (r, r), p, r)};
}

template <typename V, bool isNegated> inline V exponentialOf (V x) noexcept
{
    using namespace ops;
    const auto parts = exponentialParts<V, isNegated> (x);
    // 1 + (r + r^2 p) rather than (1 + r) + r^2 p: the small terms are summed first, so only
    // one rounding happens at the scale of 1 (1.25e-7 relative at worst instead of 1.5e-7).
    return mul (add (constant<V> (1.0f), parts.fraction), parts.scale);
}
} // namespace detail

/** e^t. Real-time safe. */
template <typename V> inline V exponential (V t) noexcept
{
    return detail::exponentialOf<V, false> (t);
}

/** e^t - 1 for t in [0, 88], accurate relative to the result also near 0, where e^t - 1 itself
    would lose the leading digits: 2^k r' + (2^k - 1), exactly r' for k = 0. Real-time safe. */
template <typename V> inline V exponentialMinusOne (V t) noexcept
{
    using namespace ops;
    const auto parts = detail::exponentialParts<V, false> (t);
    return mulAdd (parts.scale, parts.fraction, sub (parts.scale, constant<V> (1.0f)));
}

/** Where e^-z is 0 already (2^k underflows for k = -127) and 1 + e^-z is 1; below saturationLimit. */
inline constexpr float sigmoidOneArgument = 88.0f;

/** Where m / (m + 2), m = e^t - 1, is already exactly 1 and e^t is still finite; below saturationLimit. */
inline constexpr float tanhOneArgument = 88.0f;

/** The logistic sigmoid 1 / (1 + e^-z); exactly 1 for z >= saturationLimit and exactly 0 for
    z <= -saturationLimit. Real-time safe. */
template <typename V> inline V sigmoid (V z) noexcept
{
    using namespace ops;
    const V one = constant<V> (1.0f);
    // Clamping z from above gives the upper end for two operations less than a select: from
    // z = 88 on, e^-z is 0 in the kernel and the quotient is exactly 1.
    const V clamped = minimum (constant<V> (sigmoidOneArgument), z);
    const auto parts = detail::exponentialParts<V, true> (clamped);
    // 1 + scale (1 + fraction) in one multiply-add: the product with a power of two is exact, so
    // fused or not it rounds once, as 1 + e^-z would.
    const V denominator = mulAdd (add (one, parts.fraction), parts.scale, one);
    const V value = div (one, denominator);
    // The lower end needs the mask: just above -saturationLimit the quotient is a tiny
    // nonzero number. A NaN z is not <= anything, so it stays NaN.
    return zeroWhere (lessOrEqual (z, constant<V> (-saturationLimit)), value);
}

/** tanh z = m / (m + 2) with m = e^2|z| - 1, exactly +-1 once 2|z| >= saturationLimit; the sign is
    that of z. One formula for every argument: m keeps its precision near 0, where 1 - 2 / (e^2|z| + 1)
    would not, so no second branch is needed. Real-time safe. */
template <typename V> inline V hyperbolicTangent (V z) noexcept
{
    using namespace ops;
    // Clamping 2|z| at 88 gives the saturated end without a select: the result is already
    // exactly 1 there, and e^88 is finite.
    const V a = absolute (z);
    const V m = exponentialMinusOne (minimum (constant<V> (tanhOneArgument), add (a, a)));
    return withSignOf (div (m, add (m, constant<V> (2.0f))), z);
}

} // namespace nvx30d::model::maths
