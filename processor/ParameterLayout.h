#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Builds the five parameters in the order hosts list them. Message thread. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
