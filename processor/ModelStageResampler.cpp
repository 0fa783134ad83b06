#include "processor/ModelStageResampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nvx30d::processor
{
namespace
{
// At 44.1 kHz flat within 0.01 dB up to 20 kHz, with a shorter filter (less delay and work)
// than the highest quality, whose pass band reaches only 21 kHz further.
constexpr int resamplerQuality = 8;

// Host samples queued ahead of the first output, so that the one or two samples by which the
// two stages' output counts swing from block to block never leave a block short.
constexpr int queueMargin = 4;

// Rate pairs whose reduced ratio has a larger numerator leave the fraction of a sample in the
// delay instead of adding a lead-in of up to that many model samples.
constexpr int longestLeadIn = 1000;

// Below this the filters and buffers of the round trip would grow without bound; such rates
// (no host uses them) run the models at the host's rate instead.
constexpr double lowestResampledRate = 1000.0;
} // namespace

ModelStageResampler::~ModelStageResampler()
{
    release();
}

void ModelStageResampler::release() noexcept
{
    if (up != nullptr)
        speex_resampler_destroy (up);
    if (down != nullptr)
        speex_resampler_destroy (down);
    up = down = nullptr;
    latency = 0;
}

void ModelStageResampler::prepare (double hostRate, double modelRate, int maxBlockSize, int numChannels)
{
    release();
    maxModelBlockSize = std::max (1, maxBlockSize);
    if (!(hostRate >= lowestResampledRate && hostRate < modelRate) || numChannels <= 0)
        return;
    const auto hostHz = static_cast<spx_uint32_t> (std::lround (hostRate));
    const auto modelHz = static_cast<spx_uint32_t> (std::lround (modelRate));
    if (hostHz >= modelHz)
        return;

    int error = 0;
    const auto channels = static_cast<spx_uint32_t> (numChannels);
    up = speex_resampler_init (channels, hostHz, modelHz, resamplerQuality, &error);
    down = speex_resampler_init (channels, modelHz, hostHz, resamplerQuality, &error);
    if (up == nullptr || down == nullptr)
    {
        release();
        return;
    }

    // The round trip delays by the up stage's filter (in host samples) plus the down stage's
    // filter (in model samples). Silence fed into the down stage lengthens the second part
    // to a whole number of host samples, so the dry path can be delayed by exactly as much.
    const auto divisor = std::gcd (hostHz, modelHz);
    const auto modelPerRatio = static_cast<int> (modelHz / divisor);
    const auto hostPerRatio = static_cast<int> (hostHz / divisor);
    const int upDelay = speex_resampler_get_input_latency (up);
    const int downDelay = speex_resampler_get_input_latency (down);
    leadInModelSamples =
        modelPerRatio <= longestLeadIn ? (modelPerRatio - downDelay % modelPerRatio) % modelPerRatio : 0;
    const double downDelayInHostSamples =
        static_cast<double> (downDelay + leadInModelSamples) * hostPerRatio / modelPerRatio;
    leadInHostSamples = static_cast<int> (std::ceil (downDelayInHostSamples)) + 1;
    latency = upDelay + static_cast<int> (std::lround (downDelayInHostSamples)) + queueMargin;

    const auto blockSize = static_cast<size_t> (std::max (1, maxBlockSize));
    const size_t modelBlock =
        static_cast<size_t> (std::ceil (static_cast<double> (blockSize) * modelHz / hostHz)) + 8;
    const size_t downBlock = std::max (blockSize, static_cast<size_t> (leadInHostSamples)) + 8;
    modelRateSamples.assign (
        static_cast<size_t> (numChannels),
        std::vector<float> (std::max (modelBlock, static_cast<size_t> (leadInModelSamples))));
    maxModelBlockSize = static_cast<int> (modelRateSamples.front().size());
    channelPointers.clear();
    for (auto& channel : modelRateSamples)
        channelPointers.push_back (channel.data());
    downSampled.assign (static_cast<size_t> (numChannels), std::vector<float> (downBlock));
    queues.assign (static_cast<size_t> (numChannels), OutputQueue{});
    for (auto& queue : queues)
        queue.samples.resize (2 * blockSize + static_cast<size_t> (leadInHostSamples + queueMargin) + 16);

    reset();
}

void ModelStageResampler::reset() noexcept
{
    if (!isActive())
        return;

    speex_resampler_reset_mem (up);
    speex_resampler_reset_mem (down);
    for (size_t channel = 0; channel < queues.size(); ++channel)
    {
        auto& queue = queues[channel];
        queue.readIndex = queue.size = 0;

        auto& downBuffer = downSampled[channel];
        std::fill (downBuffer.begin(), downBuffer.end(), 0.0f);
        queue.push (downBuffer.data(), queueMargin);

        auto& modelBuffer = modelRateSamples[channel];
        std::fill (modelBuffer.begin(), modelBuffer.end(), 0.0f);
        resampleDown (static_cast<int> (channel), leadInModelSamples, nullptr, 0);
    }
}

int ModelStageResampler::resampleUp (int channel, const float* samples, int numSamples) noexcept
{
    auto& buffer = modelRateSamples[static_cast<size_t> (channel)];
    auto inCount = static_cast<spx_uint32_t> (numSamples);
    auto outCount = static_cast<spx_uint32_t> (buffer.size());
    speex_resampler_process_float (up, static_cast<spx_uint32_t> (channel), samples, &inCount, buffer.data(),
                                   &outCount);
    return static_cast<int> (outCount);
}

void ModelStageResampler::resampleDown (int channel, int modelCount, float* samples, int numSamples) noexcept
{
    const auto index = static_cast<size_t> (channel);
    auto& buffer = downSampled[index];
    auto inCount = static_cast<spx_uint32_t> (modelCount);
    auto outCount = static_cast<spx_uint32_t> (buffer.size());
    speex_resampler_process_float (down, static_cast<spx_uint32_t> (channel), modelRateSamples[index].data(),
                                   &inCount, buffer.data(), &outCount);

    auto& queue = queues[index];
    queue.push (buffer.data(), static_cast<int> (outCount));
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
