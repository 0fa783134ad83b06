// Prints how fast each engine path runs against what the machine can do: ns per sample per
// channel for every supported path, the measured multiply-add peaks, and each path's ratio to
// the arithmetic floor of one step. Paths are timed in interleaved rounds, so drifting load on
// a shared machine hits all of them alike. Usage: nvx30d_lstm_report [rounds]
#include "FmaPeak.h"

#include "model/LstmPaths.h"
#include "model/RT_LSTM.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
using nvx30d::model::LstmPath;

/** Multiply-adds of one step of the 1-input model: 160 gate sums of 1 input and 40 hidden
    values, and the 40 of the dense output. */
constexpr double multiplyAddsPerStep = 160.0 * 41.0 + 40.0;

constexpr int blockSize = 4096;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const std::vector<LstmPath> paths = nvx30d::model::supportedLstmPaths();

    std::vector<RT_LSTM> engines;
    for (const LstmPath path : paths)
    {
        engines.emplace_back (path);
        engines.back().load_json ((std::string (NVX30D_TEST_DATA_DIR) + "/model/lstm1_model.json").c_str());
    }

    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> signal (blockSize);
    for (float& sample : signal)
        sample = uniform (generator);
    std::vector<float> buffer (blockSize);

    std::vector<std::vector<double>> times (paths.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t p = 0; p < paths.size(); ++p)
        {
            buffer = signal;
            const auto start = std::chrono::steady_clock::now();
            engines[p].process (buffer.data(), buffer.data(), blockSize);
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            times[p].push_back (elapsed.count() / blockSize);
        }

    const double peak4 = measureFmaPeak (4);
    const double peak8 = measureFmaPeak (8);
    const double peak16 = measureFmaPeak (16);
    const double floor4 = peak4 > 0.0 ? multiplyAddsPerStep / peak4 : 0.0;
    const double floor8 = peak8 > 0.0 ? multiplyAddsPerStep / peak8 : 0.0;

    std::printf ("Multiply-add peak, one core: 4-lane FMA %.1f/ns, 8-lane FMA %.1f/ns, 16-lane FMA %.1f/ns "
                 "(0: not available)\n",
                 peak4, peak8, peak16);
    std::printf (
        "Arithmetic floor of one step (%.0f multiply-adds): %.0f ns at the 4-lane peak, %.0f ns at the "
        "8-lane peak\n\n",
        multiplyAddsPerStep, floor4, floor8);
    std::printf ("Engine paths, ns per sample per channel, median of %d interleaved blocks of %d samples:\n",
                 rounds, blockSize);
    std::printf ("%-8s %10s %14s %14s %16s\n", "path", "median ns", "x 4-lane floor", "x 8-lane floor",
                 "x faster than 1st");
    const double baseline = median (times.front());
    for (size_t p = 0; p < paths.size(); ++p)
    {
        const double ns = median (times[p]);
        std::printf ("%-8s %10.0f %14.2f %14.2f %16.2f\n", nvx30d::model::lstmKernels (paths[p]).name, ns,
                     floor4 > 0.0 ? ns / floor4 : 0.0, floor8 > 0.0 ? ns / floor8 : 0.0, baseline / ns);
    }
    std::printf ("\nDefault path on this CPU: %s\n",
                 nvx30d::model::lstmKernels (nvx30d::model::defaultLstmPath()).name);
    return 0;
}
