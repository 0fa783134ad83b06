/*
 * Times LSTM engines on identical noise and reduces each engine's block times to a median in ns
 * per sample. Both public functions build a vector of engines with the test model loaded, one per
 * path or per sample rate, and pass it to timeInTurns. Results come back in engine order, so an
 * index into the paths or rates also selects its time.
 */
#include "EnginePathTimes.h"

#include "model/RT_LSTM.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    // Sorted {1, 2, 3, 10} has middle 2, so the result is 0.5 * (2 + 3) = 2.5; the outlier 10 does
    // not pull it up.
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

namespace
{
std::vector<float> makeNoise (int blockSize)
{
    // The fixed seed gives every call with the same block size the same signal, which keeps
    // separate runs comparable.
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> signal (static_cast<size_t> (blockSize));
    for (float& sample : signal)
        sample = uniform (generator);
    return signal;
}

/** The median ns per sample of each engine, the engines taking turns on one block each round. */
std::vector<double> timeInTurns (std::vector<RT_LSTM>& engines, int rounds, int blockSize)
{
    const auto signal = makeNoise (blockSize);
    std::vector<float> buffer;
    std::vector<std::vector<double>> times (engines.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t e = 0; e < engines.size(); ++e)
        {
            // process overwrites the buffer in place, so the noise is restored for each engine,
            // before the clock starts.
            buffer = signal;
            const auto start = std::chrono::steady_clock::now();
            engines[e].process (buffer.data(), buffer.data(), blockSize);
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            // A block of 4096 samples taking 2048000 ns is recorded as 500 ns per sample.
            times[e].push_back (elapsed.count() / blockSize);
        }
    std::vector<double> result;
    for (const auto& engineTimes : times)
        result.push_back (median (engineTimes));
    return result;
}

void loadTestModel (RT_LSTM& engine)
{
    engine.load_json ((std::string (NVX30D_TEST_DATA_DIR) + "/model/lstm1_model.json").c_str());
}
} // namespace

std::vector<EnginePathTime> timeEnginePaths (int rounds, int blockSize)
{
    const std::vector<nvx30d::model::LstmPath> paths = nvx30d::model::supportedLstmPaths();
    std::vector<RT_LSTM> engines;
    for (const auto path : paths)
        loadTestModel (engines.emplace_back (path));
    const auto times = timeInTurns (engines, rounds, blockSize);
    std::vector<EnginePathTime> result;
    for (size_t p = 0; p < paths.size(); ++p)
        result.push_back ({paths[p], times[p]});
    return result;
}

std::vector<double> timeEngineAtRates (const std::vector<double>& sampleRates, int rounds, int blockSize)
{
    std::vector<RT_LSTM> engines (sampleRates.size());
    for (size_t r = 0; r < sampleRates.size(); ++r)
    {
        loadTestModel (engines[r]);
        engines[r].setSampleRate (sampleRates[r]);
        engines[r].reset();
    }
    return timeInTurns (engines, rounds, blockSize);
}
