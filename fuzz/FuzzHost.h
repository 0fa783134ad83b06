#pragma once

#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>

/** What every fuzz target of the processor shares, made once per fuzzing process: JUCE's
    message manager, a temporary HOME and TMPDIR, and one prepared processor whose model files
    hold a small document, so that a model load costs little and inputs that flip the recovery
    position still run fast.

    Everything runs on the fuzzing thread, which is the message thread here. */
class FuzzHost
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 64;

    /** The host, made on first use and destroyed when the process exits. */
    static FuzzHost& get();

    VerizidedAudioProcessor& getProcessor() noexcept { return *processor; }

    /** Restores the state the processor had after construction. */
    void restoreDefaultState();

    /** Processes one block of a fixed test signal and stops the process unless every sample
        is finite. */
    void renderBlock();

    /** Stops the process unless every parameter's value is finite and inside its range. */
    void checkParametersInRange() const;

    /** Stops the process unless saving the state, restoring it and saving again gives the
        same bytes twice. */
    void checkStateRoundTrip();

    /** A model document with 1 input and 40 units whose weights are small values from a fixed
        seed, written compactly. */
    static std::string smallModelDocument();

    FuzzHost (const FuzzHost&) = delete;
    FuzzHost& operator= (const FuzzHost&) = delete;
    ~FuzzHost();

private:
    FuzzHost();

    // The environment comes first so that JUCE and the processor see the temporary folders,
    // and goes last, after the processor has deleted its model files.
    ScopedTestEnvironment environment;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<VerizidedAudioProcessor> processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

/** Prints the message to the standard error stream and aborts, which libFuzzer reports as a
    crash with the input that caused it. */
[[noreturn]] void fuzzFailure (const std::string& message);
