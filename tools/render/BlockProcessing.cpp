/*
 * Runs an audio processor over a whole buffer, as a host would during playback. prepareForChannels
 * comes first; processAlignedInBlocks then combines the other two functions, with processAligned
 * supplying a buffer long enough for the latency and processInBlocks cutting it into blocks. The
 * latency is read once, when processAligned starts.
 */
#include "BlockProcessing.h"

void prepareForChannels (juce::AudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is set before prepareToPlay, so that the processor allocates for the channel
    // count it is going to receive.
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize,
                      const std::function<void (double)>& onProgress)
{
    juce::MidiBuffer midi;
    const auto numChannels = audio.getNumChannels();
    const auto total = audio.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, total - start);
        // Refers to the samples of `audio` without copying them, so the output lands directly in
        // the caller's buffer.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, length);
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            if (processor.isSuspended())
                block.clear();
            else
                processor.processBlock (block, midi);
        }
        // Drops events the processor may have written, which would otherwise go in with the next
        // block.
        midi.clear();
        if (onProgress)
            onProgress (static_cast<double> (start + length) / static_cast<double> (total));
    }
}

void processAligned (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio,
                     const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    const int latency = juce::jmax (0, processor.getLatencySamples());
    if (latency == 0)
    {
        process (audio);
        return;
    }

    const int numSamples = audio.getNumSamples();
    // With 1000 samples and a latency of 100, 1100 samples are processed and samples 100 to 1099
    // are copied back. The silent tail pushes the last delayed samples out.
    juce::AudioBuffer<float> padded (audio.getNumChannels(), numSamples + latency);
    padded.clear();
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        padded.copyFrom (channel, 0, audio, channel, 0, numSamples);
    process (padded);
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        audio.copyFrom (channel, 0, padded, channel, latency, numSamples);
}

void processAlignedInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize,
                             const std::function<void (double)>& onProgress)
{
    processAligned (processor, audio,
                    [&] (juce::AudioBuffer<float>& aligned)
                    { processInBlocks (processor, aligned, blockSize, onProgress); });
}
