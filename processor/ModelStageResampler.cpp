#include "processor/ModelStageResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nvx30d::processor
{
namespace
{
// At 44.1 kHz flat to 20 kHz; images and aliases of that band stopped by 80 dB, below what the
// models' own error leaves.
constexpr double passFraction = 20000.0 / 44100.0;
constexpr double stopAttenuationDb = 80.0;

// Filter phases of the finest ratio computed exactly: 160 for 44.1 kHz, 320 for 22.05 kHz.
constexpr int maxPhases = 1000;

// Host samples queued ahead of the first output, so that the one or two samples by which the
// two stages' output counts swing from block to block never leave a block short.
constexpr int queueMargin = 4;

// Below this the filters and buffers of the round trip would grow without bound; such rates
// (no host uses them) run the models at the host's rate instead.
constexpr double lowestResampledRate = 1000.0;

// The prototype for the exact ratio, or for the nearest ratio with at most maxPhases phases.
PolyphaseResampler::Design designFor (int hostHz, int modelHz)
{
    auto design = PolyphaseDesign::make (hostHz, modelHz, passFraction, stopAttenuationDb, maxPhases);
    if (design.upFactor > 0)
        return design;
    const double ratio = static_cast<double> (modelHz) / hostHz;
    int bestUp = 0;
    int bestDown = 1;
    for (int upFactor = 2; upFactor <= maxPhases; ++upFactor)
    {
        const int downFactor = static_cast<int> (std::lround (upFactor / ratio));
        if (downFactor >= 1 && downFactor < upFactor &&
            (bestUp == 0 || std::abs (static_cast<double> (upFactor) / downFactor - ratio) <
                                std::abs (static_cast<double> (bestUp) / bestDown - ratio)))
        {
            bestUp = upFactor;
            bestDown = downFactor;
        }
    }
    return PolyphaseDesign::make (bestDown, bestUp, passFraction, stopAttenuationDb, maxPhases);
}
} // namespace

void ModelStageResampler::prepare (double hostRate, double modelRate, int maxBlockSize, int numChannels)
{
    active = false;
    latency = 0;
    maxModelBlockSize = std::max (1, maxBlockSize);
    if (!(hostRate >= lowestResampledRate && hostRate < modelRate) || numChannels <= 0)
        return;
    const auto hostHz = static_cast<int> (std::lround (hostRate));
    const auto modelHz = static_cast<int> (std::lround (modelRate));
    if (hostHz >= modelHz)
        return;

    const auto design = designFor (hostHz, modelHz);
    if (design.upFactor == 0)
        return;
    const int blockSize = std::max (1, maxBlockSize);
    const int modelBlock =
        static_cast<int> (std::ceil (static_cast<double> (blockSize) * design.upFactor / design.downFactor)) +
        8;
    up.prepare (design, design.upFactor, design.downFactor, numChannels, blockSize);
    down.prepare (design, design.downFactor, design.upFactor, numChannels, modelBlock);
    active = true;
    // Both stages are linear-phase with half a whole number of host samples of delay each.
    latency = PolyphaseDesign::roundTripDelay (design) + queueMargin;

    modelRateSamples.assign (static_cast<size_t> (numChannels),
                             std::vector<float> (static_cast<size_t> (modelBlock)));
    maxModelBlockSize = modelBlock;
    channelPointers.clear();
    for (auto& channel : modelRateSamples)
        channelPointers.push_back (channel.data());
    downSampled.assign (static_cast<size_t> (numChannels),
                        std::vector<float> (static_cast<size_t> (blockSize + 8)));
    queues.assign (static_cast<size_t> (numChannels), OutputQueue{});
    for (auto& queue : queues)
        queue.samples.resize (2 * static_cast<size_t> (blockSize) + queueMargin + 16);

    reset();
}

void ModelStageResampler::reset() noexcept
{
    if (!isActive())
        return;

    up.reset();
    down.reset();
    for (auto& queue : queues)
    {
        queue.readIndex = queue.size = 0;
        const float silence[queueMargin] = {};
        queue.push (silence, queueMargin);
    }
}

int ModelStageResampler::resampleUp (int channel, const float* samples, int numSamples) noexcept
{
    auto& buffer = modelRateSamples[static_cast<size_t> (channel)];
    return up.process (channel, samples, numSamples, buffer.data(), static_cast<int> (buffer.size()));
}

void ModelStageResampler::resampleDown (int channel, int modelCount, float* samples, int numSamples) noexcept
{
    const auto index = static_cast<size_t> (channel);
    auto& buffer = downSampled[index];
    const int count = down.process (channel, modelRateSamples[index].data(), modelCount, buffer.data(),
                                    static_cast<int> (buffer.size()));
    auto& queue = queues[index];
    queue.push (buffer.data(), count);
    queue.pop (samples, numSamples);
}

void ModelStageResampler::OutputQueue::push (const float* data, int count) noexcept
{
    const int capacity = static_cast<int> (samples.size());
    const int accepted = std::min (count, capacity - size);
    for (int i = 0; i < accepted; ++i)
        samples[static_cast<size_t> ((readIndex + size + i) % capacity)] = data[i];
    size += accepted;
}

void ModelStageResampler::OutputQueue::pop (float* data, int count) noexcept
{
    const int capacity = static_cast<int> (samples.size());
    const int available = std::min (count, size);
    for (int i = 0; i < available; ++i)
        data[i] = samples[static_cast<size_t> ((readIndex + i) % capacity)];
    // Never reached with the queue's margin; silence is the least harmful fill.
    std::fill (data + available, data + count, 0.0f);
    readIndex = (readIndex + available) % capacity;
    size -= available;
}
} // namespace nvx30d::processor
