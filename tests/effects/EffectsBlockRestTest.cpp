#include "effects/EffectsBlock.h"
#include "effects/ReverbTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;
constexpr int blockSize = 256;

/** Every unit on, with a small room and a short echo so that the tails decay in seconds. */
InstrumentSettings everyUnitOn()
{
    InstrumentSettings s = freshInstrumentSettings();
    s.distortionEnabled = 1;
    s.distortionDrive = 0.8f;
    s.distortionGain = 0.9f;
    s.distortionMix = 0.6f;
    s.cabinetEnabled = 1;
    s.delayEnabled = 1;
    s.delayTime = 0.05f;
    s.delayFeedback = 0.5f;
    s.delayMix = 0.4f;
    s.chorusEnabled = 1;
    s.chorusFrequency = 2.0f;
    s.chorusMod = 0.8f;
    s.chorusMix = 0.5f;
    s.reverbEnabled = 1;
    s.reverbSize = 0.1f;
    s.reverbDamping = 0.4f;
    s.reverbWidth = 0.8f;
    s.reverbMix = 0.3f;
    return s;
}

/**
    The units of everyUnitOn(), configured and run by hand, block by block in chain order: a
    chain that never rests.
*/
struct NeverResting
{
    StereoReverb reverb;
    StereoDelay delay;
    AmpChannel distortion[2];
    AmpChannel cabinet[2];
    StereoChorus chorus;

    NeverResting()
    {
        reverb.setSampleRate(testRate);
        chorus.prepare(static_cast<float>(testRate));
        for (AmpChannel& channel : distortion)
            channel.reset(testRate);
        for (AmpChannel& channel : cabinet)
            channel.reset(testRate);
        delay.prepare(testRate);
        reverb.reset();

        const InstrumentSettings s = everyUnitOn();
        for (AmpChannel& channel : distortion)
        {
            channel.setDrive(s.distortionDrive, testRate);
            channel.setInputGain(s.distortionGain);
            channel.setMix(s.distortionMix);
        }
        delay.setLeftTime(s.delayTime, static_cast<float>(testRate));
        delay.setRightTime(s.delayTime, static_cast<float>(testRate));
        delay.setFeedback(s.delayFeedback);
        delay.setMix(s.delayMix);
        chorus.lfoLeft.setFrequency(s.chorusFrequency);
        chorus.lfoRight.setFrequency(s.chorusFrequency * 1.2f);
        chorus.depth.setTargetValue(s.chorusMod);
        chorus.mix.setTargetValue(s.chorusMix);
        StereoReverb::Parameters p;
        p.roomSize = s.reverbSize;
        p.damping = s.reverbDamping;
        p.wetLevel = s.reverbMix;
        p.dryLevel = 1.0f - s.reverbMix;
        p.width = s.reverbWidth;
        p.freezeMode = 0.0f;
        reverb.setParameters(p);
    }

    void process(float* left, float* right, int n)
    {
        AmpChannel::processDistortion(distortion[0], distortion[1], left, right, n);
        cabinet[0].processCabinet(left, n);
        cabinet[1].processCabinet(right, n);
        delay.process(left, right, n);
        chorus.process(left, right, n);
        reverb.processStereo(left, right, n);
    }
};

/** A decaying tone for `length` samples from `start`, silence elsewhere. */
float note(int n, int start, int length)
{
    const int t = n - start;
    if (t < 0 || t >= length)
        return 0.0f;
    return 0.7f * std::exp(-t / 6000.0f) * std::sin(0.05f * t + 0.3f * std::sin(0.002f * t));
}

std::unique_ptr<EffectsBlock> preparedChain(const InstrumentSettings& settings)
{
    auto chain = std::make_unique<EffectsBlock>();
    chain->prepare(testRate);
    chain->setParameters(settings);
    return chain;
}
} // namespace

// A note, its tails decaying into silence long enough for the chain to rest, then another
// note: the resting chain outputs exact zeros while it rests and otherwise what a chain that
// never rests outputs, but for the decayed tails below the silence level it cleared (and
// the reverb's rounding residue, which never decays).
TEST(EffectsBlockRest, RestingChangesNothingAudible)
{
    // As on the audio thread: decaying filters would otherwise crawl through denormals.
    const juce::ScopedNoDenormals noDenormals;
    auto chain = preparedChain(everyUnitOn());
    auto reference = std::make_unique<NeverResting>();

    const int secondNote = static_cast<int>(5.5 * testRate);
    const int total = secondNote + static_cast<int>(1.5 * testRate);
    int restedAt = -1;
    int restingBlocks = 0;
    float largestDifference = 0.0f;
    float l[blockSize], r[blockSize], refL[blockSize], refR[blockSize];
    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const int n = start + i;
            l[i] = refL[i] = note(n, 0, 24000) + note(n, secondNote, 24000);
            r[i] = refR[i] = 0.8f * l[i];
        }
        const bool idle = chain->isIdle();
        chain->processBlock(l, r, blockSize);
        reference->process(refL, refR, blockSize);
        if (idle && start + blockSize <= secondNote)
        {
            ++restingBlocks;
            if (restedAt < 0)
                restedAt = start;
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << "resting, sample " << start + i;
        }
        for (int i = 0; i < blockSize; ++i)
            largestDifference =
                std::max({largestDifference, std::fabs(l[i] - refL[i]), std::fabs(r[i] - refR[i])});
    }
    EXPECT_GT(restingBlocks, 0) << "the chain never rested";
    EXPECT_LT(restedAt, secondNote - static_cast<int>(testRate)) << "rested late";
    EXPECT_LT(largestDifference, 1e-5f);
}

// The engine may skip the chain for a block it knows to be silent while the chain is idle;
// that must leave the chain exactly where processing the silence would.
TEST(EffectsBlockRest, SkippingSilentBlocksEqualsProcessingThem)
{
    const juce::ScopedNoDenormals noDenormals;
    auto skipping = preparedChain(everyUnitOn());
    auto processing = preparedChain(everyUnitOn());
    const int secondNote = static_cast<int>(5.0 * testRate) + 77;
    const int total = secondNote + static_cast<int>(testRate);
    int skipped = 0;
    float l[blockSize], r[blockSize], expectedL[blockSize], expectedR[blockSize];
    for (int start = 0; start < total; start += blockSize)
    {
        bool silent = true;
        for (int i = 0; i < blockSize; ++i)
        {
            expectedL[i] = note(start + i, 0, 20000) + note(start + i, secondNote, 20000);
            expectedR[i] = -expectedL[i];
            silent &= expectedL[i] == 0.0f;
        }
        std::copy(expectedL, expectedL + blockSize, l);
        std::copy(expectedR, expectedR + blockSize, r);
        processing->processBlock(expectedL, expectedR, blockSize);
        if (silent && skipping->isIdle())
        {
            skipping->skipSilentBlock(blockSize);
            std::fill(l, l + blockSize, 0.0f);
            std::fill(r, r + blockSize, 0.0f);
            ++skipped;
        }
        else
            skipping->processBlock(l, r, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ(l[i], expectedL[i]) << "sample " << start + i;
            ASSERT_EQ(r[i], expectedR[i]) << "sample " << start + i;
        }
    }
    EXPECT_GT(skipped, 0);
}

// Automation and host tempo changes hand the settings over again every block, most often
// unchanged: the chain must still come to rest once its tails have decayed, and stay at rest.
TEST(EffectsBlockRest, SettingsHandedOverUnchangedLeaveTheRestAlone)
{
    const juce::ScopedNoDenormals noDenormals;
    const InstrumentSettings settings = everyUnitOn();
    auto chain = preparedChain(settings);
    const int total = static_cast<int>(6.0 * testRate);
    int restedAt = -1;
    float l[blockSize], r[blockSize];
    for (int start = 0; start < total; start += blockSize)
    {
        chain->setTempo(120.0f, 4);
        chain->setParameters(settings);
        for (int i = 0; i < blockSize; ++i)
        {
            l[i] = note(start + i, 0, 24000);
            r[i] = 0.8f * l[i];
        }
        chain->processBlock(l, r, blockSize);
        for (int i = 0; i < blockSize && restedAt >= 0; ++i)
            ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << "resting, sample " << start + i;
        // Asked between blocks, when no settings wait: the next block rests.
        const bool idle = chain->isIdle();
        ASSERT_TRUE(idle || restedAt < 0)
            << "woke at sample " << start << " after resting at " << restedAt;
        if (idle && restedAt < 0)
            restedAt = start + blockSize;
    }
    ASSERT_GE(restedAt, 0) << "the chain never rested";
    EXPECT_LT(restedAt, total - static_cast<int>(testRate)) << "rested late";
}

// Only enabled units rest. A disabled delay keeps its echoes through the rest of the others,
// and new settings end the rest at once.
TEST(EffectsBlockRest, DisabledUnitsKeepTheirStateAndSettingsEndTheRest)
{
    InstrumentSettings settings = freshInstrumentSettings();
    settings.delayEnabled = 1;
    settings.delayTime = 0.01f; // 480 samples
    settings.delayFeedback = 1.0f;
    settings.delayMix = 1.0f;
    settings.chorusEnabled = 1;
    auto chain = preparedChain(settings);
    chain->prepare(testRate); // ends the delay's mix ramp

    float l[blockSize] = {}, r[blockSize] = {};
    l[0] = r[0] = 1.0f; // an impulse that circulates for ever
    chain->processBlock(l, r, blockSize);
    settings.delayEnabled = 0;
    chain->setParameters(settings);
    EXPECT_FALSE(chain->isIdle()) << "settings wait";
    for (int b = 0; b < 200 && !chain->isIdle(); ++b)
    {
        std::fill(l, l + blockSize, 0.0f);
        std::fill(r, r + blockSize, 0.0f);
        chain->processBlock(l, r, blockSize);
    }
    ASSERT_TRUE(chain->isIdle()) << "the chorus alone should have rested";

    settings.delayEnabled = 1;
    chain->setParameters(settings);
    EXPECT_FALSE(chain->isIdle());
    float loudest = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        std::fill(l, l + blockSize, 0.0f);
        std::fill(r, r + blockSize, 0.0f);
        chain->processBlock(l, r, blockSize);
        for (int i = 0; i < blockSize; ++i)
            loudest = std::max(loudest, std::fabs(l[i]));
    }
    EXPECT_GT(loudest, 0.1f) << "the echo kept in the disabled delay is gone";
}

// The reverb's state is out of reach, so its decay is judged from what went in. That must
// never be early: once the tail counts as decayed, the reverb must not be audible any more
// beyond the rounding residue its combs keep for ever.
TEST(EffectsBlockRest, ReverbTailIsNotDecayedWhileTheReverbRings)
{
    for (float room : {0.0f, 0.5f, 0.9f})
    {
        StereoReverb reverb;
        reverb.setSampleRate(testRate);
        StereoReverb::Parameters p;
        p.roomSize = room;
        p.damping = 0.0f;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        p.width = 1.0f;
        reverb.setParameters(p);
        ReverbTail tail;
        tail.prepare(testRate);
        tail.setRoomSize(room);

        float l[blockSize], r[blockSize];
        bool decayed = false;
        float loudestAfter = 0.0f;
        for (int start = 0; start < static_cast<int>(30 * testRate); start += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                l[i] = r[i] = note(start + i, 0, 4800);
            tail.follow(l, r, blockSize);
            reverb.processStereo(l, r, blockSize);
            if (decayed)
                for (int i = 0; i < blockSize; ++i)
                    loudestAfter = std::max({loudestAfter, std::fabs(l[i]), std::fabs(r[i])});
            decayed = decayed || tail.hasDecayed();
        }
        EXPECT_TRUE(decayed) << "room " << room;
        EXPECT_LT(loudestAfter, 4e-5f) << "room " << room;
    }
}
