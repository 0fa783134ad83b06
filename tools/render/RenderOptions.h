#pragma once

#include "OfflineRenderer.h"
#include "RenderCommandLine.h"

#include <juce_core/juce_core.h>

#include <optional>

/** What the command line of the renderer asks for. */
struct RenderOptions : CommonRenderOptions
{
    juce::File input;
    juce::File output;
    bool demo = false;
    bool verbose = false;
    juce::File stateFile;
    juce::File captureFile;
    juce::StringPairArray parameterValues; // parameter ID -> value text, in the parameter's own units
    std::vector<TimedParameterChange> automation;
};

/** Parses the arguments (without the program name). Returns the options, or fills
    `error` with a one-line message and returns nothing. */
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error);

/** The text printed for --help. */
juce::String renderUsage();
