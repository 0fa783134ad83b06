#pragma once

#include "model/simd/FloatVec.h"

#if !defined(__AVX512F__)
#error "FloatVec16.h is for translation units built with -mavx512f"
#endif

#include <immintrin.h>

/** The sixteen-lane vector of the AVX-512 path's gate sums: only the operations those need.
    Like FloatVec8 it lives in an unnamed namespace, so nothing built for it leaves its unit. */
namespace nvx30d::simd
{
namespace
{
struct FloatVec16
{
    __m512 v;
};

inline void store (float* alignedDestination, FloatVec16 a) noexcept
{
    _mm512_store_ps (alignedDestination, a.v);
}

/** a * b + c, fused (one rounding). */
inline FloatVec16 mulAdd (FloatVec16 a, FloatVec16 b, FloatVec16 c) noexcept
{
    return {_mm512_fmadd_ps (a.v, b.v, c.v)};
}
} // namespace

template <> inline FloatVec16 splat<FloatVec16> (float value) noexcept
{
    return {_mm512_set1_ps (value)};
}

template <> inline FloatVec16 loadVec<FloatVec16> (const float* alignedSource) noexcept
{
    return {_mm512_load_ps (alignedSource)};
}

} // namespace nvx30d::simd
