/*
 * Exercises the table oscillator: a 32-bit phase whose top 8 bits select one of 256 table
 * segments, advanced each tick by an increment set from frequency and sample rate. Tests read
 * table entries directly, or use valueAtPhase to jump the phase and read the interpolated output
 * there.
 */
#include "engine/MLFO.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Phase of the start of a table segment.
constexpr std::uint32_t segmentStart(std::uint32_t segment)
{
    // Segment 255 starts at 0xFF000000; adding 1 << 23 lands halfway through a segment.
    return segment << 24;
}

// Runs the oscillator to a phase with one big step, then reads the value there.
float valueAtPhase(MLFO& lfo, std::uint32_t phase)
{
    // At 1 Hz the increment is the frequency times 2^32, so this frequency moves the phase by
    // exactly the wanted step in one tick, with unsigned subtraction wrapping a backward step
    // forward.
    lfo.setSampleRate(1.0f);
    // Increment = f * 256 * 2^24 at a rate of 1 Hz: pick f so that one tick lands on the phase.
    lfo.setFrequency(static_cast<float>(phase - lfo.getPhase()) / 4294967296.0f);
    lfo.tick();
    lfo.setFrequency(0.0f);
    return lfo.tick();
}

TEST(MLFO, ThreeHertzAtTheDefaultRate)
{
    MLFO lfo;
    // 3 * 256 / 44100 * 2^24 = 292174.4, truncated: the default is 3 Hz at 44100 Hz.
    EXPECT_EQ(lfo.getIncrement(), 292174u);
    int ticks = 0;
    std::uint32_t previous = lfo.getPhase();
    while (ticks < 20000)
    {
        lfo.tick();
        ++ticks;
        if (lfo.getPhase() < previous)
            break; // wrapped: one cycle
        previous = lfo.getPhase();
    }
    // 2^32 / 292174 ≈ 14700.03 ticks per cycle, so one wrap takes about 14700 ticks.
    EXPECT_NEAR(ticks, 14700, 2);

    lfo.setSampleRate(48000.0f);
    EXPECT_EQ(lfo.getIncrement(), 292174u); // until the next setFrequency
    lfo.setFrequency(3.0f);
    EXPECT_EQ(lfo.getIncrement(),
              static_cast<std::uint32_t>(3.0f * 256.0f / 48000.0f * 16777216.0f));
    // A rate of -1 is replaced by 44100, not by the 48000 set before.
    lfo.setSampleRate(-1.0f);
    EXPECT_EQ(lfo.getSampleRate(), 44100.0f);
}

TEST(MLFO, TriangleStartsAtZeroAndRises)
{
    MLFO lfo;
    EXPECT_EQ(lfo.tick(), 0.0f);
    EXPECT_EQ(lfo.tableEntry(64), 1.0f);
    EXPECT_EQ(lfo.tableEntry(128), 0.0f);
    EXPECT_EQ(lfo.tableEntry(192), -1.0f);
    EXPECT_EQ(lfo.tableEntry(256), 0.0f);
}

TEST(MLFO, ShapesAcrossTheirSegments)
{
    MLFO saw;
    saw.setWaveform(2);
    // Entry 256 returns to -1, so halfway into segment 255 the saw reads the mean of 1 and -1.
    EXPECT_EQ(saw.tableEntry(0), -1.0f);
    EXPECT_EQ(saw.tableEntry(255), 1.0f);
    EXPECT_EQ(saw.tableEntry(256), -1.0f);
    EXPECT_FLOAT_EQ(valueAtPhase(saw, segmentStart(255) + (1u << 23)), 0.0f); // falling edge

    MLFO square;
    square.setWaveform(3);
    EXPECT_EQ(valueAtPhase(square, segmentStart(100)), 1.0f);
    EXPECT_FLOAT_EQ(valueAtPhase(square, segmentStart(127) + (1u << 23)), 0.0f);
    EXPECT_EQ(valueAtPhase(square, segmentStart(200)), -1.0f);
    EXPECT_FLOAT_EQ(valueAtPhase(square, segmentStart(255) + (1u << 23)), 0.0f);

    MLFO sine;
    sine.setWaveform(1);
    EXPECT_NEAR(sine.tableEntry(64), 1.0f, 1e-6);
    EXPECT_NEAR(sine.tableEntry(256), 0.0f, 1e-6);

    MLFO exponent;
    exponent.setWaveform(4);
    EXPECT_EQ(exponent.tableEntry(0), -1.0f);
    EXPECT_NEAR(exponent.tableEntry(127), (std::exp(127.0 / 128) - 1) / (M_E - 1) * 2 - 1, 1e-6);
    EXPECT_EQ(exponent.tableEntry(129), exponent.tableEntry(127)); // mirrored
    EXPECT_EQ(exponent.tableEntry(256), -1.0f);
}

TEST(MLFO, UnknownShapeKeepsTheTableAndZeroFrequencyStops)
{
    MLFO lfo;
    lfo.setWaveform(3);
    // Shape 7 is unknown, so the square table from the call before stays.
    lfo.setWaveform(7);
    EXPECT_EQ(lfo.tableEntry(200), -1.0f);

    lfo.tick();
    lfo.setFrequency(0.0f);
    const std::uint32_t phase = lfo.getPhase();
    lfo.tick();
    lfo.tick();
    EXPECT_EQ(lfo.getPhase(), phase);

    for (float odd : {NAN, INFINITY, -INFINITY, 1e30f})
    {
        lfo.setFrequency(odd);
        EXPECT_EQ(lfo.getIncrement(), 0u) << odd;
    }
}
} // namespace
