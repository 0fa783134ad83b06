/*
 * Runs a mono signal through a freshly prepared SignalChain block by block, with the caller's
 * modelStage plugged in as the chain's model, and returns the processed copy, as long as the
 * input.
 */
#include "PluginChain.h"

#include "processor/SignalChain.h"

#include <algorithm>

namespace device
{
std::vector<float> runPluginChain (const std::vector<float>& input, double predrive, int position,
                                   const Processor& modelStage, double postgainDb)
{
    constexpr int blockSize = 4096;
    nvx30d::processor::BlockParameters parameters;
    parameters.drive = static_cast<float> (predrive);
    parameters.postGainDb = static_cast<float> (postgainDb);
    parameters.position = position;

    nvx30d::processor::SignalChain chain;
    // The stage gets the same pointer as input and output, so modelStage has to cope with working
    // in place.
    chain.useModelStage (
        [&modelStage] (juce::AudioBuffer<float>& stage)
        {
            auto* samples = stage.getWritePointer (0);
            modelStage (samples, samples, stage.getNumSamples());
        });
    chain.prepare ({measurementSampleRate, blockSize, 1}, parameters);

    auto output = input;
    float* channels[] = {output.data()};
    for (long start = 0; start < static_cast<long> (output.size()); start += blockSize)
    {
        const auto length =
            static_cast<int> (std::min<long> (blockSize, static_cast<long> (output.size()) - start));
        // The block refers to output's own memory, so process writes its result straight there.
        // 10000 samples give blocks at 0, 4096 and 8192, the last 1808 long.
        juce::AudioBuffer<float> block (channels, 1, static_cast<int> (start), length);
        chain.process (block, parameters);
    }
    return output;
}
} // namespace device
