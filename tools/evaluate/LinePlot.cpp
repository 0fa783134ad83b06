/*
 * Draws a line chart into an image in memory and saves it as a PNG. The constructor stores only
 * the texts; writePng reads the axis ranges, the log setting and the series as they stand when it
 * is called. It paints in layers, with the grid and labels first, then the frame, the curves and
 * the legend, so later parts cover earlier ones. mapX and mapY convert values to pixels for grid
 * and curves alike, which keeps them aligned.
 */
#include "LinePlot.h"

#include <cmath>
#include <stdexcept>

namespace evaluate
{
namespace
{
/** Tick spacing of about `count` steps over span: 1, 2 or 5 times a power of ten. */
double niceStep (double span, int count)
{
    // The span must be positive for the logarithm. A span of 25 in 8 steps gives 3.125, which
    // rounds up to 5; 60 gives 7.5, which exceeds 5 and becomes 10.
    const double raw = span / count;
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * magnitude)
            return m * magnitude;
    return 10.0 * magnitude;
}

// Shortens tick values: 2000 becomes "2.0k", whole numbers lose their decimals, 0.25 stays "0.25"
// and 0.05 becomes "0.050".
juce::String label (double value)
{
    if (std::abs (value) >= 1000.0)
        return juce::String (value / 1000.0, std::abs (value) >= 10000.0 ? 0 : 1) + "k";
    // The tolerance absorbs the rounding error that builds up when ticks are reached by repeated
    // addition.
    if (std::abs (value - std::round (value)) < 1e-9)
        return juce::String (static_cast<int> (std::round (value)));
    return juce::String (value, std::abs (value) < 0.1 ? 3 : 2);
}
} // namespace

LinePlot::LinePlot (std::string t, std::string x, std::string y)
    : title (std::move (t))
    , xLabel (std::move (x))
    , yLabel (std::move (y))
{
}

juce::Colour LinePlot::colourFor (int index)
{
    static const juce::Colour colours[] = {juce::Colour (0xff1f4e9c), juce::Colour (0xffd1495b),
                                           juce::Colour (0xff2a9d4b), juce::Colour (0xffe08e0b),
                                           juce::Colour (0xff7b3fa0), juce::Colour (0xff00a0b0),
                                           juce::Colour (0xff555555), juce::Colour (0xff8c564b)};
    // The palette repeats after eight colours, so index 8 gets the first one again.
    return colours[static_cast<std::size_t> (index) % std::size (colours)];
}

double LinePlot::mapX (double x, juce::Rectangle<float> area) const
{
    // On a log axis equal ratios take equal widths: between 20 and 20000, the value 200 lies a
    // third of the way along. This needs xLow above 0, and on either axis the limits must differ.
    // Values outside them map outside the area.
    const double t = isLogX ? (std::log (x) - std::log (xLow)) / (std::log (xHigh) - std::log (xLow))
                            : (x - xLow) / (xHigh - xLow);
    return area.getX() + t * area.getWidth();
}

double LinePlot::mapY (double y, juce::Rectangle<float> area) const
{
    // Pixel rows count downwards, so the height is subtracted from the bottom edge.
    return area.getBottom() - (y - yLow) / (yHigh - yLow) * area.getHeight();
}

void LinePlot::writePng (const std::string& path, int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    // Leaves 80 pixels on the left, 30 on the right, 50 above and 60 below for the texts, so width
    // and height must both exceed 110.
    const auto area = juce::Rectangle<float> (80.0f, 50.0f, static_cast<float> (width) - 110.0f,
                                              static_cast<float> (height) - 110.0f);
    g.setColour (juce::Colours::black);
    g.setFont (20.0f);
    g.drawText (title, juce::Rectangle<float> (0.0f, 10.0f, static_cast<float> (width), 30.0f),
                juce::Justification::centred);
    g.setFont (15.0f);
    g.drawText (xLabel,
                juce::Rectangle<float> (area.getX(), area.getBottom() + 28.0f, area.getWidth(), 24.0f),
                juce::Justification::centred);
    {
        // Restores the unrotated coordinates at the end of the block; otherwise everything drawn
        // later would be turned as well.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (
            juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 20.0f, area.getCentreY()));
        // Laid out horizontally around the pivot of the rotation, with the chart height as its
        // width, so that it ends up running upwards along the left edge.
        g.drawText (yLabel,
                    juce::Rectangle<float> (20.0f - area.getHeight() / 2.0f, area.getCentreY() - 12.0f,
                                            area.getHeight(), 24.0f),
                    juce::Justification::centred);
    }

    // Grid and tick labels.
    g.setFont (13.0f);
    const double yStep = niceStep (yHigh - yLow, 8);
    // Starts at the first multiple of the step inside the range. The small margin keeps the top
    // tick when the additions overshoot slightly.
    for (double y = std::ceil (yLow / yStep) * yStep; y <= yHigh + 1e-9; y += yStep)
    {
        const auto py = static_cast<float> (mapY (y, area));
        g.setColour (juce::Colour (0xffe4e4e4));
        g.drawHorizontalLine (static_cast<int> (py), area.getX(), area.getRight());
        g.setColour (juce::Colours::black);
        g.drawText (label (y), juce::Rectangle<float> (area.getX() - 60.0f, py - 8.0f, 54.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    std::vector<double> xTicks;
    if (isLogX)
    {
        // Starts at the power of ten at or below xLow and drops what lies outside: from 20 on, 10
        // is skipped while 20 and 50 are kept. The 0.1 % margin saves ticks that lie on a limit.
        for (double decade = std::pow (10.0, std::floor (std::log10 (xLow))); decade <= xHigh; decade *= 10.0)
            for (double m : {1.0, 2.0, 5.0})
                if (m * decade >= xLow * 0.999 && m * decade <= xHigh * 1.001)
                    xTicks.push_back (m * decade);
    }
    else
    {
        const double xStep = niceStep (xHigh - xLow, 10);
        for (double x = std::ceil (xLow / xStep) * xStep; x <= xHigh + 1e-9; x += xStep)
            xTicks.push_back (x);
    }
    for (double x : xTicks)
    {
        const auto px = static_cast<float> (mapX (x, area));
        g.setColour (juce::Colour (0xffe4e4e4));
        g.drawVerticalLine (static_cast<int> (px), area.getY(), area.getBottom());
        g.setColour (juce::Colours::black);
        g.drawText (label (x), juce::Rectangle<float> (px - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }
    g.setColour (juce::Colours::black);
    g.drawRect (area, 1.0f);

    // Curves, clipped to the chart area.
    {
        juce::Graphics::ScopedSaveState state (g);
        // Values beyond the axis ranges are not clamped, so the clip keeps them out of the
        // margins. It ends with this block, before the legend.
        g.reduceClipRegion (area.toNearestInt());
        for (const auto& s : series)
        {
            juce::Path p;
            bool isStarted = false;
            for (const auto& [x, y] : s.points)
            {
                // Such points have no place on the chart. Skipping one does not break the curve:
                // the line runs straight from the last kept point to the next.
                if (!std::isfinite (y) || (isLogX && x <= 0.0))
                    continue;
                const auto px = static_cast<float> (mapX (x, area)), py = static_cast<float> (mapY (y, area));
                if (isStarted)
                    p.lineTo (px, py);
                else
                    p.startNewSubPath (px, py);
                isStarted = true;
            }
            g.setColour (s.colour);
            if (s.isDashed)
            {
                const float dashes[] = {7.0f, 5.0f};
                juce::Path dashed;
                // The result is already the outline of the dashes, 7 pixels on and 5 off, so it is
                // filled rather than stroked.
                juce::PathStrokeType (2.0f).createDashedStroke (dashed, p, dashes, 2);
                g.fillPath (dashed);
            }
            else
            {
                g.strokePath (p, juce::PathStrokeType (2.0f));
            }
        }
    }

    // Legend in the top right corner of the chart.
    float ly = area.getY() + 8.0f;
    for (const auto& s : series)
    {
        // A series without a name is drawn but takes no legend row, since ly advances only after
        // an entry.
        if (s.name.empty())
            continue;
        const float lx = area.getRight() - 230.0f;
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillRect (lx - 4.0f, ly - 2.0f, 226.0f, 18.0f);
        g.setColour (s.colour);
        if (s.isDashed)
            for (float d = 0.0f; d < 28.0f; d += 10.0f)
                g.fillRect (lx + d, ly + 7.0f, 6.0f, 2.0f);
        else
            g.fillRect (lx, ly + 7.0f, 28.0f, 2.0f);
        g.setColour (juce::Colours::black);
        g.drawText (s.name, juce::Rectangle<float> (lx + 34.0f, ly, 188.0f, 16.0f),
                    juce::Justification::centredLeft);
        ly += 18.0f;
    }

    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    // JUCE opens an existing file for appending, so the old one must go first or the new image
    // would follow its data.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // Covers both a file that cannot be opened and a failed write; the order matters, as nothing
    // is written to a stream that did not open.
    if (!out.openedOk() || !png.writeImageToStream (image, out))
        throw std::runtime_error (path + ": cannot write the PNG file");
}
} // namespace evaluate
