// nvx30d-render: renders an audio file, or the built-in demo, through the plug-in's
// processor and writes a WAV file. See --help.

#include "AudioFiles.h"
#include "DemoProgram.h"
#include "OfflineRenderer.h"
#include "presets/PresetFileReader.h"
#include "processor/PluginProcessor.h"
#include "processor/StateBlob.h"
#include "RenderCommandLine.h"
#include "RenderOptions.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace
{
constexpr double demoSampleRate = 48000.0;
constexpr double progressThresholdSeconds = 5.0;
constexpr int progressBarWidth = 40;

constexpr auto toolName = "nvx30d-render";

int fail (const juce::String& message)
{
    return reportFailure (toolName, message);
}

// The processor reports each model file it deletes on the standard error stream; the
// renderer keeps its own output to the one line of an error, so those lines go to
// /dev/null unless --verbose asks for them.
struct QuietProcessorDeleter
{
    bool verbose = false;

    void operator() (VerizidedAudioProcessor* processor) const
    {
        if (verbose)
        {
            delete processor;
            return;
        }
        std::cerr.flush();
        const auto savedStderr = dup (STDERR_FILENO);
        const auto devNull = open ("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2 (devNull, STDERR_FILENO);
        delete processor;
        std::cerr.flush();
        if (savedStderr >= 0)
            dup2 (savedStderr, STDERR_FILENO);
        for (auto fd : {devNull, savedStderr})
            if (fd >= 0)
                close (fd);
    }
};

// Restores the state in file, which must give a value to at least one parameter: a file cut
// short, or another program's, restores nothing that the render would use. Read like a
// preset, so a device, a FIFO or a huge file is refused rather than read for ever.
juce::String restoreStateFile (VerizidedAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (const auto read = readPresetFile (file, bytes); read.failed())
        return read.getErrorMessage();
    const auto tree = nvx30d::processor::readStateTree (bytes.getData(), bytes.getSize());
    const auto isParameterValue = [&tree] (const juce::AudioProcessorParameter* parameter)
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        return ranged != nullptr &&
               tree.getChildWithProperty ("id", ranged->getParameterID()).hasProperty ("value");
    };
    const auto& parameters = processor.getParameters();
    if (!std::any_of (parameters.begin(), parameters.end(), isParameterValue))
        return file.getFullPathName() + " restores no parameter (" + juce::String (bytes.getSize()) +
               " bytes that hold " + (tree.isValid() ? "no parameter value" : "no state") + ")";
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    return {};
}

void drawProgress (double fraction)
{
    static int lastPercent = -1;
    const auto percent = static_cast<int> (fraction * 100.0);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    const auto filled = static_cast<int> (fraction * progressBarWidth);
    std::cerr << "\r[" << std::string (static_cast<size_t> (filled), '#')
              << std::string (static_cast<size_t> (progressBarWidth - filled), ' ') << "] " << percent << "%"
              << std::flush;
}

int render (const RenderOptions& options)
{
    if (auto message = checkOutputFolder (options.output); message.isNotEmpty())
        return fail (message);

    LoadedAudio loaded;
    if (options.demo)
    {
        loaded.audio = makeDemoProgram (demoSampleRate);
        loaded.sampleRate = demoSampleRate;
    }
    else if (auto message = readAudioFile (options.input, loaded); message.isNotEmpty())
    {
        return fail (message);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<VerizidedAudioProcessor, QuietProcessorDeleter> owner (
        new VerizidedAudioProcessor(), QuietProcessorDeleter{options.verbose});
    auto& processor = *owner;

    if (options.stateFile != juce::File())
        if (auto message = restoreStateFile (processor, options.stateFile); message.isNotEmpty())
            return fail ("state file: " + message);
    if (options.captureFile != juce::File())
        if (const auto result = processor.loadCapture (options.captureFile); result.failed())
            return fail (result.getErrorMessage());

    const auto& values = options.parameterValues;
    for (int i = 0; i < values.size(); ++i)
        if (auto message = setParameterFromText (processor, values.getAllKeys()[i], values.getAllValues()[i]);
            message.isNotEmpty())
            return fail (message);

    if (auto message =
            checkChanges (processor, options.automation, loaded.audio.getNumSamples(), loaded.sampleRate);
        message.isNotEmpty())
        return fail (message);

    // The bar redraws itself with carriage returns, which only a terminal shows as one line;
    // in a log or a pipe it would be a hundred updates.
    const bool showProgress = isatty (STDERR_FILENO) == 1 &&
                              loaded.audio.getNumSamples() > progressThresholdSeconds * loaded.sampleRate;
    const auto automationError = renderInPlace (
        processor, loaded.audio, loaded.sampleRate, options.blockSize, options.automation,
        showProgress ? std::function<void (double)> (drawProgress) : std::function<void (double)>{});
    if (showProgress)
        std::cerr << std::endl;
    if (automationError.isNotEmpty())
        return fail (automationError);

    if (auto message = writeWavFile (options.output, loaded.audio, loaded.sampleRate, options.bitsPerSample);
        message.isNotEmpty())
        return fail (message);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return runRenderTool (argc, argv, toolName, parseRenderOptions, renderUsage, render);
}
