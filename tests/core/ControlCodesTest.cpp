/*
 * Pins the control tables row by row against fixed expected tables. For value controls it checks
 * the host parameter's name, range, skew, default and unit, and the knob range, rederive and
 * double-click default. For combos it checks the item count and first item; for buttons, the
 * action and field. Each test compares a row count with its expected table, so an added or dropped
 * row fails. Every expected row is then looked up by code, so the order of the expected rows does
 * not matter.
 */
#include "core/ControlCodes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

namespace
{
using namespace trov::controls;
using I = InstrumentSettings;
using G = GroupSettings;

// Null becomes "(none)" so that EXPECT_EQ compares strings rather than pointers, and a missing
// name prints readably.
std::string nameOf(const char* text)
{
    return text == nullptr ? "(none)" : text;
}

// The host parameters as the plug-in has always published them: every row the table must give.
TEST(ControlCodes, HostParametersKeepTheirPublishedRows)
{
    // Codes 2 and 100 both carry "Gain", and 3 and 106 both carry "Pan": names repeat between
    // instrument and group rows, codes do not.
    const struct
    {
        int code;
        const char* name;
        ControlField field;
        float minimum;
        float maximum;
        float skew;
        float defaultValue;
        const char* unit;
    } expected[] = {
        {2, "Gain", instrumentField(&I::volume), -60, 6, 1, 0, "dB"},
        {3, "Pan", instrumentField(&I::pan), -1, 1, 1, 0, ""},
        {1, "Glide Time", instrumentField(&I::glideTime), 0, 1, 0.2f, 0, "s"},
        {10, "Filter Cutoff Frequency", instrumentField(&I::filterCutoff), 0, 1, 0.2f, 1, ""},
        {4, "LFO Rate", instrumentField(&I::lfoRate), 0.001f, 20, 1, 1, "hz"},
        {5, "LFO Depth", instrumentField(&I::lfoDepth), 0, 1, 1, 1, ""},
        {400, "Distortion Drive", instrumentField(&I::distortionDrive), 0, 1, 1, 0, ""},
        {401, "Distortion Gain", instrumentField(&I::distortionGain), 0, 1, 1, 0, ""},
        {402, "Distortion Mix", instrumentField(&I::distortionMix), 0, 1, 1, 0, ""},
        {405, "Delay Time", instrumentField(&I::delayTime), 0, 8, 1, 0, "s"},
        {406, "Delay Feedback", instrumentField(&I::delayFeedback), 0, 1, 1, 0, ""},
        {407, "Delay Mix", instrumentField(&I::delayMix), 0, 1, 1, 0, ""},
        {409, "Chorus Mod", instrumentField(&I::chorusMod), 0, 1, 1, 0, ""},
        {408, "Chorus Frequency", instrumentField(&I::chorusFrequency), 0, 1, 1, 0, ""},
        {410, "Chorus Mix", instrumentField(&I::chorusMix), 0, 1, 1, 0, ""},
        {411, "Reverb Size", instrumentField(&I::reverbSize), 0, 1, 1, 0, ""},
        {412, "Reverb Damping", instrumentField(&I::reverbDamping), 0, 1, 1, 0, ""},
        {413, "Reverb Width", instrumentField(&I::reverbWidth), 0, 1, 1, 0, ""},
        {414, "Reverb Mix", instrumentField(&I::reverbMix), 0, 1, 1, 0, ""},
        {100, "Gain", groupField(&G::gain), -60, 6, 1, 0, "dB"},
        {106, "Pan", groupField(&G::pan), -1, 1, 1, 0, ""},
        {107, "Tune", groupField(&G::tune), -12, 12, 1, 0, "semitone"},
        {101, "Attack", groupField(&G::attackScale), 0, 2, 1, 1, ""},
        {102, "Decay", groupField(&G::decayScale), 0, 2, 1, 1, ""},
        {103, "Sustain", groupField(&G::sustainScale), 0, 2, 1, 1, ""},
        {104, "Release", groupField(&G::releaseScale), 0, 2, 1, 1, ""},
    };
    // Only rows with a host name are counted: 26 here, out of the 32 value rows the knob test
    // expects. That leaves codes 6, 7, 8, 9, 11 and 105 without a host parameter.
    int withHostParameter = 0;
    for (const ValueControl& row : valueControls())
        withHostParameter += row.host.name != nullptr ? 1 : 0;
    EXPECT_EQ(withHostParameter, static_cast<int>(std::size(expected)));

    for (const auto& e : expected)
    {
        // SCOPED_TRACE adds the code to every failure message raised inside this iteration.
        SCOPED_TRACE(e.code);
        // A code with no row gives null, and ASSERT_NE stops this row before the pointer is used.
        const ValueControl* row = findValueControl(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(nameOf(row->host.name), e.name);
        EXPECT_TRUE(row->field == e.field);
        // Floats are compared exactly, so a skew of 0.2 must be the float 0.2f, not a value merely
        // close to it.
        EXPECT_EQ(row->host.range.minimum, e.minimum);
        EXPECT_EQ(row->host.range.maximum, e.maximum);
        EXPECT_EQ(row->skew, e.skew);
        EXPECT_EQ(row->host.defaultValue, e.defaultValue);
        // EXPECT_STREQ treats a null pointer and "" as different, so rows expecting "" must hold
        // an empty string, not null.
        EXPECT_STREQ(row->host.unit, e.unit);
    }
}

TEST(ControlCodes, HostSwitchesKeepTheirPublishedRows)
{
    const struct
    {
        int code;
        const char* name;
        ControlField field;
    } expected[] = {
        {200, "Distortion Enable", instrumentField(&I::distortionEnabled)},
        {201, "Delay Enable", instrumentField(&I::delayEnabled)},
        {202, "Chorus Enable", instrumentField(&I::chorusEnabled)},
        {203, "Reverb Enable", instrumentField(&I::reverbEnabled)},
    };
    // Four button rows have a host name. The button test expects 19 rows, so the cabinet switch
    // (204) and every non-effect button have none.
    int withHostParameter = 0;
    for (const ButtonControl& row : buttonControls())
        withHostParameter += row.hostName != nullptr ? 1 : 0;
    EXPECT_EQ(withHostParameter, static_cast<int>(std::size(expected)));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.code);
        const ButtonControl* row = findButtonControl(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(nameOf(row->hostName), e.name);
        EXPECT_TRUE(row->field == e.field);
    }
}

// The knob and fader table of the control binding: field, the range the write covers, what
// follows a write and the double-click value.
TEST(ControlCodes, KnobsKeepTheirPublishedRows)
{
    // Gain's knob covers -30 to 6 dB, so 0 dB sits 30/36 = 1 - 6/36 of the way along. The value is
    // rounded through float, so the exact comparison passes only against that float-rounded value.
    const double zeroDecibels = static_cast<float>(1.0 - 6.0 / 36.0);
    const Rederive no = Rederive::nothing, derived = Rederive::derived, zones = Rederive::zones;
    // knobDefault is a position from 0 to 1 along the knob range for most rows. Pan 0.5 is its
    // midpoint 0, velocity ceiling 1 is 0 dB, velocity floor 0 is -60 dB, and LFO rate 0 is 0.
    const struct
    {
        int code;
        ControlField field;
        float minimum;
        float maximum;
        // Every group row rederives zones except tune (107), which rederives nothing.
        Rederive then;
        double knobDefault;
    } expected[] = {
        {1, instrumentField(&I::glideTime), 0, 1000, no, 0.5},
        {2, instrumentField(&I::volume), -30, 6, derived, zeroDecibels},
        {3, instrumentField(&I::pan), -1, 1, derived, 0.5},
        {4, instrumentField(&I::lfoRate), 0, 20, derived, 0},
        {5, instrumentField(&I::lfoDepth), 0, 1, no, 0},
        {6, instrumentField(&I::controller91Value), 0, 1, no, 0},
        {7, instrumentField(&I::velocityFloor), -60, 0, derived, 0},
        {8, instrumentField(&I::velocityCeiling), -30, 0, derived, 1},
        {9, pitchBendField(), -1, 1, no, 0.5},
        {10, instrumentField(&I::filterCutoff), 0, 1, derived, 1},
        {11, instrumentField(&I::fixedVelocity), 0, 127, no, -1},
        {100, groupField(&G::gain), -30, 6, zones, zeroDecibels},
        {101, groupField(&G::attackScale), 0, 2, zones, 0.5},
        {102, groupField(&G::decayScale), 0, 2, zones, 0.5},
        {103, groupField(&G::sustainScale), 0, 2, zones, 0.5},
        {104, groupField(&G::releaseScale), 0, 2, zones, 0.5},
        {105, groupField(&G::releaseTriggerTime), 0, 1000, zones, 0},
        {106, groupField(&G::pan), -1, 1, zones, 0.5},
        {107, groupField(&G::tune), -12, 12, no, 0.5},
        {400, instrumentField(&I::distortionDrive), 0, 1, derived, 0.5},
        {401, instrumentField(&I::distortionGain), 0, 1, derived, 0.5},
        {402, instrumentField(&I::distortionMix), 0, 1, derived, 0.5},
        {405, instrumentField(&I::delayTime), 0, 1, derived, 0.25},
        {406, instrumentField(&I::delayFeedback), 0, 1, derived, 0.3},
        {407, instrumentField(&I::delayMix), 0, 1, derived, 0.5},
        {408, instrumentField(&I::chorusFrequency), 0, 1, derived, 0.5},
        {409, instrumentField(&I::chorusMod), 0, 1, derived, 0.5},
        {410, instrumentField(&I::chorusMix), 0, 1, derived, 0.5},
        {411, instrumentField(&I::reverbSize), 0, 1, derived, 0.5},
        {412, instrumentField(&I::reverbDamping), 0, 1, derived, 0.5},
        {413, instrumentField(&I::reverbWidth), 0, 1, derived, 0.5},
        {414, instrumentField(&I::reverbMix), 0, 1, derived, 0.5},
    };
    // Unlike the host test, every value row is counted here: exactly 32.
    EXPECT_EQ(valueControls().end() - valueControls().begin(),
              static_cast<std::ptrdiff_t>(std::size(expected)));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.code);
        const ValueControl* row = findValueControl(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->field == e.field);
        EXPECT_EQ(row->knobRange.minimum, e.minimum);
        EXPECT_EQ(row->knobRange.maximum, e.maximum);
        EXPECT_EQ(row->rederive, e.then);
        EXPECT_EQ(row->knobDefault, e.knobDefault);
    }
    // Codes 200 to 399 are controller codes with no value row. 199 and 400 check both edges, and
    // 400 is a value row (Distortion Drive) but not a controller code.
    for (int code : {200, 327, 399})
    {
        EXPECT_TRUE(isControllerCode(code)) << code;
        EXPECT_EQ(findValueControl(code), nullptr) << code;
    }
    EXPECT_FALSE(isControllerCode(199));
    EXPECT_FALSE(isControllerCode(400));
}

TEST(ControlCodes, CombosKeepTheirPublishedRows)
{
    const Rederive no = Rederive::nothing, derived = Rederive::derived;
    const struct
    {
        int code;
        ControlField field;
        Rederive then;
        // Codes 1 to 7 are instrument combos, 100 to 102 group combos, and 200 and 201 the delay
        // note values. Only the LFO shape, filter type and delay note values rederive.
        std::size_t itemCount;
        const char* firstItem;
    } expected[] = {
        {1, instrumentField(&I::interpolationQuality), no, 3, "Low"},
        {2, instrumentField(&I::velocityCurve), no, 3, "Normal"},
        {3, instrumentField(&I::voiceMode), no, 3, "Poly"},
        {4, instrumentField(&I::lfoShape), derived, 5, "Triangle"},
        {5, instrumentField(&I::lfoTarget), no, 4, "None"},
        {6, instrumentField(&I::lfoDepthSource), no, 4, "None"},
        {7, instrumentField(&I::filterType), derived, 3, "None"},
        {100, groupField(&G::trigger), no, 6, "Always"},
        {101, groupField(&G::zoneSelection), no, 4, "Stack"},
        {102, groupField(&G::outputPair), no, 16, "1"},
        {200, instrumentField(&I::delayLeftNoteValue), derived, 14, "Use time"},
        {201, instrumentField(&I::delayRightNoteValue), derived, 14, "Use time"},
    };
    EXPECT_EQ(comboControls().end() - comboControls().begin(),
              static_cast<std::ptrdiff_t>(std::size(expected)));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.code);
        const ComboControl* row = findComboControl(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->field == e.field);
        EXPECT_EQ(row->rederive, e.then);
        // ASSERT_EQ on the count stops this row before items[0] is read whenever the count
        // differs.
        ASSERT_EQ(row->itemCount, e.itemCount);
        EXPECT_STREQ(row->items[0], e.firstItem);
    }
    // Only the output pair limits the stored position: pairs beyond the sixteenth do not exist.
    EXPECT_EQ(findComboControl(102)->highestIndex, 15);
}

TEST(ControlCodes, ButtonsKeepTheirPublishedRows)
{
    using A = ButtonAction;
    // A default-constructed field marks actions bound to no settings field; only the group flags
    // and effect switches name one.
    const struct
    {
        int code;
        ButtonAction action;
        ControlField field;
    } expected[] = {
        {1, A::instrumentMenu, {}},
        {2, A::groupMenu, {}},
        {3, A::loadInstrument, {}},
        {4, A::previousInstrument, {}},
        {5, A::nextInstrument, {}},
        {6, A::previousGroup, {}},
        {7, A::nextGroup, {}},
        {8, A::infoBox, {}},
        {9, A::allNotesOff, {}},
        {10, A::noteToggle, {}},
        {11, A::openWebsite, {}},
        {100, A::groupFlag, groupField(&G::releaseTrigger)},
        {101, A::groupFlag, groupField(&G::disabled)},
        {102, A::groupActivation, {}},
        {200, A::effectSwitch, instrumentField(&I::distortionEnabled)},
        {201, A::effectSwitch, instrumentField(&I::delayEnabled)},
        {202, A::effectSwitch, instrumentField(&I::chorusEnabled)},
        {203, A::effectSwitch, instrumentField(&I::reverbEnabled)},
        {204, A::effectSwitch, instrumentField(&I::cabinetEnabled)},
    };
    // 19 rows in all: 11 instrument actions, 3 group rows and 5 effect switches, the fifth being
    // the cabinet (204).
    EXPECT_EQ(buttonControls().end() - buttonControls().begin(),
              static_cast<std::ptrdiff_t>(std::size(expected)));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.code);
        const ButtonControl* row = findButtonControl(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->action, e.action);
        EXPECT_TRUE(row->field == e.field);
        // Only effect switches rederive derived values; every other button, group flags included,
        // rederives nothing.
        EXPECT_EQ(row->rederive,
                  e.action == A::effectSwitch ? Rederive::derived : Rederive::nothing);
    }
}
} // namespace
