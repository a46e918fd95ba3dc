/*
 * Tests the instrument's starting state, group activation and current group, and its derived
 * gains, LFO and master filter. It also covers tempo, pitch bend, and how pending configuration
 * sizes the voice pool. Settings are plain fields: updateDerivedParameters turns them into derived
 * values and notifies the delegate. LFO and filter designs take effect only when applyLfoChanges
 * or applyMasterFilterChanges runs afterwards. A RecordingDelegate counts notifications, and
 * magnitudeAt checks filter designs by their response in double precision.
 */
#include "engine/MInstrument.h"
#include "engine/LookupTables.h"
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "tests/engine/RecordingDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

TEST(MInstrument, StartsWithOneActiveCurrentDefaultGroupAndItsVoicePool)
{
    MInstrument engine;
    ASSERT_EQ(engine.getNumGroups(), 1);
    MGroup* group = engine.getGroup(0);
    EXPECT_EQ(group->name, "Default Group");
    EXPECT_EQ(engine.getCurrentGroup(), group);
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
    EXPECT_TRUE(engine.isGroupActive(group));
    EXPECT_EQ(group->settings.active, 1);

    // The default pool is 32 MDSVoice voices, each with a 44100-frame, 16-bit buffer already
    // allocated, and voiceArray lists the same objects in the same order.
    ASSERT_EQ(engine.getNumVoices(), 32);
    for (int i = 0; i < 32; ++i)
    {
        auto* voice = dynamic_cast<MDSVoice*>(engine.getVoice(i));
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->getBufferFrames(), 44100);
        EXPECT_TRUE(voice->isSixteenBit());
        EXPECT_TRUE(voice->hasBuffers());
        EXPECT_EQ(engine.voiceArray[i], voice);
    }
    EXPECT_EQ(engine.name, "Untitled");
    EXPECT_EQ(engine.vendor, "Brenwick");
    EXPECT_EQ(engine.noteVelocity[0], 127);
    EXPECT_EQ(engine.noteVelocity[127], 127);
    // The engine version is a fixed constant pinned here.
    EXPECT_EQ(MInstrument::getEngineVersion(), 293);
}

TEST(MInstrument, GroupActivationNotifiesOnlyOnChange)
{
    MInstrument engine;
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    MGroup* first = engine.getGroup(0);
    MGroup* second = engine.addGroup("Second");
    EXPECT_EQ(engine.getCurrentGroup(), second); // added groups become current...
    EXPECT_FALSE(engine.isGroupActive(second));  // ...but not active
    EXPECT_EQ(delegate.groupChanges, 0);

    // None of these three calls changes the active set, so the delegate count stays at 0.
    engine.activateGroup(first);    // already active
    engine.deactivateGroup(second); // not active
    engine.activateGroup(nullptr);
    EXPECT_EQ(delegate.groupChanges, 0);

    engine.activateGroup(second);
    EXPECT_EQ(delegate.groupChanges, 1);
    EXPECT_EQ(second->settings.active, 1);
    engine.deactivateGroup(first);
    EXPECT_EQ(delegate.groupChanges, 2);
    EXPECT_EQ(first->settings.active, 0);
    EXPECT_EQ(engine.activeGroups.size(), 1u);

    engine.activateGroup(first);
    // activeGroups keeps activation order: second was activated before first came back.
    EXPECT_EQ(engine.activeGroups.at(0), second); // activation order
    EXPECT_EQ(engine.activeGroups.at(1), first);

    engine.deactivateAllGroups(); // silent
    // The count of 3 comes from re-activating first; deactivating all groups adds no notification
    // even though both flags drop to 0.
    EXPECT_EQ(delegate.groupChanges, 3);
    EXPECT_EQ(engine.activeGroups.size(), 0u);
    EXPECT_EQ(first->settings.active, 0);
    EXPECT_EQ(second->settings.active, 0);
}

TEST(MInstrument, CurrentGroupIndexIsMinusOneWithoutGroups)
{
    MInstrument engine;
    // Index 5 is out of range with a single group, so there is no current group and its index
    // reads -1.
    engine.setCurrentGroup(5);
    EXPECT_EQ(engine.getCurrentGroup(), nullptr);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    EXPECT_EQ(engine.getGroup(-1), nullptr);

    engine.settings.colour = 0x12345678;
    engine.name = "Kept";
    engine.clear();
    EXPECT_EQ(engine.getNumGroups(), 0);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    EXPECT_EQ(engine.activeGroups.size(), 0u);
    EXPECT_EQ(engine.name, "Kept"); // clear leaves texts and settings alone
    EXPECT_EQ(engine.settings.colour, 0x12345678);

    // newInstrument restores the default group, its activation, and the name that clear left
    // untouched.
    engine.newInstrument();
    EXPECT_EQ(engine.getNumGroups(), 1);
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
    EXPECT_TRUE(engine.isGroupActive(engine.getGroup(0)));
    EXPECT_EQ(engine.name, "Untitled");
}

TEST(MInstrument, ManyGroupsCanAllBeActive)
{
    MInstrument engine;
    for (int i = 0; i < 200; ++i)
        engine.activateGroup(engine.addGroup("G" + std::to_string(i)));
    // 200 added groups plus the default one, all active at once.
    EXPECT_EQ(engine.activeGroups.size(), 201u);
}

TEST(MInstrument, VolumeGivesTheMasterGainTarget)
{
    const struct
    {
        float volume;
        float gain;
    } cases[] = {{0.0f, 1.0f},
                 {-6.0f, powf(10.0f, -0.3f)},
                 {-120.0f, 0.0f},
                 {-119.0f, powf(10.0f, -119.0f / 20.0f)},
                 // From files and chunks: never an infinite or undefined gain.
                 {NAN, 1.0f},
                 {60.0f, 1000.0f},
                 {10000.0f, 1000.0f},
                 {INFINITY, 1000.0f},
                 {-INFINITY, 0.0f},
                 {6.0f, powf(10.0f, 0.3f)}};
    // Volume is in dB and the gain is 10^(volume/20), so -6 gives 10^-0.3. At -120 and below the
    // gain is 0, while -119 is still computed. 60 and above are held at 1000, which is 10^(60/20),
    // and NaN gives unity.
    MInstrument engine;
    for (const auto& c : cases)
    {
        engine.settings.volume = c.volume;
        engine.updateDerivedParameters();
        // Exact equality: the target must match these powf values bit for bit.
        EXPECT_EQ(engine.masterGainTarget, c.gain) << c.volume;
    }
    // The last case, 6 dB, leaves the target at about 1.995.
    EXPECT_NEAR(engine.masterGainTarget, 1.995f, 1e-3);
}

TEST(MInstrument, PanLawKeepsTheNearSideAtUnity)
{
    const struct
    {
        float pan, left, right;
    } cases[] = {{0.0f, 1.0f, 1.0f},
                 {0.5f, 0.5f, 1.0f},
                 {-1.0f, 1.0f, 0.0f},
                 {1.0f, 0.0f, 1.0f},
                 {-0.25f, 1.0f, 0.75f},
                 {-2.0f, 1.0f, 1.0f},
                 // Beyond that the far side would grow past the near one, without bound.
                 {1.5f, 0.5f, 1.0f},
                 {-3.0f, 1.0f, 1.0f},
                 {1e30f, 1.0f, 1.0f},
                 {-INFINITY, 1.0f, 1.0f},
                 {NAN, 1.0f, 1.0f}};
    // A positive pan lowers the left side to 1 - pan and a negative pan lowers the right side to 1
    // + pan, so 0.5 gives left 0.5 and -0.25 gives right 0.75. Up to a magnitude of 2 the far side
    // is expected at |1 - |pan||, so 1.5 gives 0.5 and -2 gives 1. Beyond that, and for infinite
    // or NaN pan, both sides stay at unity.
    MInstrument engine;
    for (const auto& c : cases)
    {
        engine.settings.pan = c.pan;
        engine.updateDerivedParameters();
        EXPECT_FLOAT_EQ(engine.panGainLeft, c.left) << c.pan;
        EXPECT_FLOAT_EQ(engine.panGainRight, c.right) << c.pan;
    }
}

TEST(MInstrument, UpdateDerivedParametersTellsTheDelegate)
{
    MInstrument engine;
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    engine.updateDerivedParameters();
    EXPECT_EQ(delegate.parameterChanges, 1);
    engine.setTempo(150.0f, 4); // tempo changes do not notify
    EXPECT_EQ(delegate.parameterChanges, 1);
}

TEST(MInstrument, LfoFollowsRateAndShapeWhenDerivedValuesAreRecomputed)
{
    MInstrument engine;
    engine.settings.lfoRate = 6.0f;
    engine.settings.lfoShape = LfoShape::Square;
    engine.updateDerivedParameters();
    engine.applyLfoChanges(); // the audio thread's, before its next run
    // The increment for 6 Hz at the default rate is pinned as a number; the square table reads +1
    // at entry 0 and -1 at entry 128.
    EXPECT_EQ(engine.lfo.getIncrement(), 584349u);
    EXPECT_EQ(engine.lfo.tableEntry(0), 1.0f);
    EXPECT_EQ(engine.lfo.tableEntry(128), -1.0f);
}

// Evaluates |H(e^jw)| of a normalised biquad in double precision.
double magnitudeAt(const BiquadState& f, double frequency, double sampleRate)
{
    // H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at z = e^jw, where z^-1 = cos w -
    // j sin w and z^-2 = cos 2w - j sin 2w.
    const double w = 2.0 * M_PI * frequency / sampleRate;
    const double cr = std::cos(w), ci = -std::sin(w), c2r = std::cos(2 * w), c2i = -std::sin(2 * w);
    const double nr = f.b0 + f.b1 * cr + f.b2 * c2r, ni = f.b1 * ci + f.b2 * c2i;
    const double dr = 1.0 + f.a1 * cr + f.a2 * c2r, di = f.a1 * ci + f.a2 * c2i;
    // |N| / |D|, taken as a single square root of the ratio of the squared magnitudes.
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

// Settings changes are marked; the audio thread designs the filter before its next run.
void deriveAndDesign(MInstrument& engine)
{
    // Called in this order, because the design step works from what the derive step marked.
    engine.updateDerivedParameters();
    engine.applyMasterFilterChanges();
}

TEST(MInstrument, MasterFilterDesignFollowsTypeAndCutoff)
{
    MInstrument engine;
    engine.settings.filterType = FilterType::LowPass;
    engine.settings.filterCutoff = 0.5f; // (int)(20 + 0.5 * 19980) = 10010 Hz
    deriveAndDesign(engine);
    const BiquadState& lowPass = engine.masterFilterLeft;
    // Near DC the low-pass passes at unity, and at 20 kHz it is below 0.1.
    EXPECT_NEAR(magnitudeAt(lowPass, 1.0, 44100.0), 1.0, 1e-5);
    EXPECT_NEAR(magnitudeAt(lowPass, 10010.0, 44100.0), 1.0, 1e-4); // |H(f0)| = Q = 1
    EXPECT_LT(magnitudeAt(lowPass, 20000.0, 44100.0), 0.1);
    // Both channels share one design.
    EXPECT_EQ(engine.masterFilterRight.b0, lowPass.b0);

    engine.settings.filterType = FilterType::HighPass;
    engine.settings.filterCutoff = 0.0f; // 20 Hz
    deriveAndDesign(engine);
    EXPECT_NEAR(magnitudeAt(engine.masterFilterLeft, 20.0, 44100.0), 1.0, 1e-3);
    EXPECT_NEAR(magnitudeAt(engine.masterFilterLeft, 10000.0, 44100.0), 1.0, 1e-4);
    // The high-pass passes at its 20 Hz corner and at 10 kHz, and stays below 0.02 at 2 Hz, a
    // decade under the corner.
    EXPECT_LT(magnitudeAt(engine.masterFilterLeft, 2.0, 44100.0), 0.02);
}

TEST(MInstrument, MasterFilterOnlyForTypesThatNameADesign)
{
    MInstrument engine;
    const struct
    {
        int type;
        bool on;
    } cases[] = {{0, false}, {-3, false}, {1, true}, {2, true}, {9, true}, {10, false}};
    for (const auto& c : cases)
    {
        engine.settings.filterType = c.type;
        EXPECT_EQ(engine.isMasterFilterOn(), c.on) << c.type;
    }

    // Off, or unknown: the coefficients stay as they were.
    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 0.2f;
    deriveAndDesign(engine);
    const float designed = engine.masterFilterLeft.b0;
    // Changing the cutoff under type 0 or 10 leaves the type-1 design for cutoff 0.2 in place.
    for (int type : {0, 10})
    {
        engine.settings.filterType = type;
        engine.settings.filterCutoff = 0.9f;
        deriveAndDesign(engine);
        EXPECT_EQ(engine.masterFilterLeft.b0, designed) << type;
    }
}

TEST(MInstrument, MasterFilterStaysStableAtLowSampleRates)
{
    MInstrument engine;
    engine.setSampleRate(22050.0f);
    engine.settings.filterType = FilterType::LowPass;
    engine.settings.filterCutoff = 1.0f; // 20 kHz: above this rate's Nyquist
    deriveAndDesign(engine);
    const BiquadState& f = engine.masterFilterLeft;
    // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
    EXPECT_LT(std::fabs(f.a2), 1.0f);
    EXPECT_LT(std::fabs(f.a1), 1.0f + f.a2);
    // Non-finite and out-of-range cutoffs must still give finite coefficients.
    for (float cutoff : {NAN, INFINITY, -5.0f, 1e30f})
    {
        engine.settings.filterCutoff = cutoff;
        deriveAndDesign(engine);
        EXPECT_TRUE(std::isfinite(f.b0) && std::isfinite(f.a1) && std::isfinite(f.a2)) << cutoff;
    }

    // A cutoff below 0 (no frequency, or a negative one) designs the bottom of the range.
    engine.setSampleRate(44100.0f);
    engine.settings.filterCutoff = 0.0f;
    deriveAndDesign(engine);
    const float bottom[] = {f.b0, f.b1, f.b2, f.a1, f.a2};
    // Every negative cutoff, even minus infinity, must design exactly what cutoff 0 designs at
    // 44.1 kHz.
    for (float cutoff : {-0.001f, -1.0f, -INFINITY, -1e30f})
    {
        engine.settings.filterCutoff = cutoff;
        deriveAndDesign(engine);
        const float designed[] = {f.b0, f.b1, f.b2, f.a1, f.a2};
        EXPECT_TRUE(std::equal(designed, designed + 5, bottom)) << cutoff;
    }
}

TEST(MInstrument, SampleRateChangeKeepsFilterUntilNextDerivedUpdate)
{
    MInstrument engine;
    engine.settings.filterType = FilterType::LowPass;
    engine.settings.filterCutoff = 0.3f;
    deriveAndDesign(engine);
    const float before = engine.masterFilterLeft.b0;
    engine.setSampleRate(96000.0f);
    EXPECT_EQ(engine.getSampleRate(), 96000.0f);
    EXPECT_EQ(engine.lfo.getSampleRate(), 96000.0f);
    // setSampleRate updates the instrument and LFO rates at once but leaves the filter as it was
    // designed for 44.1 kHz.
    EXPECT_EQ(engine.masterFilterLeft.b0, before);
    deriveAndDesign(engine);
    // Only the next derive-and-design pass redesigns the filter for 96 kHz.
    EXPECT_NE(engine.masterFilterLeft.b0, before);
}

TEST(MInstrument, TempoChangesBeyondATenthOfABeatOrANewDenominator)
{
    const struct
    {
        float bpm;
        int denominator;
        float storedBpm;
        int storedDenominator;
    } steps[] = {
        {120.05f, 4, 120.0f, 4},                           // within 0.1 BPM: ignored
        {120.2f, 4, 120.2f, 4},  {120.25f, 8, 120.25f, 8}, // denominator changed
        {90.0f, 8, 90.0f, 8},    {90.0f, 8, 90.0f, 8},
    };
    // The stored tempo starts at 120 over 4. 120.05 is within 0.1 and ignored, while 120.2 is 0.2
    // away and stored. 120.25 is only 0.05 from that but arrives with denominator 8, so it is
    // stored too, and repeating 90 over 8 changes nothing.
    MInstrument engine;
    engine.settings.delayEnabled = 1;
    for (const auto& step : steps)
    {
        engine.setTempo(step.bpm, step.denominator);
        EXPECT_EQ(engine.hostTempo, step.storedBpm) << step.bpm;
        EXPECT_EQ(engine.timeSigDenominator, step.storedDenominator) << step.bpm;
    }
}

TEST(MInstrument, PitchBendUsesTheTableWithinTwoOctaves)
{
    MInstrument engine;
    engine.setPitchBend(1.0f);
    // Indices 2600 at bend 1 and 2300 at bend -0.5 differ by 300 over a bend difference of 1.5:
    // 200 per full bend around a centre of 2400.
    EXPECT_EQ(engine.pitchRatioTarget, SemitoneRatioTable[2600]);
    EXPECT_EQ(engine.getPitchBend(), 1.0f);
    engine.setPitchBend(-0.5f);
    EXPECT_EQ(engine.pitchRatioTarget, SemitoneRatioTable[2300]);
    // 48 semitones are four octaves, beyond the table's two, so the ratio is expected to be
    // exactly powf(2, 4).
    engine.bendRange = 48;
    engine.setPitchBend(1.0f);
    EXPECT_EQ(engine.pitchRatioTarget, powf(2.0f, 4.0f));
}

TEST(MInstrument, PendingConfigurationIsClampedBeforeItSizesTheVoicePool)
{
    const struct
    {
        int voices, frames;
        int expectedVoices, expectedFrames;
    } cases[] = {
        {8, 1000, 8, 1000},
        {0, 0, 1, 1},
        {-5, -100, 1, 1},
        {1, 1 << 30, 1, 1 << 20},
        {100000, 1 << 30, 1024, 8192}, // all voices together stay within 2^23 frames
        {32, 44100, 32, 44100},
    };
    // Voices are held to 1..1024, frames to 1..2^20, and their product to at most 2^23, so 1024 ×
    // 8192 = 2^10 × 2^13 = 2^23. Zero and negative requests become 1.
    MInstrument engine;
    for (const auto& c : cases)
    {
        engine.settings.pendingVoiceCount = c.voices;
        engine.settings.pendingBufferFrames = c.frames;
        engine.settings.pendingStreaming = 0;
        engine.settings.pendingSixteenBit = 0;
        engine.applyPendingSettings();
        EXPECT_EQ(engine.settings.voiceCount, c.expectedVoices);
        EXPECT_EQ(engine.settings.bufferFrames, c.expectedFrames);
        EXPECT_EQ(engine.settings.streaming, 0);
        EXPECT_EQ(engine.settings.sixteenBit, 0);
        EXPECT_EQ(engine.settings.pendingVoiceCount, c.voices); // the file's value is kept
    }
    engine.settings.pendingVoiceCount = 100000;
    engine.applyPendingSettings();
    // With streaming off, the pool holds 1024 voices that are not MDSVoice.
    engine.createVoices();
    EXPECT_EQ(engine.getNumVoices(), 1024);
    EXPECT_EQ(dynamic_cast<MDSVoice*>(engine.getVoice(0)), nullptr); // in-memory voices

    engine.settings.streaming = 1;
    engine.settings.sixteenBit = 0;
    engine.settings.voiceCount = 2;
    engine.settings.bufferFrames = 64;
    // createVoices reads the applied fields set just above, giving two MDSVoice voices of 64
    // frames without 16-bit buffers.
    engine.createVoices();
    ASSERT_EQ(engine.getNumVoices(), 2);
    auto* voice = dynamic_cast<MDSVoice*>(engine.getVoice(1));
    ASSERT_NE(voice, nullptr);
    EXPECT_FALSE(voice->isSixteenBit());
    EXPECT_EQ(voice->getBufferFrames(), 64);
}
} // namespace
