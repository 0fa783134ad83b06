/*
 * Turns pairs of input and output signals into figures that say how a processor's gain moves and
 * how far two processors differ. Both trajectory measures cut the signals into frames through one
 * helper, which yields mean powers, and take logarithms only afterwards. The curve comparison
 * works on traces that are already in dB. The tone measure windows the tail of an output,
 * transforms it and sorts the bins into tone, harmonics and the rest. Nothing is kept between
 * calls, so they can come in any order.
 */
#include "ProgramMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace evaluate
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Added to powers before a division or logarithm, so that digital silence gives a very low finite
// figure instead of minus infinity.
constexpr double tinyPower = 1e-30;

struct FramePowers
{
    std::vector<double> input, output;
};

// Only whole frames of the shorter signal count: 1000 samples give 2 frames and the last 40 are
// dropped.
FramePowers framePowers (const std::vector<float>& input, const std::vector<float>& output)
{
    const long frames = static_cast<long> (std::min (input.size(), output.size())) / frameSamples;
    FramePowers p;
    p.input.resize (static_cast<std::size_t> (frames));
    p.output.resize (static_cast<std::size_t> (frames));
    for (long f = 0; f < frames; ++f)
    {
        double pin = 0.0, pout = 0.0;
        for (long i = f * frameSamples; i < (f + 1) * frameSamples; ++i)
        {
            pin += double (input[static_cast<std::size_t> (i)]) * input[static_cast<std::size_t> (i)];
            pout += double (output[static_cast<std::size_t> (i)]) * output[static_cast<std::size_t> (i)];
        }
        p.input[static_cast<std::size_t> (f)] = pin / frameSamples;
        p.output[static_cast<std::size_t> (f)] = pout / frameSamples;
    }
    return p;
}

// The divisor is 10 because the result is compared with mean squares: -60 dB becomes 1e-6.
double powerFloor (double floorDb)
{
    return std::pow (10.0, floorDb / 10.0);
}

// In-place radix-2 transform; the length must be a power of two. It is not scaled by n, which
// cancels in the power ratio taken from it.
void fft (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Puts the values in bit-reversed order, with j counting in reversed bits. For n = 8, i = 1
    // meets j = 4 and swaps; at i = 4, j is 1 and the i < j test keeps the pair from being swapped
    // back.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi / double (length));
        for (std::size_t start = 0; start < n; start += length)
        {
            std::complex<double> w (1.0);
            for (std::size_t k = 0; k < length / 2; ++k, w *= step)
            {
                const auto u = a[start + k], v = a[start + k + length / 2] * w;
                a[start + k] = u + v;
                a[start + k + length / 2] = u - v;
            }
        }
    }
}
} // namespace

std::vector<double> gainTrajectoryDb (const std::vector<float>& input, const std::vector<float>& output,
                                      double floorDb)
{
    const auto p = framePowers (input, output);
    const double floor = powerFloor (floorDb);
    std::vector<double> gains (p.input.size(), 0.0);
    double last = 0.0;
    for (std::size_t f = 0; f < gains.size(); ++f)
    {
        // Frames at or below the floor repeat the last gain; those before the first loud frame
        // stay at 0 dB.
        if (p.input[f] > floor)
            last = 10.0 * std::log10 ((p.output[f] + tinyPower) / p.input[f]);
        gains[f] = last;
    }
    return gains;
}

TrajectoryDifference trajectoryDifference (const std::vector<float>& input, const std::vector<float>& outputA,
                                           const std::vector<float>& outputB, long skipFrames, double floorDb)
{
    const auto a = framePowers (input, outputA), b = framePowers (input, outputB);
    const double floor = powerFloor (floorDb);
    std::vector<double> differences;
    // The input power cancels in the difference of two gains, so the ratio of the output powers is
    // enough. The input only decides which frames count.
    for (std::size_t f = static_cast<std::size_t> (std::max (0L, skipFrames)); f < a.input.size(); ++f)
        if (a.input[f] > floor)
            differences.push_back (
                std::abs (10.0 * std::log10 ((a.output[f] + tinyPower) / (b.output[f] + tinyPower))));
    TrajectoryDifference result;
    if (differences.empty())
        return result;
    double sum = 0.0;
    for (double d : differences)
        sum += d;
    result.meanAbsDb = sum / double (differences.size());
    // The rank is rounded down: 10 differences give 0.95 * 9 = 8.55, so index 8 of the sorted
    // order. nth_element places just that value and leaves the others unsorted.
    const auto rank = static_cast<std::size_t> (0.95 * double (differences.size() - 1));
    std::nth_element (differences.begin(), differences.begin() + static_cast<long> (rank), differences.end());
    result.percentile95Db = differences[rank];
    return result;
}

double curveDifferenceDb (const std::vector<double>& device, const std::vector<double>& model,
                          double stepSeconds, double fromSeconds, double toSeconds)
{
    const auto at = [] (const std::vector<double>& curve, std::size_t k)
    { return k < curve.size() ? curve[k] : 0.0; };
    // The small tolerance keeps rounding from skipping a point: a quotient of 3.0000000000000004
    // still gives index 3, not 4.
    const auto first =
        static_cast<std::size_t> (std::max (0.0, std::ceil (fromSeconds / stepSeconds - 1e-9)));
    const auto end = static_cast<std::size_t> (std::max (0.0, std::ceil (toSeconds / stepSeconds - 1e-9)));
    double sum = 0.0;
    for (std::size_t k = first; k < end; ++k)
        sum += std::abs (at (model, k) - at (device, k));
    return end > first ? sum / double (end - first) : 0.0;
}

double nonHarmonicEnergyDb (const std::vector<float>& output, double toneHz, double minHz, double guardHz)
{
    constexpr std::size_t n = 1 << 16;
    if (output.size() < n)
        throw std::invalid_argument ("nonHarmonicEnergyDb: needs at least 65536 samples");
    std::vector<std::complex<double>> spectrum (n);
    const std::size_t offset = output.size() - n;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = 2.0 * pi * double (i) / double (n);
        const double window =
            0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        spectrum[i] = output[offset + i] * window;
    }
    fft (spectrum);
    const double binHz = sampleRate / double (n);
    double tone = 0.0, rest = 0.0;
    // The constant part is left out, and the upper half only mirrors the lower for a real signal.
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        const double hz = double (k) * binHz, power = std::norm (spectrum[k]);
        // The nearest harmonic is at least the first, so low bins are not matched to 0 Hz. With a
        // 7 kHz tone, a fourth harmonic folded from 28 to 20 kHz is nearest to 21 kHz, 1 kHz away,
        // and counts as rest.
        const double harmonic = std::max (1.0, std::round (hz / toneHz));
        const bool isNearHarmonic = std::abs (hz - harmonic * toneHz) <= guardHz;
        // Bins near the second and higher harmonics go into neither sum.
        if (isNearHarmonic && harmonic == 1.0)
            tone += power;
        else if (!isNearHarmonic && hz >= minHz)
            rest += power;
    }
    return 10.0 * std::log10 ((rest + tinyPower) / (tone + tinyPower));
}
} // namespace evaluate
