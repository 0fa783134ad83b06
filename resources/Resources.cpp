#include "resources/Resources.h"

#include "BinaryData.h"

namespace resources
{
namespace
{
Resource named (const char* binaryName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (binaryName, size);
    return { data, data != nullptr ? size : 0 };
}
} // namespace

Resource modelDocument (int modelIndex)
{
    if (modelIndex < 0 || modelIndex >= numModels)
        return {};
    return named (("nvx0" + juce::String (modelIndex + 1) + "_json").toRawUTF8());
}

juce::String modelFileName (int modelIndex) { return "nvx0" + juce::String (modelIndex + 1) + ".json"; }

Resource displayFont() { return named ("displayFont_ttf"); }
Resource backgroundImage() { return named ("backgroundImage_png"); }
Resource driveKnobStrip() { return named ("driveKnobStrip_png"); }
Resource smallKnobStrip() { return named ("smallKnobStrip_png"); }
Resource recoveryKnobStrip() { return named ("recoveryKnobStrip_png"); }
Resource meterStrip() { return named ("meterStrip_png"); }
Resource saveButtonImage() { return named ("saveButtonImage_png"); }
Resource deleteButtonImage() { return named ("deleteButtonImage_png"); }
Resource previousButtonImage() { return named ("previousButtonImage_png"); }
Resource nextButtonImage() { return named ("nextButtonImage_png"); }

std::vector<Resource> factoryPresets()
{
    std::vector<Resource> presets;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (const juce::String name (BinaryData::namedResourceList[i]); name.startsWith ("factoryPreset"))
            presets.push_back (named (BinaryData::namedResourceList[i]));
    return presets;
}

juce::Image loadImage (const Resource& resource)
{
    if (resource.isEmpty())
        return {};
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

juce::Typeface::Ptr displayTypeface()
{
    const auto font = displayFont();
    if (font.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (font.data, static_cast<size_t> (font.size));
}
} // namespace resources
