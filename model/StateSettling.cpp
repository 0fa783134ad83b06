#include "model/StateSettling.h"

#include "model/RT_LSTM.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace nvx30d::model
{
namespace
{
// A quarter of a second per level at the training rate: each level continues from the state
// of the one below, so it only has to follow a rise of one step.
constexpr int samplesPerLevel = 12000;
constexpr int samplesPerBlock = 1000;

/** Uniform noise from a fixed 48-bit linear congruential sequence (multiplier 0x5DEECE66D,
    increment 11, seed 1, the upper 32 bits as the value): the same on every platform, so the
    states written at build time and those settled at run time hear the same input. */
class UniformNoise
{
public:
    /** A value in [-1, 1). */
    float next() noexcept
    {
        state = (state * 0x5deece66dull + 11u) & 0xffffffffffffull;
        const auto bits = static_cast<std::uint32_t> (state >> 16);
        const float unit = std::min (static_cast<float> (bits) / 4294967296.0f, 1.0f - 1.1920929e-7f);
        return unit * 2.0f - 1.0f;
    }

private:
    std::uint64_t state = 1;
};

void run (RT_LSTM& engine, std::vector<float>& block)
{
    const int numSamples = static_cast<int> (block.size());
    if (engine.getInputSize() == 1)
        engine.process (block.data(), block.data(), numSamples);
    else
        engine.process (block.data(), 0.0f, block.data(), numSamples);
}

void runNoise (RT_LSTM& engine, float rms, UniformNoise& noise)
{
    // Uniform noise of peak p has an RMS of p / sqrt 3.
    const float peak = rms * std::sqrt (3.0f);
    std::vector<float> block (samplesPerBlock);
    for (int done = 0; done < samplesPerLevel; done += samplesPerBlock)
    {
        for (auto& sample : block)
            sample = noise.next() * peak;
        run (engine, block);
    }
}

void runStartTone (RT_LSTM& engine)
{
    const double amplitude = std::sqrt (2.0) * std::pow (10.0, startToneLevelDb / 20.0);
    const double radiansPerSample = 2.0 * 3.141592653589793 * startToneHz / RT_LSTM::trainingSampleRate;
    std::vector<float> block (startToneSamples);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float> (amplitude * std::sin (radiansPerSample * static_cast<double> (i)));
    run (engine, block);
}

void runNoiseLevels (RT_LSTM& engine, SettledStates& states)
{
    UniformNoise noise;
    for (int level = 0; level < numSettledLevels; ++level)
    {
        const float levelDb = lowestSettledLevelDb + static_cast<float> (level) * settledLevelStepDb;
        runNoise (engine, std::pow (10.0f, levelDb * 0.05f), noise);
        states.levels[static_cast<size_t> (level)] = engine.getState();
    }
}
} // namespace

SettledStates settleModel (const RT_LSTM& model)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    engine->reset();
    SettledStates states;
    runNoiseLevels (*engine, states);
    engine->setState (states.levels.front());
    runStartTone (*engine);
    states.start = engine->getState();
    return states;
}

SettledStates settleModelFrom (const RT_LSTM& model, const LstmState& from)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    engine->reset();
    engine->setState (from);
    SettledStates states;
    runNoiseLevels (*engine, states);
    states.start = from;
    return states;
}
} // namespace nvx30d::model
