#pragma once

#include "editor/CustomLookAndFeel2b.h"
#include "editor/CustomLookAndFeel3.h"
#include "editor/CustomLookAndFeel3b.h"
#include "editor/VazivOvavovuSimpleButton.h"
#include "metering/GainReductionMeter.h"
#include "presets/PresetBox.h"
#include "presets/PresetLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class VerizidedAudioProcessor;

/** The plug-in's window: the front-panel picture with the knobs, the preset bar and
    the meter laid over it. Every child is placed in design units, the pixels of the
    2043 × 800 background picture, and shown through one uniform scale transform of
    window width / 2043, so the panel scales as a picture. The window keeps the
    picture's aspect ratio between 510 × 200 and 2043 × 800, and its scale is kept
    under "sizeRatio" in the "NVX30D" settings file.

    Message thread only. The processor must outlive the editor. */
class VerizidedAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** The background picture's size: the window's size at scale 1, and its maximum. */
    static constexpr int designWidth = 2043;
    static constexpr int designHeight = 800;
    /** Width over height, held while the window is resized. */
    static constexpr double aspectRatio = 2.55375;
    /** The smallest window the user or the host can resize to. */
    static constexpr int minimumWidth = 510;
    static constexpr int minimumHeight = 200;
    /** The scale a window opens at when none is stored. */
    static constexpr double defaultScale = 0.5;
    /** The settings key of the window scale, window width / 2043 as a number. */
    static constexpr const char* sizeRatioKey = "sizeRatio";

    /** Builds the whole window on the processor, switches the meter on, loads the model
        of the current recovery position and opens at the stored scale, held to the
        scales of the size limits (a damaged settings file cannot open a window of
        thousands of pixels or of a handful). settingsFolder, when not the default empty file, holds the
       settings file instead of the system's folders (both the per-user and the all-users file then live
       there); tests use it to keep their settings in a temporary folder. */
    explicit VerizidedAudioProcessorEditor (VerizidedAudioProcessor& processor,
                                            const juce::File& settingsFolder = {});
    /** Detaches the looks from the controls, then writes a pending "sizeRatio". */
    ~VerizidedAudioProcessorEditor() override;

    /** Fills red, then draws the background picture stretched over the window. */
    void paint (juce::Graphics& g) override;
    /** Stores the new scale under "sizeRatio" and lays the children out in design units. */
    void resized() override;

    /** The settings options the editor gives its store; settingsFolder as in the constructor. */
    static juce::PropertiesFile::Options makeSettingsOptions (const juce::File& settingsFolder = {});

private:
    juce::PropertiesFile* getSettingsFile();
    void setUpKnob (juce::Slider& knob, const juce::String& name, const char* parameterId,
                    juce::LookAndFeel& look);
    void setUpButton (VazivOvavovuSimpleButton& button, const juce::Image& picture, const juce::String& title,
                      std::function<void()> onClick);

    juce::Image background;
    VerizidedAudioProcessor& processor;
    PresetBox presetBox;

    // The looks are declared before the controls that use them, so that they outlive them;
    // the destructor detaches them from the knobs and the preset box all the same.
    CustomLookAndFeel2b bigKnobLook;
    CustomLookAndFeel3 smallKnobLook;
    CustomLookAndFeel3b selectorLook;

    // Switches the processor's meter task on while the editor exists.
    GainReductionMeter meter;

    PresetLookAndFeel presetLook;

    VazivOvavovuSimpleButton saveButton{"Save Button"};
    VazivOvavovuSimpleButton deleteButton{"Delete Button"};
    VazivOvavovuSimpleButton previousButton{"Previous Preset Button"};
    VazivOvavovuSimpleButton nextButton{"Next Preset Button"};

    juce::Slider driveKnob;
    juce::Slider postGainKnob;
    juce::Slider driveTypeKnob;
    juce::Slider mixKnob;

    // Declared after the knobs, so that they are destroyed before them.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> postGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveTypeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment;

    // Declared last, so that it is destroyed first and writes a pending scale while
    // everything else still exists.
    juce::ApplicationProperties settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerizidedAudioProcessorEditor)
};
