/*
 * Checks the lookup tables and interpolation against fixed values. Each table expectation is
 * either a read at a known index or a direct powf result, so the tests show where each lookup
 * switches to computing its value. Velocity reads must stay inside their row.
 */
#include "engine/LookupTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class LookupTablesTest : public ::testing::Test
{
protected:
    // Runs once before the first fixture test, so every TEST_F reads filled tables.
    static void SetUpTestSuite() { buildLookupTables(); }
};

TEST_F(LookupTablesTest, TableEdgesHoldExactRatiosAndGains)
{
    EXPECT_EQ(SemitoneRatioTable[0], 0.25f);
    EXPECT_EQ(SemitoneRatioTable[2400], 1.0f);
    EXPECT_EQ(SemitoneRatioTable[4800], 4.0f);
    EXPECT_FLOAT_EQ(DecibelGainTable[0], 0.001f);
    EXPECT_EQ(DecibelGainTable[6000], 1.0f);
    EXPECT_EQ(DecibelGainTable[4000], powf(10.0f, -2000.0f / 2000.0f));
}

struct SemitoneCase
{
    float semitones;
    int tableIndex; // -1: computed with powf
};

TEST_F(LookupTablesTest, SemitonesTruncateTowardZeroToHundredthsWithinTwoOctaves)
{
    // Index is 2400 plus hundredths of a semitone, truncated toward zero: -12.5 gives 1150, 0.019
    // gives 2401, 0.0099 stays 2400; past ±24 powf is expected.
    const SemitoneCase cases[] = {
        {24.0f, 4800},   {-24.0f, 0},     {0.0f, 2400},  {0.019f, 2401},
        {-0.019f, 2399}, {0.0099f, 2400}, {12.0f, 3600}, {-12.5f, 1150},
        {24.01f, -1},    {-24.01f, -1},   {36.0f, -1},
    };
    for (const auto& c : cases)
    {
        const float expected =
            c.tableIndex >= 0 ? SemitoneRatioTable[c.tableIndex] : powf(2.0f, c.semitones / 12.0f);
        EXPECT_EQ(semitonesToRatio(c.semitones), expected) << c.semitones;
    }
}

TEST_F(LookupTablesTest, DecibelsTruncateTowardZeroToHundredthsWithinSixtyDecibels)
{
    // Same scheme around 6000: -6 dB gives 5400, -0.019 gives 5999; -60.5 and 0.5 fall outside and
    // use powf.
    const struct
    {
        float decibels;
        int tableIndex;
    } cases[] = {
        {-60.0f, 0}, {0.0f, 6000}, {-6.0f, 5400}, {-0.019f, 5999}, {-60.5f, -1}, {0.5f, -1},
    };
    for (const auto& c : cases)
    {
        const float expected =
            c.tableIndex >= 0 ? DecibelGainTable[c.tableIndex] : powf(10.0f, c.decibels / 20.0f);
        EXPECT_EQ(decibelsToGain(c.decibels), expected) << c.decibels;
    }
}

TEST_F(LookupTablesTest, VelocityCurvesFollowTheirRows)
{
    EXPECT_FLOAT_EQ(velocityCurveValue(0, 0), 0.01f);
    EXPECT_EQ(velocityCurveValue(1, 0), 0.0f);
    EXPECT_EQ(velocityCurveValue(2, 0), 0.0f);
    for (int curve : {0, 1, 2, 7, -1})
        EXPECT_FLOAT_EQ(velocityCurveValue(curve, 127), 1.0f) << curve;

    // Row 0 (convex) serves "Weak" and every unknown curve.
    EXPECT_NEAR(velocityCurveValue(1, 63), 0.1339746f, 1e-7);
    EXPECT_NEAR(velocityCurveValue(1, 126), 0.8752444f, 1e-7);
    EXPECT_EQ(velocityCurveValue(5, 63), velocityCurveValue(1, 63));
    // Row 1 (concave) holds whole three-hundredths; row 2 is linear.
    EXPECT_NEAR(velocityCurveValue(0, 64), 226.0f / 300.0f, 6e-7);
    EXPECT_NEAR(velocityCurveValue(0, 100), 275.0f / 300.0f, 6e-7);
    EXPECT_NEAR(velocityCurveValue(2, 64), 64.0f / 127.0f, 6e-7);
}

TEST_F(LookupTablesTest, VelocityCurveNeverReadsOutsideItsRow)
{
    // Out-of-range velocities must clamp to the row's end entries.
    EXPECT_EQ(velocityCurveValue(2, -5), velocityCurveValue(2, 0));
    EXPECT_EQ(velocityCurveValue(2, 300), velocityCurveValue(2, 127));
}

TEST_F(LookupTablesTest, RowsRiseMonotonically)
{
    // Compares each adjacent pair so a dip names its row and velocity.
    for (int row = 0; row < 3; ++row)
        for (int v = 1; v < 128; ++v)
            EXPECT_LE(VelocityCurveTable[row][v - 1], VelocityCurveTable[row][v])
                << row << ":" << v;
}

TEST(Interpolate, LinearAndHermitePassThroughTheSamples)
{
    for (int quality : {0, 1})
    {
        // At t = 0 both qualities must return x0 exactly.
        EXPECT_EQ(interpolate(0.0f, 0.3f, -0.7f, 0.9f, 0.1f, quality), -0.7f) << quality;
        EXPECT_NEAR(interpolate(0.999999f, 0.3f, -0.7f, 0.9f, 0.1f, quality), 0.9f, 1e-4)
            << quality;
    }
}

TEST(Interpolate, EachQualityOnAKnownSet)
{
    // Linear expectation: 0.5 + 0.25 * (-0.4 - 0.5) = 0.275.
    const float xm1 = 0.2f, x0 = 0.5f, x1 = -0.4f, x2 = 0.8f, t = 0.25f;
    // Linear.
    EXPECT_FLOAT_EQ(interpolate(t, xm1, x0, x1, x2, 0), 0.275f);
    // Hermite with central-difference slopes reproduces a parabola exactly: x^2 at 0.25.
    EXPECT_FLOAT_EQ(interpolate(0.25f, 1.0f, 0.0f, 1.0f, 4.0f, 1), 0.0625f);
    // Any other quality is silent.
    EXPECT_EQ(interpolate(t, xm1, x0, x1, x2, 3), 0.0f);
    EXPECT_EQ(interpolate(t, xm1, x0, x1, x2, -1), 0.0f);
}

TEST(Interpolate, OptimalPolynomialDoesNotPassThroughTheSamples)
{
    // Four equal samples still give slightly above 1.
    EXPECT_NEAR(interpolate(0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 2), 1.0000075f, 1e-6);
    // A straight line is reproduced closely but not exactly.
    const float value = interpolate(0.5f, -1.0f, 0.0f, 1.0f, 2.0f, 2);
    EXPECT_NEAR(value, 0.5f, 1e-3);
}
} // namespace
