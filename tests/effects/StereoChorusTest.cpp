#include "effects/StereoChorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** A line of eight samples holding 1 .. 8, oldest first, its write index back at 0. */
ChorusDelayLine lineOneToEight()
{
    ChorusDelayLine line;
    line.resize(8);
    for (int value = 1; value <= 8; ++value)
        line.write(static_cast<float>(value));
    return line;
}

/** The chorus with its ramps settled at the given depth and mix. */
void settle(StereoChorus& chorus, float depth, float mix)
{
    chorus.depth.setCurrentAndTargetValue(depth);
    chorus.mix.setCurrentAndTargetValue(mix);
}
} // namespace

TEST(ChorusDelayLine, ReadsInterpolateBehindTheWriteIndexAndWrap)
{
    struct Case
    {
        float distance;
        float expected;
    };
    const Case cases[] = {
        {1.0f, 8.0f},       // the newest sample
        {8.0f, 1.0f},       // the oldest
        {3.0f, 6.0f},       // exactly on a sample: no interpolation
        {1.5f, 7.5f},       // between the two newest
        {0.5f, 4.5f},       // between the last and the first sample of the array
        {0.0f, 1.0f},       // the slot written next
        {9.0f, 8.0f},       // one whole line further back
        {100.25f, 4.75f},   // many lines further back
        {-2.0f, 3.0f},      // ahead of the write index wraps the other way
        {1.0e30f, 1.0f},    // far beyond any line: wraps in one step, not in a loop
        {notANumber, 1.0f}, // no position: the slot at the write index
        {infinity, 1.0f},
    };
    const ChorusDelayLine line = lineOneToEight();
    for (const Case& c : cases)
    {
        const float value = line.read(c.distance);
        if (c.distance == 1.0e30f)
        {
            EXPECT_TRUE(value >= 1.0f && value <= 8.0f) << value;
            continue;
        }
        EXPECT_FLOAT_EQ(value, c.expected) << "distance " << c.distance;
    }
}

TEST(ChorusDelayLine, ShrunkLineReducesTheOldWriteIndex)
{
    ChorusDelayLine line;
    line.resize(10);
    for (int n = 0; n < 7; ++n)
        line.write(1.0f);

    // Index 7 is beyond the new length: the write lands at 7 mod 4 and the content is fresh.
    line.resize(4);
    EXPECT_EQ(line.read(2.0f), 0.0f);
    line.write(5.0f);
    EXPECT_EQ(line.read(1.0f), 5.0f);
    EXPECT_EQ(line.read(2.0f), 0.0f);
}

TEST(ChorusDelayLine, LineWithoutSamplesReadsSilence)
{
    ChorusDelayLine never;
    never.write(1.0f);
    EXPECT_EQ(never.read(1.0f), 0.0f);

    ChorusDelayLine released = lineOneToEight();
    released.release();
    released.write(1.0f);
    EXPECT_EQ(released.read(1.0f), 0.0f);
}

TEST(ChorusLfo, QuarterCycleIncrementsStayOnTheSineAfterManyCycles)
{
    ChorusLfo lfo;
    lfo.setSampleRate(4.0);
    lfo.setFrequency(1.0f);
    const float expected[] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int n = 0; n < 40000; ++n)
        ASSERT_NEAR(lfo.tick(), expected[n % 4], 1e-5f) << n;
}

TEST(ChorusLfo, ExtremeRatesKeepTheOutputOnTheUnitRange)
{
    // A phase wrapped by repeated subtraction would never finish at 1e30 Hz.
    for (float frequency : {1.0e30f, -1.0e30f, 22050.5f, -0.7f, notANumber, infinity, -infinity})
    {
        ChorusLfo lfo;
        lfo.setSampleRate(44100.0);
        lfo.setFrequency(frequency);
        for (int n = 0; n < 1000; ++n)
        {
            const float value = lfo.tick();
            ASSERT_TRUE(value >= -1.0f && value <= 1.0f) << frequency << " at " << n;
        }
    }
}

TEST(StereoChorus, DelaysSweepBetweenTheirBoundsAndHoldAtDepthZero)
{
    StereoChorus chorus;
    chorus.prepare(44100.0f);
    settle(chorus, 1.0f, 0.5f);

    // Two seconds cover a whole cycle of both oscillators (0.7 Hz and 0.9 Hz).
    float minLeft = 1e9f, maxLeft = -1e9f, minRight = 1e9f, maxRight = -1e9f;
    for (int n = 0; n < 88200; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chorus.process(left, right);
        minLeft = std::min(minLeft, chorus.getDelayLeft());
        maxLeft = std::max(maxLeft, chorus.getDelayLeft());
        minRight = std::min(minRight, chorus.getDelayRight());
        maxRight = std::max(maxRight, chorus.getDelayRight());
    }
    EXPECT_NEAR(minLeft, 101.002f, 0.01f);
    EXPECT_NEAR(maxLeft, 301.002f, 0.01f);
    EXPECT_NEAR(minRight, 111.0015f, 0.01f);
    EXPECT_NEAR(maxRight, 311.0015f, 0.01f);

    settle(chorus, 0.0f, 0.5f);
    for (int n = 0; n < 1000; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chorus.process(left, right);
        ASSERT_FLOAT_EQ(chorus.getDelayLeft(), 100.002f);
        ASSERT_FLOAT_EQ(chorus.getDelayRight(), 110.0015f);
    }
}

TEST(StereoChorus, StoppedOscillatorsHoldTheDelays)
{
    StereoChorus chorus;
    settle(chorus, 1.0f, 0.5f);
    for (int n = 0; n < 5000; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chorus.process(left, right);
    }
    chorus.lfoLeft.setFrequency(0.0f);
    chorus.lfoRight.setFrequency(0.0f);
    float left = 0.0f, right = 0.0f;
    chorus.process(left, right);
    const float heldLeft = chorus.getDelayLeft();
    const float heldRight = chorus.getDelayRight();
    for (int n = 0; n < 100; ++n)
    {
        chorus.process(left, right);
        ASSERT_EQ(chorus.getDelayLeft(), heldLeft);
        ASSERT_EQ(chorus.getDelayRight(), heldRight);
    }
}

TEST(StereoChorus, ImpulseCrossesToTheOtherChannelAfterBothLines)
{
    struct Case
    {
        bool fromLeft;
        int directStart;   // first sample of the echo on the impulse's own channel
        float directFirst; // its weight there (the rest falls on the next sample)
    };
    // At depth 0 the delays are 100.002 (left) and 110.0015 (right) samples.
    const Case cases[] = {{true, 100, 0.998f}, {false, 110, 0.9985f}};
    for (const Case& c : cases)
    {
        StereoChorus chorus;
        chorus.prepare(44100.0f);
        settle(chorus, 0.0f, 1.0f);

        std::vector<float> direct, crossed;
        for (int n = 0; n < 400; ++n)
        {
            float left = n == 0 && c.fromLeft ? 1.0f : 0.0f;
            float right = n == 0 && !c.fromLeft ? 1.0f : 0.0f;
            chorus.process(left, right);
            direct.push_back(c.fromLeft ? left : right);
            crossed.push_back(c.fromLeft ? right : left);
        }

        for (int n = 0; n < c.directStart; ++n)
            ASSERT_EQ(direct[static_cast<std::size_t>(n)], 0.0f) << n;
        EXPECT_NEAR(direct[static_cast<std::size_t>(c.directStart)], c.directFirst, 1e-4f);
        EXPECT_NEAR(direct[static_cast<std::size_t>(c.directStart) + 1], 1.0f - c.directFirst,
                    1e-4f);

        // The other channel hears it only after passing both lines, scaled by 0.45.
        for (int n = 0; n < 210; ++n)
            ASSERT_EQ(crossed[static_cast<std::size_t>(n)], 0.0f) << n;
        EXPECT_GT(crossed[210], 0.4f);
        float crossedSum = 0.0f;
        for (int n = 200; n < 300; ++n)
            crossedSum += crossed[static_cast<std::size_t>(n)];
        EXPECT_NEAR(crossedSum, 0.45f, 1e-4f);
    }
}

TEST(StereoChorus, DryMixPassesInputExactlyWhileTheLinesRecord)
{
    StereoChorus chorus;
    chorus.prepare(48000.0f);
    settle(chorus, 0.5f, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int n = 0; n < 50; ++n)
    {
        const float inLeft = noise(random), inRight = noise(random);
        float left = inLeft, right = inRight;
        chorus.process(left, right);
        ASSERT_EQ(left, inLeft);
        ASSERT_EQ(right, inRight);
    }

    settle(chorus, 0.5f, 1.0f);
    float heard = 0.0f;
    for (int n = 0; n < 400; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chorus.process(left, right);
        heard += std::abs(left) + std::abs(right);
    }
    EXPECT_GT(heard, 1.0f);
}

TEST(StereoChorus, PrepareClearsTheLinesAndRestsTheOscillators)
{
    StereoChorus chorus;
    settle(chorus, 1.0f, 1.0f);
    chorus.lfoLeft.setFrequency(3.0f);
    chorus.lfoRight.setFrequency(3.6f);
    for (int n = 0; n < 500; ++n)
    {
        float left = 1.0f, right = -1.0f;
        chorus.process(left, right);
    }

    chorus.prepare(96000.0f);
    EXPECT_FLOAT_EQ(chorus.lfoLeft.getFrequency(), 0.7f);
    EXPECT_FLOAT_EQ(chorus.lfoRight.getFrequency(), 0.9f);
    EXPECT_EQ(chorus.getDelayLeft(), 0.0f);
    EXPECT_EQ(chorus.getDelayRight(), 0.0f);
    for (int n = 0; n < 1000; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chorus.process(left, right);
        ASSERT_EQ(left, 0.0f) << n;
        ASSERT_EQ(right, 0.0f) << n;
    }
}

TEST(StereoChorus, ClearLinesForgetsPoisonedSamplesAndKeepsTheSweep)
{
    StereoChorus poisoned, fresh;
    for (StereoChorus* chorus : {&poisoned, &fresh})
    {
        settle(*chorus, 0.8f, 0.5f);
        chorus->lfoLeft.setFrequency(2.0f);
        chorus->lfoRight.setFrequency(2.4f);
    }
    for (int n = 0; n < 600; ++n)
    {
        float left = n % 2 ? notANumber : infinity, right = -infinity;
        poisoned.process(left, right);
        float quietLeft = 0.0f, quietRight = 0.0f;
        fresh.process(quietLeft, quietRight);
    }
    poisoned.clearLines();
    for (int n = 0; n < 2000; ++n)
    {
        const float in = std::sin(0.01f * static_cast<float>(n));
        float left = in, right = -in, expectedLeft = in, expectedRight = -in;
        poisoned.process(left, right);
        fresh.process(expectedLeft, expectedRight);
        ASSERT_EQ(left, expectedLeft) << n;
        ASSERT_EQ(right, expectedRight) << n;
    }
}

TEST(StereoChorus, AnySampleRateKeepsProcessingInsideTheLines)
{
    // Below 10 Hz a 0.1 s line would hold no sample; below about 3.1 kHz the sweep is
    // longer than the line and the read position wraps.
    for (float rate : {0.0f, 5.0f, 10.0f, 2000.0f, 3000.0f, 44100.0f, 192000.0f, -48000.0f,
                       notANumber, infinity})
    {
        StereoChorus chorus;
        chorus.prepare(rate);
        settle(chorus, 1.0f, 0.5f);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int n = 0; n < 3000; ++n)
        {
            float left = noise(random), right = noise(random);
            chorus.process(left, right);
            ASSERT_TRUE(std::isfinite(left) && std::isfinite(right)) << rate << " at " << n;
        }
    }
}
