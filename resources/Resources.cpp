/*
 * Hands out the bytes compiled into BinaryData as pointer and size pairs, without copying them.
 * Fonts and pictures are reached through their generated symbols, so a missing one stops the
 * build, while model documents and presets are looked up by name at run time. The two loaders at
 * the end turn such a pair into a JUCE object.
 */
#include "resources/Resources.h"

#include "BinaryData.h"
#include "processor/Positions.h"

namespace resources
{
Resource modelDocument (int modelIndex)
{
    const int position = nvx30d::chain::positionOfModel (modelIndex);
    if (position < 0)
        return {};
    // Embedded under the document's file name with the dot made an underscore.
    const auto name = modelFileName (modelIndex).replaceCharacter ('.', '_');
    int size = 0;
    // An unknown name gives a null pointer and size 0, which the caller sees as an empty Resource.
    const char* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
    return {data, size};
}

juce::String modelFileName (int modelIndex)
{
    const int position = nvx30d::chain::positionOfModel (modelIndex);
    return position < 0 ? juce::String() : juce::String (nvx30d::chain::positionAt (position).documentName);
}

Resource displayFont()
{
    return {BinaryData::displayFont, BinaryData::displayFontSize};
}
Resource backgroundImage()
{
    return {BinaryData::backgroundImage, BinaryData::backgroundImageSize};
}
Resource driveKnobStrip()
{
    return {BinaryData::driveKnobStrip, BinaryData::driveKnobStripSize};
}
Resource smallKnobStrip()
{
    return {BinaryData::smallKnobStrip, BinaryData::smallKnobStripSize};
}
Resource recoveryKnobStrip()
{
    return {BinaryData::recoveryKnobStrip, BinaryData::recoveryKnobStripSize};
}
Resource meterStrip()
{
    return {BinaryData::meterStrip, BinaryData::meterStripSize};
}
Resource saveButtonImage()
{
    return {BinaryData::saveButtonImage, BinaryData::saveButtonImageSize};
}
Resource deleteButtonImage()
{
    return {BinaryData::deleteButtonImage, BinaryData::deleteButtonImageSize};
}
Resource previousButtonImage()
{
    return {BinaryData::previousButtonImage, BinaryData::previousButtonImageSize};
}
Resource nextButtonImage()
{
    return {BinaryData::nextButtonImage, BinaryData::nextButtonImageSize};
}

std::vector<Resource> factoryPresets()
{
    std::vector<Resource> presets;
    // Walks the generated name list, so a new preset needs only the prefix in its resource name,
    // and the list's order becomes the presets' order.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (const juce::String name (BinaryData::namedResourceList[i]); name.startsWith ("factoryPreset"))
        {
            int size = 0;
            const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            presets.push_back ({data, size});
        }
    return presets;
}

juce::Image loadImage (const Resource& resource)
{
    if (resource.isEmpty())
        return {};
    // The cache keys on the data's address, which is constant here, so repeated calls can share
    // one decoded image; drawing into it would change it for every holder.
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

juce::Typeface::Ptr displayTypeface()
{
    const auto font = displayFont();
    if (font.isEmpty())
        return nullptr;
    // The empty check above leaves only positive sizes, so the cast to an unsigned type cannot
    // wrap.
    return juce::Typeface::createSystemTypefaceFor (font.data, static_cast<size_t> (font.size));
}
} // namespace resources
