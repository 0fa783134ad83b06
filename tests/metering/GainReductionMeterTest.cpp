/*
 * Checks the path from a gain reduction reading to the picture on the meter: the reading is
 * smoothed over successive paints, turned into a frame number and drawn from a tall strip image. A
 * task with a settable reading takes the place of audio, and the tests call paint directly on an
 * off-screen image. Each paint moves the needle one step, so the number of paints is part of what
 * is tested.
 */
#include "metering/GainReductionMeter.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// A meter task whose reading the test sets directly.
class FixedReadingTask : public GainReductionMeter::BackgroundTask
{
public:
    using GainReductionMeter::BackgroundTask::setGainReductionDb;
};

juce::Image paintOnce (GainReductionMeter& meter)
{
    juce::Image canvas (juce::Image::RGB, GainReductionMeter::widthUnits, GainReductionMeter::heightUnits,
                        true);
    juce::Graphics g (canvas);
    meter.paint (g);
    return canvas;
}

// Mean absolute difference per channel between the painted meter and one strip frame, whose
// leftmost 531 columns are stretched over the meter's 539.
double differenceToFrame (const juce::Image& canvas, const juce::Image& strip, int frame)
{
    const juce::Image::BitmapData painted (canvas, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData source (strip, juce::Image::BitmapData::readOnly);
    const int top = frame * GainReductionMeter::heightUnits;
    double total = 0.0;

    for (int y = 0; y < GainReductionMeter::heightUnits; ++y)
        for (int x = 0; x < GainReductionMeter::widthUnits; ++x)
        {
            // Scales meter columns to source columns, rounding down: the last one, 538, gives 538
            // * 531 / 539 = 530, still inside the 531 columns used.
            const int sourceX = (x * GainReductionMeter::sourceWidth) / GainReductionMeter::widthUnits;
            const auto a = painted.getPixelColour (x, y);
            const auto b = source.getPixelColour (sourceX, top + y);
            // The colour bytes are promoted to int before the subtraction, so a negative
            // difference is kept and abs works as intended.
            total += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                     std::abs (a.getBlue() - b.getBlue());
        }

    return total / (3.0 * GainReductionMeter::widthUnits * GainReductionMeter::heightUnits);
}

int closestFrame (const juce::Image& canvas, const juce::Image& strip)
{
    int best = -1;
    double bestDifference = std::numeric_limits<double>::max();
    for (int frame = 0; frame < strip.getHeight() / GainReductionMeter::heightUnits; ++frame)
    {
        const double difference = differenceToFrame (canvas, strip, frame);
        // On a tie the lower frame number stays. The result is -1 if the strip is shorter than one
        // frame.
        if (difference < bestDifference)
        {
            bestDifference = difference;
            best = frame;
        }
    }
    return best;
}
} // namespace

TEST (GainReductionMeterTest, ReadingsMapToStripFrames)
{
    struct Case
    {
        float gainDb;
        int frame;
    };
    // Three frames per dB, counted down from 76 with the fraction dropped, and held between 16 and
    // 76: -2.5 dB is 7.5 frames, so 76 - 7 = 69, and -19.9 dB is 59.7 frames, so 76 - 59 = 17.
    const Case cases[] = {
        {6.0f, 76},     {0.0f, 76},   {-0.3f, 76},  {-1.0f, 73},  {-2.5f, 69},  {-5.0f, 61},
        {-6.0206f, 58}, {-10.0f, 46}, {-15.0f, 31}, {-19.9f, 17}, {-20.0f, 16}, {-100.0f, 16},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.gainDb << " dB");
        EXPECT_EQ (GainReductionMeter::frameForReading (c.gainDb), c.frame);
    }

    // Frames counted from the bottom of a 77-frame strip land on whole frames from the top.
    EXPECT_EQ (GainReductionMeter::sourceYForFrame (76, 20097), 19836);
    EXPECT_EQ (GainReductionMeter::sourceYForFrame (16, 20097), 4176);
}

TEST (GainReductionMeterTest, TheNeedleMovesToANewReadingIn25PaintsAndANewMeterStartsAtRest)
{
    // Never prepared, so the meter's wish to run it starts no thread and no run replaces the
    // reading set by the test.
    FixedReadingTask task;
    auto meter = std::make_unique<GainReductionMeter> (task);
    paintOnce (*meter);
    EXPECT_EQ (meter->getDisplayedFrame(), 76);

    task.setGainReductionDb (-20.0f);
    // 20 dB over 25 paints is 0.8 dB or 2.4 frames each: 76 - 2 = 74, then 76 - 4 = 72. The fifth
    // paint lies at -4 dB, right on a frame edge, and expects 65 where exact arithmetic gives 64,
    // so a change to the float smoothing can shift it. The 26th entry shows the needle staying
    // put.
    const std::vector<int> expected{74, 72, 69, 67, 65, 62, 60, 57, 55, 52, 50, 48, 45,
                                    43, 40, 38, 36, 33, 31, 28, 26, 24, 21, 19, 16, 16};
    std::vector<int> shown;
    for (size_t paint = 0; paint < expected.size(); ++paint)
    {
        paintOnce (*meter);
        shown.push_back (meter->getDisplayedFrame());
    }
    EXPECT_EQ (shown, expected);

    // The reading stays; a meter made now smooths toward it from 0 dB again.
    meter = std::make_unique<GainReductionMeter> (task);
    // One step from 0 dB gives 74 again; had the new meter taken over the old needle position, it
    // would show 16.
    paintOnce (*meter);
    EXPECT_EQ (meter->getDisplayedFrame(), 74);
}

TEST (GainReductionMeterTest, AMeterRunsItsTaskWhileItExists)
{
    FixedReadingTask task;
    // Preparing first lets the meter's constructor start the thread at once.
    task.prepare (48000.0, 512, 2);
    ASSERT_FALSE (task.isBackgroundThreadRunning());

    {
        GainReductionMeter meter (task);
        EXPECT_TRUE (task.getShouldBeRunning());
        EXPECT_TRUE (task.isOnBackgroundThread());
        EXPECT_TRUE (task.isBackgroundThreadRunning());
    }

    EXPECT_FALSE (task.getShouldBeRunning());
    EXPECT_FALSE (task.isBackgroundThreadRunning());
}

TEST (GainReductionMeterTest, PaintDrawsTheStripFrameOfTheSmoothedReading)
{
    const auto strip = resources::loadImage (resources::meterStrip());
    ASSERT_TRUE (strip.isValid());
    ASSERT_EQ (strip.getHeight(), 77 * GainReductionMeter::heightUnits);

    struct Case
    {
        float gainDb;
        int frame;
    };
    const Case cases[] = {{0.0f, 76}, {-10.0f, 46}, {-20.0f, 16}, {-100.0f, 16}};

    FixedReadingTask task;
    GainReductionMeter meter (task);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.gainDb << " dB");
        task.setGainReductionDb (c.gainDb);
        // The smoothing carries over from the previous case, so 25 paints bring the needle to the
        // new reading before the one that is compared.
        for (int paint = 0; paint < 25; ++paint)
            paintOnce (meter);
        const auto canvas = paintOnce (meter);
        // The closest frame alone could still be a poor match, so the difference is bounded as
        // well.
        EXPECT_EQ (closestFrame (canvas, strip), c.frame);
        // Resampling leaves about 2 levels of 255 on average; drawing the full width of the
        // frame instead of its leftmost columns leaves about 10.
        EXPECT_LT (differenceToFrame (canvas, strip, c.frame), 4.0);
    }
}
