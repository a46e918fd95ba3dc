#include "effects/EffectsBlock.h"
#include "tests/support/PageFaults.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using trov::test::minorFaultsOfThisThread;

/** Every unit of the chain on, each with settings that keep it sounding. */
InstrumentSettings wholeChainWithEchoes()
{
    InstrumentSettings s = freshInstrumentSettings();
    s.distortionEnabled = 1;
    s.distortionDrive = 0.6f;
    s.distortionMix = 0.4f;
    s.cabinetEnabled = 1;
    s.delayEnabled = 1;
    s.delayLeftNoteValue = DelayNoteValue::UseTime;
    s.delayRightNoteValue = DelayNoteValue::UseTime;
    s.delayFeedback = 0.5f;
    s.delayMix = 0.5f;
    s.chorusEnabled = 1;
    s.chorusMod = 0.8f;
    s.chorusMix = 0.5f;
    s.reverbEnabled = 1;
    s.reverbSize = 0.9f;
    s.reverbMix = 0.4f;
    return s;
}

/**
    Noise through a chain in small host blocks while the delay time is automated from short
    to its longest over the first seconds and then held there, long enough for the write
    positions to run through the whole lines at that length.
*/
class DelaySweep
{
public:
    static constexpr int blockSize = 64;
    static constexpr float sweepSeconds = 1.0f;
    static constexpr float shortestTime = 0.01f;

    /** The sweep, then the longest time held for holdSeconds. */
    DelaySweep(double rate, float holdSeconds)
        : noise(uniformNoise(4096, 11, 0.5f)), left(blockSize), right(blockSize),
          settings(wholeChainWithEchoes()),
          blocks(static_cast<int>((sweepSeconds + holdSeconds) * rate / blockSize)),
          sweepBlocks(static_cast<int>(sweepSeconds * rate / blockSize))
    {
    }

    /** Held until the write positions have run through the lines at the longest time. */
    static constexpr float wholeLines = StereoDelay::maximumSeconds + 0.5f;

    /** Plays the whole sweep through the chain on the calling thread. */
    void play(EffectsBlock& chain)
    {
        for (int block = 0; block < blocks; ++block)
        {
            settings.delayTime = delayTimeAt(block);
            chain.setParameters(settings);
            for (int i = 0; i < blockSize; ++i)
            {
                const std::size_t at = static_cast<std::size_t>(block) * blockSize + i;
                left[i] = noise[at % noise.size()];
                right[i] = noise[(at + 1000) % noise.size()];
            }
            chain.processBlock(left.data(), right.data(), blockSize);
        }
    }

private:
    float delayTimeAt(int block) const
    {
        const float progress = std::min(1.0f, static_cast<float>(block) / sweepBlocks);
        return shortestTime + (StereoDelay::maximumSeconds - shortestTime) * progress;
    }

    const std::vector<float> noise;
    std::vector<float> left, right;
    InstrumentSettings settings;
    const int blocks;
    const int sweepBlocks;
};
} // namespace

// At small host blocks the time the system takes to map a page is a real share of the block:
// every buffer the audio thread writes must be resident once the chain is prepared, whatever
// the settings ask of it later (here the longest delay, with every other unit on). Another
// chain plays the sweep on the same thread first, so that the code's own pages and the
// thread's stack are mapped too and only the prepared chain's buffers are counted.
TEST(EffectsPageFaults, PreparedChainTakesNoPageFaultsOnTheProcessingThread)
{
    if (!trov::test::pageFaultsAreCountable)
        GTEST_SKIP() << trov::test::uncountablePageFaults;
    struct Case
    {
        const char* name;
        std::vector<double> preparedRates; // in order; the chain plays at the last
    };
    const Case cases[] = {
        {"44.1 kHz", {44100.0}},
        {"192 kHz: the lines' whole capacity", {192000.0}},
        {"prepared again at a higher rate", {44100.0, 96000.0}},
    };
    for (const Case& c : cases)
    {
        const double rate = c.preparedRates.back();
        auto chain = std::make_unique<EffectsBlock>();
        for (const double prepared : c.preparedRates)
            chain->prepare(prepared);
        auto warmUp = std::make_unique<EffectsBlock>();
        warmUp->prepare(rate);
        DelaySweep warmUpSweep(rate, 0.0f), sweep(rate, DelaySweep::wholeLines);

        long faults = -1;
        std::thread processing(
            [&]
            {
                warmUpSweep.play(*warmUp);
                const long before = minorFaultsOfThisThread();
                sweep.play(*chain);
                faults = minorFaultsOfThisThread() - before;
            });
        processing.join();
        EXPECT_EQ(faults, 0) << c.name;
    }
}
