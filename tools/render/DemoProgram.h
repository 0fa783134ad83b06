#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Synthesises the built-in demo: four bars of drums, bass and chords at 120 BPM
    (8 seconds, stereo), each bar louder than the last, so the leveler's gain
    reduction and recovery can be heard. Deterministic. */
juce::AudioBuffer<float> makeDemoProgram (double sampleRate);
