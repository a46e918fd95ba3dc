#include "AllocationCounter.h"
#include "core/WideVectors.h"
#include "effects/EffectsBlock.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;

InstrumentSettings everyUnitOn()
{
    InstrumentSettings s = freshInstrumentSettings();
    s.distortionEnabled = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.cabinetEnabled = 1;
    s.delayEnabled = 1;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.3f;
    s.delayMix = 0.5f;
    s.chorusEnabled = 1;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbEnabled = 1;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
    return s;
}

/** Another design of every value a unit derives something from. */
InstrumentSettings otherDesign()
{
    InstrumentSettings s = everyUnitOn();
    s.distortionDrive = 0.05f;
    s.distortionGain = 2.0f;
    s.distortionMix = 0.9f;
    s.delayTime = 0.013f;
    s.delayLeftNoteValue = DelayNoteValue::SixteenthTriplet;
    s.delayFeedback = 0.9f;
    s.delayMix = 0.2f;
    s.chorusFrequency = 7.0f;
    s.chorusMod = 1.0f;
    s.chorusMix = 0.9f;
    s.reverbSize = 1.0f;
    s.reverbDamping = 0.0f;
    s.reverbWidth = 0.0f;
    s.reverbMix = 0.9f;
    return s;
}

std::vector<float> noise(int count, unsigned seed)
{
    return uniformNoise(static_cast<std::size_t>(count), seed, 0.5f);
}

std::unique_ptr<EffectsBlock> preparedChain(const InstrumentSettings& settings)
{
    auto chain = std::make_unique<EffectsBlock>();
    chain->prepare(testRate);
    chain->setParameters(settings);
    return chain;
}

/** Runs a chain over a stereo signal in blocks of the given sizes (repeated), in place. */
void runInBlocks(EffectsBlock& chain, std::vector<float>& left, std::vector<float>& right,
                 const std::vector<int>& sizes)
{
    std::size_t next = 0;
    for (int start = 0; start < static_cast<int>(left.size());)
    {
        const int n = std::min(sizes[next++ % sizes.size()], static_cast<int>(left.size()) - start);
        if (n == 1)
            chain.processSample(left[start], right[start]);
        else
            chain.processBlock(left.data() + start, right.data() + start, n);
        start += n;
    }
}
} // namespace

// Writers on other threads hand over whole records while the audio thread processes: however
// their updates interleave with its blocks, it must never work with half of one design and
// half of another (an unstable drive filter, a delay length of one with the feedback of the
// other), and the last record handed over must be the one it ends up with.
TEST(EffectsBlockHandOver, ConcurrentUpdatesArriveWholeAndTheLastOneWins)
{
    const InstrumentSettings designs[] = {everyUnitOn(), otherDesign()};
    auto chain = preparedChain(designs[0]);

    std::atomic<bool> stop{false};
    auto hammer = [&](int first)
    {
        for (int i = first; !stop.load(std::memory_order_relaxed); ++i)
        {
            chain->setParameters(designs[i % 2]);
            chain->setTempo(i % 2 ? 97.0f : 140.0f, i % 3 ? 4 : 8);
        }
    };
    std::thread writerA(hammer, 0);
    std::thread writerB(hammer, 1);

    const std::vector<float> input = noise(512, 3);
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 1500; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            left[i] = input[i];
            right[i] = -input[(i + 100) % 512];
        }
        chain->processBlock(left.data(), right.data(), 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::fabs(left[i]) < 100.0f && std::fabs(right[i]) < 100.0f)
                << "block " << block << ", sample " << i << ": " << left[i] << ", " << right[i];
    }
    stop = true;
    writerA.join();
    writerB.join();

    // The last word: a design without the chorus, whose oscillators remember the history. A
    // chain that heard nothing else must now sound the same, once the ramps have arrived and
    // both have forgotten what they heard.
    InstrumentSettings last = otherDesign();
    last.chorusEnabled = 0;
    chain->setTempo(120.0f, 4);
    chain->setParameters(last);
    auto fresh = preparedChain(last);
    fresh->setTempo(120.0f, 4);
    fresh->setParameters(last);
    std::vector<float> silence(4096, 0.0f), silenceToo(4096, 0.0f);
    for (EffectsBlock* c : {chain.get(), fresh.get()})
    {
        std::fill(silence.begin(), silence.end(), 0.0f);
        std::fill(silenceToo.begin(), silenceToo.end(), 0.0f);
        runInBlocks(*c, silence, silenceToo, {512});
        c->clearHistory();
    }
    std::vector<float> l1 = noise(20000, 4), r1 = noise(20000, 5);
    std::vector<float> l2 = l1, r2 = r1;
    runInBlocks(*chain, l1, r1, {512});
    runInBlocks(*fresh, l2, r2, {512});
    for (std::size_t i = 0; i < l1.size(); ++i)
    {
        ASSERT_EQ(l1[i], l2[i]) << "sample " << i;
        ASSERT_EQ(r1[i], r2[i]) << "sample " << i;
    }
}

// Blocks compute what single samples compute. Every unit but the cabinet gives the same
// bits; the cabinet's sums round differently where a call covers a whole transform block,
// and the delay's 150 Hz high-pass, a filter whose rounding grows at low frequencies, carries
// that to the order of 1e-5.
TEST(EffectsBlockProcessing, BlocksComputeWhatSingleSamplesCompute)
{
    struct Case
    {
        const char* name;
        bool cabinet;
        std::vector<int> sizes;
        float tolerance;
    };
    const Case cases[] = {
        {"no cabinet, odd blocks", false, {37, 1, 256, 300, 5}, 0.0f},
        {"no cabinet, host blocks", false, {512}, 0.0f},
        {"cabinet, odd blocks", true, {37, 1, 3}, 0.0f},
        {"cabinet, host blocks", true, {512, 64, 1024}, 2e-4f},
    };
    for (const Case& c : cases)
    {
        InstrumentSettings settings = everyUnitOn();
        settings.cabinetEnabled = c.cabinet ? 1 : 0;
        auto bySample = preparedChain(settings);
        auto inBlocks = preparedChain(settings);
        std::vector<float> l1 = noise(30000, 6), r1 = noise(30000, 7);
        // A note's end: the tails ring out and the chain rests in both.
        std::fill(l1.begin() + 10000, l1.end(), 0.0f);
        std::fill(r1.begin() + 10000, r1.end(), 0.0f);
        std::vector<float> l2 = l1, r2 = r1;
        runInBlocks(*bySample, l1, r1, {1});
        runInBlocks(*inBlocks, l2, r2, c.sizes);
        float largest = 0.0f;
        for (std::size_t i = 0; i < l1.size(); ++i)
            largest = std::max({largest, std::fabs(l1[i] - l2[i]), std::fabs(r1[i] - r2[i])});
        EXPECT_LE(largest, c.tolerance) << c.name;
    }
}

// As in the engine, threads change fields of one settings record and hand it over. A hand-over
// that finds another under way does not wait; when the other had read the fields before this
// change, the change must still reach the chain by its next block: here, a delay turned on
// while another thread hands the record over again and again.
TEST(EffectsBlockHandOver, AChangeWhoseHandOverFindsAnotherUnderWayArrivesByTheNextBlock)
{
    InstrumentSettings shared = freshInstrumentSettings();
    shared.delayTime = 0.0005f;
    shared.delayMix = 0.5f;
    auto chain = preparedChain(shared);
    const std::vector<float> input = noise(256, 12);
    std::vector<float> left, right;
    // Whether a block of noise leaves the chain changed: the delay is on.
    const auto delayHeard = [&]
    {
        left = input;
        right = input;
        chain->processBlock(left.data(), right.data(), static_cast<int>(left.size()));
        return left != input;
    };
    int missed = 0;
    for (int round = 0; round < 400; ++round)
    {
        shared.delayEnabled = 0;
        chain->setParameters(shared);
        ASSERT_FALSE(delayHeard()) << "round " << round;

        // The record is handed over again until the change begins, so that the change's
        // hand-over often meets the last of them under way.
        std::atomic<bool> changing{false};
        std::thread again(
            [&]
            {
                while (!changing.load(std::memory_order_relaxed))
                    chain->setParameters(shared);
            });
        std::thread change(
            [&]
            {
                for (int spin = 0; spin < 2000 + round % 50 * 20; ++spin)
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                changing = true;
                shared.delayEnabled = 1;
                chain->setParameters(shared);
            });
        again.join();
        change.join();
        missed += delayHeard() ? 0 : 1;
    }
    EXPECT_EQ(missed, 0) << "rounds whose next block ran without the delay turned on";
}

// What the audio thread does with settings: taking them, deriving every unit's values and
// processing; and what the writers do: handing them over. None of it allocates.
TEST(EffectsBlockHandOver, HandingOverAndDerivingDoNotAllocate)
{
    auto chain = preparedChain(everyUnitOn());
    std::vector<float> left = noise(512, 8), right = noise(512, 9);
    chain->processBlock(left.data(), right.data(), 512);

    const AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
    {
        chain->setTempo(100.0f + i, 4);
        chain->setParameters(i % 2 ? everyUnitOn() : otherDesign());
        chain->processBlock(left.data(), right.data(), 512);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// The loops chosen for AVX2 where the processor has it and those for any x86-64 must give the
// same samples, so that where a plug-in runs does not change what it plays.
TEST(EffectsBlockProcessing, WideAndPlainVectorsGiveTheSameSamples)
{
    widevectors::allow(true);
    if (!widevectors::inUse())
        GTEST_SKIP() << "no AVX2 here: both runs would take the loops for any x86-64";
    std::vector<float> outputs[2][2];
    for (bool wide : {true, false})
    {
        widevectors::allow(wide);
        auto chain = preparedChain(everyUnitOn());
        std::vector<float> left = noise(20000, 10), right = noise(20000, 11);
        runInBlocks(*chain, left, right, {512, 100, 1});
        outputs[wide][0] = left;
        outputs[wide][1] = right;
    }
    widevectors::allow(true);
    for (int channel = 0; channel < 2; ++channel)
        for (std::size_t i = 0; i < outputs[0][channel].size(); ++i)
            ASSERT_EQ(outputs[0][channel][i], outputs[1][channel][i])
                << "channel " << channel << ", sample " << i;
}
