// nvx30d-host-render: loads a built VST3 or LV2 bundle through JUCE's plug-in hosting,
// sets its parameters through the plug-in's parameter interface and renders an audio
// file through it. See --help.

#include "AudioFiles.h"
#include "BlockProcessing.h"
#include "HostedParameters.h"
#include "HostRenderOptions.h"
#include "PluginLoader.h"
#include "RenderCommandLine.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Only for --list, which renders nothing: a common rate and block size.
constexpr double listSampleRate = 48000.0;
constexpr int listBlockSize = 512;

constexpr auto toolName = "nvx30d-host-render";

int fail (const juce::String& message)
{
    return reportFailure (toolName, message);
}

// Drives the plug-in the way a host's offline export does: the bus layout for the file's
// channels, one prepare, blocks of the given size (the last one shorter), one release.
// A plug-in without a mono layout (an LV2 plug-in has fixed ports) gets a mono file on both
// inputs and its left output is kept, as hosts do on a mono track.
juce::String renderThroughPlugin (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio,
                                  double sampleRate, int blockSize)
{
    const auto makeLayout = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    };

    const bool isMono = audio.getNumChannels() == 1;
    const bool feedsBothInputs =
        isMono && !plugin.setBusesLayout (makeLayout (juce::AudioChannelSet::mono()));
    if (!isMono || feedsBothInputs)
        if (!plugin.setBusesLayout (makeLayout (juce::AudioChannelSet::stereo())))
            return "the plug-in refuses stereo in and out";

    juce::AudioBuffer<float> work;
    if (feedsBothInputs)
    {
        work.setSize (2, audio.getNumSamples());
        for (int channel = 0; channel < 2; ++channel)
            work.copyFrom (channel, 0, audio, 0, 0, audio.getNumSamples());
    }
    auto& buffer = feedsBothInputs ? work : audio;

    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    processAlignedInBlocks (plugin, buffer, blockSize);
    plugin.releaseResources();

    if (feedsBothInputs)
        audio.copyFrom (0, 0, work, 0, 0, audio.getNumSamples());
    return {};
}

int renderHosted (const HostRenderOptions& options)
{
    LoadedAudio loaded;
    if (!options.listParameters)
    {
        if (auto message = checkOutputFolder (options.output); message.isNotEmpty())
            return fail (message);
        if (auto message = readAudioFile (options.input, loaded); message.isNotEmpty())
            return fail (message);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = options.listParameters ? listSampleRate : loaded.sampleRate;
    const auto blockSize = options.listParameters ? listBlockSize : options.blockSize;
    juce::String error;
    auto hosted = loadPluginBundle (options.plugin, sampleRate, blockSize, error);
    if (hosted == nullptr)
        return fail (error);
    auto& plugin = *hosted->instance;

    if (options.listParameters)
    {
        std::cout << describeHostedParameters (plugin);
        return 0;
    }

    for (int i = 0; i < options.parameterKeys.size(); ++i)
        if (auto message =
                setHostedParameterFromText (plugin, options.parameterKeys[i], options.parameterValues[i]);
            message.isNotEmpty())
            return fail (message);

    if (auto message = renderThroughPlugin (plugin, loaded.audio, loaded.sampleRate, options.blockSize);
        message.isNotEmpty())
        return fail (message);
    hosted.reset();

    if (auto message = writeWavFile (options.output, loaded.audio, loaded.sampleRate, options.bitsPerSample);
        message.isNotEmpty())
        return fail (message);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return runRenderTool (argc, argv, toolName, parseHostRenderOptions, hostRenderUsage, renderHosted);
}
