/*
 * Drives the editor's control binding against a real engine, with four groups and a delegate that
 * counts notifications. Table-driven cases cover knob and fader values written into instrument or
 * group settings and read back, clamping and NaN handling, double-click defaults, MIDI controller
 * knobs, the parsing of decimal group masks into target groups, combo selections, buttons and
 * label text. Cases that change state call SetUp again, so each one starts from the same groups,
 * the same current group and zeroed counters. The mask chooses which groups a group control
 * writes; instrument controls ignore it.
 */
#include "editor/ControlBinding.h"
#include "engine/LookupTables.h"
#include "processor/TextConversion.h"
#include "tests/engine/EngineTesting.h"
#include "tests/engine/RecordingDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace cb = ControlBinding;
using cb::ComboRefresh;
using cb::GroupList;

// Non-finite widget values: infinities must clamp to a range end, and NaN must leave the setting
// untouched.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

/** Four groups "A" to "D", none active, "B" current; a delegate that counts notifications. */
class ControlBindingTest : public enginetest::EngineFixture
{
protected:
    // Also called again inside the table loops to reset each case. Groups are rebuilt after
    // engine.clear(), and the delegate counters are zeroed last, so only notifications from the
    // case itself are counted.
    void SetUp() override
    {
        EngineFixture::SetUp();
        engine.clear();
        for (const char* name : {"A", "B", "C", "D"})
            engine.addGroup(name);
        engine.setCurrentGroup(1);
        engine.incomingEvents.clear();
        engine.setDelegate(&delegate);
        delegate.groupChanges = 0;
        delegate.parameterChanges = 0;
    }

    MGroup* group(int index) { return engine.getGroup(index); }

    // Resolves a mask string through the binding, exactly as the editor would.
    GroupList targets(const char* mask) { return cb::getTargetGroups(engine, juce::String(mask)); }

    // Maps each target group pointer back to its position in engine.groups, so that expectations
    // can be written as index lists.
    std::vector<int> targetIndices(const juce::String& mask)
    {
        std::vector<int> indices;
        for (MGroup* target : cb::getTargetGroups(engine, mask))
            indices.push_back(
                static_cast<int>(std::find(engine.groups.begin(), engine.groups.end(), target) -
                                 engine.groups.begin()));
        return indices;
    }

    RecordingDelegate delegate;
};

// --- Knobs and faders ---------------------------------------------------------------------

enum class Then
{
    // nothing: no notification and no zone change; derived: exactly one parameter-change
    // notification; zones: the zones of the target groups get their coefficients recomputed.
    nothing,
    derived,
    zones,
};

// stored is what the setting holds after the widget value is applied; shown is what
// getControlValue gives back for the widget. The two differ where storing truncates, for example
// 0.8 on code 11 stores 101 and shows 101 / 127.
struct KnobCase
{
    int code;
    double value;
    double (*field)(const MInstrument& engine, const GroupSettings& group);
    double stored;
    double shown;
    Then then;
};

// Both macros yield captureless lambdas that convert to the field function pointer, so instrument
// and group fields can share one case table.
#define INSTRUMENT_FIELD(name)                                                                     \
    [](const MInstrument& e, const GroupSettings&) { return double(e.settings.name); }
#define GROUP_FIELD(name) [](const MInstrument&, const GroupSettings& g) { return double(g.name); }

TEST_F(ControlBindingTest, KnobsWriteTheirFieldAndShowItBack)
{
    // Volume maps v to (v - 1) * 36 + 6 dB, so 0 dB lies at v = 1 - 6/36, about 0.833.
    const double zeroDecibels = 1.0 - 6.0 / 36.0;
    // Worked rows: lfoRate 0.5 stores 10.02 and shows 0.501; velocityFloor 0.99 gives (0.99 - 1) *
    // 60 = -0.6, truncated to 0, which shows 1.0; velocityCeiling 0.01 gives -29.7, truncated to
    // -29, which shows (-29 + 30) / 30; pitch bend 0.25 stores 0.25 * 2 - 1 = -0.5; tune 0.75
    // stores 0.75 * 24 - 12 = 6.
    const KnobCase cases[] = {
        {1, 0.25, INSTRUMENT_FIELD(glideTime), 250.0, 0.25, Then::nothing},
        {2, 1.0, INSTRUMENT_FIELD(volume), 6.0, 1.0, Then::derived},
        {2, 0.0, INSTRUMENT_FIELD(volume), -30.0, 0.0, Then::derived},
        {2, zeroDecibels, INSTRUMENT_FIELD(volume), 0.0, zeroDecibels, Then::derived},
        {3, 0.75, INSTRUMENT_FIELD(pan), 0.5, 0.75, Then::derived},
        {4, 0.5, INSTRUMENT_FIELD(lfoRate), 10.02f, 0.501, Then::derived},
        {4, 0.0, INSTRUMENT_FIELD(lfoRate), 0.02f, 0.001, Then::derived},
        {5, 0.3, INSTRUMENT_FIELD(lfoDepth), 0.3f, 0.3f, Then::nothing},
        {6, 0.7, INSTRUMENT_FIELD(controller91Value), 0.7f, 0.7f, Then::nothing},
        {7, 0.99, INSTRUMENT_FIELD(velocityFloor), 0.0, 1.0, Then::derived},
        {7, 0.5, INSTRUMENT_FIELD(velocityFloor), -30.0, 0.5, Then::derived},
        {7, 0.0, INSTRUMENT_FIELD(velocityFloor), -60.0, 0.0, Then::derived},
        {8, 0.5, INSTRUMENT_FIELD(velocityCeiling), -15.0, 0.5, Then::derived},
        {8, 0.01, INSTRUMENT_FIELD(velocityCeiling), -29.0, 1.0 / 30.0, Then::derived},
        {9, 1.0,
         [](const MInstrument& e, const GroupSettings&) { return double(e.getPitchBend()); }, 1.0,
         1.0, Then::nothing},
        {9, 0.25,
         [](const MInstrument& e, const GroupSettings&) { return double(e.getPitchBend()); }, -0.5,
         0.25, Then::nothing},
        {10, 0.4, INSTRUMENT_FIELD(filterCutoff), 0.4f, 0.4f, Then::derived},
        {11, 0.8, INSTRUMENT_FIELD(fixedVelocity), 101.0, 101.0 / 127.0, Then::nothing},
        {11, 1.0, INSTRUMENT_FIELD(fixedVelocity), 127.0, 1.0, Then::nothing},
        {400, 0.2, INSTRUMENT_FIELD(distortionDrive), 0.2f, 0.2f, Then::derived},
        {401, 0.2, INSTRUMENT_FIELD(distortionGain), 0.2f, 0.2f, Then::derived},
        {402, 0.2, INSTRUMENT_FIELD(distortionMix), 0.2f, 0.2f, Then::derived},
        {405, 0.2, INSTRUMENT_FIELD(delayTime), 0.2f, 0.2f, Then::derived},
        {406, 0.2, INSTRUMENT_FIELD(delayFeedback), 0.2f, 0.2f, Then::derived},
        {407, 0.2, INSTRUMENT_FIELD(delayMix), 0.2f, 0.2f, Then::derived},
        {408, 0.2, INSTRUMENT_FIELD(chorusFrequency), 0.2f, 0.2f, Then::derived},
        {409, 0.2, INSTRUMENT_FIELD(chorusMod), 0.2f, 0.2f, Then::derived},
        {410, 0.2, INSTRUMENT_FIELD(chorusMix), 0.2f, 0.2f, Then::derived},
        {411, 0.2, INSTRUMENT_FIELD(reverbSize), 0.2f, 0.2f, Then::derived},
        {412, 0.2, INSTRUMENT_FIELD(reverbDamping), 0.2f, 0.2f, Then::derived},
        {413, 0.2, INSTRUMENT_FIELD(reverbWidth), 0.2f, 0.2f, Then::derived},
        {414, 0.2, INSTRUMENT_FIELD(reverbMix), 0.2f, 0.2f, Then::derived},
        {100, 0.0, GROUP_FIELD(gain), -30.0, 0.0, Then::zones},
        {100, 1.0, GROUP_FIELD(gain), 6.0, 1.0, Then::zones},
        {101, 0.75, GROUP_FIELD(attackScale), 1.5, 0.75, Then::zones},
        {102, 0.25, GROUP_FIELD(decayScale), 0.5, 0.25, Then::zones},
        {103, 0.0, GROUP_FIELD(sustainScale), 0.0, 0.0, Then::zones},
        {104, 1.0, GROUP_FIELD(releaseScale), 2.0, 1.0, Then::zones},
        {105, 0.5, GROUP_FIELD(releaseTriggerTime), 500.0, 0.5, Then::zones},
        {106, 0.25, GROUP_FIELD(pan), -0.5, 0.25, Then::zones},
        {107, 0.75, GROUP_FIELD(tune), 6.0, 0.75, Then::nothing},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " at " << c.value);
        // Resets groups, settings and counters so that cases cannot affect each other.
        SetUp();
        // A zone whose gain changed behind its back: its output gain is recomputed only when
        // the binding updates the coefficients of its group.
        MZone* zone = addZone(group(2), constantSample, 0, 127, 60);
        // Caches the coefficients. The gain change below is not seen until something recomputes
        // them, so staleGain is the value from before that change.
        zone->coefficients(); // derived once with the zone's first gain
        zone->settings.gain = -12.0f;
        const float staleGain = zone->coefficients().outputGain;
        // Bits 0 and 2 of 5 select groups A and C; the zone sits in C.
        const GroupList mask5 = targets("5"); // groups A and C

        cb::applyControlValue(engine, mask5, c.code, c.value);

        EXPECT_NEAR(c.field(engine, group(0)->settings), c.stored, 1e-5);
        EXPECT_NEAR(c.field(engine, group(2)->settings), c.stored, 1e-5);
        // For mask 5 the single shown group is A, the first target.
        const MGroup* shownGroup = cb::getTargetGroup(engine, "5");
        EXPECT_NEAR(cb::getControlValue(engine, shownGroup, c.code), c.shown, 1e-6);
        EXPECT_EQ(delegate.parameterChanges, c.then == Then::derived ? 1 : 0);
        EXPECT_EQ(zone->coefficients().outputGain != staleGain, c.then == Then::zones);
        // Group codes are 100 to 199; only these depend on the mask.
        if (c.code >= 100 && c.code < 200)
        {
            // Group B lies outside the mask and keeps its defaults.
            const double untouched = c.field(engine, group(1)->settings);
            EXPECT_NE(untouched, c.stored);
        }
    }
}

TEST_F(ControlBindingTest, VolumeComputesInSinglePrecision)
{
    // (0.8f - 1) * 36 + 6 in floats differs from the same sum in doubles.
    cb::applyControlValue(engine, {}, 2, 0.8);
    EXPECT_EQ(engine.settings.volume.load(), (0.8f - 1.0f) * 36.0f + 6.0f);
    EXPECT_NE(engine.settings.volume.load(), static_cast<float>((0.8 - 1.0) * 36.0 + 6.0));
    cb::applyControlValue(engine, {}, 7, 0.3);
    // The float product is truncated to an int when it is stored.
    EXPECT_EQ(engine.settings.velocityFloor.load(), static_cast<int>((0.3f - 1.0f) * 60.0f));
}

TEST_F(ControlBindingTest, PitchBendSetsTheRatioTargetFromTheBendRange)
{
    cb::applyControlValue(engine, {}, 9, 1.0);
    // Full bend reaches the 2-semitone bend range; the centre, 0.5, gives the ratio for 0
    // semitones.
    EXPECT_EQ(engine.pitchRatioTarget.load(), semitonesToRatio(2.0f));
    cb::applyControlValue(engine, {}, 9, 0.5);
    EXPECT_EQ(engine.pitchRatioTarget.load(), semitonesToRatio(0.0f));
}

TEST_F(ControlBindingTest, WidgetValuesOutsideTheRangeTakeTheNearerEndAndNaNIsIgnored)
{
    struct Case
    {
        int code;
        double value;
        double (*field)(const MInstrument& engine, const GroupSettings& group);
        double stored; // NaN: the field keeps its value
    };
    // Values above 1 store the top of the range and values below 0 the bottom: glideTime 5 and
    // infinity both store 1000, fixedVelocity 1e9 stores 127, and tune at -infinity stores -12.
    const Case cases[] = {
        {2, 2.0, INSTRUMENT_FIELD(volume), 6.0},
        {2, -infinity, INSTRUMENT_FIELD(volume), -30.0},
        {2, nan, INSTRUMENT_FIELD(volume), nan},
        {1, 5.0, INSTRUMENT_FIELD(glideTime), 1000.0},
        {1, infinity, INSTRUMENT_FIELD(glideTime), 1000.0},
        {4, -1.0, INSTRUMENT_FIELD(lfoRate), 0.02f},
        {11, 1e9, INSTRUMENT_FIELD(fixedVelocity), 127.0},
        {7, -1e30, INSTRUMENT_FIELD(velocityFloor), -60.0},
        {100, nan, GROUP_FIELD(gain), nan},
        {107, -infinity, GROUP_FIELD(tune), -12.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " at " << c.value);
        SetUp();
        const double before = c.field(engine, group(1)->settings);
        // The empty mask falls back to the current group B, which is why group(1) is read before
        // and after.
        cb::applyControlValue(engine, targets(""), c.code, c.value);
        EXPECT_NEAR(c.field(engine, group(1)->settings), std::isnan(c.stored) ? before : c.stored,
                    1e-5);
    }
    // NaN changes nothing, so nothing is re-derived either.
    SetUp();
    cb::applyControlValue(engine, {}, 2, nan);
    EXPECT_EQ(delegate.parameterChanges, 0);
}

TEST_F(ControlBindingTest, SettingsThatAreNotNumbersShowAsZero)
{
    engine.settings.volume = std::numeric_limits<float>::quiet_NaN();
    group(1)->settings.tune = std::numeric_limits<float>::infinity();
    // Instrument codes need no group, so nullptr is passed; non-finite values show as 0 rather
    // than passing NaN or infinity to the widget.
    EXPECT_EQ(cb::getControlValue(engine, nullptr, 2), 0.0);
    EXPECT_EQ(cb::getControlValue(engine, group(1), 107), 0.0);
}

TEST_F(ControlBindingTest, DoubleClickValues)
{
    // A default of -1 means the control has no double-click value.
    const struct
    {
        int code;
        double value;
    } cases[] = {
        {1, 0.5},    {2, static_cast<float>(1.0 - 6.0 / 36.0)},
        {3, 0.5},    {4, 0.0},
        {7, 0.0},    {8, 1.0},
        {9, 0.5},    {10, 1.0},
        {11, -1.0},  {100, static_cast<float>(1.0 - 6.0 / 36.0)},
        {105, 0.0},  {107, 0.5},
        {201, -1.0}, {402, 0.5},
        {403, -1.0}, {405, 0.25},
        {406, 0.3},  {414, 0.5},
        {0, -1.0},   {999, -1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Compared exactly: the defaults are float values widened to double.
        EXPECT_EQ(cb::getControlDefault(c.code), c.value);
    }
    // The 0 dB default is the float nearest 1 - 6/36, not the double.
    EXPECT_NE(cb::getControlDefault(2), 1.0 - 6.0 / 36.0);
    // Glide time (code 1) and filter cutoff (code 10) use skewed ranges; volume does not.
    EXPECT_TRUE(cb::hasSkewedRange(1));
    EXPECT_TRUE(cb::hasSkewedRange(10));
    EXPECT_FALSE(cb::hasSkewedRange(2));
}

TEST_F(ControlBindingTest, ControllerKnobsQueueAControllerOnTheFirstChannel)
{
    // Codes 200 to 327 queue controller code - 200, with the value scaled by 127 and rounded: 0.5
    // gives 63.5, so 64, and 0.3 gives 38.1, so 38. A value of 7.0 clamps to 127. Codes 328 and
    // 399 and a NaN value queue nothing.
    const struct
    {
        int code;
        double value;
        int controller; // -1: nothing queued
        int midiValue;
    } cases[] = {
        {201, 0.5, 1, 64}, {200, 1.0, 0, 127}, {327, 0.0, 127, 0}, {264, 0.3, 64, 38},
        {328, 0.5, -1, 0}, {399, 1.0, -1, 0},  {201, nan, -1, 0},  {201, 7.0, 1, 127},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " at " << c.value);
        engine.incomingEvents.clear();
        const InstrumentSettings before = engine.settings;

        cb::applyControlValue(engine, targets(""), c.code, c.value);

        if (c.controller < 0)
        {
            EXPECT_TRUE(engine.incomingEvents.empty());
        }
        else
        {
            ASSERT_EQ(engine.incomingEvents.size(), 1u);
            const MidiEvent& event = engine.incomingEvents.front();
            // 0xB0 is the MIDI control-change status on the first channel.
            EXPECT_EQ(event.status, 0xB0);
            EXPECT_EQ(event.data1, c.controller);
            EXPECT_EQ(event.data2, c.midiValue);
        }
        // Controller knobs only queue an event; not a byte of the instrument settings may change.
        EXPECT_EQ(std::memcmp(&before, &engine.settings, sizeof before), 0);
        EXPECT_EQ(cb::getControlValue(engine, nullptr, c.code), 0.0);
        EXPECT_EQ(cb::getControlDefault(c.code), -1.0);
    }
}

// --- Target groups ------------------------------------------------------------------------

TEST_F(ControlBindingTest, GroupMasksSelectGroupsByBitOrFallBackOnTheCurrentGroup)
{
    // Characters that are not digits are skipped before the number is read: "1,3" reads as 13
    // (bits 0, 2 and 3), "-5" as 5, and "group 4" as 4 (bit 2, group C). When no existing group's
    // bit is set, as with 16 or 1024, the current group B is the target.
    const struct
    {
        const char* mask;
        std::vector<int> groups;
    } cases[] = {
        {"5", {0, 2}},
        {"1,3", {0, 2, 3}},
        {"15", {0, 1, 2, 3}},
        {"-5", {0, 2}},
        {"group 4", {2}},
        {"17", {0}},                      // bit 4: no such group
        {"18446744073709551621", {0, 2}}, // 2^64 + 5
        {"0", {1}},
        {"", {1}},
        {"1024", {1}},
        {"16", {1}},
        {"none", {1}},
        {"-1", {0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(targetIndices(c.mask), c.groups);
    }
    // 10^300 is a multiple of 16; 10^300 + 5 selects A and C.
    const juce::String power = "1" + juce::String::repeatedString("0", 300);
    EXPECT_EQ(targetIndices(power), std::vector<int>{1});
    EXPECT_EQ(targetIndices(power.dropLastCharacters(1) + "5"), (std::vector<int>{0, 2}));
    // 12 sets bits 2 and 3 (groups C and D), and the single target is the first of them, C.
    EXPECT_EQ(cb::getTargetGroup(engine, "12"), group(2));
}

TEST_F(ControlBindingTest, MasksReachGroupsBeyondSixtyFour)
{
    // Builds 100 groups, so masks need more than 64 bits: 2^99 + 1 selects groups 0 and 99, and
    // 12884901888 = 3 * 2^32 selects groups 32 and 33.
    for (int i = 4; i < 100; ++i)
        engine.addGroup("G" + std::to_string(i));
    engine.setCurrentGroup(1);
    EXPECT_EQ(targetIndices("1180591620717411303424"), std::vector<int>{70}); // 2^70
    EXPECT_EQ(targetIndices("633825300114114700748351602689"), (std::vector<int>{0, 99}));
    EXPECT_EQ(targetIndices("12884901888"), (std::vector<int>{32, 33}));
}

TEST_F(ControlBindingTest, WithoutACurrentGroupAnEmptyMaskTargetsNothing)
{
    // With no current group there is nothing to fall back on, but bits that name real groups still
    // select them.
    engine.setCurrentGroup(-1);
    EXPECT_TRUE(targets("").empty());
    EXPECT_TRUE(targets("1024").empty());
    EXPECT_EQ(cb::getTargetGroup(engine, ""), nullptr);
    EXPECT_EQ(targetIndices("2"), std::vector<int>{1});
}

TEST_F(ControlBindingTest, GroupControlsWithoutGroupsChangeNothingAndShowZero)
{
    // No groups at all: mask 5 finds nothing, and there is no current group to fall back on.
    engine.clear();
    const GroupList none = targets("5");
    ASSERT_TRUE(none.empty());
    for (int code : {100, 101, 106, 107})
    {
        SCOPED_TRACE(code);
        cb::applyControlValue(engine, none, code, 0.9);
        EXPECT_EQ(cb::getControlValue(engine, nullptr, code), 0.0);
    }
    // With no group, group buttons report no state and group combos ask to be left as they are.
    EXPECT_FALSE(cb::getButtonState(engine, nullptr, 101).has_value());
    EXPECT_EQ(cb::getComboSelection(engine, nullptr, 100).action,
              ComboRefresh::Action::leaveUnchanged);
    EXPECT_EQ(delegate.parameterChanges, 0);
}

// --- Combo boxes --------------------------------------------------------------------------

TEST_F(ControlBindingTest, CombosWriteTheSelectedIndexAndSelectItBack)
{
    // The last row shows clamping: output pair index 40 stores 15, the top of its list. Only the
    // LFO shape, the filter type and the delay note values cause a parameter-change notification.
    const struct
    {
        int code;
        int index;
        double (*field)(const MInstrument& engine, const GroupSettings& group);
        int stored;
        bool derived;
    } cases[] = {
        {1, 0, INSTRUMENT_FIELD(interpolationQuality), 0, false},
        {2, 2, INSTRUMENT_FIELD(velocityCurve), 2, false},
        {3, 2, INSTRUMENT_FIELD(voiceMode), 2, false},
        {4, 4, INSTRUMENT_FIELD(lfoShape), 4, true},
        {5, 3, INSTRUMENT_FIELD(lfoTarget), 3, false},
        {6, 0, INSTRUMENT_FIELD(lfoDepthSource), 0, false},
        {7, 2, INSTRUMENT_FIELD(filterType), 2, true},
        {200, 13, INSTRUMENT_FIELD(delayLeftNoteValue), 13, true},
        {201, 5, INSTRUMENT_FIELD(delayRightNoteValue), 5, true},
        {100, 5, GROUP_FIELD(trigger), 5, false},
        {101, 3, GROUP_FIELD(zoneSelection), 3, false},
        {102, 15, GROUP_FIELD(outputPair), 15, false},
        {102, 40, GROUP_FIELD(outputPair), 15, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " index " << c.index);
        SetUp();
        cb::applyComboIndex(engine, targets("5"), c.code, c.index);

        EXPECT_EQ(c.field(engine, group(0)->settings), c.stored);
        EXPECT_EQ(c.field(engine, group(2)->settings), c.stored);
        EXPECT_EQ(delegate.parameterChanges, c.derived ? 1 : 0);
        const ComboRefresh shown = cb::getComboSelection(engine, group(0), c.code);
        EXPECT_EQ(shown.action, ComboRefresh::Action::selectItem);
        EXPECT_EQ(shown.itemIndex, c.stored);
    }
}

TEST_F(ControlBindingTest, CombosSelectNothingForValuesOutsideTheirList)
{
    // Puts stored values outside each combo's item list, which must show as no selection rather
    // than be clamped.
    engine.settings.interpolationQuality = 3;
    engine.settings.lfoShape = -1;
    group(1)->settings.trigger = 6;
    group(1)->settings.outputPair = 16;
    for (int code : {1, 4})
        EXPECT_EQ(cb::getComboSelection(engine, nullptr, code).action,
                  ComboRefresh::Action::selectNothing);
    for (int code : {100, 102})
        EXPECT_EQ(cb::getComboSelection(engine, group(1), code).action,
                  ComboRefresh::Action::selectNothing);
    // A group combo with no group, or code 8, which is no combo, leaves the widget as it is.
    EXPECT_EQ(cb::getComboSelection(engine, nullptr, 101).action,
              ComboRefresh::Action::leaveUnchanged);
    EXPECT_EQ(cb::getComboSelection(engine, group(1), 8).action,
              ComboRefresh::Action::leaveUnchanged);

    // No item selected is no choice.
    engine.settings.voiceMode = 1;
    // Index -1 means no item is selected; the setting keeps its value both for the instrument
    // combo and for the group combo.
    cb::applyComboIndex(engine, {}, 3, -1);
    cb::applyComboIndex(engine, targets(""), 102, -1);
    EXPECT_EQ(engine.settings.voiceMode.load(), 1);
    EXPECT_EQ(group(1)->settings.outputPair.load(), 16);
}

// --- Buttons ------------------------------------------------------------------------------

TEST_F(ControlBindingTest, ButtonsSwitchGroupFlagsAndEffects)
{
    // toggles false models a push button, whose state is always false. A push leaves distortion as
    // it is, but a push on the release trigger writes off.
    const struct
    {
        const char* name;
        int code;
        bool toggles;
        bool state;
        double (*field)(const MInstrument& engine, const GroupSettings& group);
        int before;
        int after;
        bool derived;
    } cases[] = {
        {"push distortion does nothing", 200, false, false, INSTRUMENT_FIELD(distortionEnabled), 1,
         1, false},
        {"distortion on", 200, true, true, INSTRUMENT_FIELD(distortionEnabled), 0, 1, true},
        {"delay on", 201, true, true, INSTRUMENT_FIELD(delayEnabled), 0, 1, true},
        {"chorus on", 202, true, true, INSTRUMENT_FIELD(chorusEnabled), 0, 1, true},
        {"reverb off", 203, true, false, INSTRUMENT_FIELD(reverbEnabled), 1, 0, true},
        {"cabinet on", 204, true, true, INSTRUMENT_FIELD(cabinetEnabled), 0, 1, true},
        {"release trigger on", 100, true, true, GROUP_FIELD(releaseTrigger), 0, 1, false},
        {"push release trigger writes off", 100, false, false, GROUP_FIELD(releaseTrigger), 1, 0,
         false},
        {"disabled on", 101, true, true, GROUP_FIELD(disabled), 0, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        // Effect codes are put into their before state through a toggle click on the binding
        // itself. Group flags are written directly into every group, so group B, outside the mask,
        // keeps the before value.
        auto setField = [&](int value)
        {
            if (c.code >= 200)
            {
                cb::applyButtonClick(engine, {}, c.code, value != 0, true);
                return;
            }
            for (MGroup* g : engine.groups)
                (c.code == 100 ? g->settings.releaseTrigger : g->settings.disabled) = value;
        };
        setField(c.before);
        // Clears the notification that the setup click may have caused, so only the click under
        // test is counted.
        delegate.parameterChanges = 0;

        EXPECT_TRUE(cb::applyButtonClick(engine, targets("5"), c.code, c.state, c.toggles));

        EXPECT_EQ(c.field(engine, group(0)->settings), c.after);
        EXPECT_EQ(c.field(engine, group(2)->settings), c.after);
        // Effects are instrument-wide, so B shows the after value too; group flags change only in
        // A and C.
        EXPECT_EQ(c.field(engine, group(1)->settings), c.code >= 200 ? c.after : c.before);
        EXPECT_EQ(delegate.parameterChanges, c.derived ? 1 : 0);
        EXPECT_EQ(cb::getButtonState(engine, group(0), c.code), std::optional<bool>(c.after != 0));
    }
}

TEST_F(ControlBindingTest, GroupActivationButtonFollowsItsToggleState)
{
    // A push button's state stays off: every click deactivates.
    engine.activateGroup(group(0));
    engine.activateGroup(group(2));
    delegate.groupChanges = 0;
    // Each deactivated group sends its own notification, so two groups give 2.
    EXPECT_TRUE(cb::applyButtonClick(engine, targets("5"), 102, false, false));
    EXPECT_FALSE(engine.isGroupActive(group(0)));
    EXPECT_FALSE(engine.isGroupActive(group(2)));
    EXPECT_EQ(delegate.groupChanges, 2);
    EXPECT_EQ(cb::getButtonState(engine, group(0), 102), std::optional<bool>(false));

    // Mask 4 sets bit 2, which selects group C alone.
    EXPECT_TRUE(cb::applyButtonClick(engine, targets("4"), 102, true, true));
    EXPECT_TRUE(engine.isGroupActive(group(2)));
    EXPECT_FALSE(engine.isGroupActive(group(0)));
    EXPECT_EQ(cb::getButtonState(engine, group(2), 102), std::optional<bool>(true));
    // The activation state belongs to a group, so without one there is none to report.
    EXPECT_EQ(cb::getButtonState(engine, nullptr, 102), std::nullopt);
}

TEST_F(ControlBindingTest, ButtonsThatAreTheEditorsOwnAreNotHandledHere)
{
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 103, 205, 999})
    {
        SCOPED_TRACE(code);
        EXPECT_FALSE(cb::applyButtonClick(engine, targets("5"), code, true, true));
        EXPECT_EQ(cb::getButtonState(engine, group(0), code), std::nullopt);
    }
    EXPECT_EQ(cb::getButtonState(engine, nullptr, 100), std::nullopt);
    // Effect buttons report their state without a group; group buttons cannot.
    EXPECT_EQ(cb::getButtonState(engine, nullptr, 204), std::optional<bool>(false));
}

TEST_F(ControlBindingTest, AllNotesOffReleasesEveryVoiceFast)
{
    const auto longRelease = [](ZoneSettings& zone) { zone.release = 10000.0f; };
    // The 10000 release keeps a released voice sounding, so only the fast release from all notes
    // off can silence it within the renders that follow.
    addZone(group(0), constantSample, 0, 127, 60, longRelease);
    engine.activateGroup(group(0));
    noteOn(60, 100);
    noteOn(64, 100);
    render(2, 64);
    noteOff(64);
    render(2, 200);
    ASSERT_EQ(activeVoices(), 2); // the released note still sounds its long release

    // Code 9 acts on every voice, whatever the mask, and reports that it handled the click.
    EXPECT_TRUE(cb::applyButtonClick(engine, {}, 9, false, false));
    for (int i = 0; i < engine.getNumVoices(); ++i)
    {
        const MVoice* voice = engine.getVoice(i);
        EXPECT_TRUE(!voice->isActive() || voice->isReleasing());
    }
    render(2, 200);
    EXPECT_EQ(activeVoices(), 0);
}

// --- Labels -------------------------------------------------------------------------------

TEST_F(ControlBindingTest, LabelsDecodeNamesAsUtf8OrElseAsLatin1AllAlike)
{
    // A byte sequence that is not valid UTF-8 is read as Latin-1 and must equal the UTF-8 spelling
    // of the same text.
    engine.name = "Caf\xe9";
    EXPECT_EQ(cb::getLabelText(engine, 1), trov::text::fromBytes("Caf\xc3\xa9"));
    engine.name = "\xc3\xa9";
    // Valid UTF-8 is decoded as UTF-8: the two bytes give one character.
    EXPECT_EQ(cb::getLabelText(engine, 1)->length(), 1);

    group(1)->name = "Gr\xfcn";
    EXPECT_EQ(cb::getLabelText(engine, 2), trov::text::fromBytes("Gr\xc3\xbcn"));

    // One name, one spelling: the current group's label and the active groups' label.
    const juce::String greetings = trov::text::fromCString("Gr\xc3\xbc\xc3\x9f"
                                                           "e");
    // The UTF-8 and the Latin-1 spellings of one name give the same label; label 3 puts a space
    // after each active group's name.
    for (const char* bytes : {"Gr\xc3\xbc\xc3\x9f"
                              "e",
                              "Gr\xfc\xdf"
                              "e"})
    {
        group(1)->name = bytes;
        engine.deactivateAllGroups();
        engine.activateGroup(group(1));
        EXPECT_EQ(cb::getLabelText(engine, 2), greetings) << bytes;
        EXPECT_EQ(cb::getLabelText(engine, 3), greetings + " ") << bytes;
    }
    engine.deactivateAllGroups();

    // Active groups in group order, not activation order; names decoded as UTF-8.
    group(0)->name = "\xc3\x84";
    group(2)->name = "C\xff\xfe";
    engine.activateGroup(group(2));
    engine.activateGroup(group(0));
    // Length 6 = 1 + 1 + 3 + 1: the valid two-byte name gives one character, while C followed by
    // two bytes that are not valid UTF-8 gives three, and each name is followed by a space.
    const juce::String active = *cb::getLabelText(engine, 3);
    EXPECT_TRUE(active.startsWith(trov::text::fromBytes("\xc3\x84 C")));
    EXPECT_TRUE(active.endsWith(" "));
    EXPECT_EQ(active.length(), 2 + 4);

    // Code 4 is no label, so no text is returned; with no group active, label 3 is empty.
    EXPECT_EQ(cb::getLabelText(engine, 4), std::nullopt);
    engine.deactivateAllGroups();
    EXPECT_EQ(cb::getLabelText(engine, 3), juce::String());
}

TEST_F(ControlBindingTest, GroupNameLabelMakesTheFirstGroupCurrentWhenNoneIs)
{
    engine.setCurrentGroup(-1);
    // Reading the group-name label has a side effect: with no current group, the first group
    // becomes current.
    EXPECT_EQ(cb::getLabelText(engine, 2), juce::String("A"));
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);

    // Group knobs without a mask now write that group.
    cb::applyControlValue(engine, targets(""), 107, 1.0);
    EXPECT_EQ(group(0)->settings.tune.load(), 12.0f);

    engine.clear();
    // After clear there is no group to name, so label 2 gives no text and label 3 gives an empty
    // string.
    EXPECT_EQ(cb::getLabelText(engine, 2), std::nullopt);
    EXPECT_EQ(cb::getLabelText(engine, 3), juce::String());
}
} // namespace
