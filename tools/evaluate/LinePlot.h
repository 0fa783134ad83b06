#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <utility>
#include <vector>

namespace evaluate
{
/** A small x-y line chart rendered into a PNG file with JUCE's software renderer.
    Message thread or any single thread; needs no display. */
class LinePlot
{
public:
    struct Series
    {
        std::string name;
        std::vector<std::pair<double, double>> points;
        juce::Colour colour;
        bool isDashed = false;
    };

    LinePlot (std::string title, std::string xLabel, std::string yLabel);

    void setXRange (double low, double high)
    {
        xLow = low;
        xHigh = high;
    }
    void setYRange (double low, double high)
    {
        yLow = low;
        yHigh = high;
    }
    /** Logarithmic x axis (low must be > 0). */
    void setLogX (bool shouldBeLog) { isLogX = shouldBeLog; }
    void addSeries (Series s) { series.push_back (std::move (s)); }

    /** Draws the chart and writes it as PNG; throws std::runtime_error when the file cannot be written. */
    void writePng (const std::string& path, int width = 960, int height = 600) const;

    /** A colour per index, distinct for the six positions. */
    static juce::Colour colourFor (int index);

private:
    double mapX (double x, juce::Rectangle<float> area) const;
    double mapY (double y, juce::Rectangle<float> area) const;

    std::string title, xLabel, yLabel;
    double xLow = 0.0, xHigh = 1.0, yLow = 0.0, yHigh = 1.0;
    bool isLogX = false;
    std::vector<Series> series;
};
} // namespace evaluate
