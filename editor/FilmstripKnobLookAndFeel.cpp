/*
 * Shows a slider as one picture out of a strip, with the frame arithmetic and the copying left to
 * the two shared filmstrip functions.
 */
#include "editor/FilmstripKnobLookAndFeel.h"

#include "editor/FilmstripFrame.h"

FilmstripKnobLookAndFeel::FilmstripKnobLookAndFeel (juce::Image strip, juce::Rectangle<int> frameSizeToUse,
                                                    int topFrameIndexToUse)
    : filmstrip (std::move (strip))
    , frameSize (frameSizeToUse)
    , topFrameIndex (topFrameIndexToUse)
{
}

FilmstripKnobLookAndFeel::~FilmstripKnobLookAndFeel() = default;

void FilmstripKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float,
                                                 float, juce::Slider& slider)
{
    // Works from the slider's value, not the position passed in: with top frame 76, mid-range
    // gives frame 38.
    const auto frame = nvx30d::editor::filmstrip::frameIndex (slider.getValue(), slider.getMinimum(),
                                                              slider.getMaximum(), topFrameIndex);
    nvx30d::editor::filmstrip::drawFrame (g, filmstrip, x, y, frameSize, frame);
}
