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
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

std::vector<EnginePathTime> timeEnginePaths (int rounds, int blockSize)
{
    const std::vector<nvx30d::model::LstmPath> paths = nvx30d::model::supportedLstmPaths();
    std::vector<RT_LSTM> engines;
    for (const auto path : paths)
    {
        engines.emplace_back (path);
        engines.back().load_json ((std::string (NVX30D_TEST_DATA_DIR) + "/model/lstm1_model.json").c_str());
    }

    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> signal (static_cast<size_t> (blockSize));
    for (float& sample : signal)
        sample = uniform (generator);
    std::vector<float> buffer;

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

    std::vector<EnginePathTime> result;
    for (size_t p = 0; p < paths.size(); ++p)
        result.push_back ({paths[p], median (times[p])});
    return result;
}
