#pragma once

#include "model/simd/FloatVec.h"

#if !defined(__AVX2__) || !defined(__FMA__)
#error "FloatVec8.h is for translation units built with -mavx2 -mfma"
#endif

#include <immintrin.h>

/** The eight-lane vector of the AVX2 path, with the same operations as FloatVec (see there).
    Its multiply-add is fused. Only translation units built for AVX2 and FMA include it: the type
    lives in an unnamed namespace, so every function instantiated for it stays inside the
    translation unit and can never be picked by the linker for code that runs on older CPUs. */
namespace nvx30d::simd
{
namespace
{
struct FloatVec8
{
    __m256 v;
};

inline void store (float* alignedDestination, FloatVec8 a) noexcept
{
    _mm256_store_ps (alignedDestination, a.v);
}

inline FloatVec8 add (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_add_ps (a.v, b.v)};
}

inline FloatVec8 sub (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_sub_ps (a.v, b.v)};
}

inline FloatVec8 mul (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_mul_ps (a.v, b.v)};
}

inline FloatVec8 div (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_div_ps (a.v, b.v)};
}

/** a * b + c, fused (one rounding). */
inline FloatVec8 mulAdd (FloatVec8 a, FloatVec8 b, FloatVec8 c) noexcept
{
    return {_mm256_fmadd_ps (a.v, b.v, c.v)};
}

inline FloatVec8 bitAnd (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_and_ps (a.v, b.v)};
}

inline FloatVec8 bitOr (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_or_ps (a.v, b.v)};
}

inline FloatVec8 lessOrEqual (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_cmp_ps (a.v, b.v, _CMP_LE_OQ)};
}

inline FloatVec8 less (FloatVec8 a, FloatVec8 b) noexcept
{
    return {_mm256_cmp_ps (a.v, b.v, _CMP_LT_OQ)};
}

inline FloatVec8 select (FloatVec8 mask, FloatVec8 ifTrue, FloatVec8 ifFalse) noexcept
{
    return {_mm256_blendv_ps (ifFalse.v, ifTrue.v, mask.v)};
}

inline FloatVec8 zeroWhere (FloatVec8 mask, FloatVec8 a) noexcept
{
    return {_mm256_andnot_ps (mask.v, a.v)};
}

/** min (bound, a); the instruction returns its second operand when either is NaN. */
inline FloatVec8 minimum (FloatVec8 bound, FloatVec8 a) noexcept
{
    return {_mm256_min_ps (bound.v, a.v)};
}

inline FloatVec8 maximum (FloatVec8 bound, FloatVec8 a) noexcept
{
    return {_mm256_max_ps (bound.v, a.v)};
}

inline FloatVec8 absolute (FloatVec8 a) noexcept
{
    return {_mm256_andnot_ps (_mm256_set1_ps (-0.0f), a.v)};
}

inline FloatVec8 roundToNearestEven (FloatVec8 a) noexcept
{
    // Through int32 as FloatVec does, so out-of-range and NaN lanes give the same -2^31.
    return {_mm256_cvtepi32_ps (_mm256_cvtps_epi32 (a.v))};
}

inline FloatVec8 exp2Integer (FloatVec8 k) noexcept
{
    const __m256i biased = _mm256_add_epi32 (_mm256_cvttps_epi32 (k.v), _mm256_set1_epi32 (127));
    return {_mm256_castsi256_ps (_mm256_slli_epi32 (biased, 23))};
}

/** Sum of the eight lanes: the two halves added lane by lane, then as FloatVec sums four lanes. */
inline float horizontalSum (FloatVec8 a) noexcept
{
    const __m128 halves = _mm_add_ps (_mm256_castps256_ps128 (a.v), _mm256_extractf128_ps (a.v, 1));
    const __m128 pairs = _mm_add_ps (halves, _mm_movehl_ps (halves, halves));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}
} // namespace

template <> inline FloatVec8 splat<FloatVec8> (float value) noexcept
{
    return {_mm256_set1_ps (value)};
}

template <> inline FloatVec8 loadVec<FloatVec8> (const float* alignedSource) noexcept
{
    return {_mm256_load_ps (alignedSource)};
}

} // namespace nvx30d::simd
