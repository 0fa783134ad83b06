#pragma once

#include <cstdint>
#include <cstring>

namespace nvx30d::training::fastmath
{

/** e^x in float for x clamped to [-87, 87]; within 2 ulp of the exact value. Written as straight-line
    arithmetic (no library calls, no branches) so that loops over arrays of it vectorise. */
inline float expClamped (float x) noexcept
{
    constexpr float limit = 87.0f;
    constexpr float log2e = 1.44269504088896341f;
    // Adding and subtracting 1.5 * 2^23 rounds to the nearest integer without a rounding instruction.
    constexpr float roundingShift = 12582912.0f;
    constexpr float ln2High = 0.693359375f;
    constexpr float ln2Low = -2.12194440e-4f;

    x = x > limit ? limit : (x < -limit ? -limit : x);
    const float n = (x * log2e + roundingShift) - roundingShift;
    const float r = (x - n * ln2High) - n * ln2Low;
    const float r2 = r * r;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float mantissa = p * r2 + r + 1.0f;
    const std::int32_t bits = (static_cast<std::int32_t> (n) + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return mantissa * scale;
}

/** Logistic sigmoid 1 / (1 + e^-z); relative error below 3e-7. */
inline float sigmoid (float z) noexcept
{
    return 1.0f / (1.0f + expClamped (-z));
}

/** Hyperbolic tangent; error below 2e-7 relative near 0 and 1.5e-7 absolute elsewhere. Small arguments
    use an odd polynomial because 1 - 2 / (e^2a + 1) loses relative accuracy there. */
inline float tanh (float z) noexcept
{
    const float a = z < 0.0f ? -z : z;
    const float a2 = a * a;
    float p = -5.70498872745e-3f;
    p = p * a2 + 2.06390887954e-2f;
    p = p * a2 - 5.37397155531e-2f;
    p = p * a2 + 1.33314422036e-1f;
    p = p * a2 - 3.33332819422e-1f;
    const float small = a + a * a2 * p;
    const float large = 1.0f - 2.0f / (expClamped (2.0f * a) + 1.0f);
    const float magnitude = a < 0.625f ? small : large;
    return z < 0.0f ? -magnitude : magnitude;
}

} // namespace nvx30d::training::fastmath
