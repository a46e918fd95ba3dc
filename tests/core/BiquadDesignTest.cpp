/*
 * Checks computeBiquadCoefficients through the magnitude response of the filters it designs. It
 * covers each type's gain at DC, f0 and Nyquist, and that failing inputs leave the output
 * untouched. It also checks that designs stay stable for frequencies at or past Nyquist and at or
 * below zero, and how the optional highest share caps the frequency. Coefficients are read as b0,
 * b1, b2, a1, a2 with a0 taken as 1.
 */
#include "core/BiquadDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
// |H(e^jw)| of normalised coefficients, evaluated in double precision.
double magnitude(const float c[5], double frequency, double sampleRate)
{
    // z1 is e^-jw with w = 2*pi*f/fs, so f = 0 evaluates DC (z1 = 1) and f = fs/2 evaluates
    // Nyquist (z1 = -1).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

TEST(BiquadDesign, EachDesignHasItsCharacteristicResponse)
{
    constexpr double fs = 44100.0, f0 = 1000.0, q = 0.7, gainDb = 6.0;
    // 6 dB gives a linear boost of about 1.995, the level the peaking and shelf designs must
    // reach.
    const double boost = std::pow(10.0, gainDb / 20.0);
    const double nyquist = fs / 2.0;
    // Low-pass, high-pass and skirt band-pass are expected to reach magnitude Q (0.7) at f0. The
    // peak band-pass should reach 1 there, the notch 0, and the all-pass 1 everywhere.
    const struct
    {
        int type;
        double at;
        double expected;
    } points[] = {
        {BiquadType::LowPass, 0.0, 1.0},      {BiquadType::LowPass, f0, q},
        {BiquadType::LowPass, nyquist, 0.0},  {BiquadType::HighPass, nyquist, 1.0},
        {BiquadType::HighPass, f0, q},        {BiquadType::HighPass, 0.0, 0.0},
        {BiquadType::BandPassSkirt, f0, q},   {BiquadType::BandPassSkirt, 0.0, 0.0},
        {BiquadType::BandPassPeak, f0, 1.0},  {BiquadType::BandPassPeak, nyquist, 0.0},
        {BiquadType::Notch, f0, 0.0},         {BiquadType::Notch, 0.0, 1.0},
        {BiquadType::AllPass, 0.0, 1.0},      {BiquadType::AllPass, f0, 1.0},
        {BiquadType::AllPass, 7000.0, 1.0},   {BiquadType::Peaking, f0, boost},
        {BiquadType::Peaking, 0.0, 1.0},      {BiquadType::LowShelf, 0.0, boost},
        {BiquadType::LowShelf, nyquist, 1.0}, {BiquadType::HighShelf, nyquist, boost},
        {BiquadType::HighShelf, 0.0, 1.0},
    };
    for (const auto& p : points)
    {
        float c[5];
        ASSERT_TRUE(computeBiquadCoefficients(c, p.type, f0, fs, q, gainDb));
        EXPECT_NEAR(magnitude(c, p.at, fs), p.expected, 2e-5) << p.type << " at " << p.at;
    }
}

TEST(BiquadDesign, UnknownTypesAndImpossibleRatesWriteNothing)
{
    // The array is filled with 9 so that the final loop can see any write made by a failing call.
    float c[5] = {9, 9, 9, 9, 9};
    EXPECT_FALSE(computeBiquadCoefficients(c, 9, 1000, 44100, 1, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, -1, 1000, 44100, 1, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, 0, 1000, 0, 1, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, 0, NAN, 44100, 1, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, 0, 1000, 44100, 0, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, 0, 1000, 44100, INFINITY, 0));
    EXPECT_FALSE(computeBiquadCoefficients(c, BiquadType::Peaking, 1000, 44100, 1, NAN));
    EXPECT_FALSE(computeBiquadCoefficients(c, BiquadType::HighShelf, 1000, 44100, 1, INFINITY));
    // Finite, but past what a float coefficient can hold.
    EXPECT_FALSE(computeBiquadCoefficients(c, BiquadType::LowShelf, 1000, 44100, 1, 20000));
    for (float value : c)
        EXPECT_EQ(value, 9.0f);
}

TEST(BiquadDesign, FrequenciesAtOrAboveNyquistStayStable)
{
    for (double frequency : {11025.0, 20000.0, 1e9})
    {
        float c[5];
        ASSERT_TRUE(
            computeBiquadCoefficients(c, BiquadType::LowPass, frequency, 22050.0, 1.0, 0.0));
        // The conditions |a2| < 1 and |a1| < 1 + a2 place both roots of z^2 + a1 z + a2 inside the
        // unit circle.
        EXPECT_LT(std::fabs(c[4]), 1.0f) << frequency;
        EXPECT_LT(std::fabs(c[3]), 1.0f + c[4]) << frequency;
    }
}

// The effect chain's delay designs its 12 kHz low-pass against a lower ceiling (0.49 of the
// rate) than the master filter: at or above the ceiling the design is the ceiling's, below it
// the ceiling changes nothing.
TEST(BiquadDesign, TheHighestShareIsWhereFrequenciesStop)
{
    // At 22050 Hz a share of 0.49 caps at 10804.5 Hz, below 12000, so the cap is what gets
    // designed. At 48000 Hz the cap is 23520 Hz, so 12000 stays as asked.
    const struct
    {
        double frequency, rate, share, designedAt;
    } cases[] = {
        {12000.0, 22050.0, 0.49, 0.49 * 22050.0},
        {12000.0, 22050.0, 0.499, 0.499 * 22050.0},
        {12000.0, 24000.0, 0.49, 0.49 * 24000.0},
        {12000.0, 48000.0, 0.49, 12000.0},
        {150.0, 48000.0, 0.49, 150.0},
    };
    for (const auto& c : cases)
    {
        float limited[5], direct[5];
        ASSERT_TRUE(computeBiquadCoefficients(limited, BiquadType::LowPass, c.frequency, c.rate,
                                              0.7071, 0.0, c.share));
        // The direct design uses a share of 0.4999 (11022.8 Hz at 22050), above every designedAt
        // here, so it applies no cap of its own. The comparison is exact, float for float.
        ASSERT_TRUE(computeBiquadCoefficients(direct, BiquadType::LowPass, c.designedAt, c.rate,
                                              0.7071, 0.0, 0.4999));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(limited[i], direct[i]) << c.frequency << " Hz at " << c.rate << ", " << i;
    }
}

// A frequency at or below 0 made alpha negative: poles outside the unit circle, a history
// growing without end. Every design stays stable down there, at every usual rate.
TEST(BiquadDesign, FrequenciesAtOrBelowZeroStayStable)
{
    for (double rate : {22050.0, 44100.0, 192000.0})
        for (double frequency : {1e-30, 0.0, -1.0, -19960.0, -1e30})
            for (int type = BiquadType::LowPass; type <= BiquadType::HighShelf; ++type)
            {
                float c[5];
                ASSERT_TRUE(computeBiquadCoefficients(c, type, frequency, rate, 1.0, 0.0));
                EXPECT_LT(std::fabs(c[4]), 1.0f) << type << " " << frequency << " " << rate;
                EXPECT_LT(std::fabs(c[3]), 1.0f + c[4]) << type << " " << frequency << " " << rate;
                // The filter itself, in single precision: an impulse dies away.
                float x1 = 0, x2 = 0, y1 = 0, y2 = 0, last = 0;
                // The difference equation subtracts a1 and a2, matching the denominator used in
                // magnitude. After 200000 samples the output must have fallen below 1e-3.
                for (int n = 0; n < 200000; ++n)
                {
                    const float x = n == 0 ? 1.0f : 0.0f;
                    const float y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
                    x2 = x1, x1 = x, y2 = y1, y1 = y;
                    last = y;
                }
                EXPECT_LT(std::fabs(last), 1e-3f) << type << " " << frequency << " " << rate;
            }
}

// The master filter's bottom, 20 Hz, is designed as asked at every rate up to 192 kHz.
TEST(BiquadDesign, TwentyHertzIsNotRaised)
{
    for (double rate : {44100.0, 96000.0, 192000.0})
    {
        float c[5];
        // A design that moved 20 Hz upward would show a magnitude other than 1 at 20 Hz.
        ASSERT_TRUE(computeBiquadCoefficients(c, BiquadType::HighPass, 20.0, rate, 1.0, 0.0));
        EXPECT_NEAR(magnitude(c, 20.0, rate), 1.0, 1e-3) << rate; // |H(f0)| = Q = 1
    }
}
} // namespace
