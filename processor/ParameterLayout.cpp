/*
 * Builds the processor's parameter set: a local helper makes each float parameter, and the public
 * function gathers them with the power switch into the layout that the processor's constructor
 * hands to its value tree.
 */
#include "processor/ParameterLayout.h"

#include "processor/ParameterIds.h"

namespace
{
constexpr int versionHint = 0;

// The default is a plain value within minimum to maximum, not a normalised one; values snap to
// whole steps counted from minimum.
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float minimum,
                                                      float maximum, float step, float defaultValue,
                                                      const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, versionHint}, name, juce::NormalisableRange<float>{minimum, maximum, step},
        defaultValue, juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Step 1 over 0 to 5 gives drivetype six positions, which readParameters() subtracts from the
    // last model index; it divides mix by 100, so the default 100 is fully wet.
    layout.add (makeFloat (ids::predrive, "PreAmp", 0.01f, 2.0f, 0.0001f, 0.32f, "PreDrive"),
                makeFloat (ids::postgain, "Post Gain", -24.0f, 24.0f, 0.1f, 0.0f, "PostGain"),
                makeFloat (ids::mix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "Mix"),
                makeFloat (ids::drivetype, "Drive Switch", 0.0f, 5.0f, 1.0f, 0.0f, "DriveType"),
                std::make_unique<juce::AudioParameterBool> (
                    juce::ParameterID{ids::power, versionHint}, "Main Power", true,
                    juce::AudioParameterBoolAttributes().withLabel ("poweR Power")));
    return layout;
}
