#pragma once

#include "RenderCommandLine.h"

#include <juce_core/juce_core.h>

#include <optional>

/** What the command line of the hosted renderer asks for. */
struct HostRenderOptions : CommonRenderOptions
{
    juce::File plugin; // a .vst3 bundle or a .lv2 bundle folder
    juce::File input;
    juce::File output;
    bool listParameters = false;
    juce::StringArray parameterKeys;   // in command-line order
    juce::StringArray parameterValues; // value text for the key at the same index
};

/** Parses the arguments (without the program name). Returns the options, or fills
    `error` with a one-line message and returns nothing. */
std::optional<HostRenderOptions> parseHostRenderOptions (const juce::StringArray& arguments,
                                                         juce::String& error);

/** The text printed for --help. */
juce::String hostRenderUsage();
