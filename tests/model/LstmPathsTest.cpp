/*
 * Runs the array forms of sigmoid and tanh through a fixture parameterised by LSTM path, repeating
 * the accuracy, lane and end-value checks for each path it is instantiated with. The kernels come
 * from a table looked up by path and overwrite their argument, so the tests keep the inputs in a
 * second array. A separate test covers the lookup itself, including its fallback to the default
 * path.
 */
#include "EveryLstmPath.h"
#include "model/LstmMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using nvx30d::model::LstmKernels;
using nvx30d::model::LstmPath;
namespace maths = nvx30d::model::maths;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Every path's sigmoid and tanh must keep the bound the maths header states for the kernels.
constexpr double activationAbsoluteBound = 1e-7;

// Sixteen values per call: a whole vector on every path.
constexpr int batch = 16;

class LstmPathKernels : public testing::TestWithParam<LstmPath>
{
protected:
    // A path the machine does not support yields the default path's table, so a test run with such
    // a parameter would exercise the default kernels.
    const LstmKernels& kernels() const { return nvx30d::model::lstmKernels (GetParam()); }
};

NVX30D_INSTANTIATE_ON_EVERY_LSTM_PATH (LstmPathKernels);

TEST (LstmPaths, DefaultIsSupportedAndUnsupportedPathsFallBackToIt)
{
    const LstmPath fallback = nvx30d::model::defaultLstmPath();
    EXPECT_TRUE (nvx30d::model::isLstmPathSupported (fallback));
    EXPECT_TRUE (nvx30d::model::isLstmPathSupported (LstmPath::fourLane));
    // The table's own path field shows which kernels were really chosen. Without AVX-512 support,
    // for example, asking for avx512 must return a table marked with the default path.
    for (const LstmPath path : {LstmPath::fourLane, LstmPath::avx2, LstmPath::avx512})
        EXPECT_EQ (nvx30d::model::lstmKernels (path).path,
                   nvx30d::model::isLstmPathSupported (path) ? path : fallback);
}

TEST_P (LstmPathKernels, ActivationsMatchTheExactFunctionsOnADenseGrid)
{
    struct Case
    {
        const char* name;
        void (*apply) (float*, int) noexcept;
        double (*exact) (double);
        double gridEnd;
    };
    const Case cases[] = {
        {"sigmoid", kernels().sigmoid, [] (double z) { return 1.0 / (1.0 + std::exp (-z)); }, 100.0},
        {"tanh", kernels().hyperbolicTangent, [] (double z) { return std::tanh (z); }, 50.0},
    };
    constexpr double gridStep = 1e-4;
    // A multiple of 16, so each call covers whole vectors.
    constexpr int chunk = 4096;
    alignas (64) float values[chunk];
    alignas (64) float inputs[chunk];

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        double worst = 0.0;
        float worstAt = 0.0f;
        // The inner loop advances x, and chunks are always filled completely. The last one can
        // therefore pass gridEnd by up to 4095 steps, about 0.41, where both functions are still
        // defined.
        for (double x = -c.gridEnd; x <= c.gridEnd;)
        {
            // The value is stored twice because apply replaces the contents of values, and the
            // reference needs the input afterwards.
            for (int k = 0; k < chunk; ++k, x += gridStep)
                inputs[k] = values[k] = static_cast<float> (x);
            c.apply (values, chunk);
            for (int k = 0; k < chunk; ++k)
            {
                const double error = std::fabs (values[k] - c.exact (inputs[k]));
                if (error > worst)
                {
                    worst = error;
                    worstAt = inputs[k];
                }
            }
        }
        EXPECT_LE (worst, activationAbsoluteBound) << "at " << worstAt;
    }
}

TEST_P (LstmPathKernels, LanesChooseTheirBranchIndependentlyAndEndsAreExact)
{
    // Lanes from every branch (polynomial, exponential, saturated, NaN) side by side; each must
    // equal the same kernel run on a vector holding only that value.
    alignas (64) const float mixed[batch] = {0.3f,    -2.0f,  60.0f, nan,   -0.624f, 0.626f, -44.2f, 44.1f,
                                             -100.0f, 100.0f, 0.0f,  -0.0f, -88.0f,  88.0f,  5e-4f,  -9.0f};
    for (const auto apply : {kernels().sigmoid, kernels().hyperbolicTangent})
    {
        alignas (64) float together[batch];
        std::copy (std::begin (mixed), std::end (mixed), together);
        apply (together, batch);
        for (int lane = 0; lane < batch; ++lane)
        {
            SCOPED_TRACE (mixed[lane]);
            alignas (64) float alone[batch];
            // With the same value in all sixteen lanes, no other branch is active in the vector,
            // which makes this the reference for the mixed run.
            std::fill (std::begin (alone), std::end (alone), mixed[lane]);
            apply (alone, batch);
            if (std::isnan (mixed[lane]))
                EXPECT_TRUE (std::isnan (together[lane]));
            else
                EXPECT_EQ (together[lane], alone[lane]);
        }
    }

    // The twelve entries not listed are zero, so the kernel still receives a full batch.
    alignas (64) float ends[batch] = {100.0f, -100.0f, maths::saturationLimit, -maths::saturationLimit};
    kernels().sigmoid (ends, batch);
    EXPECT_EQ (ends[0], 1.0f);
    EXPECT_EQ (ends[1], 0.0f);
    EXPECT_EQ (ends[2], 1.0f);
    EXPECT_EQ (ends[3], 0.0f);
    // Written with the exponential, tanh(1000) involves e^2000, far beyond a float, so these
    // entries check that overflow does not reach the result.
    alignas (64) float tanhEnds[batch] = {50.0f, -50.0f, 1000.0f, -1000.0f};
    kernels().hyperbolicTangent (tanhEnds, batch);
    EXPECT_EQ (tanhEnds[0], 1.0f);
    EXPECT_EQ (tanhEnds[1], -1.0f);
    EXPECT_EQ (tanhEnds[2], 1.0f);
    EXPECT_EQ (tanhEnds[3], -1.0f);
}
} // namespace
