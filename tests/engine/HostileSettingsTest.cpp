// Settings as instrument files, host chunks and host parameters may hold them: whatever they
// are, the engine renders finite output (within ±1 with clipping on), and a clean instrument
// loaded afterwards into the same engine plays again.

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "tests/support/TempFolder.h"
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using trov::test::PnqGroup;
using trov::test::PnqInstrument;
using trov::test::PnqZone;

// NaN, both infinities and the smallest positive denormal go into the extreme float table together
// with the finite extremes, so every field gets a non-finite value, an overflow-sized one and one
// near zero.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float denormal = std::numeric_limits<float>::denorm_min();
// 4000 frames at 100 frames per period is a whole number of periods, so the loop over frames 0 to
// sineFrames - 1 in cleanInstrument comes back to frame 0 at the phase the sine would have reached
// next.
constexpr int sineFrames = 4000;
// Samples per channel in every block rendered here; load() also renders one block of this size to
// let the queued controller resets pass.
constexpr int blockSize = 512;

/** The records a setting lives in: the instrument's, its group's and its zone's. */
struct Records
{
    // References, not copies: bound to the engine's own settings they change the sounding
    // instrument, and bound to a PnqInstrument they change what makePnq writes, so one setter
    // serves both paths of checkHostileValue.
    InstrumentSettings& instrument;
    GroupSettings& group;
    ZoneSettings& zone;
};

// A labelled setter for one float setting; some setters also switch a mode first, so that the
// value reaches the code that uses it rather than sitting in an unused field.
struct FloatField
{
    const char* name;
    // Called with Records bound either to live engine settings or to a stored instrument; it must
    // only assign, since it runs once for each path.
    std::function<void(Records&, float)> set;
};

// The integer counterpart of FloatField, driven by extremeInts in the same way.
struct IntField
{
    const char* name;
    std::function<void(Records&, std::int32_t)> set;
};

/** Every float field that feeds a gain, a pan, the master filter or an effect. */
const FloatField floatFields[] = {
    {"volume", [](Records& r, float v) { r.instrument.volume = v; }},
    {"pan", [](Records& r, float v) { r.instrument.pan = v; }},
    {"LFO depth on expression",
     [](Records& r, float v)
     {
         // The LFO depth is tried once for each of three targets; the target is set in the same
         // setter so that each row exercises a different consumer of the depth.
         r.instrument.lfoTarget = LfoTarget::Expression;
         r.instrument.lfoDepth = v;
     }},
    {"LFO depth on pan",
     [](Records& r, float v)
     {
         r.instrument.lfoTarget = LfoTarget::Pan;
         r.instrument.lfoDepth = v;
     }},
    {"LFO depth on pitch",
     [](Records& r, float v)
     {
         r.instrument.lfoTarget = LfoTarget::Pitch;
         r.instrument.lfoDepth = v;
     }},
    {"LFO rate", [](Records& r, float v) { r.instrument.lfoRate = v; }},
    {"low-pass cutoff", [](Records& r, float v) { r.instrument.filterCutoff = v; }},
    {"high-pass cutoff",
     [](Records& r, float v)
     {
         // The clean instrument uses a low-pass, so this row switches to a high-pass before
         // writing the cutoff, which sends the extreme cutoff through the other filter type.
         r.instrument.filterType = FilterType::HighPass;
         r.instrument.filterCutoff = v;
     }},
    {"glide time",
     [](Records& r, float v)
     {
         // Glide is only used in mono voice mode, so the row switches to it before writing the
         // time.
         r.instrument.voiceMode = VoiceMode::Mono;
         r.instrument.glideTime = v;
     }},
    {"distortion drive",
     [](Records& r, float v)
     {
         // Distortion is off in cleanInstrument; each distortion row turns it on so that its value
         // is actually processed.
         r.instrument.distortionEnabled = 1;
         r.instrument.distortionDrive = v;
     }},
    {"distortion gain",
     [](Records& r, float v)
     {
         r.instrument.distortionEnabled = 1;
         r.instrument.distortionGain = v;
     }},
    {"distortion mix",
     [](Records& r, float v)
     {
         r.instrument.distortionEnabled = 1;
         r.instrument.distortionMix = v;
     }},
    {"delay time", [](Records& r, float v) { r.instrument.delayTime = v; }},
    {"delay feedback", [](Records& r, float v) { r.instrument.delayFeedback = v; }},
    {"delay mix", [](Records& r, float v) { r.instrument.delayMix = v; }},
    {"chorus rate", [](Records& r, float v) { r.instrument.chorusFrequency = v; }},
    {"chorus depth", [](Records& r, float v) { r.instrument.chorusMod = v; }},
    {"chorus mix", [](Records& r, float v) { r.instrument.chorusMix = v; }},
    {"reverb size", [](Records& r, float v) { r.instrument.reverbSize = v; }},
    {"reverb damping", [](Records& r, float v) { r.instrument.reverbDamping = v; }},
    {"reverb width", [](Records& r, float v) { r.instrument.reverbWidth = v; }},
    {"reverb mix", [](Records& r, float v) { r.instrument.reverbMix = v; }},
    {"group gain", [](Records& r, float v) { r.group.gain = v; }},
    {"group pan", [](Records& r, float v) { r.group.pan = v; }},
    {"group tune", [](Records& r, float v) { r.group.tune = v; }},
    {"group attack scale", [](Records& r, float v) { r.group.attackScale = v; }},
    {"group decay scale", [](Records& r, float v) { r.group.decayScale = v; }},
    {"group sustain scale", [](Records& r, float v) { r.group.sustainScale = v; }},
    {"group release scale", [](Records& r, float v) { r.group.releaseScale = v; }},
    {"zone gain", [](Records& r, float v) { r.zone.gain = v; }},
    {"zone pan", [](Records& r, float v) { r.zone.pan = v; }},
    {"zone attack", [](Records& r, float v) { r.zone.attack = v; }},
    {"zone decay", [](Records& r, float v) { r.zone.decay = v; }},
    {"zone sustain", [](Records& r, float v) { r.zone.sustain = v; }},
    {"zone release", [](Records& r, float v) { r.zone.release = v; }},
    {"zone fine tune", [](Records& r, float v) { r.zone.fineTune = v; }},
};

// Each of these 9 values is tried on each of the 36 float fields, 324 runs of checkHostileValue;
// -1 and ±10000 are finite but far outside any gain, time or mix a user would set.
const float extremeFloats[] = {notANumber, infinity,  -infinity, FLT_MAX, -FLT_MAX,
                               10000.0f,   -10000.0f, -1.0f,     denormal};

// Integer fields tried with each of extremeInts; the combined row sets floor and ceiling to the
// same value, so an empty or reversed velocity range is tested as well.
const IntField intFields[] = {
    {"velocity floor", [](Records& r, std::int32_t v) { r.instrument.velocityFloor = v; }},
    {"velocity ceiling", [](Records& r, std::int32_t v) { r.instrument.velocityCeiling = v; }},
    {"velocity floor and ceiling",
     [](Records& r, std::int32_t v)
     {
         r.instrument.velocityFloor = v;
         r.instrument.velocityCeiling = v;
     }},
    {"filter type", [](Records& r, std::int32_t v) { r.instrument.filterType = v; }},
};

// INT_MAX and INT_MIN test overflow in any arithmetic on the value; ±5,000,000 are far out of
// range without being at the limits.
const std::int32_t extremeInts[] = {INT_MAX, INT_MIN, 5000000, -5000000};

/** A 441 Hz sine at half scale, 40 whole periods at 44.1 kHz. */
trov::test::Bytes sineBlock()
{
    std::vector<std::int16_t> values;
    for (int f = 0; f < sineFrames; ++f)
        values.push_back(static_cast<std::int16_t>(16384.0 * std::sin(2.0 * M_PI * f / 100.0)));
    // Mono, 44.1 kHz, 16-bit, matching the sample rate SetUp gives the engine.
    return trov::test::embeddedBlock16(44100, 1, values);
}

/**
    One looping zone on the sine, a master low-pass and every effect but the distortion on (its
    eightfold oversampling would dominate the run time; its rows switch it on), all at sane
    values.
*/
PnqInstrument cleanInstrument()
{
    PnqInstrument instrument;
    instrument.embedded = true;
    instrument.name = "Clean";
    instrument.vendor = "Tests";
    InstrumentSettings& s = instrument.settings;
    // Plays from memory, so no streaming runs in the background while blocks render.
    s.pendingStreaming = 0;
    s.pendingVoiceCount = 4;
    s.filterType = FilterType::LowPass;
    s.filterCutoff = 0.5f;
    s.cabinetEnabled = 1;
    s.delayEnabled = 1;
    s.chorusEnabled = 1;
    s.reverbEnabled = 1;
    // The references to the group and the zone stay valid because nothing else is added to either
    // vector afterwards.
    PnqGroup& group = instrument.groups.emplace_back();
    group.name = "Main";
    // Stored active, so the group is among the engine's active groups after the load and the note
    // sounds.
    group.settings.active = 1;
    PnqZone& zone = group.zones.emplace_back();
    zone.samplePath = "sine";
    zone.block = sineBlock();
    // The loop spans the whole block, so a held note sounds through every block these tests
    // render, however many there are.
    zone.settings.loopMode = LoopMode::Loop;
    zone.settings.loopStart = 0;
    zone.settings.loopEnd = sineFrames - 1;
    return instrument;
}

// Binds to the first group and its first zone; cleanInstrument always has exactly one of each, so
// front() is defined.
Records recordsOf(PnqInstrument& instrument)
{
    PnqGroup& group = instrument.groups.front();
    return {instrument.settings, group.settings, group.zones.front().settings};
}

class HostileSettings : public ::testing::Test
{
protected:
    // The sample rate is set before any load, and the clean file is written once and reused by
    // every check in the test.
    void SetUp() override
    {
        engine.setSampleRate(44100.0f);
        cleanPath = folder.write("clean.pnq", trov::test::makePnq(cleanInstrument()));
    }

    std::vector<std::vector<float>> render(int samples)
    {
        // Prefilled with 99, so any sample the engine leaves unwritten fails the ±1 check while
        // clipping is on.
        std::vector<std::vector<float>> out(2, std::vector<float>(samples, 99.0f));
        float* channels[] = {out[0].data(), out[1].data()};
        engine.render(channels, 2, samples);
        return out;
    }

    void playNote()
    {
        // Stopping every voice first makes each note start in a voice with no earlier state; the
        // event is a MIDI note-on on channel 0, key 60, velocity 100, at offset 0.
        engine.stopAllVoices();
        engine.queueMidiEvent(0x90, 0, 60, 100, 0);
    }

    /** A load queues controller resets for "now"; a first block lets them pass. */
    void load(const std::string& path, const std::string& what)
    {
        // An ASSERT here ends only this helper; the loops in the tests check HasFatalFailure
        // afterwards and stop there.
        ASSERT_TRUE(engine.load(path)) << what;
        render(blockSize);
    }

    /** Renders blocks and checks every sample: finite, and within ±1 while clipping is on. */
    void expectSafeOutput(int blocks, const std::string& what)
    {
        // Read once per call: the tests turn clipping off between calls, and a single call checks
        // against a single rule.
        const bool clipping = engine.settings.clipOutput != 0;
        for (int b = 0; b < blocks; ++b)
            for (const auto& channel : render(blockSize))
                for (float sample : channel)
                {
                    ASSERT_TRUE(std::isfinite(sample)) << what;
                    // With clipping off only finiteness is required; levels above 1 are allowed
                    // there.
                    ASSERT_TRUE(!clipping || std::fabs(sample) <= 1.0f) << what << ": " << sample;
                }
    }

    /** The clean instrument, loaded into the same engine, plays within a few blocks. */
    void expectCleanInstrumentPlays(const std::string& what)
    {
        // The clean instrument replaces whatever was loaded before, so any state a hostile value
        // left in the engine must not carry across a load.
        load(cleanPath, what);
        playNote();
        expectSafeOutput(3, what + ", then the clean instrument");
        // The three blocks before this one allow time for a fade-in or a filter settle; this block
        // must reach above 0.01, so a silent engine fails even though its output is finite.
        float loudest = 0.0f;
        for (const auto& channel : render(blockSize))
            for (float sample : channel)
                loudest = std::max(loudest, std::fabs(sample));
        EXPECT_GT(loudest, 0.01f) << what << ", then the clean instrument";
    }

    /**
        The value once written into the sounding engine as a host parameter or the editor
        would (then the derived values), and once loaded from a file; each followed by the
        clean instrument.
    */
    void checkHostileValue(const std::function<void(Records&)>& spoil, const std::string& what)
    {
        // Live path: a note is already sounding when the value is written, as a host parameter
        // change would arrive.
        load(cleanPath, what);
        MGroup* group = engine.getGroup(0);
        // Records below binds to zones.front(), so the group must exist and must hold a zone.
        ASSERT_TRUE(group != nullptr && !group->zones.empty());
        playNote();
        render(blockSize);
        // These references point into the loaded group, so they are used only before the next load
        // replaces it.
        Records live{engine.settings, group->settings, group->zones.front()->settings};
        spoil(live);
        // The spoiled value is written first and the derived values are recomputed after it, in
        // this order, so the hostile value reaches the engine's derived state as an editor change
        // would.
        engine.updateDerivedParameters();
        group->updateZoneCoefficients();
        expectSafeOutput(2, what + " written while playing");
        // A second note starts a voice under the spoiled settings, which the first note began
        // before they were set.
        playNote();
        expectSafeOutput(2, what + " written, a new note");
        expectCleanInstrumentPlays(what + " written");

        // File path: the same spoil is applied to a fresh copy of the clean instrument, which is
        // then written and loaded, so the value arrives through the reader.
        PnqInstrument hostile = cleanInstrument();
        Records stored = recordsOf(hostile);
        spoil(stored);
        load(folder.write("hostile.pnq", trov::test::makePnq(hostile)), what);
        playNote();
        expectSafeOutput(2, what + " from a file");
        // Clipping is turned off for one more block to show that the output is finite without the
        // limiter as well.
        engine.settings.clipOutput = 0;
        expectSafeOutput(1, what + " from a file, clipping off");
        expectCleanInstrumentPlays(what + " from a file");
    }

    // Declared before the engine, so the engine is destroyed first and the folder is removed after
    // it.
    trov::test::TempFolder folder{"trov-hostile"};
    MInstrument engine;
    std::string cleanPath;
};

// The float value widens to double without loss, so the printed value is the one that was tested.
std::string describe(const char* field, double value)
{
    std::ostringstream text;
    text << field << " = " << value;
    return text.str();
}

TEST_F(HostileSettings, ExtremeFloatsKeepTheOutputFiniteAndTheNextInstrumentPlays)
{
    for (const FloatField& field : floatFields)
        for (float value : extremeFloats)
        {
            // The lambda captures field and value by reference; it is used only within this call,
            // before the loop moves on.
            checkHostileValue([&](Records& r) { field.set(r, value); },
                              describe(field.name, value));
            // Stops at the first fatal failure so that one bad value does not bury the report
            // under hundreds of repeats.
            if (HasFatalFailure())
                return;
        }
}

// Four fields with four values each, 16 runs.
TEST_F(HostileSettings, ExtremeIntegersKeepTheOutputFiniteAndTheNextInstrumentPlays)
{
    for (const IntField& field : intFields)
        for (std::int32_t value : extremeInts)
        {
            checkHostileValue([&](Records& r) { field.set(r, value); },
                              describe(field.name, value));
            if (HasFatalFailure())
                return;
        }
}

TEST_F(HostileSettings, EverythingHostileAtOnce)
{
    checkHostileValue(
        [](Records& r)
        {
            // Several stages are overloaded together, so a guard on one stage cannot hide a NaN or
            // overflow produced by the next.
            r.instrument.volume = 10000.0f;
            r.instrument.velocityFloor = 5000000;
            r.instrument.filterCutoff = -1.0f;
            // Feedback of exactly 1 keeps the delay from decaying on its own.
            r.instrument.delayFeedback = 1.0f;
            r.instrument.delayMix = 1e30f;
            r.instrument.chorusMix = 1e30f;
            r.instrument.reverbMix = -1e30f;
            r.instrument.reverbWidth = 1e30f;
            r.instrument.distortionEnabled = 1;
            r.instrument.distortionMix = FLT_MAX;
            r.group.gain = 10000.0f;
            r.zone.gain = infinity;
            r.zone.pan = notANumber;
        },
        "every gain and mix at its extreme");
}

// The reported case: a cutoff of -1 designed an unstable low-pass whose history turned NaN
// and stayed so, silencing pair 0 even for the next instrument.
TEST_F(HostileSettings, NegativeCutoffFiltersLikeTheBottomOfTheRange)
{
    // Both instruments are identical except for the cutoff: -1 against 0.
    PnqInstrument negative = cleanInstrument();
    negative.settings.filterCutoff = -1.0f;
    PnqInstrument bottom = cleanInstrument();
    bottom.settings.filterCutoff = 0.0f;
    for (PnqInstrument* instrument : {&negative, &bottom})
    {
        // Every effect is off in both, so the master filter is the only stage the cutoff can
        // affect and the outputs can be compared exactly.
        instrument->settings.distortionEnabled = 0;
        instrument->settings.cabinetEnabled = 0;
        instrument->settings.delayEnabled = 0;
        instrument->settings.chorusEnabled = 0;
        instrument->settings.reverbEnabled = 0;
    }

    load(folder.write("negative.pnq", trov::test::makePnq(negative)), "negative cutoff");
    playNote();
    // One render of 4096 frames, matching the single render the fresh engine makes below.
    const auto filtered = render(4096);

    // A separate engine, so no state left by the negative-cutoff run can reach the expected
    // output.
    MInstrument fresh;
    fresh.setSampleRate(44100.0f);
    ASSERT_TRUE(fresh.load(folder.write("bottom.pnq", trov::test::makePnq(bottom))));
    std::vector<std::vector<float>> expected(2, std::vector<float>(4096));
    float* channels[] = {expected[0].data(), expected[1].data()};
    // Passes the controller resets queued by the load before the note, as load() does for the
    // other engine.
    fresh.render(channels, 2, blockSize);
    fresh.queueMidiEvent(0x90, 0, 60, 100, 0);
    fresh.render(channels, 2, 4096);
    // Exact equality: a cutoff of -1 must give sample for sample the same output as a cutoff of 0.
    EXPECT_EQ(filtered, expected);
    // Faint (20 Hz against a 441 Hz tone) but there.
    EXPECT_GT(*std::max_element(filtered[0].begin(), filtered[0].end()), 1e-4f);
}

TEST_F(HostileSettings, PoisonedMasterFilterHistoryIsClearedWithinARun)
{
    load(cleanPath, "clean");
    playNote();
    render(blockSize);
    // Values are written straight into two fields of each channel's filter state, with a note
    // sounding, without going through any setting.
    engine.masterFilterLeft.y1 = notANumber;
    engine.masterFilterRight.x2 = infinity;
    expectSafeOutput(1, "poisoned filter history");
    // After one block both filters must report finite state again, and the next block must still
    // be audible.
    EXPECT_TRUE(engine.masterFilterLeft.hasFiniteHistory());
    EXPECT_TRUE(engine.masterFilterRight.hasFiniteHistory());
    float loudest = 0.0f;
    for (const auto& channel : render(blockSize))
        for (float sample : channel)
            loudest = std::max(loudest, std::fabs(sample));
    EXPECT_GT(loudest, 0.01f);
}

// Samples past the float range (an embedded float block may hold anything) overflow the
// filter and the effects; their state is cleared instead of staying poisoned.
TEST_F(HostileSettings, SamplesBeyondTheFloatRangeLeaveNoPoisonedState)
{
    PnqInstrument wild = cleanInstrument();
    // The block is float, and sixteen-bit storage is switched off for it.
    wild.settings.pendingSixteenBit = 0;
    // Unity feedback and a gain of 6 let overflowing values circulate in the delay rather than die
    // away.
    wild.settings.delayFeedback = 1.0f;
    wild.settings.volume = 6.0f;
    std::vector<float> values;
    for (int f = 0; f < sineFrames; ++f)
    {
        // The pattern repeats every 6 frames, so each value, and each pair of neighbours, recurs
        // throughout the 4000-frame loop.
        const float pattern[] = {FLT_MAX, -FLT_MAX, infinity, notANumber, FLT_MAX, 0.5f};
        values.push_back(pattern[f % 6]);
    }
    PnqZone& zone = wild.groups.front().zones.front();
    zone.block = trov::test::embeddedBlockFloat(44100, 1, values);
    load(folder.write("wild.pnq", trov::test::makePnq(wild)), "wild samples");
    playNote();
    expectSafeOutput(4, "samples beyond the float range");
    engine.settings.clipOutput = 0;
    expectSafeOutput(2, "samples beyond the float range, clipping off");
    expectCleanInstrumentPlays("samples beyond the float range");
}
} // namespace
