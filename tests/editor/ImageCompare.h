#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editortest
{
/** Pixels of a and b that differ in any channel by more than tolerance; every pixel
    when the sizes differ. */
inline int countDifferentPixels (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = da.getPixelColour (x, y).getPixelARGB();
            const auto pb = db.getPixelColour (x, y).getPixelARGB();
            const auto differs = [tolerance] (int ca, int cb) { return std::abs (ca - cb) > tolerance; };
            if (differs (pa.getAlpha(), pb.getAlpha()) || differs (pa.getRed(), pb.getRed()) ||
                differs (pa.getGreen(), pb.getGreen()) || differs (pa.getBlue(), pb.getBlue()))
                ++count;
        }
    return count;
}

/** The component painted on its own, at its natural size, onto a transparent ground. */
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

/** Frame frameIndex of a vertical filmstrip whose frames are frameSize big. */
inline juce::Image frameOf (const juce::Image& strip, juce::Rectangle<int> frameSize, int frameIndex)
{
    return strip.getClippedImage (frameSize.withY (frameIndex * frameSize.getHeight())).createCopy();
}
} // namespace editortest
