#include "SignalLayout.h"

#include <gtest/gtest.h>

// What the recording's analysis relies on: sections in order, rests long enough, silences often enough.
TEST (CaptureSignal, LayoutSplitsIntoSequencesThatStartFromRest)
{
    const auto& layout = capture::signalLayout();
    const double minutes = double (layout.totalLength) / capture::sampleRate / 60.0;
    EXPECT_GE (minutes, 6.0);
    EXPECT_LE (minutes, 10.0);

    long previousEnd = 0;
    for (const auto& part : layout.soundingParts)
    {
        EXPECT_GE (part.start, previousEnd + capture::samplesFor (1.0)) << "parts are separated by silence";
        EXPECT_LE (part.length, capture::samplesFor (30.0)) << "a silence at least every 30 s";
        previousEnd = part.end();
    }
    EXPECT_LE (previousEnd, layout.totalLength - capture::samplesFor (1.0));

    // Each validation passage follows a rest of at least 30 s, five times the slowest release the
    // bursts' probes can measure, and the two are the same passage.
    for (const auto* v : {&layout.validationStart, &layout.validationEnd})
    {
        bool rested = false;
        for (const auto& s : layout.longSilences)
            rested = rested || (s.end() == v->span.start && s.length >= capture::samplesFor (30.0));
        EXPECT_TRUE (rested);
    }
    EXPECT_EQ (layout.validationStart.seed, layout.validationEnd.seed);
    EXPECT_EQ (layout.validationStart.span.length, layout.validationEnd.span.length);

    ASSERT_EQ (layout.staircase.size(), 21u);
    EXPECT_EQ (layout.staircase.front().levelDb, -60.0);
    EXPECT_EQ (layout.staircase.back().levelDb, 0.0);
    for (const auto& b : layout.bursts)
    {
        EXPECT_GE (b.burst.length, capture::samplesFor (0.05));
        EXPECT_LE (b.burst.length, capture::samplesFor (5.0));
        EXPECT_GE (b.after.length, capture::samplesFor (5.0));
        EXPECT_LE (b.after.length, capture::samplesFor (15.0));
    }
}
