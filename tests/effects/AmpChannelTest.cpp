/*
 * Tests the amp channel's building blocks and the channel itself. The blocks are the diode
 * waveshaper table, the one-pole anti-alias low pass and the drive filter's design and response.
 * For the channel it tests the gain, mix, saturation and recovery from non-finite values of
 * processDistortion, and the convolution of processCabinet with CabinetImpulseResponse. Most
 * checks read designs back through getters: coefficients, design count, design rate and convolver
 * layout. AllocationCounter brackets the per-sample calls and clearHistory to show that they do
 * not allocate.
 */
#include "effects/AmpChannel.h"
#include "AllocationCounter.h"
#include "effects/CabinetImpulseResponse.h"
#include "effects/OnePoleLowPass.h"
#include "effects/WaveshaperTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

// The drive filter's gain in dB at f Hz, evaluated at the oversampled rate it runs at.
double driveGainDb(const AmpChannel::DriveCoefficients& c, double f, double rate)
{
    // z^-1 on the unit circle at eight times the host rate, the rate the drive filter runs at. For
    // example, 1 kHz at 44.1 kHz lands at angle -2π·1000/352800.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / (8.0 * rate));
    const std::complex<double> z2 = z1 * z1;
    // H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2), with the float coefficients
    // widened to double before the complex arithmetic.
    const auto num = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2;
    const auto den = double(c.a0) + double(c.a1) * z1 + double(c.a2) * z2;
    return 20.0 * std::log10(std::abs(num / den));
}

//==============================================================================
TEST(WaveshaperTable, SolvesTheDiodeEquationAndHasItsShape)
{
    // Entry i stands for the input u = (i - 5000) / 1000, so the indexes 0 to 10000 cover u from
    // -5 to 5 in steps of 0.001.
    const WaveshaperTable& table = WaveshaperTable::get();
    EXPECT_EQ(table[5000], 0.0f);
    for (int i = 0; i < WaveshaperTable::size; ++i)
    {
        const double v = table[i];
        const double u = (i - 5000) / 1000.0;
        // The residual of v + 0.02 sinh(v / 0.026) = u, scaled by its slope at v.
        const double slope = 1.0 + 0.02 / 0.026 * std::cosh(v / 0.026);
        // Dividing by the derivative 1 + (0.02/0.026) cosh(v/0.026) turns the residual into an
        // error in v. Without it, the huge cosh near the ends would make a tiny error in v look
        // large.
        ASSERT_NEAR((v + 0.02 * std::sinh(v / 0.026) - u) / slope, 0.0, 1e-8) << "entry " << i;
        // Odd symmetry: entry 10000 - i mirrors entry i, for example 9500 against 500.
        ASSERT_EQ(table[10000 - i], -table[i]) << "entry " << i;
        if (i > 0)
        {
            // Strictly increasing, which the interpolation test below relies on to bracket a value
            // between two entries.
            ASSERT_GT(table[i], table[i - 1]) << "entry " << i;
        }
    }
    // At u = 4.5 (entry 9500) the curve has flattened to about 0.158. Entry 10000, at u = 5, adds
    // only about 0.003 more.
    EXPECT_NEAR(table[9500], 0.158, 0.001);
    EXPECT_NEAR(table[500], -0.158, 0.001);
    EXPECT_NEAR(table[10000], 0.161, 0.001);
    // Central difference over two entries, 0.002 apart in u, hence the halving and the factor
    // 1000.
    const double slopeAtZero = (table[5001] - table[4999]) / 2.0 * 1000.0;
    // At v = 0 the equation's slope du/dv is 1 + 0.02/0.026, so dv/du is its inverse, about 0.565.
    EXPECT_NEAR(slopeAtZero, 1.0 / (1.0 + 0.02 / 0.026), 1e-4);
}

// shapeDriveOutput reads entry 5000 + 1000·y, clamped to the entries 500 and 9500 (y in ±4.5), and
// maps NaN to 0.
TEST(AmpChannel, ShapingReadsEntriesExactlyInterpolatesBetweenAndSurvivesAnyValue)
{
    const WaveshaperTable& table = WaveshaperTable::get();
    struct Case
    {
        const char* name;
        float y;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // For example, 0.5 reads entry 5500 and -1.25 reads entry 3750 exactly. 100 and infinity stop
    // at entry 9500, and minus infinity stops at entry 500.
    const Case cases[] = {
        {"zero", 0.0f, 0.0f},
        {"on an entry", 0.5f, table[5500]},
        {"negative entry", -1.25f, table[3750]},
        {"clamped high", 100.0f, table[9500]},
        {"clamped low", -7.0f, table[500]},
        {"the clamp itself", 4.5f, table[9500]},
        {"infinity", inf, table[9500]},
        {"minus infinity", -inf, table[500]},
        {"not a number", nan, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AmpChannel::shapeDriveOutput(c.y), c.expected) << c.name;

    // Between two entries the value lies between them (the curve is smooth and increasing).
    const float between = AmpChannel::shapeDriveOutput(0.1234f);
    // 0.1234 maps to index 5123.4, so the result must lie 0.4 of the way from entry 5123 to entry
    // 5124.
    EXPECT_GT(between, table[5123]);
    EXPECT_LT(between, table[5124]);
    EXPECT_NEAR(between, table[5123] + 0.4f * (table[5124] - table[5123]), 1e-7);
}

TEST(OnePoleLowPass, DesignsThePrewarpedLowPassAndStaysStableAtNyquist)
{
    OnePoleLowPass filter;
    // A default-constructed filter is already designed, and |a1| < 1 means its pole is inside the
    // unit circle.
    EXPECT_LT(std::fabs(filter.getA1()), 1.0f) << "designed at Nyquist by its constructor";

    // Half the design rate at eight times it: the same coefficients at every rate.
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        // A cutoff of half the rate at eight times that rate is always 1/16 of the design rate, so
        // tan(π·fc/fs) = tan(π/16) whatever the rate.
        filter.design(rate * 0.5f, 8.0f * rate);
        // Bilinear one-pole with k = 1/tan(π·fc/fs): b0 = b1 = 1/(1+k) and a1 = (1-k)/(1+k). DC
        // gain (b0+b1)/(1+a1) then works out to exactly 1.
        const double k = 1.0 / std::tan(pi / 16.0);
        EXPECT_NEAR(filter.getB0(), 1.0 / (1.0 + k), 1e-6);
        EXPECT_EQ(filter.getB1(), filter.getB0());
        EXPECT_NEAR(filter.getA1(), (1.0 - k) / (1.0 + k), 1e-6);
    }

    struct Case
    {
        const char* name;
        float cutoff, rate;
    };
    // Cutoffs at or past Nyquist, zero, negative or NaN must still give a stable, finite filter
    // with unit DC gain.
    const Case limited[] = {
        {"at Nyquist", 22050.0f, 44100.0f},
        {"above Nyquist", 40000.0f, 44100.0f},
        {"far above", 1e9f, 44100.0f},
        {"negative", -100.0f, 44100.0f},
        {"zero", 0.0f, 44100.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 44100.0f},
    };
    for (const Case& c : limited)
    {
        filter.design(c.cutoff, c.rate);
        EXPECT_LT(std::fabs(filter.getA1()), 1.0f) << c.name;
        EXPECT_TRUE(std::isfinite(filter.getB0())) << c.name;
        // Unit gain at DC whatever the cutoff.
        EXPECT_NEAR((filter.getB0() + filter.getB1()) / (1.0f + filter.getA1()), 1.0f, 1e-3)
            << c.name;
    }

    filter.design(1000.0f, 44100.0f);
    const float b0 = filter.getB0();
    // A zero rate is refused: the previous 1 kHz design stays in place.
    filter.design(1000.0f, 0.0f); // unusable rate: unchanged
    EXPECT_EQ(filter.getB0(), b0);
}

//==============================================================================
TEST(AmpChannel, DriveFilterHasUnitGainOutsideAndTheDocumentedBoost)
{
    auto amp = std::make_unique<AmpChannel>();
    amp->setDrive(1.0f, 44100.0);
    const auto full = amp->getDriveCoefficients();
    // Full drive leaves DC at 0 dB and lifts 1 kHz by about 44.8 dB.
    EXPECT_NEAR(driveGainDb(full, 0.0, 44100.0), 0.0, 1e-3);
    EXPECT_NEAR(driveGainDb(full, 1000.0, 44100.0), 44.8, 0.3);
    // Unit gain again at the oversampled Nyquist frequency, where the bilinear transform puts
    // the prototype's infinite frequency.
    EXPECT_NEAR(driveGainDb(full, 4.0 * 44100.0, 44100.0), 0.0, 0.01);

    // Even with no drive, a sweep in 5 % steps from 1 Hz to 20 kHz finds a peak of about 6 dB.
    amp->setDrive(0.0f, 44100.0);
    const auto none = amp->getDriveCoefficients();
    double peak = 0.0;
    for (double f = 1.0; f < 20000.0; f *= 1.05)
        peak = std::max(peak, driveGainDb(none, f, 44100.0));
    EXPECT_NEAR(peak, 6.0, 0.2);
}

TEST(AmpChannel, DesignsOnlyWhenDriveOrRateChangeAndUsesTheDocumentedRange)
{
    auto amp = std::make_unique<AmpChannel>();
    // The constructor designs once, for drive 0.9 at 44.1 kHz.
    EXPECT_EQ(amp->getDriveDesignCount(), 1); // drive 0.9 at 44.1 kHz by the constructor
    EXPECT_EQ(amp->getLastDesignDrive(), 0.9f);

    // The same drive and rate again cause no redesign. A new rate or a new drive each add one.
    amp->setDrive(0.9f, 44100.0);
    EXPECT_EQ(amp->getDriveDesignCount(), 1);
    amp->setDrive(0.9f, 48000.0);
    EXPECT_EQ(amp->getDriveDesignCount(), 2);
    EXPECT_EQ(amp->getDesignRate(), 48000.0f);
    amp->setDrive(0.5f, 48000.0);
    EXPECT_EQ(amp->getDriveDesignCount(), 3);

    // Reference coefficients at the top of the range, for comparing against the clamped drive
    // below.
    amp->setDrive(1.0f, 48000.0);
    const auto one = amp->getDriveCoefficients();
    struct Case
    {
        const char* name;
        float drive;
        float applied;
    };
    // Drive is clamped to [0, 1]: +infinity gives 1 and NaN gives 0. Every case must still produce
    // finite coefficients with a0 > 0.
    const Case cases[] = {
        {"above the range", 7.0f, 1.0f},
        {"below the range", -3.0f, 0.0f},
        {"infinity", std::numeric_limits<float>::infinity(), 1.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases)
    {
        amp->setDrive(c.drive, 48000.0);
        EXPECT_EQ(amp->getLastDesignDrive(), c.applied) << c.name;
        const auto k = amp->getDriveCoefficients();
        EXPECT_TRUE(std::isfinite(k.a0) && std::isfinite(k.b0) && k.a0 > 0.0f) << c.name;
    }
    // The previous case left drive 0, so 7 triggers a fresh design. Clamped to 1, it must equal
    // the drive-1 coefficients bit for bit.
    amp->setDrive(7.0f, 48000.0);
    const auto clamped = amp->getDriveCoefficients();
    EXPECT_EQ(clamped.b0, one.b0);
    EXPECT_EQ(clamped.a0, one.a0);

    const int designs = amp->getDriveDesignCount();
    // Rates of zero and NaN are ignored: no design is made for them.
    amp->setDrive(0.3f, 0.0);
    amp->setDrive(0.3f, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(amp->getDriveDesignCount(), designs) << "unusable rates are ignored";
}

TEST(AmpChannel, DryMixPassesInputExactlyAndSilenceStaysSilent)
{
    auto amp = std::make_unique<AmpChannel>();
    // With mix 0 the wet path must not leak at all, even with input gain 2. The output is
    // bit-identical to the input.
    amp->setMix(0.0f);
    amp->setInputGain(2.0f);
    for (int n = 0; n < 2000; ++n)
    {
        const float in = 0.7f * static_cast<float>(std::sin(0.01 * n));
        float x = in;
        amp->processDistortion(x);
        ASSERT_EQ(x, in) << "sample " << n;
    }

    // A fresh channel fed zeros must output exact zeros, so neither filter adds any offset.
    auto quiet = std::make_unique<AmpChannel>();
    for (int n = 0; n < 1000; ++n)
    {
        float x = 0.0f;
        quiet->processDistortion(x);
        ASSERT_EQ(x, 0.0f) << "sample " << n;
    }
}

TEST(AmpChannel, SmallSignalGainAndSaturationLevel)
{
    // After the ramps, a constant input settles at the drive filter's DC gain (1, up to the
    // rounding of its single-precision coefficients): the wet output is the shaped
    // (1.5 g x) times the make-up gain and 0.38.
    struct Case
    {
        const char* name;
        float input;
        float expected;
    };
    // A temporary channel with the default drive of 0.9, used only for its coefficients.
    const auto c = AmpChannel().getDriveCoefficients(); // drive 0.9 by default
    // DC gain = (b0 + b1 + b2) / (a0 + a1 + a2), the transfer function at z = 1.
    const double dcGain = (double(c.b0) + c.b1 + c.b2) / (double(c.a0) + c.a1 + c.a2);
    EXPECT_NEAR(dcGain, 1.0, 0.02);
    const double slope = 1.0 / (1.0 + 0.02 / 0.026);
    // Small case: 1.5e-3 · dcGain · 0.565 (the table slope at zero) · 6.2215986 · 0.38, which
    // comes to about 0.002. The ±100 cases clamp to entries 9500 and 500.
    const Case cases[] = {
        {"small", 1e-3f, float(1.5e-3 * dcGain * slope * 6.2215986 * 0.38)},
        {"saturated", 100.0f, float(WaveshaperTable::get()[9500] * 6.2215986 * 0.38)},
        {"saturated negative", -100.0f, float(WaveshaperTable::get()[500] * 6.2215986 * 0.38)},
    };
    for (const Case& c : cases)
    {
        auto amp = std::make_unique<AmpChannel>();
        float x = 0.0f;
        // 20000 samples of constant input let the ramps and the drive filter settle before the
        // last sample is checked.
        for (int n = 0; n < 20000; ++n)
        {
            x = c.input;
            amp->processDistortion(x);
        }
        // The tolerance is 0.2 % of the expected value.
        EXPECT_NEAR(x, c.expected, std::fabs(c.expected) * 2e-3) << c.name;
    }
    // 0.158 · 6.2215986 · 0.38 is about 0.373, the saturated output level.
    EXPECT_NEAR(WaveshaperTable::get()[9500] * 6.2215986 * 0.38, 0.373, 0.002);
}

TEST(AmpChannel, NonFiniteInputResetsTheDriveFilterAndProcessingRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf})
    {
        auto amp = std::make_unique<AmpChannel>();
        amp->setMix(0.5f);
        float x = bad;
        // One bad sample at mix 0.5. The three 0.25 samples after it flush the interpolation that
        // still carries it.
        amp->processDistortion(x);
        // The bad sample is still interpolated into the next one's sub-samples, and clears
        // the filter again; from then on everything is finite.
        for (int n = 0; n < 3; ++n)
        {
            x = 0.25f;
            amp->processDistortion(x);
        }
        // From here on, every output must be finite.
        for (int n = 0; n < 1000; ++n)
        {
            x = 0.25f * static_cast<float>(std::sin(0.02 * n));
            amp->processDistortion(x);
            ASSERT_TRUE(std::isfinite(x)) << bad << ", sample " << n;
        }
    }

    // Gain and mix that are not finite are ignored.
    auto amp = std::make_unique<AmpChannel>();
    // A NaN input gain and an infinite mix are ignored, so the output stays finite.
    amp->setInputGain(nan);
    amp->setMix(inf);
    for (int n = 0; n < 1000; ++n)
    {
        float x = 0.5f;
        amp->processDistortion(x);
        ASSERT_TRUE(std::isfinite(x)) << "sample " << n;
    }
}

TEST(AmpChannel, ResetDesignsTheAntiAliasFilterAndClearsTheDriveFilter)
{
    auto used = std::make_unique<AmpChannel>();
    used->setDrive(0.7f, 48000.0);
    for (int n = 0; n < 500; ++n)
    {
        // The last sample is zero, so any leftover output after the reset could only come from
        // stale filter state.
        float x = n < 499 ? 0.5f * static_cast<float>(std::sin(0.05 * n)) : 0.0f;
        used->processDistortion(x);
    }
    // reset designs the anti-alias filter at half the rate and eight times the rate, giving the
    // same tan(π/16) numbers as the OnePoleLowPass test.
    used->reset(48000.0);
    const double k = 1.0 / std::tan(pi / 16.0);
    EXPECT_NEAR(used->getAntiAlias().getB0(), 1.0 / (1.0 + k), 1e-6);
    EXPECT_NEAR(used->getAntiAlias().getA1(), (1.0 - k) / (1.0 + k), 1e-6);

    // The last input was silent and both filters are cleared, so silence stays exactly
    // silent: a drive filter still ringing from before would show here.
    for (int n = 0; n < 50; ++n)
    {
        float x = 0.0f;
        used->processDistortion(x);
        ASSERT_EQ(x, 0.0f) << "sample " << n;
    }
}

TEST(AmpChannel, ResetForANewRateDesignsTheDriveFilterForIt)
{
    // Settings applied before a host prepares were designed for the rate before: after the
    // reset the channel must match one designed for the new rate from the start.
    auto reset = std::make_unique<AmpChannel>();
    reset->setDrive(0.7f, 44100.0);
    // The reset alone must bring the drive design to the new rate. The comparison below is exact,
    // not approximate.
    reset->reset(48000.0);
    auto fresh = std::make_unique<AmpChannel>();
    fresh->setDrive(0.7f, 48000.0);
    EXPECT_EQ(reset->getDesignRate(), 48000.0f);
    const auto a = reset->getDriveCoefficients();
    const auto b = fresh->getDriveCoefficients();
    EXPECT_EQ(std::vector<float>({a.a0, a.a1, a.a2, a.b0, a.b1, a.b2}),
              std::vector<float>({b.a0, b.a1, b.a2, b.b0, b.b1, b.b2}));
}

TEST(AmpChannel, CabinetImpulseGivesTheScaledResponseWithoutDelayOrAllocation)
{
    auto amp = std::make_unique<AmpChannel>();
    // Head blocks of 128 and tail blocks of 4096. The cabinet's 4274 taps exceed one tail block,
    // which needs the first tail, but stay within two, so there is no tail stage.
    EXPECT_EQ(amp->getConvolver().getHeadBlockSize(), 128u);
    EXPECT_EQ(amp->getConvolver().getTailBlockSize(), 4096u);
    EXPECT_TRUE(amp->getConvolver().hasFirstTail());
    EXPECT_FALSE(amp->getConvolver().hasTailStage());

    // Counts allocations over the whole impulse response and 500 samples beyond it.
    const AllocationCounter counter;
    for (std::size_t n = 0; n < cabinetImpulseResponseLength + 500; ++n)
    {
        float x = n == 0 ? 1.0f : 0.0f;
        amp->processCabinet(x);
        const float tap = n < cabinetImpulseResponseLength ? CabinetImpulseResponse[n] : 0.0f;
        // Output sample n equals 0.054 times tap n from the very same call: no latency, and
        // silence after the response ends.
        ASSERT_NEAR(x, 0.054 * tap, 2e-6) << "sample " << n;
    }
    EXPECT_EQ(counter.count(), 0u);

    // A sample that is not finite enters as silence and leaves the history usable.
    float bad = std::numeric_limits<float>::quiet_NaN();
    // A NaN is processed as a zero input. The history is silent by now, so the output is exactly
    // 0.
    amp->processCabinet(bad);
    EXPECT_EQ(bad, 0.0f);
    float x = 1.0f;
    amp->processCabinet(x);
    // An impulse right after the NaN still gives the first tap, so the NaN did not spoil the
    // history.
    EXPECT_NEAR(x, 0.054 * CabinetImpulseResponse[0], 2e-6);
}

// Finite samples past what the convolver's sums can hold overflow its history, which is never
// cleared otherwise; clearHistory forgets it, and the drive and anti-alias state, in place.
TEST(AmpChannel, ClearHistoryForgetsAnOverflowedCabinetAndTheDriveState)
{
    auto amp = std::make_unique<AmpChannel>();
    amp->setDrive(0.7f, 48000.0);
    for (int n = 0; n < 3000; ++n)
    {
        // Alternating ±FLT_MAX makes the convolver's sums overflow. Meanwhile the drive path runs
        // on an ordinary sine at drive 0.7.
        float x = n % 2 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        amp->processCabinet(x);
        float y = 0.5f * static_cast<float>(std::sin(0.05 * n));
        amp->processDistortion(y);
    }

    const AllocationCounter counter;
    // clearHistory must not allocate, since it is meant for the audio thread.
    amp->clearHistory();
    EXPECT_EQ(counter.count(), 0u);

    // After the clear, an impulse reproduces the scaled response exactly as on a fresh channel.
    for (std::size_t n = 0; n < cabinetImpulseResponseLength + 100; ++n)
    {
        float x = n == 0 ? 1.0f : 0.0f;
        amp->processCabinet(x);
        const float tap = n < cabinetImpulseResponseLength ? CabinetImpulseResponse[n] : 0.0f;
        ASSERT_NEAR(x, 0.054 * tap, 2e-6) << "sample " << n;
    }
    // The drive and anti-alias state are gone too, so silence stays exactly silent.
    for (int n = 0; n < 50; ++n)
    {
        float x = 0.0f;
        amp->processDistortion(x);
        ASSERT_EQ(x, 0.0f) << "sample " << n;
    }
}

TEST(AmpChannel, DistortionProcessingDoesNotAllocate)
{
    auto amp = std::make_unique<AmpChannel>();
    const AllocationCounter counter;
    for (int n = 0; n < 1000; ++n)
    {
        // The mix changes on every sample; even so, nothing may allocate.
        amp->setMix(0.5f + 0.0001f * n);
        float x = 0.3f * static_cast<float>(std::sin(0.03 * n));
        amp->processDistortion(x);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
