#include "editor/PluginEditor.h"

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "resources/Resources.h"

#include <cmath>

namespace
{
constexpr int settingsSaveDelayMs = 3000;
constexpr int bubbleHoverTimeoutMs = 2000;
// Under the background picture, so that only a picture that failed to decode shows it.
constexpr juce::uint32 missingPictureArgb = 0xffff0000;

// The smallest scale the window opens at: the scale a 510-wide window stores, so that
// reopening it gives 510 again rather than 509.
constexpr float minimumScale = static_cast<float> (VerizidedAudioProcessorEditor::minimumWidth) /
                               static_cast<float> (VerizidedAudioProcessorEditor::designWidth);

// Where each child sits on the background picture, in design units, in layout order.
// Knobs and meter are exactly one frame of their strips big, so frames are drawn at
// their natural size.
const juce::Rectangle<int> driveKnobArea{320, 239, CustomLookAndFeel2b::frameWidth,
                                         CustomLookAndFeel2b::frameHeight};
const juce::Rectangle<int> driveTypeKnobArea{1483, 259, CustomLookAndFeel3b::frameWidth,
                                             CustomLookAndFeel3b::frameHeight};
const juce::Rectangle<int> postGainKnobArea{1432, 649, CustomLookAndFeel3::frameWidth,
                                            CustomLookAndFeel3::frameHeight};
const juce::Rectangle<int> mixKnobArea{1633, 649, CustomLookAndFeel3::frameWidth,
                                       CustomLookAndFeel3::frameHeight};
const juce::Rectangle<int> meterArea{790, 228, GainReductionMeter::widthUnits,
                                     GainReductionMeter::heightUnits};
const juce::Rectangle<int> presetBoxArea{775, 31, 400, 80};
const juce::Rectangle<int> saveButtonArea{1417, 36, 60, 120};
const juce::Rectangle<int> deleteButtonArea{1488, 36, 60, 120};
const juce::Rectangle<int> previousButtonArea{1261, 38, 60, 120};
const juce::Rectangle<int> nextButtonArea{1308, 38, 60, 120};

// A stored scale from a damaged file must not open a window of thousands of pixels or
// of a handful: hold it to the scales of the size limits.
double openingScale (double storedScale)
{
    if (!std::isfinite (storedScale))
        return VerizidedAudioProcessorEditor::defaultScale;
    return juce::jlimit (static_cast<double> (minimumScale), 1.0, storedScale);
}
} // namespace

VerizidedAudioProcessorEditor::VerizidedAudioProcessorEditor (VerizidedAudioProcessor& p,
                                                              const juce::File& settingsFolder)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , presetBox (*p.presetManager)
    , meter (p.meterTask)
{
    setUpKnob (driveKnob, "PreDrive", ids::predrive, bigKnobLook);
    setUpKnob (postGainKnob, "PostGain", ids::postgain, smallKnobLook);
    setUpKnob (mixKnob, "Mix", ids::mix, smallKnobLook);
    setUpKnob (driveTypeKnob, "DriveType", ids::drivetype, selectorLook);

    // The bubble shows the parameter's own text for the value, then the suffix.
    for (auto [knob, suffix] : {std::pair{&postGainKnob, " dB"}, std::pair{&mixKnob, " %"}})
    {
        knob->setPopupDisplayEnabled (true, false, this, bubbleHoverTimeoutMs);
        knob->setTextValueSuffix (suffix);
    }

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLook);
    presetBox.setTitle ("Preset");

    setUpButton (saveButton, resources::loadImage (resources::saveButtonImage()), "Save preset",
                 [this] { presetBox.saveCurrentPreset(); });
    setUpButton (deleteButton, resources::loadImage (resources::deleteButtonImage()), "Delete preset",
                 [this] { presetBox.deletePresetFile(); });
    setUpButton (previousButton, resources::loadImage (resources::previousButtonImage()), "Previous preset",
                 [this] { presetBox.selectPreviousPreset(); });
    setUpButton (nextButton, resources::loadImage (resources::nextButtonImage()), "Next preset",
                 [this] { presetBox.selectNextPreset(); });

    auto& tree = *processor.treeState;
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    driveAttachment = std::make_unique<Attachment> (tree, ids::predrive, driveKnob);
    postGainAttachment = std::make_unique<Attachment> (tree, ids::postgain, postGainKnob);
    mixAttachment = std::make_unique<Attachment> (tree, ids::mix, mixKnob);
    driveTypeAttachment = std::make_unique<Attachment> (tree, ids::drivetype, driveTypeKnob);

    addAndMakeVisible (meter);

    processor.loadModelForEditor();

    settings.setStorageParameters (makeSettingsOptions (settingsFolder));

    if (auto* boundsConstrainer = getConstrainer())
    {
        boundsConstrainer->setFixedAspectRatio (aspectRatio);
        boundsConstrainer->setSizeLimits (minimumWidth, minimumHeight, designWidth, designHeight);
    }

    auto scale = defaultScale;
    if (auto* file = getSettingsFile())
        scale = openingScale (file->getDoubleValue (sizeRatioKey, defaultScale));

    setResizable (true, true);

    // Truncated, not rounded: a reopened window may come back a pixel smaller, never larger.
    setSize (static_cast<int> (designWidth * scale), static_cast<int> (designHeight * scale));
}

VerizidedAudioProcessorEditor::~VerizidedAudioProcessorEditor()
{
    for (auto* knob : {&driveKnob, &postGainKnob, &mixKnob, &driveTypeKnob})
        knob->setLookAndFeel (nullptr);
    presetBox.setLookAndFeel (nullptr);
}

juce::PropertiesFile::Options
VerizidedAudioProcessorEditor::makeSettingsOptions (const juce::File& settingsFolder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "NVX30D";
    options.filenameSuffix = "settings";
    // JUCE puts a file named by an absolute folder name into that folder, whichever of
    // the per-user and the all-users file it is.
    options.folderName = settingsFolder == juce::File() ? juce::String() : settingsFolder.getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = settingsSaveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::PropertiesFile* VerizidedAudioProcessorEditor::getSettingsFile()
{
    // The first call tries to save the all-users file; if that fails the per-user file
    // is used from then on.
    return settings.getCommonSettings (true);
}

void VerizidedAudioProcessorEditor::setUpKnob (juce::Slider& knob, const juce::String& name,
                                               const char* parameterId, juce::LookAndFeel& look)
{
    knob.setName (name);
    addAndMakeVisible (knob);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setLookAndFeel (&look);
    if (auto* parameter = processor.treeState->getParameter (parameterId))
        knob.setTitle (parameter->getName (100));
}

void VerizidedAudioProcessorEditor::setUpButton (VazivOvavovuSimpleButton& button, const juce::Image& picture,
                                                 const juce::String& title, std::function<void()> onClick)
{
    button.image = picture;
    button.setTitle (title);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.onClick = std::move (onClick);
    addAndMakeVisible (button);
}

void VerizidedAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (missingPictureArgb));
    background = resources::loadImage (resources::backgroundImage());
    g.drawImage (background, 0, 0, getWidth(), getHeight(), 0, 0, designWidth, designHeight);
}

void VerizidedAudioProcessorEditor::resized()
{
    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    if (auto* file = getSettingsFile())
        file->setValue (sizeRatioKey, scale);

    const auto transform = juce::AffineTransform::scale (scale);
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        {&driveKnob, driveKnobArea},
        {&driveTypeKnob, driveTypeKnobArea},
        {&postGainKnob, postGainKnobArea},
        {&mixKnob, mixKnobArea},
        {&meter, meterArea},
        {&presetBox, presetBoxArea},
        {&saveButton, saveButtonArea},
        {&deleteButton, deleteButtonArea},
        {&previousButton, previousButtonArea},
        {&nextButton, nextButtonArea},
    };
    for (const auto& [child, area] : layout)
    {
        child->setTransform (transform);
        child->setBounds (area);
    }
}
