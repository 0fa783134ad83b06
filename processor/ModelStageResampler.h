#pragma once

#include "processor/PolyphaseResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace nvx30d::processor
{
/** Runs the model stage at the models' own rate when the host's rate is below it: each block
    is resampled up to the model rate, processed there, and resampled back down to the host's
    rate. Above the model rate the engines adapt by themselves (RT_LSTM::setSampleRate) and
    this class stays inactive.

    Both ways use one polyphase prototype, flat to 20 kHz at 44.1 kHz (0.4535 of the host rate)
    and stopped where images and aliases would fold back into that band. A rate whose exact ratio
    needs too many filter phases runs the models at the nearest rate with a ratio that does not
    (within 0.1 % of the model rate, far inside what the models' timing notices).

    The round trip delays the stage by getLatencySamples(), a whole number of host samples, so
    that the processor can delay its dry path by exactly as much. The delay stays the same
    whatever the block sizes, and a block gives the same samples however it is split.

    prepare() allocates (message thread or a host's prepare); reset() and process() are
    real-time safe. One channel's calls come from one thread at a time. */
class ModelStageResampler
{
public:
    /** Makes the resampler active when hostRate is below modelRate (and at least 1 kHz), for
        blocks of at most maxBlockSize samples and the given number of channels, and clears it.
        Allocates. */
    void prepare (double hostRate, double modelRate, int maxBlockSize, int numChannels);

    /** True when blocks go through the model rate; false before prepare(). */
    [[nodiscard]] bool isActive() const noexcept { return active; }

    /** Delay of the model stage in host samples; 0 when inactive. */
    [[nodiscard]] int getLatencySamples() const noexcept { return latency; }

    /** The most samples a block of the prepared size becomes at the rate the stage runs at:
        the model rate when active, otherwise the host's. */
    [[nodiscard]] int getMaxModelBlockSize() const noexcept { return maxModelBlockSize; }

    /** Forgets all past audio: the stage restarts from silence, with the same delay. */
    void reset() noexcept;

    /** Replaces channels 0 .. numChannels of piece with the result of runModel on the same
        audio at the model rate, delayed by getLatencySamples(). runModel
        (juce::AudioBuffer<float>& stage) gets every channel's model-rate samples in one buffer
        and processes them in place, so that processing which couples the channels (a crossfade
        shared by both) sees them in step. When inactive, runModel gets piece itself.
        numChannels must not exceed the prepared channels, nor piece's samples the prepared
        block size. */
    template <typename RunModel>
    void process (juce::AudioBuffer<float>& piece, int numChannels, RunModel&& runModel) noexcept
    {
        if (!isActive())
        {
            runModel (piece);
            return;
        }

        const int numSamples = piece.getNumSamples();
        int modelCount = getMaxModelBlockSize();
        for (int channel = 0; channel < numChannels; ++channel)
            modelCount =
                std::min (modelCount, resampleUp (channel, piece.getReadPointer (channel), numSamples));

        // Refers to the resampler's buffers; a few channels fit JUCE's own space, so no allocation.
        stageBuffer.setDataToReferTo (channelPointers.data(), numChannels, modelCount);
        runModel (stageBuffer);
        for (int channel = 0; channel < numChannels; ++channel)
            resampleDown (channel, modelCount, piece.getWritePointer (channel), numSamples);
    }

private:
    int resampleUp (int channel, const float* samples, int numSamples) noexcept;
    void resampleDown (int channel, int modelCount, float* samples, int numSamples) noexcept;

    /** The down-sampled output waiting to be handed out, per channel. */
    struct OutputQueue
    {
        std::vector<float> samples;
        int readIndex = 0;
        int size = 0;

        void push (const float* data, int count) noexcept;
        void pop (float* data, int count) noexcept;
    };

    PolyphaseResampler up;
    PolyphaseResampler down;
    bool active = false;
    int latency = 0;
    std::vector<std::vector<float>> modelRateSamples;
    std::vector<std::vector<float>> downSampled;
    std::vector<OutputQueue> queues;
    int maxModelBlockSize = 1;
    std::vector<float*> channelPointers;
    juce::AudioBuffer<float> stageBuffer;
};
} // namespace nvx30d::processor
