#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

/** The four-lane single-precision vector type of the model engine and its operations: the one
    place with instruction-set specific code. Every backend offers the same type and the same
    free functions, so the weight layout and the order of rounding steps are the same on every
    platform. The backend is picked by architecture (SSE2 on x86-64, NEON on arm64, portable C++
    elsewhere); defining NVX30D_FORCE_SCALAR selects the portable one.

    Operations, all noexcept, real-time safe and lane by lane unless said otherwise:
    - load, store: 16-byte aligned memory of four floats; broadcast: one value in every lane;
    - add, sub, mul, div; mulAdd (a, b, c) = a * b + c, fused where floatVecFusesMulAdd;
    - bitAnd, bitOr on the bit patterns; absolute; less and lessOrEqual give masks (all-one
      bits where true, false where a NaN is involved); select (mask, ifTrue, ifFalse);
      zeroWhere (mask, a); minimum (bound, a) and maximum (bound, a), NaN where a is NaN;
    - roundToNearestEven (ties to even, as floats); exp2Integer (k) = 2^k for whole k in
      [-126, 127], +0 for -127;
    - horizontalSum: ((l0 + l2) + (l1 + l3)). */
#if !defined(NVX30D_FORCE_SCALAR) && (defined(__SSE2__) || defined(_M_X64))
#define NVX30D_FLOATVEC_SSE2 1
#include <emmintrin.h>
#elif !defined(NVX30D_FORCE_SCALAR) && (defined(__aarch64__) || defined(_M_ARM64))
#define NVX30D_FLOATVEC_NEON 1
#include <arm_neon.h>
#else
#define NVX30D_FLOATVEC_SCALAR 1
#endif

namespace nvx30d::simd
{

/** Number of float lanes in a FloatVec, the same on every platform. */
inline constexpr int floatVecLanes = 4;

#if NVX30D_FLOATVEC_SSE2

/** Four single-precision lanes. Masks from the comparisons are lanes of all-one or all-zero bits. */
struct FloatVec
{
    __m128 v;
};

/** Name of the backend this build uses. */
inline constexpr const char* floatVecBackend = "sse2";

/** Whether mulAdd rounds once (fused) or twice. */
inline constexpr bool floatVecFusesMulAdd = false;

inline FloatVec load (const float* alignedSource) noexcept
{
    return {_mm_load_ps (alignedSource)};
}

inline void store (float* alignedDestination, FloatVec a) noexcept
{
    _mm_store_ps (alignedDestination, a.v);
}

inline FloatVec broadcast (float value) noexcept
{
    return {_mm_set1_ps (value)};
}

inline FloatVec add (FloatVec a, FloatVec b) noexcept
{
    return {_mm_add_ps (a.v, b.v)};
}

inline FloatVec sub (FloatVec a, FloatVec b) noexcept
{
    return {_mm_sub_ps (a.v, b.v)};
}

inline FloatVec mul (FloatVec a, FloatVec b) noexcept
{
    return {_mm_mul_ps (a.v, b.v)};
}

inline FloatVec div (FloatVec a, FloatVec b) noexcept
{
    return {_mm_div_ps (a.v, b.v)};
}

/** a * b + c; rounded twice (no fused instruction in the x86-64 baseline). */
inline FloatVec mulAdd (FloatVec a, FloatVec b, FloatVec c) noexcept
{
    return {_mm_add_ps (_mm_mul_ps (a.v, b.v), c.v)};
}

inline FloatVec bitAnd (FloatVec a, FloatVec b) noexcept
{
    return {_mm_and_ps (a.v, b.v)};
}

inline FloatVec bitOr (FloatVec a, FloatVec b) noexcept
{
    return {_mm_or_ps (a.v, b.v)};
}

/** Lanes where a <= b (false where either is NaN). */
inline FloatVec lessOrEqual (FloatVec a, FloatVec b) noexcept
{
    return {_mm_cmple_ps (a.v, b.v)};
}

/** Lanes where a < b (false where either is NaN). */
inline FloatVec less (FloatVec a, FloatVec b) noexcept
{
    return {_mm_cmplt_ps (a.v, b.v)};
}

/** Per lane: the lane of ifTrue where mask is set, else the lane of ifFalse. */
inline FloatVec select (FloatVec mask, FloatVec ifTrue, FloatVec ifFalse) noexcept
{
    return {_mm_or_ps (_mm_and_ps (mask.v, ifTrue.v), _mm_andnot_ps (mask.v, ifFalse.v))};
}

/** Per lane: +0 where mask is set, else the lane of a. */
inline FloatVec zeroWhere (FloatVec mask, FloatVec a) noexcept
{
    return {_mm_andnot_ps (mask.v, a.v)};
}

/** Per lane min (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec minimum (FloatVec bound, FloatVec a) noexcept
{
    return {_mm_min_ps (bound.v, a.v)};
}

/** Per lane max (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec maximum (FloatVec bound, FloatVec a) noexcept
{
    return {_mm_max_ps (bound.v, a.v)};
}

/** |a| per lane (clears the sign bit, so NaN stays NaN). */
inline FloatVec absolute (FloatVec a) noexcept
{
    return {_mm_andnot_ps (_mm_set1_ps (-0.0f), a.v)};
}

/** Rounds each lane to the nearest integer, ties to even, and returns it as a float. */
inline FloatVec roundToNearestEven (FloatVec a) noexcept
{
    // The conversion follows the default rounding mode, which is to nearest, ties to even.
    return {_mm_cvtepi32_ps (_mm_cvtps_epi32 (a.v))};
}

/** 2^k for lanes holding whole numbers k in [-126, 127], built by writing k + 127 into the
    exponent field. Lanes of -127 give +0. */
inline FloatVec exp2Integer (FloatVec k) noexcept
{
    const __m128i biased = _mm_add_epi32 (_mm_cvttps_epi32 (k.v), _mm_set1_epi32 (127));
    return {_mm_castsi128_ps (_mm_slli_epi32 (biased, 23))};
}

/** Sum of the four lanes, as ((l0 + l2) + (l1 + l3)). */
inline float horizontalSum (FloatVec a) noexcept
{
    const __m128 pairs = _mm_add_ps (a.v, _mm_movehl_ps (a.v, a.v));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

#elif NVX30D_FLOATVEC_NEON

/** Four single-precision lanes. Masks from the comparisons are lanes of all-one or all-zero bits. */
struct FloatVec
{
    float32x4_t v;
};

/** Name of the backend this build uses. */
inline constexpr const char* floatVecBackend = "neon";

/** Whether mulAdd rounds once (fused) or twice. */
inline constexpr bool floatVecFusesMulAdd = true;

inline FloatVec load (const float* alignedSource) noexcept
{
    return {vld1q_f32 (alignedSource)};
}

inline void store (float* alignedDestination, FloatVec a) noexcept
{
    vst1q_f32 (alignedDestination, a.v);
}

inline FloatVec broadcast (float value) noexcept
{
    return {vdupq_n_f32 (value)};
}

inline FloatVec add (FloatVec a, FloatVec b) noexcept
{
    return {vaddq_f32 (a.v, b.v)};
}

inline FloatVec sub (FloatVec a, FloatVec b) noexcept
{
    return {vsubq_f32 (a.v, b.v)};
}

inline FloatVec mul (FloatVec a, FloatVec b) noexcept
{
    return {vmulq_f32 (a.v, b.v)};
}

inline FloatVec div (FloatVec a, FloatVec b) noexcept
{
    return {vdivq_f32 (a.v, b.v)};
}

/** a * b + c; fused (one rounding), the natural instruction on arm64. */
inline FloatVec mulAdd (FloatVec a, FloatVec b, FloatVec c) noexcept
{
    return {vfmaq_f32 (c.v, a.v, b.v)};
}

inline FloatVec bitAnd (FloatVec a, FloatVec b) noexcept
{
    return {vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (a.v), vreinterpretq_u32_f32 (b.v)))};
}

inline FloatVec bitOr (FloatVec a, FloatVec b) noexcept
{
    return {vreinterpretq_f32_u32 (vorrq_u32 (vreinterpretq_u32_f32 (a.v), vreinterpretq_u32_f32 (b.v)))};
}

/** Lanes where a <= b (false where either is NaN). */
inline FloatVec lessOrEqual (FloatVec a, FloatVec b) noexcept
{
    return {vreinterpretq_f32_u32 (vcleq_f32 (a.v, b.v))};
}

/** Lanes where a < b (false where either is NaN). */
inline FloatVec less (FloatVec a, FloatVec b) noexcept
{
    return {vreinterpretq_f32_u32 (vcltq_f32 (a.v, b.v))};
}

/** Per lane: the lane of ifTrue where mask is set, else the lane of ifFalse. */
inline FloatVec select (FloatVec mask, FloatVec ifTrue, FloatVec ifFalse) noexcept
{
    return {vbslq_f32 (vreinterpretq_u32_f32 (mask.v), ifTrue.v, ifFalse.v)};
}

/** Per lane: +0 where mask is set, else the lane of a. */
inline FloatVec zeroWhere (FloatVec mask, FloatVec a) noexcept
{
    return {vreinterpretq_f32_u32 (vbicq_u32 (vreinterpretq_u32_f32 (a.v), vreinterpretq_u32_f32 (mask.v)))};
}

/** Per lane min (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec minimum (FloatVec bound, FloatVec a) noexcept
{
    return {vminq_f32 (bound.v, a.v)};
}

/** Per lane max (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec maximum (FloatVec bound, FloatVec a) noexcept
{
    return {vmaxq_f32 (bound.v, a.v)};
}

/** |a| per lane (clears the sign bit, so NaN stays NaN). */
inline FloatVec absolute (FloatVec a) noexcept
{
    return {vabsq_f32 (a.v)};
}

/** Rounds each lane to the nearest integer, ties to even, and returns it as a float. */
inline FloatVec roundToNearestEven (FloatVec a) noexcept
{
    return {vrndnq_f32 (a.v)};
}

/** 2^k for lanes holding whole numbers k in [-126, 127], built by writing k + 127 into the
    exponent field. Lanes of -127 give +0. */
inline FloatVec exp2Integer (FloatVec k) noexcept
{
    const int32x4_t biased = vaddq_s32 (vcvtq_s32_f32 (k.v), vdupq_n_s32 (127));
    return {vreinterpretq_f32_s32 (vshlq_n_s32 (biased, 23))};
}

/** Sum of the four lanes, as ((l0 + l2) + (l1 + l3)). */
inline float horizontalSum (FloatVec a) noexcept
{
    const float32x2_t pairs = vadd_f32 (vget_low_f32 (a.v), vget_high_f32 (a.v));
    return vget_lane_f32 (pairs, 0) + vget_lane_f32 (pairs, 1);
}

#else

/** Four single-precision lanes. Masks from the comparisons are lanes of all-one or all-zero bits. */
struct FloatVec
{
    float v[floatVecLanes];
};

/** Name of the backend this build uses. */
inline constexpr const char* floatVecBackend = "scalar";

/** Whether mulAdd rounds once (fused) or twice. */
inline constexpr bool floatVecFusesMulAdd = false;

namespace detail
{
inline std::uint32_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

inline float floatOf (std::uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

inline float maskOf (bool isSet) noexcept
{
    return floatOf (isSet ? 0xffffffffu : 0u);
}

template <typename Op> inline FloatVec perLane (FloatVec a, FloatVec b, Op op) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
        result.v[lane] = op (a.v[lane], b.v[lane]);
    return result;
}

template <typename Op> inline FloatVec perLaneBits (FloatVec a, FloatVec b, Op op) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
        result.v[lane] = floatOf (op (bitsOf (a.v[lane]), bitsOf (b.v[lane])));
    return result;
}

/** Float to int32 as the x86 conversions do it: out-of-range and NaN lanes give INT32_MIN. */
inline std::int32_t toInt32 (float value, bool roundToNearest) noexcept
{
    constexpr float limit = 2147483648.0f;
    if (!(value >= -limit && value < limit))
        return INT32_MIN;

    if (!roundToNearest)
        return static_cast<std::int32_t> (value);

    // Ties to even by hand, so the result does not depend on the rounding mode.
    const auto truncated = static_cast<float> (static_cast<std::int64_t> (value));
    const float fraction = value - truncated;
    auto whole = static_cast<std::int64_t> (truncated);
    if (fraction > 0.5f || (fraction == 0.5f && (whole & 1) != 0))
        ++whole;
    else if (fraction < -0.5f || (fraction == -0.5f && (whole & 1) != 0))
        --whole;
    return whole >= INT32_MAX ? INT32_MIN : static_cast<std::int32_t> (whole);
}
} // namespace detail

inline FloatVec load (const float* alignedSource) noexcept
{
    FloatVec result;
    std::memcpy (result.v, alignedSource, sizeof (result.v));
    return result;
}

inline void store (float* alignedDestination, FloatVec a) noexcept
{
    std::memcpy (alignedDestination, a.v, sizeof (a.v));
}

inline FloatVec broadcast (float value) noexcept
{
    return {{value, value, value, value}};
}

inline FloatVec add (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return x + y; });
}

inline FloatVec sub (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return x - y; });
}

inline FloatVec mul (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return x * y; });
}

inline FloatVec div (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return x / y; });
}

/** a * b + c, as a multiplication followed by an addition. */
inline FloatVec mulAdd (FloatVec a, FloatVec b, FloatVec c) noexcept
{
    return add (mul (a, b), c);
}

inline FloatVec bitAnd (FloatVec a, FloatVec b) noexcept
{
    return detail::perLaneBits (a, b, [] (std::uint32_t x, std::uint32_t y) { return x & y; });
}

inline FloatVec bitOr (FloatVec a, FloatVec b) noexcept
{
    return detail::perLaneBits (a, b, [] (std::uint32_t x, std::uint32_t y) { return x | y; });
}

/** Lanes where a <= b (false where either is NaN). */
inline FloatVec lessOrEqual (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return detail::maskOf (x <= y); });
}

/** Lanes where a < b (false where either is NaN). */
inline FloatVec less (FloatVec a, FloatVec b) noexcept
{
    return detail::perLane (a, b, [] (float x, float y) { return detail::maskOf (x < y); });
}

/** Per lane: the lane of ifTrue where mask is set, else the lane of ifFalse. */
inline FloatVec select (FloatVec mask, FloatVec ifTrue, FloatVec ifFalse) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
        result.v[lane] = detail::bitsOf (mask.v[lane]) != 0 ? ifTrue.v[lane] : ifFalse.v[lane];
    return result;
}

/** Per lane: +0 where mask is set, else the lane of a. */
inline FloatVec zeroWhere (FloatVec mask, FloatVec a) noexcept
{
    return select (mask, broadcast (0.0f), a);
}

/** Per lane min (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec minimum (FloatVec bound, FloatVec a) noexcept
{
    return detail::perLane (bound, a, [] (float x, float y) { return x < y ? x : y; });
}

/** Per lane max (bound, a); a NaN in a gives NaN. bound must not be NaN. */
inline FloatVec maximum (FloatVec bound, FloatVec a) noexcept
{
    return detail::perLane (bound, a, [] (float x, float y) { return x > y ? x : y; });
}

/** |a| per lane (clears the sign bit, so NaN stays NaN). */
inline FloatVec absolute (FloatVec a) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
        result.v[lane] = std::fabs (a.v[lane]);
    return result;
}

/** Rounds each lane to the nearest integer, ties to even, and returns it as a float. */
inline FloatVec roundToNearestEven (FloatVec a) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
        result.v[lane] = static_cast<float> (detail::toInt32 (a.v[lane], true));
    return result;
}

/** 2^k for lanes holding whole numbers k in [-126, 127], built by writing k + 127 into the
    exponent field. Lanes of -127 give +0. */
inline FloatVec exp2Integer (FloatVec k) noexcept
{
    FloatVec result;
    for (int lane = 0; lane < floatVecLanes; ++lane)
    {
        const auto biased = static_cast<std::uint32_t> (detail::toInt32 (k.v[lane], false)) + 127u;
        result.v[lane] = detail::floatOf (biased << 23);
    }
    return result;
}

/** Sum of the four lanes, as ((l0 + l2) + (l1 + l3)). */
inline float horizontalSum (FloatVec a) noexcept
{
    return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]);
}

#endif

/** Number of float lanes of a vector type (float itself has one). */
template <typename V> inline constexpr int lanesOf = static_cast<int> (sizeof (V) / sizeof (float));

/** Broadcast and aligned load named by the vector type, for code written once for several vector
    widths; each vector header specialises them for its type. */
template <typename V> V splat (float value) noexcept;
template <typename V> V loadVec (const float* alignedSource) noexcept;

template <> inline FloatVec splat<FloatVec> (float value) noexcept
{
    return broadcast (value);
}

template <> inline FloatVec loadVec<FloatVec> (const float* alignedSource) noexcept
{
    return load (alignedSource);
}

} // namespace nvx30d::simd
