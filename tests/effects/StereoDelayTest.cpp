/*
 * Tests the Biquad filter sections and the StereoDelay built on them. The Biquad tests measure
 * Butterworth low- and high-pass magnitudes from impulse responses, check stability with the
 * cutoff at or above Nyquist, and check that an unusable rate leaves a section that outputs
 * silence. The delay tests check how a time in seconds becomes a line length, truncated and
 * limited to the capacity, with unusable times ignored. Impulse echoes are compared sample by
 * sample with a model: the wet-path impulse response repeated every period and scaled by feedback.
 * Further tests cover the dry mix, shortened lines, prepare, and clearing history after huge or
 * non-finite input.
 */
#include "effects/StereoDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Every delay here is prepared at this rate, and the reference wet path is designed at the same
// rate so its filters match.
constexpr double testRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

/** The wet path on its own: a 12 kHz low-pass into a 150 Hz high-pass, fed a unit impulse. */
std::vector<float> wetPathImpulseResponse(double rate, int count)
{
    // Butterworth Q, about 0.7071.
    const double q = 1.0f / std::sqrt(2.0f);
    Biquad lowPass;
    Biquad highPass;
    lowPass.design(BiquadType::LowPass, 12000.0, rate, q, 0.0);
    highPass.design(BiquadType::HighPass, 150.0, rate, q, 0.0);
    std::vector<float> response(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
        response[static_cast<std::size_t>(n)] =
            highPass.process(lowPass.process(n == 0 ? 1.0f : 0.0f));
    return response;
}

/** Magnitude of a section's frequency response, from its (decayed) impulse response. */
double magnitudeAt(Biquad section, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    // After 40000 samples the response has decayed, so this finite sum of h[n] e^(-i 2 pi f n /
    // rate) stands in for the frequency response. The section is a by-value copy, so the caller's
    // filter state is untouched.
    for (int n = 0; n < 40000; ++n)
    {
        const double h = section.process(n == 0 ? 1.0f : 0.0f);
        sum += h * std::polar(1.0, -2.0 * pi * frequency * n / rate);
    }
    return std::abs(sum);
}

// At a power-of-two rate a whole number of samples is an exact time in seconds.
constexpr float lengthRate = 65536.0f;
float exactSeconds(int samples)
{
    // Whole-sample counts up to 2^24 divided by 65536 are exact in float and multiply back to the
    // same integer. For example, 1000 gives exactly 0.0152587890625 s, so truncation cannot lose a
    // sample.
    return static_cast<float>(samples) / lengthRate;
}

/** A delay on the heap (its lines are 12 MB), prepared, fully wet, with both lengths set. */
std::unique_ptr<StereoDelay> makeWetDelay(int lengthLeft, int lengthRight, float feedback)
{
    auto delay = std::make_unique<StereoDelay>();
    delay->setMix(1.0f);
    delay->prepare(testRate); // ends the mix ramp at its target
    // Times are given at lengthRate, not testRate, so the lengths are exactly the requested sample
    // counts.
    delay->setLeftTime(exactSeconds(lengthLeft), lengthRate);
    delay->setRightTime(exactSeconds(lengthRight), lengthRate);
    delay->setFeedback(feedback);
    return delay;
}

/** Echoes of a unit impulse: each repeat is the wet-path response, scaled by the feedback. */
std::vector<float> expectedEchoes(int length, float feedback, int count)
{
    // Length 0 is treated as a one-sample period, matching what the delay does with it.
    const int period = std::max(length, 1);
    const std::vector<float> wet = wetPathImpulseResponse(testRate, count);
    std::vector<float> expected(static_cast<std::size_t>(count), 0.0f);
    double gain = 1.0;
    // The k-th echo starts at k * period with gain feedback^(k-1), and every echo adds its full
    // wet response so overlapping tails sum. With length 100 and feedback 0.5, echoes start at
    // 100, 200 and 300 with gains 1, 0.5 and 0.25.
    for (int start = period; start < count; start += period, gain *= feedback)
        for (int n = start; n < count; ++n)
            expected[static_cast<std::size_t>(n)] +=
                static_cast<float>(gain * wet[static_cast<std::size_t>(n - start)]);
    return expected;
}
} // namespace

TEST(Biquad, DesignsButterworthLowAndHighPass)
{
    struct Case
    {
        int type;
        double cutoff;
        double probe;
        double expectedMagnitude;
    };
    const double q = 1.0f / std::sqrt(2.0f);
    // In the passband the magnitude is 1, at the cutoff it is sqrt(0.5), i.e. -3 dB, and the
    // stopband is near 0. The low-pass is probed at 23990 Hz, just under the 24 kHz Nyquist of
    // testRate.
    const Case cases[] = {
        {BiquadType::LowPass, 12000.0, 0.0, 1.0},
        {BiquadType::LowPass, 12000.0, 12000.0, std::sqrt(0.5)},
        {BiquadType::LowPass, 12000.0, 23990.0, 0.0},
        {BiquadType::HighPass, 150.0, 0.0, 0.0},
        {BiquadType::HighPass, 150.0, 150.0, std::sqrt(0.5)},
        {BiquadType::HighPass, 150.0, 12000.0, 1.0},
    };
    for (const Case& c : cases)
    {
        Biquad section;
        section.design(c.type, c.cutoff, testRate, q, 0.0);
        EXPECT_NEAR(magnitudeAt(section, c.probe, testRate), c.expectedMagnitude, 2e-3)
            << "type " << c.type << " cutoff " << c.cutoff << " probe " << c.probe;
    }
}

TEST(Biquad, LowPassAboveNyquistStaysStableAndPassesDc)
{
    // 12 kHz is at or above Nyquist at these rates.
    const double q = 1.0f / std::sqrt(2.0f);
    // At these rates Nyquist is 4 kHz, 11.025 kHz and 12 kHz, so the 12 kHz cutoff is never below
    // it.
    for (double rate : {8000.0, 22050.0, 24000.0})
    {
        Biquad section;
        section.design(BiquadType::LowPass, 12000.0, rate, q, 0.0);
        float last = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            last = section.process(n == 0 ? 1.0f : 0.0f);
            ASSERT_TRUE(std::isfinite(last)) << rate;
        }
        // A decay below 1e-6 within 20000 samples shows the section is stable.
        EXPECT_LT(std::abs(last), 1e-6f) << rate;
        // A fresh section, so the DC measurement starts from zero state and not from the tail of
        // the run above.
        section = Biquad();
        section.design(BiquadType::LowPass, 12000.0, rate, q, 0.0);
        EXPECT_NEAR(magnitudeAt(section, 0.0, rate), 1.0, 1e-3) << rate;
    }
}

TEST(Biquad, UnusableRateLeavesTheSectionUndesigned)
{
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()})
    {
        Biquad section;
        section.design(BiquadType::LowPass, 12000.0, rate, 0.7, 0.0);
        // The second call shows the output stays silent, not just on the first sample.
        EXPECT_EQ(section.process(1.0f), 0.0f) << rate;
        EXPECT_EQ(section.process(1.0f), 0.0f) << rate;
    }
}

TEST(StereoDelay, TimeBecomesTruncatedLengthWithinCapacity)
{
    struct Case
    {
        float seconds;
        float rate;
        int expectedLength;
    };
    // Lengths are seconds times rate, truncated, with zero or negative times giving 0. Both times
    // above the line limit, 8 s at 384 kHz and 7.9 s at 1e9 Hz, come out at the capacity instead
    // of being rejected.
    const Case cases[] = {
        {1.0f, 44100.0f, 44100},
        {0.1f, 44100.0f, 4410},
        {0.25f, 48000.0f, 12000},
        {1.0f / 3.0f, 48000.0f, 16000},
        {8.0f, 192000.0f, 1536000},
        {8.0f, 384000.0f, StereoDelay::capacity},
        {7.9f, 1.0e9f, StereoDelay::capacity},
        {0.0f, 48000.0f, 0},
        {-0.5f, 48000.0f, 0},
    };
    // One delay for all cases, so each expected length also shows that the previous case's length
    // was replaced.
    auto delay = std::make_unique<StereoDelay>();
    for (const Case& c : cases)
    {
        delay->setLeftTime(c.seconds, c.rate);
        delay->setRightTime(c.seconds, c.rate);
        EXPECT_EQ(delay->getLengthLeft(), c.expectedLength) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(delay->getLengthRight(), c.expectedLength) << c.seconds << " s at " << c.rate;
    }
}

TEST(StereoDelay, UnusableTimeKeepsThePreviousLength)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        float seconds;
        float rate;
    };
    // Unlike an over-long length, 8.01 s is over the time limit and is rejected outright. The same
    // holds for non-finite seconds and a NaN or infinite rate.
    const Case cases[] = {{8.01f, 48000.0f},     {nan, 48000.0f}, {infinity, 48000.0f},
                          {-infinity, 48000.0f}, {0.5f, nan},     {0.0f, infinity}};
    auto delay = std::make_unique<StereoDelay>();
    for (const Case& c : cases)
    {
        // Known lengths of 24000 and 12000 are set before each case, so a rejected time shows up
        // as these values unchanged.
        delay->setLeftTime(0.5f, 48000.0f);
        delay->setRightTime(0.25f, 48000.0f);
        delay->setLeftTime(c.seconds, c.rate);
        delay->setRightTime(c.seconds, c.rate);
        EXPECT_EQ(delay->getLengthLeft(), 24000) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(delay->getLengthRight(), 12000) << c.seconds << " s at " << c.rate;
    }
}

TEST(StereoDelay, ImpulseRepeatsEveryPeriodScaledByFeedbackAndFiltered)
{
    struct Case
    {
        int length;
        float feedback;
    };
    // Lengths 0 and 1 both delay by one sample; feedback 1 repeats without decay.
    const Case cases[] = {{0, 0.0f}, {1, 0.0f}, {1, 0.5f}, {2, 0.9f}, {100, 0.5f}, {480, 1.0f}};
    for (const Case& c : cases)
    {
        auto delay = makeWetDelay(c.length, 0, c.feedback);
        // Four periods of echoes, plus 300 samples for the tail of the wet filters.
        const int count = 4 * std::max(c.length, 1) + 300;
        const std::vector<float> expected = expectedEchoes(c.length, c.feedback, count);
        for (int n = 0; n < count; ++n)
        {
            delay->process(n == 0 ? 1.0f : 0.0f, 0.0f);
            ASSERT_NEAR(delay->getOutputLeft(), expected[static_cast<std::size_t>(n)], 1e-5f)
                << "length " << c.length << " feedback " << c.feedback << " sample " << n;
            // Exact zero: the right line is fed nothing and must stay silent.
            ASSERT_EQ(delay->getOutputRight(), 0.0f) << "left input leaked to the right";
        }
    }
}

TEST(StereoDelay, ChannelsKeepTheirOwnPeriods)
{
    auto delay = makeWetDelay(30, 70, 0.5f);
    const int count = 400;
    const std::vector<float> expectedLeft = expectedEchoes(30, 0.5f, count);
    const std::vector<float> expectedRight = expectedEchoes(70, 0.5f, count);
    for (int n = 0; n < count; ++n)
    {
        delay->process(n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f);
        ASSERT_NEAR(delay->getOutputLeft(), expectedLeft[static_cast<std::size_t>(n)], 1e-5f) << n;
        ASSERT_NEAR(delay->getOutputRight(), expectedRight[static_cast<std::size_t>(n)], 1e-5f)
            << n;
    }
}

TEST(StereoDelay, DryMixPassesInputExactlyWhileTheLinesRecord)
{
    auto delay = std::make_unique<StereoDelay>();
    delay->setMix(0.0f);
    delay->prepare(testRate);
    delay->setLeftTime(exactSeconds(1000), lengthRate);
    delay->setRightTime(exactSeconds(1000), lengthRate);

    const float input[] = {0.3f, -0.7f, 0.01f, 1.0f, -1.0f};
    // With mix 0 the output must equal the input bitwise, not approximately, while the input is
    // still written into the lines.
    for (float x : input)
    {
        delay->process(x, -x);
        EXPECT_EQ(delay->getOutputLeft(), x);
        EXPECT_EQ(delay->getOutputRight(), -x);
    }

    // Once wet, the recorded input comes back one period after it went in.
    delay->setMix(1.0f);
    const int count = 1200;
    const std::vector<float> wet = wetPathImpulseResponse(testRate, count);
    // n counts from the first input sample, and five samples have already been processed. The echo
    // of input[k] therefore starts at n = 1000 + k.
    for (int n = 5; n < count; ++n)
    {
        delay->process(0.0f, 0.0f);
        if (n < 1000)
            continue;
        float expected = 0.0f;
        // k <= n - 1000 keeps the wet-response index non-negative while only some of the five
        // inputs have echoed.
        for (int k = 0; k < 5 && k <= n - 1000; ++k)
            expected += input[k] * wet[static_cast<std::size_t>(n - 1000 - k)];
        ASSERT_NEAR(delay->getOutputLeft(), expected, 1e-5f) << n;
        ASSERT_NEAR(delay->getOutputRight(), -expected, 1e-5f) << n;
    }
}

TEST(StereoDelay, ShortenedLineWrapsAfterTheNextSample)
{
    auto delay = makeWetDelay(100, 100, 0.0f);
    for (int n = 0; n < 50; ++n)
        delay->process(0.0f, 0.0f);

    // The write index (50) now lies beyond the new length: the next sample still uses it, then
    // the line restarts at 0. What was written at 50 is never read back.
    delay->setLeftTime(exactSeconds(10), lengthRate);
    delay->process(1.0f, 0.0f);
    // Feedback is 0 and the line held only zeros, so this sample is silent whatever index it uses.
    EXPECT_EQ(delay->getOutputLeft(), 0.0f);

    // After the wrap the line behaves as a fresh 10-sample delay, from the very next sample.
    const std::vector<float> expected = expectedEchoes(10, 0.0f, 60);
    for (int n = 0; n < 60; ++n)
    {
        delay->process(n == 0 ? 1.0f : 0.0f, 0.0f);
        ASSERT_NEAR(delay->getOutputLeft(), expected[static_cast<std::size_t>(n)], 1e-6f) << n;
    }
}

TEST(StereoDelay, LongestLineUsesTheWholeCapacity)
{
    // 8 s at 192 kHz fills the line exactly; 8 s at 384 kHz is limited to it.
    for (float rate : {192000.0f, 384000.0f})
    {
        auto delay = makeWetDelay(0, 0, 0.0f);
        delay->setLeftTime(8.0f, rate);
        int firstEcho = -1;
        // A delay of exactly capacity samples puts the first echo at n = capacity, so the loop
        // runs one sample past it and stops at the first non-zero output.
        for (int n = 0; n <= StereoDelay::capacity && firstEcho < 0; ++n)
        {
            delay->process(n == 0 ? 1.0f : 0.0f, 0.0f);
            if (delay->getOutputLeft() != 0.0f)
                firstEcho = n;
        }
        EXPECT_EQ(firstEcho, StereoDelay::capacity) << rate;
    }
}

TEST(StereoDelay, PrepareClearsTheLinesButKeepsLengthsFeedbackAndMix)
{
    auto delay = makeWetDelay(20, 20, 0.5f);
    for (int n = 0; n < 15; ++n)
        delay->process(1.0f, 1.0f);

    // Prepare clears the lines, but length 20, feedback 0.5 and full wet mix remain. The echoes
    // then match a fresh delay with those settings.
    delay->prepare(testRate);
    const std::vector<float> expected = expectedEchoes(20, 0.5f, 100);
    for (int n = 0; n < 100; ++n)
    {
        delay->process(n == 0 ? 1.0f : 0.0f, 0.0f);
        ASSERT_NEAR(delay->getOutputLeft(), expected[static_cast<std::size_t>(n)], 1e-6f) << n;
        ASSERT_EQ(delay->getOutputRight(), 0.0f) << n;
    }
}

// Clearing stops at the highest index written; what lies there from a longer line must be
// cleared too, or it comes back when the line grows again.
TEST(StereoDelay, ClearReachesWhatALongerLineWroteBeforeItShrank)
{
    // With feedback 1 and constant input, all 1000 left slots fill with content that never decays.
    auto delay = makeWetDelay(1000, 3, 1.0f);
    for (int n = 0; n < 1500; ++n)
        delay->process(1.0f, 1.0f);
    delay->setLeftTime(exactSeconds(10), lengthRate);
    for (int n = 0; n < 20; ++n)
        delay->process(1.0f, 1.0f);

    delay->clearHistory(); // the wet filters too, so that any echo would show at once
    delay->setLeftTime(exactSeconds(1000), lengthRate);
    delay->setRightTime(exactSeconds(1000), lengthRate);
    // 1200 samples is longer than the 1000-sample period, so any stale slot would reach the
    // output.
    for (int n = 0; n < 1200; ++n)
    {
        delay->process(0.0f, 0.0f);
        ASSERT_EQ(delay->getOutputLeft(), 0.0f) << n;
        ASSERT_EQ(delay->getOutputRight(), 0.0f) << n;
    }
}

// For a delay whose lines or filters hold values that are not finite: clearHistory makes it
// sound as one that never heard them.
TEST(StereoDelay, ClearHistoryForgetsPoisonedLinesAndFilters)
{
    auto poisoned = makeWetDelay(20, 30, 0.5f);
    auto fresh = makeWetDelay(20, 30, 0.5f);
    // Float max is not infinite itself, but once summed with feedback it can overflow.
    const float spoilt[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max()};
    for (int n = 0; n < 100; ++n)
    {
        poisoned->process(spoilt[n % 3], spoilt[(n + 1) % 3]);
        fresh->process(0.0f, 0.0f);
    }
    poisoned->clearHistory();
    // Both delays leave this step cleared. Exact equality below requires clearHistory to remove
    // every trace of the non-finite input, in the lines and in the filters.
    fresh->clear();
    for (int n = 0; n < 200; ++n)
    {
        // A mixed input keeps both channels and the feedback path busy, so any difference left in
        // the state would show.
        const float in = n % 7 == 0 ? 0.5f : -0.25f;
        poisoned->process(in, -in);
        fresh->process(in, -in);
        ASSERT_EQ(poisoned->getOutputLeft(), fresh->getOutputLeft()) << n;
        ASSERT_EQ(poisoned->getOutputRight(), fresh->getOutputRight()) << n;
    }
}
