/*
 * Pins the properties of the built-in cabinet impulse response of cabinetImpulseResponseLength
 * taps, taken at 44.1 kHz. Every tap lies on a 16-bit grid, the extremes fall at fixed taps and
 * the end is quiet. The sum and energy are checked, and magnitude points come from a direct DFT
 * over all taps.
 */
#include "effects/CabinetImpulseResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{

constexpr double pi = 3.14159265358979323846;
// One step of a signed 16-bit sample.
constexpr double lsb = 1.0 / 32768.0;
constexpr std::size_t length = cabinetImpulseResponseLength;

double tap(std::size_t i)
{
    return CabinetImpulseResponse[i];
}

double magnitudeDb(double frequency)
{
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < length; ++n)
        sum += tap(n) * std::polar(1.0, -2.0 * pi * frequency * double(n) / 44100.0);
    return 20.0 * std::log10(std::abs(sum));
}

TEST(CabinetImpulseResponse, TapsAreSixteenBitValues)
{
    ASSERT_EQ(length, 4352u);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Each tap is a whole number of 16-bit steps within -32768..32767.
        const double steps = tap(i) / lsb;
        ASSERT_EQ(steps, std::floor(steps)) << "tap " << i;
        ASSERT_GE(steps, -32768.0) << "tap " << i;
        ASSERT_LE(steps, 32767.0) << "tap " << i;
    }
}

TEST(CabinetImpulseResponse, ExtremesSitWhereTheyShould)
{
    // The largest tap is at index 16 and the most negative at index 76, each strictly beyond every
    // other tap.
    EXPECT_EQ(tap(16), 32364 * lsb);
    EXPECT_EQ(tap(76), -17531 * lsb);
    for (std::size_t i = 0; i < length; ++i)
    {
        if (i != 16)
        {
            ASSERT_LT(tap(i), tap(16)) << "tap " << i;
        }
        if (i != 76)
        {
            ASSERT_GT(tap(i), tap(76)) << "tap " << i;
        }
    }
}

TEST(CabinetImpulseResponse, EndIsQuietAndTrimsTo4274Taps)
{
    // Taps 4274 onward are exactly zero.
    for (std::size_t i = 4274; i < length; ++i)
        ASSERT_EQ(tap(i), 0.0) << "tap " << i;
    // Tap 4273 is at least 1e-6, so trimming values below that leaves exactly 4274 taps.
    EXPECT_GE(std::fabs(tap(4273)), 1e-6); // the convolver's trim keeps it
    // The taps past 4096 are within three 16-bit steps of zero.
    for (std::size_t i = 4096; i < 4274; ++i)
        ASSERT_LE(std::fabs(tap(i)), 3 * lsb) << "tap " << i;
}

TEST(CabinetImpulseResponse, EnergyAndSums)
{
    double sum = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        sum += tap(i);
        energy += tap(i) * tap(i);
    }
    // The sum of the taps is the response's gain at DC, about 0.199.
    EXPECT_NEAR(sum, 0.199, 0.0005);
    EXPECT_NEAR(energy, 15.6, 0.05);

    // 99 % of the energy lies in the first 448 taps, and not yet in the first 447.
    double head = 0.0;
    // The cumulative energy crosses 99 % exactly at tap 447, so the first 448 taps hold it.
    for (std::size_t i = 0; i < 447; ++i)
        head += tap(i) * tap(i);
    EXPECT_LT(head, 0.99 * energy);
    head += tap(447) * tap(447);
    EXPECT_GE(head, 0.99 * energy);
}

TEST(CabinetImpulseResponse, MagnitudeResponseIsABandPassCabinet)
{
    const struct
    {
        double frequency, decibels;
    } points[] = {{100, 21}, {200, 27},    {1000, 20},  {5000, 2},
                  {8000, 0}, {10000, -17}, {20000, -53}};
    // A band-pass shape: about 27 dB at 200 Hz, 0 dB at 8 kHz and -53 dB at 20 kHz, each within
    // 0.5 dB.
    for (const auto& p : points)
        EXPECT_NEAR(magnitudeDb(p.frequency), p.decibels, 0.5) << p.frequency << " Hz";
}

} // namespace
