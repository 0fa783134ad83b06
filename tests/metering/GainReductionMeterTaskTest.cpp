#include "metering/GainReductionMeterTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int windowLength = 960; // 20 ms at 48 kHz

// Channel 0 alternates +-inLevel, channel 1 +-outLevel: square waves whose RMS is the level.
juce::AudioBuffer<float> squareWindow (float inLevel, float outLevel, int numSamples = windowLength)
{
    juce::AudioBuffer<float> window (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        window.setSample (0, i, sign * inLevel);
        window.setSample (1, i, sign * outLevel);
    }
    return window;
}

struct MeterTaskTest : testing::Test
{
    GainReductionMeterTask task;

    void SetUp() override
    {
        int requestedDataSize = 0;
        int waitMs = -1;
        task.prepareTask (sampleRate, 512, requestedDataSize, waitMs);
    }

    // 100 windows of 20 ms are 125 attack time constants: the followers have settled.
    float settle (float inLevel, float outLevel)
    {
        const auto window = squareWindow (inLevel, outLevel);
        for (int run = 0; run < 100; ++run)
            task.runTask (window);
        return task.getGainReductionDb();
    }
};
} // namespace

TEST_F (MeterTaskTest, SettledLevelsReadTheGainReductionLaw)
{
    struct Case
    {
        float inLevel;
        float outLevel;
        double expectedDb; // 20 log10 (out / in^1.3), worked out apart from the code
    };
    const Case cases[] = {
        {0.1f, 0.1f, 6.0},                  // equal levels s read -6 log10 s
        {1.0f, 1.0f, 0.0},                  //
        {0.5f, 0.5f, 1.806179973983887},    //
        {1.0f, 0.5f, -6.020599913279624},   //
        {1.0f, 0.1f, -20.0},                //
        {0.25f, 0.01f, -24.34644022547298}, //
        {0.001f, 1.0f, 78.0},               //
        {1.0f, 0.0f, -100.0},               // vanished output: the floor
        {1.0f, 1.0e-6f, -100.0},            // -120 dB, held at the floor
        {0.0f, 1.0f, 0.0},                  // no input: at rest whatever the output
        {0.0f, 0.0f, 0.0},                  //
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "in " << c.inLevel << ", out " << c.outLevel);
        SetUp();
        EXPECT_NEAR (settle (c.inLevel, c.outLevel), c.expectedDb, 1.0e-3);
    }
}

TEST_F (MeterTaskTest, FollowersAttackAndReleaseWithTheirTimeConstants)
{
    // Coefficients exp (-2 pi 1000 / (48000 * ms)); the output follower's level after n samples
    // of a step is 1 - c^n up (attack, 100 ms) and c^n down (release, 1100 ms). The reading
    // with the input held at 1 is 10 log10 of that level.
    settle (1.0f, 0.0f);
    task.runTask (squareWindow (1.0f, 1.0f, 480));
    EXPECT_NEAR (task.getGainReductionDb(), -3.3113726529925307, 0.01);

    settle (1.0f, 1.0f);
    task.runTask (squareWindow (1.0f, 0.0f, 4800));
    EXPECT_NEAR (task.getGainReductionDb(), -2.4806842797114967, 0.01);
}

TEST_F (MeterTaskTest, PrepareClearsTheFollowersSoSilenceReadsAtRest)
{
    EXPECT_LT (settle (1.0f, 0.5f), -6.0f);

    SetUp();
    task.runTask (squareWindow (0.0f, 1.0f));
    EXPECT_EQ (task.getGainReductionDb(), 0.0f);
}

TEST_F (MeterTaskTest, NonFiniteAudioReadsTheFloorAndRecovers)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> levels[] = {{nan, 1.0f}, {1.0f, nan}, {inf, 1.0f}, {1.0f, inf}};

    for (const auto& [inLevel, outLevel] : levels)
    {
        SCOPED_TRACE (testing::Message() << "in " << inLevel << ", out " << outLevel);
        SetUp();
        settle (1.0f, 1.0f);
        task.runTask (squareWindow (inLevel, outLevel));
        EXPECT_EQ (task.getGainReductionDb(), -100.0f);

        EXPECT_NEAR (settle (1.0f, 0.5f), -6.020599913279624, 1.0e-3);
    }
}

TEST_F (MeterTaskTest, AnEmptyWindowReadsAtRest)
{
    settle (1.0f, 0.5f);
    task.runTask (juce::AudioBuffer<float> (2, 0));
    EXPECT_EQ (task.getGainReductionDb(), 0.0f);
}

TEST (MeterTaskPrepareTest, AsksForA20MsWindowEvery4Ms)
{
    struct Case
    {
        double sampleRate;
        int samplesPerBlock;
        int expectedWindow;
        int expectedHalfLength;
    };
    const Case cases[] = {
        {48000.0, 512, 960, 1920},
        {44100.0, 2048, 882, 4096},
        {22050.0, 64, 441, 882},
        {88200.5, 256, 1764, 3528}, // 1764.01 samples, truncated
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, block " << c.samplesPerBlock);
        GainReductionMeterTask task;
        task.prepare (c.sampleRate, c.samplesPerBlock, 2);
        EXPECT_EQ (task.getRequestedDataSize(), c.expectedWindow);
        EXPECT_EQ (task.getWaitIntervalMs(), 4);
        EXPECT_EQ (task.getRingHalfLength(), c.expectedHalfLength);
    }
}

namespace
{
// The meter's task with a signal after every run, so the test can wait for the thread.
class SignallingMeterTask : public GainReductionMeterTask
{
public:
    ~SignallingMeterTask() override { detachFromBackgroundThread(); }

    void runTask (const juce::AudioBuffer<float>& data) override
    {
        GainReductionMeterTask::runTask (data);
        ranEvent.signal();
    }

    template <typename Condition> bool waitUntil (Condition condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (!condition())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return false;
            ranEvent.wait (static_cast<int> (deadline - now));
        }
        return true;
    }

private:
    juce::WaitableEvent ranEvent;
};
} // namespace

TEST (MeterTaskThreadTest, PushedTapsReachTheReadingThroughTheSharedThread)
{
    SignallingMeterTask task;
    task.prepare (sampleRate, 512, 2);
    task.reset();
    task.setShouldBeRunning (true);

    const auto block = squareWindow (1.0f, 0.5f, 512);
    for (int i = 0; i < 10; ++i)
        task.pushSamples (block);

    EXPECT_TRUE (task.waitUntil ([&] { return std::abs (task.getGainReductionDb() + 6.0206f) < 0.01f; }))
        << "reading " << task.getGainReductionDb();
    task.setShouldBeRunning (false);
}
