/*
 * Unit tests for the instrument's render path, built on EngineFixture with one zone of the
 * fixture's constant sample on group 0. Each test queues MIDI through the fixture helpers or sets
 * engine fields, renders blocks through render(channels, samples), and then checks output samples
 * or voice and engine state. ManualClock supplies the times behind "now" events, voice age for
 * stealing, and held time for release triggers. The expectations treat one full-velocity voice of
 * the constant sample as a level of 0.5.
 */
#include "engine/LookupTables.h"
#include "tests/engine/EngineTesting.h"

#include <cmath>
#include <limits>

namespace
{
using enginetest::EngineFixture;
using enginetest::ManualClock;

// Adds the constant-sample zone across keys 0..127 with root 60 to group 0. Tests then change this
// zone's and group's settings.
class Render : public EngineFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the engine and its default group exist before they are
        // read.
        EngineFixture::SetUp();
        group = engine.getGroup(0);
        zone = addZone(group, constantSample, 0, 127, 60);
    }

    /** Instead of the fixture's group: one on pair 3 whose two looped zones of 0.85 sound at
        every note 60. */
    void playTwoLoudZonesOnPairThree()
    {
        const std::string loud = folder.write("loud.wav", constantWav(27853, 44100)); // 0.85
        MGroup* stacked = engine.addGroup("stacked");
        // Group 0 is deactivated and set to Manual trigger so that its zone no longer sounds on
        // note 60; only the stacked group plays.
        engine.deactivateGroup(group);
        group->settings.trigger = GroupTrigger::Manual;
        engine.activateGroup(stacked);
        stacked->settings.outputPair = 3;
        // One note-on starts a voice for each of the two zones. Their sum of about 1.7 exceeds
        // full scale on pair 3.
        for (int i = 0; i < 2; ++i)
            addZone(stacked, loud, 0, 127, 60,
                    [](ZoneSettings& s) { s.loopMode = LoopMode::Loop; });
    }

    MGroup* group = nullptr;
    MZone* zone = nullptr;
};

TEST_F(Render, NotesStartAtTheirSampleOffsets)
{
    // A second queued note adds 0.5 to the first sample. For example, {100, 10} starts both notes
    // at 100, with a level of 1.0.
    const struct
    {
        std::vector<int> offsets; // queued in this order
        int expectedOnset;
    } cases[] = {
        {{10}, 10},       {{0}, 0},
        {{100, 10}, 100}, // a later offset holds back everything queued after it
        {{500}, 127},     // beyond the block: its last sample
        {{-5}, 127},      // compared unsigned: beyond the block
    };
    for (const auto& c : cases)
    {
        // Voices are stopped between cases so that each case begins from silence.
        engine.stopAllVoices();
        for (int offset : c.offsets)
            noteOn(60, 127, offset);
        const auto out = render(2, 128);
        EXPECT_EQ(firstNonZero(out[0]), c.expectedOnset) << c.offsets[0];
        // Attack 0: every note is at full level at once.
        EXPECT_EQ(out[0][c.expectedOnset], 0.5f * static_cast<float>(c.offsets.size()));
    }
}

TEST_F(Render, NowEventsTakeEffectAtTheirOffsetInTheNextBlock)
{
    // This block fixes the block-start time that the next block's "now" event is measured from.
    render(2, 64);             // block starts at the clock's 1000 ms
    ManualClock::now() += 1.0; // 1 ms later: 44.1 samples into that block
    noteOn(60, 127, MInstrument::nowOffset);
    const auto out = render(2, 128);
    // 1 ms at 44100 Hz is 44.1 samples, and the note lands on sample 44.
    EXPECT_EQ(firstNonZero(out[0]), 44);
}

// A load queues its controller resets for "now" while no block runs: they must not hold the
// host's first notes back to the end of the next block.
TEST_F(Render, NowEventsFromWhileNoBlockRunsTakeEffectWhereTheNextBlockStarts)
{
    const struct
    {
        const char* when;
        bool blockBefore;
        double millisecondsAfterBlockStart;
    } cases[] = {
        {"before the first block", false, 0.0},
        {"past the end of the last block", true, 50.0}, // the block lasted 1.45 ms
    };
    for (const auto& c : cases)
    {
        engine.stopAllVoices();
        if (c.blockBefore)
            render(2, 64);
        // 50 ms after a 64-sample block started is well past that block's end.
        ManualClock::now() += c.millisecondsAfterBlockStart;
        controller(1, 0, MInstrument::nowOffset);
        noteOn(60, 127, 10); // the host's, queued after it
        const auto out = render(2, 64);
        // The controller queued at "now" must not delay the host's note at offset 10.
        EXPECT_EQ(firstNonZero(out[0]), 10) << c.when;
    }
}

TEST_F(Render, ReleaseAndFastReleaseReachSilence)
{
    zone->settings.loopMode = LoopMode::Loop;
    zone->settings.release = 10.0f;
    group->updateZoneCoefficients();
    noteOn(60, 127);
    render(2, 64);
    noteOff(60);
    // 441 samples are 10 ms, one release time. The level must fall below a tenth of the note's
    // 0.5.
    auto out = render(2, 441); // 10 ms: most of the way down
    EXPECT_LT(std::fabs(out[0][440]), 0.5f * 0.1f);
    // A further 4410 samples (100 ms) must leave no voice active.
    render(2, 4410);
    EXPECT_EQ(activeVoices(), 0);

    noteOn(60, 127);
    render(2, 64);
    controller(120, 0); // all sound off: the fast coefficient, whatever the zone's release
    out = render(2, 64);
    EXPECT_EQ(activeVoices(), 0);
    // The fast release starts at once and ends inside the 64-sample block, yet sample 20 still
    // sounds.
    EXPECT_EQ(out[0][63], 0.0f);
    EXPECT_GT(std::fabs(out[0][20]), 0.0f);
}

TEST_F(Render, EnvelopeFollowsTheZoneCoefficients)
{
    zone->settings.attack = 10.0f;
    zone->settings.decay = 5.0f;
    zone->settings.sustain = -6.0f;
    zone->settings.loopMode = LoopMode::Loop;
    group->updateZoneCoefficients();
    noteOn(60, 127);
    render(2, 1);
    // Voice 0 took the single note.
    MVoice* voice = engine.getVoice(0);
    // One attack step from 0 toward 1/0.63 with the zone's coefficient.
    EXPECT_FLOAT_EQ(voice->getEnvelope(),
                    (MVoice::attackTarget - 0.0f) * zone->coefficients().attack);
    // 882 samples are 20 ms, twice the 10 ms attack.
    render(2, 441 * 2);
    // Past the attack, the decay settles on the sustain level.
    render(2, 44100);
    // -6 dB is 10^(-0.3), about 0.501.
    EXPECT_NEAR(voice->getEnvelope(), powf(10.0f, -6.0f / 20.0f), 1e-4);
}

TEST_F(Render, VelocityGainFollowsTheCurveAndFloor)
{
    zone->settings.loopMode = LoopMode::Loop;
    // Unless a case sets them, the floor and ceiling are -48 and 0. Level in dB is curve value *
    // 48 - 48 between them, and +60 dB gives a gain of 1000.
    const struct
    {
        int velocity;
        int curve;
        int fixedVelocity;
        float expected;
        std::int32_t floor = -48;
        std::int32_t ceiling = 0;
    } cases[] = {
        {127, 0, 0, 1.0f},
        {1, 1, 0, decibelsToGain(velocityCurveValue(1, 1) * 48.0f - 48.0f)},
        {64, 2, 0, decibelsToGain(velocityCurveValue(2, 64) * 48.0f - 48.0f)},
        {64, 2, 128, decibelsToGain(velocityCurveValue(2, 64) * 48.0f - 48.0f)},
        {127, 2, 1, decibelsToGain(velocityCurveValue(2, 1) * 48.0f - 48.0f)},
        // Floors and ceilings from files: levels above +60 dB play at +60 dB.
        {127, 2, 0, 1000.0f, 5000000, 0},
        {127, 2, 0, 1000.0f, 0, std::numeric_limits<std::int32_t>::max()},
        {127, 2, 0, 1000.0f, std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::min()},
        {1, 1, 0, 0.0f, -5000000, 0},
    };
    for (const auto& c : cases)
    {
        engine.stopAllVoices();
        engine.settings.velocityCurve = c.curve;
        engine.settings.fixedVelocity = c.fixedVelocity;
        engine.settings.velocityFloor = c.floor;
        engine.settings.velocityCeiling = c.ceiling;
        noteOn(60, c.velocity);
        // Two samples are enough for the note queued at offset 0 to start and set its velocity
        // gain.
        render(2, 2);
        EXPECT_FLOAT_EQ(engine.getVoice(0)->getVelocityGain(), c.expected)
            << c.velocity << " fixed " << c.fixedVelocity;
    }
}

TEST_F(Render, SamplesPlayAtTheirRateAndPitch)
{
    const std::string fast = folder.write("48k.wav", constantWav(16384, 48000));
    MGroup* other = engine.addGroup("48k");
    engine.deactivateGroup(group);
    engine.activateGroup(other);
    other->settings.trigger = GroupTrigger::Manual;
    group->settings.trigger = GroupTrigger::Manual;
    // The 48 kHz zone is the only one that can sound.
    addZone(other, fast, 0, 127, 60);
    noteOn(60, 127);
    render(2, 1);
    // The expected ratio is computed in single precision and then widened, so the increment must
    // equal the float ratio exactly, about 1.0884.
    EXPECT_DOUBLE_EQ(engine.getVoice(0)->getIncrement(), static_cast<double>(48000.0f / 44100.0f));
    noteOn(72, 127);
    render(2, 1);
    // An octave above the root doubles the increment, to about 2.177.
    EXPECT_NEAR(engine.getVoice(1)->getIncrement(), 2.0 * 48000.0 / 44100.0, 1e-5);
}

TEST_F(Render, PolyStealsTheOldestVoiceAndStartsTheNoteAfterItFades)
{
    // Two voices, with the clock advanced 1 ms between notes, so each voice has a distinct age.
    configureVoices(2);
    zone->settings.loopMode = LoopMode::Loop;
    noteOn(60, 127);
    render(2, 10);
    ManualClock::now() += 1;
    noteOn(62, 127);
    render(2, 10);
    ManualClock::now() += 1;
    noteOn(64, 127); // every voice sounds: the one of note 60 is stolen
    render(2, 1);
    MVoice* stolen = engine.getVoice(0);
    EXPECT_TRUE(stolen->isStealing());
    EXPECT_EQ(stolen->getNote(), 60);
    // 100 samples cover the steal's fast fade, after which the queued note 64 takes over voice 0.
    render(2, 100); // fast fade, then the queued note starts
    EXPECT_TRUE(stolen->isActive());
    EXPECT_FALSE(stolen->isStealing());
    EXPECT_EQ(stolen->getNote(), 64);
    EXPECT_EQ(engine.getVoice(1)->getNote(), 62);
}

TEST_F(Render, ASecondStealNeverDropsTheNewNote)
{
    configureVoices(2);
    zone->settings.loopMode = LoopMode::Loop;
    // With two voices, 64 steals 60's voice and 65 steals 62's. Each note is 1 ms after the last.
    for (int note : {60, 62, 64, 65})
    {
        noteOn(note, 127);
        render(2, 1);
        ManualClock::now() += 1;
    }
    // 60 and 62 are fading out for 64 and 65: both queued notes must sound.
    render(2, 200);
    std::vector<int> notes;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(engine.getVoice(i)->isActive());
        notes.push_back(engine.getVoice(i)->getNote());
    }
    EXPECT_EQ(notes, (std::vector<int>{64, 65}));
}

TEST_F(Render, MonoFastReleasesAndLegatoKeepsTheSoundingVoice)
{
    zone->settings.loopMode = LoopMode::Loop;
    engine.settings.voiceMode = VoiceMode::Mono;
    noteOn(60, 127);
    render(2, 10);
    // In Mono the new note takes voice 1 while voice 0 fast-releases. After 200 samples, only one
    // voice is left.
    noteOn(64, 127);
    render(2, 1);
    EXPECT_TRUE(engine.getVoice(0)->isReleasing());
    EXPECT_EQ(engine.getVoice(1)->getNote(), 64);
    render(2, 200);
    EXPECT_EQ(activeVoices(), 1);

    engine.stopAllVoices();
    engine.settings.voiceMode = VoiceMode::Legato;
    noteOn(60, 127);
    render(2, 100);
    // The position is recorded so the test can check that the legato note continues instead of
    // restarting.
    const double position = engine.getVoice(0)->getPosition();
    noteOn(67, 127);
    render(2, 1);
    EXPECT_EQ(activeVoices(), 1);
    EXPECT_EQ(engine.getVoice(0)->getNote(), 67);
    EXPECT_GT(engine.getVoice(0)->getPosition(), position); // not restarted
    // Seven semitones up gives a ratio of about 1.4983.
    EXPECT_NEAR(engine.getVoice(0)->getIncrement(), semitonesToRatio(7.0f), 1e-6);
}

TEST_F(Render, MonoGlideMovesFromTheLastNote)
{
    zone->settings.loopMode = LoopMode::Loop;
    engine.settings.voiceMode = VoiceMode::Mono;
    engine.settings.glideTime = 10.0f; // 441 samples
    noteOn(60, 127);
    render(2, 600);
    noteOn(72, 127);
    render(2, 1);
    MVoice* gliding = engine.getVoice(1);
    // On the first sample of the glide, the increment is still well below note 72's 2.0.
    EXPECT_LT(gliding->getIncrement(), 1.5); // starts near note 60's pitch
    render(2, 500);
    // 500 samples are more than the 441-sample glide, so the pitch has arrived.
    EXPECT_NEAR(gliding->getIncrement(), 2.0, 1e-4);

    engine.stopAllVoices();
    engine.settings.voiceMode = VoiceMode::Poly; // glide ignored
    noteOn(60, 127);
    render(2, 1);
    EXPECT_NEAR(engine.getVoice(0)->getIncrement(), 1.0, 1e-6);
}

TEST_F(Render, SustainPedalHoldsReleasedKeys)
{
    zone->settings.loopMode = LoopMode::Loop;
    // Pedal down before the note, so the following note-off only marks the key held.
    controller(64, 127);
    noteOn(60, 127);
    render(2, 10);
    noteOff(60);
    render(2, 10);
    MVoice* voice = engine.getVoice(0);
    EXPECT_FALSE(voice->isReleasing());
    EXPECT_TRUE(voice->isHeld());
    noteOff(60); // a second note-off changes nothing
    render(2, 10);
    EXPECT_FALSE(voice->isReleasing());
    // A pedal value of 63 counts as up and releases the held key.
    controller(64, 63);
    render(2, 1);
    EXPECT_TRUE(voice->isReleasing());
}

TEST_F(Render, ReleaseTriggerVelocityFallsWithTheTimeHeld)
{
    MGroup* releaseGroup = engine.addGroup("release");
    engine.activateGroup(releaseGroup);
    releaseGroup->settings.releaseTrigger = 1;
    // The release note's velocity falls with held time over 1000 ms. From a played 100: 500 ms
    // gives 50, 250 ms gives 75, and 1000 ms gives 0.
    releaseGroup->settings.releaseTriggerTime = 1000.0f;
    engine.settings.velocityCurve = VelocityCurve::Strong;
    addZone(releaseGroup, constantSample, 0, 127, 60);

    const struct
    {
        double heldMs;
        int expectedVelocity;
    } cases[] = {{500.0, 50}, {1000.0, 0}, {250.0, 75}};
    for (const auto& c : cases)
    {
        engine.stopAllVoices();
        noteOn(60, 100);
        render(2, 1);
        ManualClock::now() += c.heldMs;
        noteOff(60);
        render(2, 1);
        MVoice* released = nullptr;
        // Finds the active voice whose zone belongs to the release group, among the notes still
        // playing.
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (engine.getVoice(i)->isActive() &&
                engine.getVoice(i)->getZone()->group == releaseGroup)
                released = engine.getVoice(i);
        ASSERT_NE(released, nullptr) << c.heldMs;
        const float expected =
            decibelsToGain(velocityCurveValue(2, c.expectedVelocity) * 48.0f - 48.0f);
        EXPECT_FLOAT_EQ(released->getVelocityGain(), expected) << c.heldMs;
    }
}

TEST_F(Render, ExclusiveGroupsChokeAcrossGroups)
{
    zone->settings.loopMode = LoopMode::Loop;
    // Both zones share exclusive group 3 while living in different groups, so a note from either
    // chokes the other.
    zone->settings.exclusiveGroup = 3;
    MGroup* other = engine.addGroup("hats");
    engine.activateGroup(other);
    addZone(other, constantSample, 0, 127, 60,
            [](ZoneSettings& s)
            {
                s.exclusiveGroup = 3;
                s.loopMode = LoopMode::Loop;
            });
    group->settings.keyHigh = 59; // the default group plays below 60, the other above
    other->settings.keyLow = 60;
    noteOn(40, 127);
    render(2, 10);
    EXPECT_EQ(activeVoices(), 1);
    noteOn(70, 127);
    render(2, 1);
    // Note 70 in the hats group releases the voice playing note 40 from the default group.
    EXPECT_TRUE(engine.getVoice(0)->isReleasing());
    EXPECT_FALSE(engine.getVoice(1)->isReleasing());
}

TEST_F(Render, ControllersWriteTheirFields)
{
    // Controller 7 maps 0..127 to -60..0 dB. Pan 64 is centre, and 8 at 127 gives (127 - 64) / 64.
    // Controller 11 at 0 gives 10^-1.5, -30 dB.
    const struct
    {
        int controller, value;
        std::function<float(MInstrument&)> field;
        float expected;
    } cases[] = {
        {7, 0, [](MInstrument& e) { return e.settings.volume.load(); }, -60.0f},
        {7, 127, [](MInstrument& e) { return e.settings.volume.load(); }, 0.0f},
        {10, 64, [](MInstrument& e) { return e.settings.pan.load(); }, 0.0f},
        {10, 0, [](MInstrument& e) { return e.settings.pan.load(); }, -1.0f},
        {8, 127, [](MInstrument& e) { return e.settings.pan.load(); }, 63.0f / 64.0f},
        {1, 127, [](MInstrument& e) { return e.settings.lfoDepth.load(); }, 1.0f},
        {74, 0, [](MInstrument& e) { return e.settings.filterCutoff.load(); }, 0.0f},
        {74, 127, [](MInstrument& e) { return e.settings.filterCutoff.load(); }, 1.0f},
        {91, 127, [](MInstrument& e) { return e.settings.controller91Value.load(); }, 1.0f},
        {73, 127, [](MInstrument& e) { return e.getGroup(0)->settings.attackScale.load(); },
         127 / 63.5f},
        {72, 0, [](MInstrument& e) { return e.getGroup(0)->settings.releaseScale.load(); }, 0.0f},
        {75, 127, [](MInstrument& e) { return e.getGroup(0)->settings.decayScale.load(); },
         127 / 63.5f},
        {76, 127, [](MInstrument& e) { return e.getGroup(0)->settings.sustainScale.load(); }, 2.0f},
        {6, 0, [](MInstrument& e) { return static_cast<float>(e.bendRange.load()); }, 2.0f},
        {6, 12, [](MInstrument& e) { return static_cast<float>(e.bendRange.load()); }, 12.0f},
        {11, 0, [](MInstrument& e) { return e.masterGainTarget.load(); }, powf(10.0f, -1.5f)},
    };
    for (const auto& c : cases)
    {
        controller(c.controller, c.value);
        render(2, 1);
        EXPECT_FLOAT_EQ(c.field(engine), c.expected) << c.controller << "=" << c.value;
        // Besides the mapped field, each controller's raw value is stored.
        EXPECT_EQ(engine.controllerValues[c.controller], c.value);
    }
    // The next derived update replaces controller 11's gain by the volume's.
    engine.updateDerivedParameters();
    EXPECT_FLOAT_EQ(engine.masterGainTarget, 1.0f);
}

// A block takes at most 4096 queued events: later ones are dropped before it starts, and the
// ones kept are handled in the order they came.
TEST_F(Render, EventsPastTheQueuesCapacityAreDroppedAndTheRestKeepTheirOrder)
{
    // 4096 events cycle through 0..99, and a 4097th sets 127. The last event kept is 4095 % 100 =
    // 95.
    constexpr int capacity = 4096;
    for (int i = 0; i < capacity; ++i)
        controller(1, i % 100);
    controller(1, 127);
    render(2, 1);
    // The 127 that came after the full queue was dropped, not applied late.
    EXPECT_EQ(engine.controllerValues[1], (capacity - 1) % 100);

    controller(1, 127); // the next block has room again
    render(2, 1);
    EXPECT_EQ(engine.controllerValues[1], 127);
}

TEST_F(Render, PitchBendSetsTheRatioTargetThroughTheTable)
{
    const struct
    {
        int low, high;
        float expected;
    } cases[] = {
        {0, 64, 1.0f},
        {127, 127, semitonesToRatio(2.0f * (16383.0f / 8192.0f - 1.0f))},
        {0, 0, semitonesToRatio(-2.0f)},
    };
    for (const auto& c : cases)
    {
        engine.queueMidiEvent(0xE0, 0, c.low, c.high, 0);
        render(2, 1);
        EXPECT_EQ(engine.pitchRatioTarget, c.expected) << c.low << "," << c.high;
        EXPECT_EQ(engine.getPitchBend(), 0.0f); // only the editor's control sets it
    }
}

TEST_F(Render, PitchAndGainRampOneHundredthPerSample)
{
    // From a ratio of 1.0, reaching 1.5 in steps of 0.01 takes fifty samples.
    engine.pitchRatioTarget = 1.5f;
    int rampingSamples = 0;
    for (int i = 0; i < 60; ++i)
    {
        render(2, 1);
        rampingSamples += engine.isPitchRamping() ? 1 : 0;
    }
    // 0.5 in steps of 0.01: fifty steps, give or take one for single-precision rounding.
    EXPECT_NEAR(rampingSamples, 50, 1);
    EXPECT_EQ(engine.getPitchRatio(), 1.5f);

    // Dropping the gain from 1 by 0.01 per sample needs 100 samples, so it is still above zero
    // after 98 and at zero after 101.
    engine.masterGainTarget = 0.0f;
    render(2, 98);
    EXPECT_GT(engine.masterGain, 0.0f);
    render(2, 3);
    EXPECT_EQ(engine.masterGain, 0.0f);
}

TEST_F(Render, LfoTargetsGainAndPan)
{
    engine.settings.lfoTarget = LfoTarget::Expression;
    engine.settings.lfoDepth = 0.0f;
    engine.settings.volume = -20.0f;
    engine.updateDerivedParameters();
    render(2, 10);
    // With the LFO on gain at depth 0, the master gain settles at 0.5, not at the volume's -20 dB.
    EXPECT_EQ(engine.masterGain, 0.5f);

    engine.settings.lfoTarget = LfoTarget::Pan;
    engine.settings.lfoDepth = 1.0f;
    render(2, 2000);
    // At full depth on pan, the master pan equals the LFO value after 2000 samples.
    EXPECT_FLOAT_EQ(engine.settings.pan, engine.lfoValue);
}

TEST_F(Render, GroupsPlayOnTheirOutputPair)
{
    zone->settings.loopMode = LoopMode::Loop;
    const struct
    {
        int outputPair, channels, expectedPair;
    } cases[] = {{5, 32, 5}, {5, 2, 0}, {15, 32, 15}, {16, 32, 0}, {-1, 32, 0}, {3, 8, 3}};
    for (const auto& c : cases)
    {
        engine.stopAllVoices();
        group->settings.outputPair = c.outputPair;
        noteOn(60, 127);
        const auto out = render(c.channels, 8);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Only the chosen pair's two channels may carry sound at sample 4.
            const bool expectSound = ch / 2 == c.expectedPair;
            EXPECT_EQ(out[ch][4] != 0.0f, expectSound)
                << "pair " << c.outputPair << " of " << c.channels << ", channel " << ch;
        }
    }
}

TEST_F(Render, ClipLimitsEveryPair)
{
    playTwoLoudZonesOnPairThree();
    for (int clip : {1, 0})
    {
        engine.stopAllVoices();
        engine.settings.clipOutput = clip;
        noteOn(60, 127);
        const auto out = render(8, 4);
        // Channel 6 is the left of pair 3. Unclipped, the two voices sum to 2 * 27853 / 32768,
        // about 1.7; clipped, they give 1.0.
        EXPECT_FLOAT_EQ(out[6][2], clip ? 1.0f : 2 * (27853.0f / 32768.0f)) << clip;
    }
}

TEST_F(Render, SumsPastTheFloatRangeReachNoPairAsInfinity)
{
    playTwoLoudZonesOnPairThree();
    for (int clip : {1, 0})
    {
        engine.stopAllVoices();
        engine.settings.clipOutput = clip;
        // Two voices of 0.85 at the largest gain a float holds: the sum is infinite.
        engine.masterGain = engine.masterGainTarget = std::numeric_limits<float>::max();
        noteOn(60, 127);
        const auto out = render(8, 4);
        // Clipped, the infinite sum becomes 1.0; unclipped, it is written as 0.0.
        EXPECT_EQ(out[6][2], clip ? 1.0f : 0.0f) << "clipping " << clip;
        for (const auto& channel : out)
            for (float sample : channel)
                EXPECT_TRUE(std::isfinite(sample));
    }
}

TEST_F(Render, AFloodOfEventsNeverGrowsTheQueue)
{
    // The capacity of the incoming queue is taken before the flood.
    const std::size_t capacity = engine.incomingEvents.capacity();
    for (int i = 0; i < 10000; ++i)
        controller(121, 0); // each reset queues more events from the audio thread
    render(2, 64);
    render(2, 64);
    // Both queues keep their capacity, so they did not reallocate during the two blocks.
    EXPECT_EQ(engine.incomingEvents.capacity(), capacity);
    EXPECT_EQ(engine.blockEvents.capacity(), capacity);
}

TEST_F(Render, HostileZoneValuesNeverLeaveTheSample)
{
    zone->settings.rootKey = std::numeric_limits<std::int32_t>::min();
    // The minimum root key and a fine tune of 1e30 drive the pitch out of range, yet every sample
    // stays finite.
    zone->settings.fineTune = 1e30f; // an infinite pitch
    group->updateZoneCoefficients();
    noteOn(60, 127);
    const auto out = render(2, 256);
    for (float sample : out[0])
        EXPECT_TRUE(std::isfinite(sample));
}

TEST_F(Render, ShutdownAndBadArgumentsLeaveSilence)
{
    noteOn(60, 127);
    // One channel cannot hold a pair, so even a sounding note writes nothing.
    auto out = render(1, 16); // a single channel cannot hold a pair
    EXPECT_EQ(out[0][8], 0.0f);
    // A block of zero samples must return without writing or dispatching anything.
    render(2, 0); // nothing to write, nothing dispatched
    engine.shuttingDown = true;
    out = render(2, 16);
    EXPECT_EQ(out[0][8], 0.0f);
    // The flag is cleared again before the fixture's teardown.
    engine.shuttingDown = false;
}
} // namespace
