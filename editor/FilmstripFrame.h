#pragma once

#include <juce_graphics/juce_graphics.h>

/** Frame choice and drawing shared by the filmstrip knob looks. A filmstrip is one
    picture holding its frames stacked vertically, frame k starting at row k × frame
    height, column 0; frame 0 shows the knob at the bottom of its range. */
namespace nvx30d::editor::filmstrip
{
/** The frame that shows value on the range minimum to maximum, for a strip whose
    top frame index is topFrameIndex: the ceiling of the value's linear position in
    the range times topFrameIndex, held to 0 to topFrameIndex. Only the exact minimum
    shows frame 0. The range must not be empty. Pure; any thread. */
[[nodiscard]] int frameIndex (double value, double minimum, double maximum, int topFrameIndex) noexcept;

/** Copies frame frameIndex of strip, frameSize pixels big, to (x, y) at its natural
    size. Draws nothing when the strip is null. Message thread. */
void drawFrame (juce::Graphics& g, const juce::Image& strip, int x, int y, juce::Rectangle<int> frameSize,
                int frameIndex);
} // namespace nvx30d::editor::filmstrip
