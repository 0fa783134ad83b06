#include "editor/FilmstripFrame.h"

#include <cmath>

namespace nvx30d::editor::filmstrip
{
int frameIndex (double value, double minimum, double maximum, int topFrameIndex) noexcept
{
    const auto position = (value - minimum) / (maximum - minimum);
    const auto scaled = std::ceil (position * topFrameIndex);

    // A value outside the range (or a not-a-number) must still name a frame of the strip.
    if (!(scaled > 0.0))
        return 0;
    return scaled >= topFrameIndex ? topFrameIndex : static_cast<int> (scaled);
}

void drawFrame (juce::Graphics& g, const juce::Image& strip, int x, int y, juce::Rectangle<int> frameSize,
                int frameIndex)
{
    if (strip.isNull())
        return;

    const auto width = frameSize.getWidth();
    const auto height = frameSize.getHeight();
    g.drawImage (strip, x, y, width, height, 0, frameIndex * height, width, height);
}
} // namespace nvx30d::editor::filmstrip
