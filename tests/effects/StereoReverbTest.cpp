/*
 * Checks that StereoReverb produces exactly the samples juce::Reverb produces, and that it never
 * allocates while it runs. One helper builds Freeverb parameters with the dry level tied to the
 * wet level. Another feeds both reverbs the same noise in runs of one fixed size and compares
 * every sample. The main test takes a single pair of instances through a sequence of steps, so
 * each step inherits the filter state and parameter smoothing the previous step left. Within a
 * step the order is always: sample rate, then reset, then parameters.
 */
#include "effects/StereoReverb.h"
#include "AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using Parameters = juce::Reverb::Parameters;

// Dry is derived as 1 - wet, so wet 0.3 gives dry 0.7. The default freeze of 0 leaves the reverb
// unfrozen, because JUCE treats freezeMode values of 0.5 and above as frozen.
Parameters parameters(float room, float damping, float wet, float width, float freeze = 0.0f)
{
    Parameters p;
    p.roomSize = room;
    p.damping = damping;
    p.wetLevel = wet;
    p.dryLevel = 1.0f - wet;
    p.width = width;
    p.freezeMode = freeze;
    return p;
}

std::vector<float> noise(int count, unsigned seed)
{
    return uniformNoise(static_cast<std::size_t>(count), seed, 0.5f);
}

/** Runs both reverbs over the same input in runs of the given size; every sample must agree
    to the bit. */
void expectSameOutput(juce::Reverb& theirs, StereoReverb& ours, int count, int run, unsigned seed,
                      const char* what)
{
    // The left and right channels use consecutive seeds, so they differ. The expected buffers
    // start as copies of the input because processStereo works in place.
    std::vector<float> left = noise(count, seed), right = noise(count, seed + 1);
    std::vector<float> expectedLeft = left, expectedRight = right;
    for (int start = 0; start < count; start += run)
    {
        // The last run is shortened to fit. With 6000 samples in runs of 37, there are 162 full
        // runs and a final run of 6.
        const int n = std::min(run, count - start);
        theirs.processStereo(expectedLeft.data() + start, expectedRight.data() + start, n);
        ours.processStereo(left.data() + start, right.data() + start, n);
    }
    for (int i = 0; i < count; ++i)
    {
        // ASSERT_EQ on floats compares exactly, with no tolerance, and it stops at the first
        // mismatch.
        ASSERT_EQ(left[i], expectedLeft[i]) << what << ", sample " << i;
        ASSERT_EQ(right[i], expectedRight[i]) << what << ", sample " << i;
    }
}
} // namespace

// The chain's reverb is juce::Reverb's Freeverb rearranged for speed: every output sample must
// be the same bits, through parameter ramps, rate changes, resets, freezing and any run size.
TEST(StereoReverb, ComputesWhatJuceReverbComputesToTheBit)
{
    struct Step
    {
        const char* what;
        double rate; // 0: keep
        bool reset;
        Parameters parameters;
        int run;
    };
    // The widths -0.5 and 2.0 lie outside 0..1, so both reverbs must treat out-of-range values
    // alike. The run sizes vary from 1 to 1000 so that block boundaries cannot hide a difference.
    const Step steps[] = {
        {"defaults at 44.1 kHz", 0.0, false, Parameters(), 1},
        {"48 kHz", 48000.0, false, parameters(0.6f, 1.0f, 0.5f, 0.7f), 512},
        {"ramp to a small damped room", 0.0, false, parameters(0.1f, 0.9f, 0.3f, 0.2f), 37},
        {"ramp to the largest room", 0.0, false, parameters(1.0f, 0.0f, 1.0f, 1.0f), 256},
        {"frozen", 0.0, false, parameters(0.5f, 0.5f, 0.5f, 0.5f, 1.0f), 100},
        {"thawed and reset", 0.0, true, parameters(0.8f, 0.3f, 0.4f, 0.0f), 64},
        {"96 kHz", 96000.0, false, parameters(0.7f, 0.2f, 0.6f, -0.5f), 1000},
        {"22.05 kHz", 22050.0, true, parameters(0.3f, 0.6f, 0.9f, 2.0f), 3},
    };
    auto theirs = std::make_unique<juce::Reverb>();
    auto ours = std::make_unique<StereoReverb>();
    unsigned seed = 1;
    for (const Step& step : steps)
    {
        if (step.rate > 0.0)
        {
            theirs->setSampleRate(step.rate);
            ours->setSampleRate(step.rate);
        }
        if (step.reset)
        {
            theirs->reset();
            ours->reset();
        }
        theirs->setParameters(step.parameters);
        ours->setParameters(step.parameters);
        // Seeds go 3, 5, 7… and the right channel takes seed + 1, so no two steps or channels
        // share noise.
        expectSameOutput(*theirs, *ours, 6000, step.run, seed += 2, step.what);
    }
}

TEST(StereoReverb, ProcessesWithoutAllocating)
{
    auto reverb = std::make_unique<StereoReverb>();
    reverb->setSampleRate(48000.0);
    std::vector<float> left = noise(4096, 7), right = noise(4096, 8);
    // The counter starts after the buffers are filled and the rate is set, so it counts only
    // setParameters, processStereo and reset.
    const AllocationCounter counter;
    reverb->setParameters(parameters(0.9f, 0.1f, 0.5f, 1.0f));
    reverb->processStereo(left.data(), right.data(), 4096);
    reverb->reset();
    EXPECT_EQ(counter.count(), 0u);
}
