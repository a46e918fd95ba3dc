/*
 * Tests the effects chain by pushing stereo sample pairs through EffectsBlock::processSample and
 * checking what comes out. The checks cover unchanged output when every unit is off, echo
 * positions for free and tempo-synchronised delay times, and matches against hand-driven units run
 * in a fixed order. They also cover limiting of out-of-range settings, finite output under hostile
 * settings, and what prepare, clearHistory and disabling keep or forget. chainWith builds most
 * chains by setting the tempo, then the parameters, then preparing at 48 kHz. HandUnits and the
 * configure functions rebuild by hand what orderTestSettings asks of each unit. firstEchoes
 * measures a delay's length with an impulse.
 */
#include "effects/EffectsBlock.h"
#include "AllocationCounter.h"
#include "core/ValueLimits.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Every length in samples below follows from this rate, for example 0.01 s gives 480 samples and
// 0.5 s gives 24000.
constexpr double testRate = 48000.0;
// Non-finite values are fed both through settings fields and through the tempo.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** The effect fields at their reset values, every unit disabled. */
InstrumentSettings effectDefaults()
{
    // Each test copies these and changes only the fields it needs, so units it does not enable
    // stay off.
    return freshInstrumentSettings();
}

/** A fully wet delay with a single echo; the other units off. */
InstrumentSettings echoOnly(std::int32_t leftNote, std::int32_t rightNote, float freeTime)
{
    InstrumentSettings settings = effectDefaults();
    settings.delayEnabled = 1;
    settings.delayLeftNoteValue = leftNote;
    settings.delayRightNoteValue = rightNote;
    settings.delayTime = freeTime;
    // Zero feedback leaves a single echo and a mix of 1 removes the dry signal, so the first
    // non-zero output sample marks the line's length.
    settings.delayFeedback = 0.0f;
    settings.delayMix = 1.0f;
    return settings;
}

/** A chain (on the heap: its delay lines alone take 12 MB) with settings and a rate. */
std::unique_ptr<EffectsBlock> chainWith(const InstrumentSettings& settings, float bpm = 120.0f,
                                        int denominator = 4)
{
    auto chain = std::make_unique<EffectsBlock>();
    // The tempo is set before the update so that synchronised note values are derived at this
    // tempo and denominator.
    chain->setTempo(bpm, denominator);
    chain->setParameters(settings);
    // Preparing after the update ends the delay's mix ramp, so a wet delay is fully wet.
    chain->prepare(testRate);
    return chain;
}

// -1 in either field means no echo was seen within the limit.
struct EchoSamples
{
    int left = -1;
    int right = -1;
};

/** Sample at which an impulse into both channels first comes back, per channel. */
EchoSamples firstEchoes(EffectsBlock& chain, int limit)
{
    EchoSamples echoes;
    // The loop ends once both channels have echoed or the limit is reached; any non-zero value
    // counts, so callers rely on a fully wet, feedback-free delay.
    for (int n = 0; n < limit && (echoes.left < 0 || echoes.right < 0); ++n)
    {
        float left = n == 0 ? 1.0f : 0.0f;
        float right = left;
        chain.processSample(left, right);
        if (echoes.left < 0 && left != 0.0f)
            echoes.left = n;
        if (echoes.right < 0 && right != 0.0f)
            echoes.right = n;
    }
    return echoes;
}

/** A delay line's length for a time: single-precision product, truncated. */
int samplesFor(double seconds)
{
    // Truncation rather than rounding matches the line, so a product just below a whole number
    // gives the lower count; 0.25 s gives 0.25f × 48000f = 12000.
    return static_cast<int>(static_cast<float>(seconds) * static_cast<float>(testRate));
}

std::vector<float> noise(int count, unsigned seed)
{
    // A fixed seed makes every run feed the same samples.
    return uniformNoise(static_cast<std::size_t>(count), seed, 0.5f);
}

/** The units of a chain, built and driven by hand. */
struct HandUnits
{
    juce::Reverb reverb;
    StereoDelay delay;
    // Index 0 serves the left channel and 1 the right, for both the distortion and the cabinet.
    AmpChannel distortion[2];
    AmpChannel cabinet[2];
    StereoChorus chorus;

    // Brings the hand units to the state a prepared chain starts from, so their outputs can be
    // compared sample by sample.
    void prepare(double rate)
    {
        reverb.setSampleRate(rate);
        chorus.prepare(static_cast<float>(rate));
        for (AmpChannel& channel : distortion)
            channel.reset(rate);
        for (AmpChannel& channel : cabinet)
            channel.reset(rate);
        delay.prepare(rate);
        reverb.reset();
    }
};

/** What the settings of the order tests ask of each unit, applied by hand. */
void configureDistortion(HandUnits& units)
{
    // Both channels get identical values, as the single set of distortion settings asks.
    for (AmpChannel& channel : units.distortion)
    {
        channel.setDrive(0.8f, testRate);
        channel.setInputGain(0.9f);
        channel.setMix(0.6f);
    }
}

void configureDelay(HandUnits& units)
{
    // 0.01 s at 48 kHz is a 480-sample line on each side.
    units.delay.setLeftTime(0.01f, static_cast<float>(testRate));
    units.delay.setRightTime(0.01f, static_cast<float>(testRate));
    units.delay.setFeedback(0.4f);
    units.delay.setMix(0.5f);
}

void configureChorus(HandUnits& units)
{
    units.chorus.lfoLeft.setFrequency(2.0f);
    // The right LFO runs 1.2 times faster than the left, 2.4 Hz here, so the chain must derive the
    // right rate from chorusFrequency by the same factor for the order tests to match.
    units.chorus.lfoRight.setFrequency(2.0f * 1.2f);
    units.chorus.depth.setTargetValue(0.8f);
    units.chorus.mix.setTargetValue(0.5f);
}

void configureReverb(HandUnits& units)
{
    // A reverbMix of 0.3 becomes a wet level of 0.3 and a dry level of 1 − 0.3 = 0.7, as the
    // reverb parameter test below also expects.
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.4f;
    parameters.wetLevel = 0.3f;
    parameters.dryLevel = 0.7f;
    parameters.width = 0.8f;
    parameters.freezeMode = 0.0f;
    units.reverb.setParameters(parameters);
}

/** The same values as the configure functions, as settings. */
InstrumentSettings orderTestSettings()
{
    // Every unit stays disabled here; each order test enables only the pair it checks.
    InstrumentSettings settings = effectDefaults();
    settings.distortionDrive = 0.8f;
    settings.distortionGain = 0.9f;
    settings.distortionMix = 0.6f;
    settings.delayTime = 0.01f;
    settings.delayFeedback = 0.4f;
    settings.delayMix = 0.5f;
    settings.chorusFrequency = 2.0f;
    settings.chorusMod = 0.8f;
    settings.chorusMix = 0.5f;
    settings.reverbSize = 0.5f;
    settings.reverbDamping = 0.4f;
    settings.reverbWidth = 0.8f;
    settings.reverbMix = 0.3f;
    return settings;
}

void processDelay(HandUnits& units, float& left, float& right)
{
    // The delay leaves its results in its outputs rather than in the arguments, so they are copied
    // back into the pair.
    units.delay.process(left, right);
    left = units.delay.getOutputLeft();
    right = units.delay.getOutputRight();
}
} // namespace

TEST(EffectsBlock, DisabledChainLeavesThePairUnchanged)
{
    // Never prepared and never updated, this chain must still pass samples through untouched.
    auto constructed = std::make_unique<EffectsBlock>();
    auto updated = chainWith(effectDefaults());
    const std::vector<float> input = noise(2000, 1);
    // The n + 1 bound keeps the last pair inside the vector, so 2000 values give 1000 pairs.
    for (std::size_t n = 0; n + 1 < input.size(); n += 2)
    {
        for (EffectsBlock* chain : {constructed.get(), updated.get()})
        {
            float left = input[n], right = input[n + 1];
            chain->processSample(left, right);
            // Exact equality, not a tolerance: a disabled chain must not even round the samples.
            ASSERT_EQ(left, input[n]);
            ASSERT_EQ(right, input[n + 1]);
        }
    }
}

TEST(EffectsBlock, SynchronisedDelayTimesFollowTempoAndDenominator)
{
    struct Case
    {
        std::int32_t noteValue;
        float bpm;
        int denominator;
        double seconds;
    };
    // A whole note lasts denominator × 60 / tempo seconds. The free time is 0.25 s.
    const Case cases[] = {
        {DelayNoteValue::Whole, 120.0f, 4, 2.0},
        {DelayNoteValue::Half, 120.0f, 4, 1.0},
        {DelayNoteValue::Quarter, 120.0f, 4, 0.5},
        {DelayNoteValue::Quarter, 120.0f, 8, 1.0},
        {DelayNoteValue::Eighth, 120.0f, 4, 0.25},
        {DelayNoteValue::Sixteenth, 140.0f, 4, 4.0 * 60.0 / 140.0 / 16.0},
        {DelayNoteValue::ThirtySecond, 120.0f, 2, 2.0 * 60.0 / 120.0 / 32.0},
        {DelayNoteValue::SixtyFourth, 120.0f, 4, 2.0 / 64.0},
        {DelayNoteValue::HalfTriplet, 90.0f, 4, 4.0 * 60.0 / 90.0 / 3.0},
        {DelayNoteValue::QuarterTriplet, 120.0f, 4, 2.0 / 6.0},
        {DelayNoteValue::EighthTriplet, 120.0f, 4, 2.0 / 12.0},
        {DelayNoteValue::EighthTriplet, 120.0f, 8, 4.0 / 12.0},
        {DelayNoteValue::SixteenthTriplet, 120.0f, 4, 2.0 / 24.0},
        {DelayNoteValue::ThirtySecondTriplet, 120.0f, 4, 2.0 / 48.0},
        {DelayNoteValue::SixtyFourthTriplet, 120.0f, 4, 2.0 / 96.0},
        {DelayNoteValue::UseTime, 120.0f, 4, 0.25},
        {14, 120.0f, 4, 0.25},
        {-1, 120.0f, 4, 0.25},
        {DelayNoteValue::Quarter, 0.0f, 4, 0.25},
        {DelayNoteValue::Quarter, -120.0f, 4, 0.25},
        {DelayNoteValue::Quarter, notANumber, 4, 0.25},
    };
    // For example, a quarter at 120 BPM over 4 lasts 4 × 60 / 120 / 4 = 0.5 s, or 24000 samples.
    // Over 8 it lasts 1.0 s. Note values 14 and -1, and a zero, negative or NaN tempo, all expect
    // the free 0.25 s.
    for (const Case& c : cases)
    {
        auto chain = chainWith(echoOnly(c.noteValue, c.noteValue, 0.25f), c.bpm, c.denominator);
        const int expected = samplesFor(c.seconds);
        // Two samples past the expected echo are enough: an echo later than that leaves -1 and
        // fails the check.
        const EchoSamples echoes = firstEchoes(*chain, expected + 2);
        EXPECT_EQ(echoes.left, expected)
            << "note value " << c.noteValue << " at " << c.bpm << " BPM over " << c.denominator;
        EXPECT_EQ(echoes.right, expected)
            << "note value " << c.noteValue << " at " << c.bpm << " BPM over " << c.denominator;
    }
}

// A tempo change hands the same settings over again: derived at the new tempo, not taken for
// a repeat of the old ones.
TEST(EffectsBlock, UnchangedSettingsAfterATempoChangeFollowTheNewTempo)
{
    const InstrumentSettings settings =
        echoOnly(DelayNoteValue::Quarter, DelayNoteValue::Quarter, 0.25f);
    auto chain = chainWith(settings, 120.0f, 4);
    // A first update at 120 BPM, applied by the sample below before the tempo changes.
    chain->setParameters(settings);
    float left = 0.0f, right = 0.0f;
    chain->processSample(left, right); // derived at 120 BPM: a quarter lasts 0.5 s

    chain->setTempo(60.0f, 4);
    chain->setParameters(settings);
    // At 60 BPM a quarter lasts 1.0 s, or 48000 samples. A chain that skipped identical settings
    // would still echo at 24000.
    const EchoSamples echoes = firstEchoes(*chain, samplesFor(1.0) + 2);
    EXPECT_EQ(echoes.left, samplesFor(1.0));
    EXPECT_EQ(echoes.right, samplesFor(1.0));
}

TEST(EffectsBlock, LeftAndRightNoteValuesAreIndependent)
{
    // The left channel is synchronised to a quarter at 120 BPM (0.5 s, 24000 samples). The right
    // uses the free 0.1 s (4800 samples).
    auto chain = chainWith(echoOnly(DelayNoteValue::Quarter, DelayNoteValue::UseTime, 0.1f));
    const EchoSamples echoes = firstEchoes(*chain, 30000);
    EXPECT_EQ(echoes.left, 24000);
    EXPECT_EQ(echoes.right, samplesFor(0.1));
}

TEST(EffectsBlock, TooLongSynchronisedTimeKeepsTheLineLength)
{
    auto chain = chainWith(echoOnly(DelayNoteValue::UseTime, DelayNoteValue::UseTime, 0.1f));
    // "1/1" at 20 BPM in 4/4 asks for 12 s, beyond the line.
    chain->setTempo(20.0f, 4);
    chain->setParameters(echoOnly(DelayNoteValue::Whole, DelayNoteValue::UseTime, 0.2f));
    const EchoSamples echoes = firstEchoes(*chain, 20000);
    // The left line keeps its earlier 0.1 s length, 4800 samples, rather than taking the 12 s it
    // was asked for. The right takes its new free time of 0.2 s, 9600 samples.
    EXPECT_EQ(echoes.left, samplesFor(0.1));
    EXPECT_EQ(echoes.right, samplesFor(0.2));
}

// Each case enables two units and runs the same two by hand in the order named. A match then fixes
// the relative order of that pair within the chain.
TEST(EffectsBlock, UnitsRunInChainOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(InstrumentSettings&)> enable;
        std::function<void(HandUnits&)> configure;
        std::function<void(HandUnits&, float&, float&)> process;
    };
    const Case cases[] = {
        {"delay, chorus",
         [](InstrumentSettings& s)
         {
             s.delayEnabled = 1;
             s.chorusEnabled = 1;
         },
         [](HandUnits& u)
         {
             configureDelay(u);
             configureChorus(u);
         },
         [](HandUnits& u, float& l, float& r)
         {
             processDelay(u, l, r);
             u.chorus.process(l, r);
         }},
        {"chorus, reverb",
         [](InstrumentSettings& s)
         {
             s.chorusEnabled = 1;
             s.reverbEnabled = 1;
         },
         [](HandUnits& u)
         {
             configureChorus(u);
             configureReverb(u);
         },
         [](HandUnits& u, float& l, float& r)
         {
             u.chorus.process(l, r);
             u.reverb.processStereo(&l, &r, 1);
         }},
        {"distortion, delay",
         [](InstrumentSettings& s)
         {
             s.distortionEnabled = 1;
             s.delayEnabled = 1;
         },
         [](HandUnits& u)
         {
             configureDistortion(u);
             configureDelay(u);
         },
         [](HandUnits& u, float& l, float& r)
         {
             u.distortion[0].processDistortion(l);
             u.distortion[1].processDistortion(r);
             processDelay(u, l, r);
         }},
        {"distortion, cabinet",
         [](InstrumentSettings& s)
         {
             s.distortionEnabled = 1;
             s.cabinetEnabled = 1;
         },
         [](HandUnits& u) { configureDistortion(u); },
         [](HandUnits& u, float& l, float& r)
         {
             u.distortion[0].processDistortion(l);
             u.distortion[1].processDistortion(r);
             u.cabinet[0].processCabinet(l);
             u.cabinet[1].processCabinet(r);
         }},
        {"cabinet, chorus",
         [](InstrumentSettings& s)
         {
             s.cabinetEnabled = 1;
             s.chorusEnabled = 1;
         },
         [](HandUnits& u) { configureChorus(u); },
         [](HandUnits& u, float& l, float& r)
         {
             u.cabinet[0].processCabinet(l);
             u.cabinet[1].processCabinet(r);
             u.chorus.process(l, r);
         }},
    };

    const std::vector<float> input = noise(6000, 2);
    for (const Case& c : cases)
    {
        InstrumentSettings settings = orderTestSettings();
        c.enable(settings);
        auto chain = std::make_unique<EffectsBlock>();
        // Preparing before the update mirrors the hand units, which are prepared before they are
        // configured.
        chain->prepare(testRate);
        chain->setParameters(settings);

        auto units = std::make_unique<HandUnits>();
        units->prepare(testRate);
        c.configure(*units);

        for (std::size_t n = 0; n + 1 < input.size(); n += 2)
        {
            float left = input[n], right = input[n + 1];
            chain->processSample(left, right);
            float expectedLeft = input[n], expectedRight = input[n + 1];
            c.process(*units, expectedLeft, expectedRight);
            // ASSERT stops the case at the first mismatch; the name and index tell which pair of
            // units and which sample differed.
            ASSERT_FLOAT_EQ(left, expectedLeft) << c.name << " at " << n;
            ASSERT_FLOAT_EQ(right, expectedRight) << c.name << " at " << n;
        }
    }
}

TEST(EffectsBlock, ReverbGetsItsParametersFromTheSettings)
{
    struct Case
    {
        float size, damping, width, mix;
        juce::Reverb::Parameters expected; // room, damping, wet, dry, width, freeze
    };
    // The first case shows the mapping: a mix of 0.3 gives wet 0.3 and dry 0.7, and the width
    // passes through unchanged. The later cases expect size and damping limited to 0 .. 1, with
    // NaN acting as 0.
    const Case cases[] = {
        {0.6f, 1.0f, 0.7f, 0.3f, {0.6f, 1.0f, 0.3f, 0.7f, 0.7f, 0.0f}},
        {0.2f, 0.5f, 1.0f, 0.0f, {0.2f, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f}},
        // Room sizes are limited to 0 .. 1: above about 1.07 the reverb's combs diverge.
        {5.0f, 0.5f, 0.5f, 0.5f, {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}},
        {-1.0f, 0.5f, 0.5f, 0.5f, {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}},
        {notANumber, 0.5f, 0.5f, 0.5f, {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}},
        // So is the damping: from 2.5 up, or at NaN, the combs never settle again.
        {0.5f, 3.0f, 0.5f, 0.5f, {0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f}},
        {0.5f, notANumber, 0.5f, 0.5f, {0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f}},
    };
    const std::vector<float> input = noise(4000, 3);
    for (const Case& c : cases)
    {
        InstrumentSettings settings = effectDefaults();
        settings.reverbEnabled = 1;
        settings.reverbSize = c.size;
        settings.reverbDamping = c.damping;
        settings.reverbWidth = c.width;
        settings.reverbMix = c.mix;
        auto chain = std::make_unique<EffectsBlock>();
        chain->prepare(testRate);
        chain->setParameters(settings);

        // The reference is set up the way the chain is expected to set up its own reverb, from
        // sample rate through reset to parameters.
        juce::Reverb reference;
        reference.setSampleRate(testRate);
        reference.reset();
        reference.setParameters(c.expected);

        for (std::size_t n = 0; n + 1 < input.size(); n += 2)
        {
            float left = input[n], right = input[n + 1];
            chain->processSample(left, right);
            float expectedLeft = input[n], expectedRight = input[n + 1];
            reference.processStereo(&expectedLeft, &expectedRight, 1);
            ASSERT_FLOAT_EQ(left, expectedLeft)
                << "size " << c.size << " damping " << c.damping << " at " << n;
            ASSERT_FLOAT_EQ(right, expectedRight)
                << "size " << c.size << " damping " << c.damping << " at " << n;
        }
    }
}

TEST(EffectsBlock, OutOfRangeValuesActAsTheirLimits)
{
    struct Case
    {
        const char* field;
        std::function<void(InstrumentSettings&, float)> set;
        float raw;
        float limit;
    };
    // Feedback and chorus depth are limited to 0 .. 1. The mixes are limited to
    // ±valuelimits::maximumGain, keeping their sign, so a negative mix is not raised to 0.
    const auto feedback = [](InstrumentSettings& s, float v) { s.delayFeedback = v; };
    const auto depth = [](InstrumentSettings& s, float v) { s.chorusMod = v; };
    const auto delayMix = [](InstrumentSettings& s, float v) { s.delayMix = v; };
    const auto chorusMix = [](InstrumentSettings& s, float v) { s.chorusMix = v; };
    const float maximumGain = valuelimits::maximumGain;
    // NaN feedback or depth acts as 0, and infinite feedback acts as 1.
    const Case cases[] = {
        {"delay feedback", feedback, 5.0f, 1.0f},
        {"delay feedback", feedback, -2.0f, 0.0f},
        {"delay feedback", feedback, notANumber, 0.0f},
        {"delay feedback", feedback, infinity, 1.0f},
        {"chorus depth", depth, 3.0f, 1.0f},
        {"chorus depth", depth, -1.0f, 0.0f},
        {"chorus depth", depth, notANumber, 0.0f},
        {"delay mix", delayMix, FLT_MAX, maximumGain},
        {"delay mix", delayMix, -3.0e38f, -maximumGain},
        {"chorus mix", chorusMix, FLT_MAX, maximumGain},
        {"chorus mix", chorusMix, -3.0e38f, -maximumGain},
    };
    const std::vector<float> input = noise(8000, 4);
    for (const Case& c : cases)
    {
        InstrumentSettings raw = effectDefaults();
        raw.delayEnabled = 1;
        // A 5 ms line (240 samples) lets echoes and feedback show many times within the 4000
        // pairs. The chorus runs at its default settings besides.
        raw.delayTime = 0.005f;
        raw.chorusEnabled = 1;
        InstrumentSettings limited = raw;
        c.set(raw, c.raw);
        c.set(limited, c.limit);
        auto rawChain = chainWith(raw);
        auto limitedChain = chainWith(limited);
        rawChain->setParameters(raw);
        limitedChain->setParameters(limited);

        for (std::size_t n = 0; n + 1 < input.size(); n += 2)
        {
            float left = input[n], right = input[n + 1];
            rawChain->processSample(left, right);
            float expectedLeft = input[n], expectedRight = input[n + 1];
            limitedChain->processSample(expectedLeft, expectedRight);
            // The raw chain must match the limited one exactly, so limiting happens on the
            // settings before any processing depends on them.
            ASSERT_EQ(left, expectedLeft) << c.field << " " << c.raw << " at " << n;
            ASSERT_EQ(right, expectedRight) << c.field << " " << c.raw << " at " << n;
        }
    }
}

TEST(EffectsBlock, HostileSettingsKeepTheOutputFinite)
{
    struct Case
    {
        const char* what;
        std::function<void(InstrumentSettings&)> spoil;
        float bpm;
        int denominator;
    };
    const auto keep = [](InstrumentSettings&) {};
    // Finite, but its square exceeds the float range.
    const float huge = 1.0e30f;
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    const Case cases[] = {
        {"delay time NaN", [](InstrumentSettings& s) { s.delayTime = notANumber; }, 120.0f, 4},
        {"delay time inf", [](InstrumentSettings& s) { s.delayTime = infinity; }, 120.0f, 4},
        {"delay time -inf", [](InstrumentSettings& s) { s.delayTime = -infinity; }, 120.0f, 4},
        {"delay time huge", [&](InstrumentSettings& s) { s.delayTime = huge; }, 120.0f, 4},
        {"delay time negative", [](InstrumentSettings& s) { s.delayTime = -3.0f; }, 120.0f, 4},
        {"note value", [&](InstrumentSettings& s) { s.delayLeftNoteValue = intMax; }, 120.0f, 4},
        {"note value", [&](InstrumentSettings& s) { s.delayRightNoteValue = intMin; }, 120.0f, 4},
        {"tiny tempo", keep, 1.0e-30f, 4},
        {"infinite tempo", keep, infinity, 4},
        {"NaN tempo", keep, notANumber, 4},
        {"denominator", keep, 120.0f, 0},
        {"denominator", keep, 120.0f, intMax},
        {"denominator", keep, 120.0f, intMin},
        {"feedback huge", [&](InstrumentSettings& s) { s.delayFeedback = huge; }, 120.0f, 4},
        {"feedback -huge", [&](InstrumentSettings& s) { s.delayFeedback = -huge; }, 120.0f, 4},
        {"chorus rate NaN", [](InstrumentSettings& s) { s.chorusFrequency = notANumber; }, 120.0f,
         4},
        {"chorus rate inf", [](InstrumentSettings& s) { s.chorusFrequency = infinity; }, 120.0f, 4},
        {"chorus rate huge", [&](InstrumentSettings& s) { s.chorusFrequency = -huge; }, 120.0f, 4},
        {"chorus depth huge", [&](InstrumentSettings& s) { s.chorusMod = huge; }, 120.0f, 4},
        {"chorus depth NaN", [](InstrumentSettings& s) { s.chorusMod = notANumber; }, 120.0f, 4},
        {"reverb size huge", [&](InstrumentSettings& s) { s.reverbSize = huge; }, 120.0f, 4},
        {"reverb size NaN", [](InstrumentSettings& s) { s.reverbSize = notANumber; }, 120.0f, 4},
        {"reverb damping huge", [&](InstrumentSettings& s) { s.reverbDamping = huge; }, 120.0f, 4},
        {"reverb damping NaN", [](InstrumentSettings& s) { s.reverbDamping = notANumber; }, 120.0f,
         4},
        {"mixes NaN",
         [](InstrumentSettings& s)
         {
             s.delayMix = notANumber;
             s.chorusMix = notANumber;
             s.reverbMix = notANumber;
             s.reverbWidth = notANumber;
         },
         120.0f, 4},
        // Finite, but a gain derived from them by a few products would overflow.
        {"reverb mix largest", [](InstrumentSettings& s) { s.reverbMix = FLT_MAX; }, 120.0f, 4},
        {"reverb mix -largest", [](InstrumentSettings& s) { s.reverbMix = -FLT_MAX; }, 120.0f, 4},
        {"reverb mix 1.2e38", [](InstrumentSettings& s) { s.reverbMix = 1.2e38f; }, 120.0f, 4},
        {"reverb width largest", [](InstrumentSettings& s) { s.reverbWidth = FLT_MAX; }, 120.0f, 4},
        {"reverb mix and width huge",
         [](InstrumentSettings& s)
         {
             s.reverbMix = 1.0e20f;
             s.reverbWidth = -1.0e20f;
         },
         120.0f, 4},
        {"delay mix largest", [](InstrumentSettings& s) { s.delayMix = FLT_MAX; }, 120.0f, 4},
        {"chorus mix largest", [](InstrumentSettings& s) { s.chorusMix = -FLT_MAX; }, 120.0f, 4},
        {"distortion mix largest", [](InstrumentSettings& s) { s.distortionMix = FLT_MAX; }, 120.0f,
         4},
        {"distortion gain largest", [](InstrumentSettings& s) { s.distortionGain = FLT_MAX; },
         120.0f, 4},
    };
    const std::vector<float> input = noise(20000, 5);
    for (const Case& c : cases)
    {
        InstrumentSettings settings = effectDefaults();
        // Every unit is on, and the full feedback makes the delay recirculate without loss, so any
        // overflow inside a unit would reach the output.
        settings.distortionEnabled = 1;
        settings.cabinetEnabled = 1;
        settings.delayEnabled = 1;
        // The left line is synchronised to an eighth, which spoiled tempos and denominators then
        // reach. The right keeps the free time, which the delay time cases spoil.
        settings.delayLeftNoteValue = DelayNoteValue::Eighth;
        settings.delayFeedback = 1.0f;
        settings.chorusEnabled = 1;
        settings.reverbEnabled = 1;
        c.spoil(settings);
        auto chain = chainWith(settings, c.bpm, c.denominator);
        chain->setParameters(settings);
        for (std::size_t n = 0; n + 1 < input.size(); n += 2)
        {
            float left = input[n], right = input[n + 1];
            chain->processSample(left, right);
            // All 10000 pairs must be finite, not just the last ones.
            ASSERT_TRUE(std::isfinite(left) && std::isfinite(right)) << c.what << " at " << n;
        }
    }
}

TEST(EffectsBlock, PrepareKeepsLengthsFromTheOldRateUntilTheNextUpdate)
{
    const InstrumentSettings settings =
        echoOnly(DelayNoteValue::UseTime, DelayNoteValue::UseTime, 0.01f);

    auto prepared = chainWith(settings); // lengths computed at the default 48 kHz
    prepared->prepare(2.0 * testRate);
    // The lengths were derived at 48 kHz, so 0.01 s still gives 480 samples after preparing at 96
    // kHz.
    EXPECT_EQ(firstEchoes(*prepared, 2000).left, 480);

    auto updated = chainWith(settings);
    updated->prepare(2.0 * testRate);
    updated->setParameters(settings);
    // An update after preparing derives the length again at 96 kHz: 0.01 × 96000 = 960 samples.
    EXPECT_EQ(firstEchoes(*updated, 2000).left, 960);
}

TEST(EffectsBlock, PrepareClearsTheTailsOfDelayChorusAndReverb)
{
    InstrumentSettings settings = effectDefaults();
    settings.delayEnabled = 1;
    // A 2400-sample echo at feedback 0.9 decays slowly, so without a clear it would still be loud
    // 10000 samples later.
    settings.delayTime = 0.05f;
    settings.delayFeedback = 0.9f;
    settings.chorusEnabled = 1;
    settings.reverbEnabled = 1;
    auto chain = chainWith(settings);
    for (float sample : noise(4000, 6))
    {
        // Inverting the right channel gives the two channels different input.
        float left = sample, right = -sample;
        chain->processSample(left, right);
    }

    // Without the clear, the 50 ms echo at feedback 0.9 and the reverb would still ring
    // loudly here. Only the delay's wet filters keep their state, and the reverb carries the
    // last of their ringing a while.
    chain->prepare(testRate);
    float loudest = 0.0f;
    for (int n = 0; n < 10000; ++n)
    {
        float left = 0.0f, right = 0.0f;
        chain->processSample(left, right);
        // The first 2000 samples after preparing are skipped to give the wet filters' leftover
        // ringing time to fade.
        if (n >= 2000)
            loudest = std::max({loudest, std::abs(left), std::abs(right)});
    }
    EXPECT_LT(loudest, 0.01f);
}

// Samples past the float range overflow the units' state (delay lines at full feedback, the
// reverb's combs, the cabinet's sums), where a value that is not finite would stay. After
// clearHistory the chain continues exactly like one that heard only silence.
TEST(EffectsBlock, ClearHistoryForgetsOverflowedStateOfEveryUnit)
{
    InstrumentSettings settings = orderTestSettings();
    settings.distortionEnabled = 1;
    settings.cabinetEnabled = 1;
    settings.delayEnabled = 1;
    settings.delayFeedback = 1.0f;
    settings.chorusEnabled = 1;
    settings.reverbEnabled = 1;
    auto poisoned = chainWith(settings);
    // The quiet chain processes the same number of pairs in step, so whatever clearHistory leaves
    // behind, such as progress through time, is the same in both chains.
    auto quiet = chainWith(settings);

    int notFinite = 0;
    for (int n = 0; n < 6000; ++n)
    {
        // Two samples in three are +FLT_MAX and every third is -FLT_MAX. The right channel gets
        // NaN on every fifth sample instead.
        const float huge = n % 3 ? FLT_MAX : -FLT_MAX;
        float left = huge, right = n % 5 ? huge : notANumber;
        poisoned->processSample(left, right);
        notFinite += std::isfinite(left) && std::isfinite(right) ? 0 : 1;
        float silentLeft = 0.0f, silentRight = 0.0f;
        quiet->processSample(silentLeft, silentRight);
    }
    // Without any non-finite output, the comparison below would prove nothing about forgetting it.
    ASSERT_GT(notFinite, 0) << "the chain was never poisoned";

    const AllocationCounter counter;
    poisoned->clearHistory();
    // Only the poisoned chain's clear is counted, and it must not allocate.
    EXPECT_EQ(counter.count(), 0u);
    quiet->clearHistory();

    const std::vector<float> input = noise(20000, 9);
    for (std::size_t n = 0; n + 1 < input.size(); n += 2)
    {
        float left = input[n], right = input[n + 1];
        poisoned->processSample(left, right);
        float expectedLeft = input[n], expectedRight = input[n + 1];
        quiet->processSample(expectedLeft, expectedRight);
        // After the clear, the poisoned chain must match the quiet one bit for bit over all 10000
        // pairs.
        ASSERT_EQ(left, expectedLeft) << n;
        ASSERT_EQ(right, expectedRight) << n;
    }
}

TEST(EffectsBlock, PrepareRestsTheChorusRatesUntilTheNextUpdate)
{
    InstrumentSettings settings = orderTestSettings();
    settings.chorusEnabled = 1;
    auto chain = std::make_unique<EffectsBlock>();
    chain->prepare(testRate);
    chain->setParameters(settings);
    // The chain is updated and then prepared again, so no update follows the last prepare.
    chain->prepare(testRate);

    // By hand: the chorus as configured, then prepared, which returns it to 0.7 and 0.9 Hz.
    auto units = std::make_unique<HandUnits>();
    units->chorus.prepare(static_cast<float>(testRate));
    configureChorus(*units);
    // The hand chorus follows the same steps, configured and then prepared, so it runs at the
    // rested rates.
    units->chorus.prepare(static_cast<float>(testRate));

    const std::vector<float> input = noise(40000, 7);
    // Advances the chain and the hand chorus together over the pairs from from to to, stopping at
    // the first difference.
    const auto compare = [&](std::size_t from, std::size_t to)
    {
        for (std::size_t n = from; n + 1 < to; n += 2)
        {
            float left = input[n], right = input[n + 1];
            chain->processSample(left, right);
            float expectedLeft = input[n], expectedRight = input[n + 1];
            units->chorus.process(expectedLeft, expectedRight);
            ASSERT_FLOAT_EQ(left, expectedLeft) << n;
            ASSERT_FLOAT_EQ(right, expectedRight) << n;
        }
    };
    // 40000 values split at 20000, an even index, so no pair straddles the halves.
    compare(0, input.size() / 2);

    chain->setParameters(settings);
    configureChorus(*units);
    // After a new update on both sides, the configured rates must be back in effect for the second
    // half.
    compare(input.size() / 2, input.size());
}

TEST(EffectsBlock, DisabledUnitKeepsItsStateAndGetsItsSettingsWhenEnabled)
{
    InstrumentSettings settings = echoOnly(DelayNoteValue::UseTime, DelayNoteValue::UseTime, 0.01f);
    auto chain = chainWith(settings);

    // An impulse enters the 480-sample line, then the delay is switched off for a while.
    float left = 1.0f, right = 1.0f;
    // With a 480-sample line at full mix, this impulse would come back at sample 480 if the delay
    // stayed enabled.
    chain->processSample(left, right);
    for (int n = 1; n < 100; ++n)
    {
        left = right = 0.0f;
        chain->processSample(left, right);
    }
    settings.delayEnabled = 0;
    settings.delayTime = 0.02f; // not applied while disabled
    chain->setParameters(settings);
    for (int n = 0; n < 2000; ++n)
    {
        left = right = 0.5f;
        chain->processSample(left, right);
        // The exact 0.5 shows that the disabled delay adds nothing, not even the impulse waiting
        // in its line.
        ASSERT_EQ(left, 0.5f);
        ASSERT_EQ(right, 0.5f);
    }

    // Enabled again: the line resumes where it stopped, now 960 samples long, so the impulse
    // written at 0 is heard when the index reaches it again.
    settings.delayEnabled = 1;
    chain->setParameters(settings);
    int echo = -1;
    // n continues from 100, so it counts positions in the line rather than samples since
    // re-enabling. A line that had kept running, or kept its 480 length, would echo elsewhere.
    for (int n = 100; n < 2000 && echo < 0; ++n)
    {
        left = right = 0.0f;
        chain->processSample(left, right);
        if (left != 0.0f)
            echo = n;
    }
    // 0.02 × 48000 = 960, so the new time was applied when the delay was enabled again.
    EXPECT_EQ(echo, 960);
}
