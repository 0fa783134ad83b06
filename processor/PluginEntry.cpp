#include "processor/PluginProcessor.h"

// The plug-in client calls this once for every instance the host opens.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VerizidedAudioProcessor();
}
