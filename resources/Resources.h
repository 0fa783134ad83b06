#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The embedded resources by the names the rest of the code uses. The bytes are
    constant and shared by every instance in the process. */
namespace resources
{
/** One embedded file: its first byte and its size. Empty only for a model index out of range. */
struct Resource
{
    const char* data = nullptr;
    int size = 0;

    bool isEmpty() const noexcept { return data == nullptr || size <= 0; }
};

constexpr int numModels = 6;

/** The model document of a model index, 0 to 5; processor/Positions.h says which position plays
    which. Empty for an index no position plays. */
Resource modelDocument (int modelIndex);
/** The file name a model document is embedded and provisioned under, "nvx01.json" to
    "nvx06.json" as the positions' table names them; empty for an index no position plays. */
juce::String modelFileName (int modelIndex);

Resource displayFont();
Resource backgroundImage();
Resource driveKnobStrip();
Resource smallKnobStrip();
Resource recoveryKnobStrip();
Resource meterStrip();
Resource saveButtonImage();
Resource deleteButtonImage();
Resource previousButtonImage();
Resource nextButtonImage();

/** The factory presets: every embedded file whose resource name begins with "factoryPreset",
    in the build's order. Each holds a processor state blob that names its preset. */
std::vector<Resource> factoryPresets();

/** Decodes a picture through JUCE's image cache; a null image when it is missing or undecodable.
    Message thread. */
juce::Image loadImage (const Resource& resource);
/** A typeface made from the display font; null when the font is missing. */
juce::Typeface::Ptr displayTypeface();
} // namespace resources
