/*
 * Hands out the bytes compiled into the program as pointer and size pairs, without copying them,
 * and turns some of them into JUCE objects. Models are picked by index, pictures and the font by a
 * function each, and presets by a scan of the resource names. loadImage and displayTypeface test
 * isEmpty before they decode, so an empty Resource becomes a null image or a null pointer.
 */
#include "resources/Resources.h"

#include "BinaryData.h"

namespace resources
{
Resource modelDocument (int modelIndex)
{
    // Model index 0 is modelDocument1, the FAST position; index 5 is modelDocument6, SLOW.
    static const Resource documents[numModels] = {
        {BinaryData::modelDocument1, BinaryData::modelDocument1Size},
        {BinaryData::modelDocument2, BinaryData::modelDocument2Size},
        {BinaryData::modelDocument3, BinaryData::modelDocument3Size},
        {BinaryData::modelDocument4, BinaryData::modelDocument4Size},
        {BinaryData::modelDocument5, BinaryData::modelDocument5Size},
        {BinaryData::modelDocument6, BinaryData::modelDocument6Size},
    };
    // Must come before the array access: -1 or 6 yields an empty Resource instead of a read
    // outside the table.
    if (modelIndex < 0 || modelIndex >= numModels)
        return {};
    return documents[modelIndex];
}

juce::String modelFileName (int modelIndex)
{
    // The prefix already holds the zero, so the scheme fits one digit: index 5 gives "nvx06.json".
    return "nvx0" + juce::String (modelIndex + 1) + ".json";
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
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (const juce::String name (BinaryData::namedResourceList[i]); name.startsWith ("factoryPreset"))
        {
            // getNamedResource fills this in through a reference.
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
    // The cache recognises a picture by its address in memory, which works because embedded bytes
    // never move or change.
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

juce::Typeface::Ptr displayTypeface()
{
    const auto font = displayFont();
    if (font.isEmpty())
        return nullptr;
    // isEmpty has ruled out a negative size, so the cast cannot wrap.
    return juce::Typeface::createSystemTypefaceFor (font.data, static_cast<size_t> (font.size));
}
} // namespace resources
