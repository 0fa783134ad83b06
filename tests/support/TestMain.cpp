#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager and its singletons live for the whole test run, so that
// tests may create processors, editors and timers in any order.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
