/*
 * Holds the scalar and the four-lane vector forms of exponential, sigmoid and hyperbolic tangent
 * to double-precision references, to exact end values and to each other. A table of kernels drives
 * the dense accuracy sweep; the other tests call the kernels directly. Scalar and vector results
 * are compared for exact equality, so both forms have to round alike, and a change to one needs
 * the matching change in the other.
 */
#include "model/LstmMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using nvx30d::simd::FloatVec;
namespace maths = nvx30d::model::maths;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The bounds the maths header states.
constexpr double exponentialRelativeBound = 1.25e-7;
// Absolute, because tanh is 0 at 0, where dividing by the exact value would give no usable figure.
constexpr double activationAbsoluteBound = 1e-7;

struct Kernel
{
    const char* name;
    float (*scalar) (float);
    FloatVec (*vector) (FloatVec);
    double (*exact) (double);
    float gridStart;
    float gridEnd;
    // True divides the error by the exact value and selects the relative bound, so the exact
    // function must not reach 0 on its grid.
    bool isRelative;
};

// The exponential stays where a normal float can hold the result: exp(-87.3) is about 1.22e-38 and
// exp(88.3) about 2.23e38. The other two ranges run past saturation, so the flat ends are swept as
// well.
const Kernel kernels[] = {
    {"exponential", maths::exponential<float>, maths::exponential<FloatVec>,
     [] (double t) { return std::exp (t); }, -87.3f, 88.3f, true},
    {"sigmoid", maths::sigmoid<float>, maths::sigmoid<FloatVec>,
     [] (double z) { return 1.0 / (1.0 + std::exp (-z)); }, -100.0f, 100.0f, false},
    {"tanh", maths::hyperbolicTangent<float>, maths::hyperbolicTangent<FloatVec>,
     [] (double z) { return std::tanh (z); }, -50.0f, 50.0f, false},
};

// Callers pass results of broadcast inputs, where the four lanes hold the same value, so lane 0
// stands for the rest.
float firstLane (FloatVec value)
{
    alignas (16) float lanes[4];
    nvx30d::simd::store (lanes, value);
    return lanes[0];
}

TEST (LstmMaths, KernelsMatchTheExactFunctionsOnADenseGrid)
{
    // Steps of 1e-4 over each range (finer than any feature of the kernels: the branch
    // points, the reduction steps of ln 2), both the scalar and the vector form.
    constexpr double gridStep = 1e-4;
    for (const Kernel& kernel : kernels)
    {
        SCOPED_TRACE (kernel.name);
        double worst = 0.0;
        float worstAt = 0.0f;
        // The walk is kept in double: floats near 100 lie about 7.6e-6 apart, so adding 1e-4 in
        // float would drift over the roughly two million steps of the sigmoid range.
        for (double x = kernel.gridStart; x <= kernel.gridEnd; x += gridStep)
        {
            const auto input = static_cast<float> (x);
            const float scalar = kernel.scalar (input);
            const float vector = firstLane (kernel.vector (nvx30d::simd::broadcast (input)));
            ASSERT_EQ (scalar, vector) << "at " << input;

            // Evaluated at the rounded float the kernel received, not at x, so that rounding the
            // input does not count as kernel error.
            const double exact = kernel.exact (static_cast<double> (input));
            double error = std::fabs (static_cast<double> (scalar) - exact);
            if (kernel.isRelative)
                error /= exact;
            if (error > worst)
            {
                worst = error;
                worstAt = input;
            }
        }
        EXPECT_LE (worst, kernel.isRelative ? exponentialRelativeBound : activationAbsoluteBound)
            << "worst at " << worstAt;
    }
}

TEST (LstmMaths, EndsAreExact)
{
    struct Case
    {
        const char* name;
        float (*function) (float);
        float input;
        float expected;
    };
    // The tanh row uses half the limit because tanh works on 2|z|, which reaches the limit at that
    // point.
    const Case cases[] = {
        {"sigmoid(100)", maths::sigmoid<float>, 100.0f, 1.0f},
        {"sigmoid(-100)", maths::sigmoid<float>, -100.0f, 0.0f},
        {"sigmoid(limit)", maths::sigmoid<float>, maths::saturationLimit, 1.0f},
        {"sigmoid(-limit)", maths::sigmoid<float>, -maths::saturationLimit, 0.0f},
        {"sigmoid(inf)", maths::sigmoid<float>, infinity, 1.0f},
        {"sigmoid(-inf)", maths::sigmoid<float>, -infinity, 0.0f},
        {"sigmoid(0)", maths::sigmoid<float>, 0.0f, 0.5f},
        {"tanh(50)", maths::hyperbolicTangent<float>, 50.0f, 1.0f},
        {"tanh(-50)", maths::hyperbolicTangent<float>, -50.0f, -1.0f},
        {"tanh(limit/2)", maths::hyperbolicTangent<float>, maths::saturationLimit / 2.0f, 1.0f},
        {"tanh(inf)", maths::hyperbolicTangent<float>, infinity, 1.0f},
        {"tanh(-inf)", maths::hyperbolicTangent<float>, -infinity, -1.0f},
        {"tanh(0)", maths::hyperbolicTangent<float>, 0.0f, 0.0f},
        {"exp(0)", maths::exponential<float>, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.function (c.input), c.expected);
    }
}

// The kernels fix their ends with clamps where the exponential already gives the end value; this
// checks them against the ends written as selects, on every float near the saturation limits.
TEST (LstmMaths, ClampedEndsEqualTheSelectedEnds)
{
    auto literalSigmoid = [] (float z)
    {
        if (z >= maths::saturationLimit)
            return 1.0f;
        if (z <= -maths::saturationLimit)
            return 0.0f;
        // Reached only for |z| below the limit, or for NaN, which fails both comparisons.
        return 1.0f / (1.0f + maths::exponential (-z));
    };
    auto literalTanh = [] (float z)
    {
        const float a = std::fabs (z);
        if (2.0f * a >= maths::saturationLimit)
            return std::copysign (1.0f, z);
        // With m = e^(2a) - 1, tanh a is m / (m + 2): a = 0.5 gives m = 1.71828 and 1.71828 /
        // 3.71828 = 0.46212. The sign of z is put back afterwards.
        const float m = maths::exponentialMinusOne (2.0f * a);
        return std::copysign (m / (m + 2.0f), z);
    };

    // Every float in ranges around the limits (sigmoid: |z| = 88.38, tanh: |z| = 44.19).
    int mismatches = 0;
    // Floats from 80 to 100 lie 2^-17 apart, so this visits about 2.6 million values, each with
    // both signs.
    for (float z = 80.0f; z <= 100.0f; z = std::nextafter (z, infinity))
        mismatches +=
            (maths::sigmoid (z) != literalSigmoid (z)) + (maths::sigmoid (-z) != literalSigmoid (-z));
    for (float z = 40.0f; z <= 60.0f; z = std::nextafter (z, infinity))
        mismatches += (maths::hyperbolicTangent (z) != literalTanh (z)) +
                      (maths::hyperbolicTangent (-z) != literalTanh (-z));
    EXPECT_EQ (mismatches, 0);
}

TEST (LstmMaths, NaNPropagates)
{
    EXPECT_TRUE (std::isnan (maths::exponential (nan)));
    EXPECT_TRUE (std::isnan (maths::sigmoid (nan)));
    EXPECT_TRUE (std::isnan (maths::hyperbolicTangent (nan)));
    EXPECT_TRUE (std::isnan (firstLane (maths::sigmoid (nvx30d::simd::broadcast (nan)))));
    EXPECT_TRUE (std::isnan (firstLane (maths::hyperbolicTangent (nvx30d::simd::broadcast (nan)))));
}

TEST (LstmMaths, VectorLanesChooseTheirBranchIndependently)
{
    // Each vector mixes lanes from different branches (polynomial, exponential, saturated, NaN);
    // every lane must equal the scalar kernel on that lane alone.
    alignas (16) const float inputs[][4] = {
        {0.3f, -2.0f, 60.0f, nan},
        {-0.624f, 0.626f, -44.2f, 44.1f},
        {-100.0f, 100.0f, 0.0f, -0.0f},
        {-88.0f, 88.0f, 5e-4f, -9.0f},
    };
    // In the second row tanh saturates for -44.2, since 2 * 44.2 = 88.4 passes the limit of 88.38,
    // while 44.1 gives 88.2 and is still computed.
    for (const auto& lanes : inputs)
    {
        const FloatVec in = nvx30d::simd::load (lanes);
        alignas (16) float sig[4];
        alignas (16) float tanh[4];
        nvx30d::simd::store (sig, maths::sigmoid (in));
        nvx30d::simd::store (tanh, maths::hyperbolicTangent (in));
        for (int lane = 0; lane < 4; ++lane)
        {
            SCOPED_TRACE (lanes[lane]);
            const float expectedSigmoid = maths::sigmoid (lanes[lane]);
            const float expectedTanh = maths::hyperbolicTangent (lanes[lane]);
            if (std::isnan (lanes[lane]))
            {
                // NaN is unequal to itself, so the equality checks below would fail on a correct
                // result.
                EXPECT_TRUE (std::isnan (sig[lane]) && std::isnan (tanh[lane]));
                continue;
            }
            EXPECT_EQ (sig[lane], expectedSigmoid);
            EXPECT_EQ (tanh[lane], expectedTanh);
        }
    }
}
} // namespace
