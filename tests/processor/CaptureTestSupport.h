#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace capturetest
{
/** A capture document: for each (position, model document text) pair one model, with the check
    vector the engine gives for a short rising tone. */
std::string captureDocument (const std::vector<std::pair<int, std::string>>& models,
                             const std::string& name = "Bench leveler");

/** Writes text into a file of that name under folder and returns it. */
juce::File writeFile (const juce::File& folder, const juce::String& name, const std::string& text);

/** A capture of all six shipped models, one per position: the largest a capture gets in use. */
std::string shippedModelsCapture();
} // namespace capturetest
