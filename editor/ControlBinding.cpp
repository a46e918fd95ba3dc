#include "editor/ControlBinding.h"

#include "editor/LayoutXml.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ControlBinding
{
namespace
{
// --- Value rules ----------------------------------------------------------------------------

// Volume and group gain run from -30 to +6 dB, the velocity floor from -60 and the ceiling from
// -30 to 0 dB: ranges anchored at their top end, so the knob's top is the range's top whatever
// its length.
constexpr float gainMinimum = -30.0f;
constexpr float gainMaximum = 6.0f;
constexpr float velocityFloorMinimum = -60.0f;
constexpr float velocityCeilingMinimum = -30.0f;
constexpr float velocityMaximum = 0.0f;

template <typename T> T normalisedToValue(T normalised, T minimum, T maximum)
{
    return (normalised - T(1)) * std::abs(maximum - minimum) + (maximum > T(0) ? maximum : T(0));
}

double valueToNormalised(double value, double minimum, double maximum)
{
    return (maximum > 0.0 ? value - maximum : value) / std::abs(maximum - minimum) + 1.0;
}

float toFloat(double value)
{
    return static_cast<float>(value);
}

// The dB settings compute in single precision, as the stored float would.
float gainFor(double normalised)
{
    return normalisedToValue(toFloat(normalised), gainMinimum, gainMaximum);
}

double normalisedGain(float decibels)
{
    return valueToNormalised(decibels, gainMinimum, gainMaximum);
}

// The double-click value of the dB knobs: 0 dB, as a float slider value would hold it.
const double zeroDecibels = static_cast<float>(1.0 - 6.0 / 36.0);

// --- Knobs and faders -----------------------------------------------------------------------

enum class Then
{
    nothing,
    derived, // MInstrument::updateDerivedParameters
    zones,   // MGroup::updateZoneCoefficients of each target group
};

struct InstrumentKnob
{
    int code;
    void (*write)(MInstrument& engine, double normalised);
    double (*read)(const MInstrument& engine);
    Then then;
    double defaultValue;
};

struct GroupKnob
{
    int code;
    void (*write)(GroupSettings& settings, double normalised);
    double (*read)(const GroupSettings& settings);
    Then then;
    double defaultValue;
};

/** A knob that writes its normalised value into a setting as it is and re-derives. */
template <FloatField InstrumentSettings::*field>
InstrumentKnob plainKnob(int code, double defaultValue)
{
    return {code, [](MInstrument& e, double n) { e.settings.*field = toFloat(n); },
            [](const MInstrument& e) { return static_cast<double>(e.settings.*field); },
            Then::derived, defaultValue};
}

/** A group envelope scale: 0..1 is 0..2 times the zones' own value. */
template <FloatField GroupSettings::*field> GroupKnob scaleKnob(int code)
{
    return {code, [](GroupSettings& s, double n) { s.*field = toFloat(2.0 * n); },
            [](const GroupSettings& s) { return (s.*field) * 0.5; }, Then::zones, 0.5};
}

const InstrumentKnob instrumentKnobs[] = {
    {1, [](MInstrument& e, double n) { e.settings.glideTime = toFloat(std::abs(n * 1000.0)); },
     [](const MInstrument& e) { return e.settings.glideTime / 1000.0; }, Then::nothing, 0.5},
    {2, [](MInstrument& e, double n) { e.settings.volume = gainFor(n); },
     [](const MInstrument& e) { return normalisedGain(e.settings.volume); }, Then::derived,
     zeroDecibels},
    {3, [](MInstrument& e, double n) { e.settings.pan = toFloat((n - 0.5) * 2.0); },
     [](const MInstrument& e) { return (e.settings.pan + 1.0) * 0.5; }, Then::derived, 0.5},
    {4, [](MInstrument& e, double n) { e.settings.lfoRate = toFloat(std::abs(n + 0.001) * 20.0); },
     [](const MInstrument& e) { return e.settings.lfoRate / 20.0; }, Then::derived, 0.0},
    {5, [](MInstrument& e, double n) { e.settings.lfoDepth = toFloat(std::abs(n)); },
     [](const MInstrument& e) { return static_cast<double>(e.settings.lfoDepth); }, Then::nothing,
     0.0},
    {6, [](MInstrument& e, double n) { e.settings.controller91Value = toFloat(std::abs(n)); },
     [](const MInstrument& e) { return static_cast<double>(e.settings.controller91Value); },
     Then::nothing, 0.0},
    {7,
     [](MInstrument& e, double n)
     {
         e.settings.velocityFloor = static_cast<std::int32_t>(
             normalisedToValue(toFloat(n), velocityFloorMinimum, velocityMaximum));
     },
     [](const MInstrument& e)
     { return valueToNormalised(e.settings.velocityFloor, velocityFloorMinimum, velocityMaximum); },
     Then::derived, 0.0},
    {8,
     [](MInstrument& e, double n)
     {
         e.settings.velocityCeiling = static_cast<std::int32_t>(
             normalisedToValue(toFloat(n), velocityCeilingMinimum, velocityMaximum));
     },
     [](const MInstrument& e) {
         return valueToNormalised(e.settings.velocityCeiling, velocityCeilingMinimum,
                                  velocityMaximum);
     },
     Then::derived, 1.0},
    {9, [](MInstrument& e, double n) { e.setPitchBend(toFloat((n - 0.5) * 2.0)); },
     [](const MInstrument& e) { return e.getPitchBend() * 0.5 + 0.5; }, Then::nothing, 0.5},
    plainKnob<&InstrumentSettings::filterCutoff>(10, 1.0),
    {11, [](MInstrument& e, double n) { e.settings.fixedVelocity = static_cast<int>(n * 127.0); },
     [](const MInstrument& e) { return e.settings.fixedVelocity / 127.0; }, Then::nothing,
     noDefault},
    plainKnob<&InstrumentSettings::distortionDrive>(400, 0.5),
    plainKnob<&InstrumentSettings::distortionGain>(401, 0.5),
    plainKnob<&InstrumentSettings::distortionMix>(402, 0.5),
    plainKnob<&InstrumentSettings::delayTime>(405, 0.25),
    plainKnob<&InstrumentSettings::delayFeedback>(406, 0.3),
    plainKnob<&InstrumentSettings::delayMix>(407, 0.5),
    plainKnob<&InstrumentSettings::chorusFrequency>(408, 0.5),
    plainKnob<&InstrumentSettings::chorusMod>(409, 0.5),
    plainKnob<&InstrumentSettings::chorusMix>(410, 0.5),
    plainKnob<&InstrumentSettings::reverbSize>(411, 0.5),
    plainKnob<&InstrumentSettings::reverbDamping>(412, 0.5),
    plainKnob<&InstrumentSettings::reverbWidth>(413, 0.5),
    plainKnob<&InstrumentSettings::reverbMix>(414, 0.5),
};

const GroupKnob groupKnobs[] = {
    {100,
     [](GroupSettings& s, double n)
     { s.gain = toFloat(normalisedToValue<double>(n, gainMinimum, gainMaximum)); },
     [](const GroupSettings& s) { return normalisedGain(s.gain); }, Then::zones, zeroDecibels},
    scaleKnob<&GroupSettings::attackScale>(101),
    scaleKnob<&GroupSettings::decayScale>(102),
    scaleKnob<&GroupSettings::sustainScale>(103),
    scaleKnob<&GroupSettings::releaseScale>(104),
    {105, [](GroupSettings& s, double n) { s.releaseTriggerTime = toFloat(n * 1000.0); },
     [](const GroupSettings& s) { return s.releaseTriggerTime / 1000.0; }, Then::zones, 0.0},
    {106, [](GroupSettings& s, double n) { s.pan = toFloat((n - 0.5) * 2.0); },
     [](const GroupSettings& s) { return (s.pan + 1.0) * 0.5; }, Then::zones, 0.5},
    {107, [](GroupSettings& s, double n) { s.tune = toFloat((n - 0.5) * 24.0); },
     [](const GroupSettings& s) { return (s.tune + 12.0) / 24.0; }, Then::nothing, 0.5},
};

// Knobs 200 to 399 send MIDI controller code - 200; a controller event carries 0 to 127 only.
constexpr int firstControllerCode = 200;
constexpr int lastControllerCode = 399;
constexpr int highestController = 127;
constexpr std::uint8_t controllerStatus = 0xB0;
constexpr std::uint8_t firstMidiChannel = 0;

template <typename Row, std::size_t count> const Row* findRow(const Row (&rows)[count], int code)
{
    const Row* found =
        std::find_if(rows, rows + count, [code](const Row& r) { return r.code == code; });
    return found == rows + count ? nullptr : found;
}

bool isControllerCode(int code)
{
    return code >= firstControllerCode && code <= lastControllerCode;
}

void queueController(MInstrument& engine, int code, double normalised)
{
    const int controller = code - firstControllerCode;
    if (controller > highestController)
        return;
    const auto value = static_cast<std::uint8_t>(std::round(normalised * 127.0));
    engine.queueMidiEvent(controllerStatus, firstMidiChannel, static_cast<std::uint8_t>(controller),
                          value, MInstrument::nowOffset);
}

void writeGroups(const GroupList& targets, const GroupKnob& knob, double normalised)
{
    for (MGroup* group : targets)
    {
        knob.write(group->settings, normalised);
        if (knob.then == Then::zones)
            group->updateZoneCoefficients();
    }
}

void writeInstrument(MInstrument& engine, const InstrumentKnob& knob, double normalised)
{
    knob.write(engine, normalised);
    if (knob.then == Then::derived)
        engine.updateDerivedParameters();
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// --- Combo boxes ----------------------------------------------------------------------------

struct InstrumentCombo
{
    int code;
    Int32Field InstrumentSettings::*field;
    Then then;
};

struct GroupCombo
{
    int code;
    Int32Field GroupSettings::*field;
    int highestIndex;
};

const InstrumentCombo instrumentCombos[] = {
    {1, &InstrumentSettings::interpolationQuality, Then::nothing},
    {2, &InstrumentSettings::velocityCurve, Then::nothing},
    {3, &InstrumentSettings::voiceMode, Then::nothing},
    {4, &InstrumentSettings::lfoShape, Then::derived},
    {5, &InstrumentSettings::lfoTarget, Then::nothing},
    {6, &InstrumentSettings::lfoDepthSource, Then::nothing},
    {7, &InstrumentSettings::filterType, Then::derived},
    {200, &InstrumentSettings::delayLeftNoteValue, Then::derived},
    {201, &InstrumentSettings::delayRightNoteValue, Then::derived},
};

constexpr int highestOutputPairIndex = 15;

const GroupCombo groupCombos[] = {
    {100, &GroupSettings::trigger, std::numeric_limits<int>::max()},
    {101, &GroupSettings::zoneSelection, std::numeric_limits<int>::max()},
    {102, &GroupSettings::outputPair, highestOutputPairIndex},
};

ComboRefresh selectionFor(int code, std::int32_t fieldValue)
{
    const int itemCount = ComboChoiceLists::itemsFor(code).size();
    if (fieldValue < 0 || fieldValue >= itemCount)
        return {ComboRefresh::Action::selectNothing, -1};
    return {ComboRefresh::Action::selectItem, fieldValue};
}

// --- Buttons --------------------------------------------------------------------------------

constexpr int allNotesOffCode = 9;
constexpr int groupActivationCode = 102;

struct GroupFlagButton
{
    int code;
    Int32Field GroupSettings::*field;
};

struct EffectButton
{
    int code;
    Int32Field InstrumentSettings::*field;
};

const GroupFlagButton groupFlagButtons[] = {
    {100, &GroupSettings::releaseTrigger},
    {101, &GroupSettings::disabled},
};

const EffectButton effectButtons[] = {
    {200, &InstrumentSettings::distortionEnabled}, {201, &InstrumentSettings::delayEnabled},
    {202, &InstrumentSettings::chorusEnabled},     {203, &InstrumentSettings::reverbEnabled},
    {204, &InstrumentSettings::cabinetEnabled},
};

void setGroupActivation(MInstrument& engine, const GroupList& targets, bool active)
{
    for (MGroup* group : targets)
    {
        if (active)
            engine.activateGroup(group);
        else
            engine.deactivateGroup(group);
    }
}

// --- Target groups --------------------------------------------------------------------------

/**
    The lowest bitCount bits of the decimal number the text's digits form, least significant
    word first: the number modulo 2^bitCount, built digit by digit, so that a number of any
    length costs only as many words as there are groups.
*/
std::vector<std::uint32_t> lowBitsOfDigits(const juce::String& text, int bitCount)
{
    const std::size_t wordCount = static_cast<std::size_t>(bitCount + 31) / 32;
    std::vector<std::uint32_t> words(wordCount, 0);
    const int topBits = bitCount % 32;
    const std::uint32_t topMask =
        topBits == 0 ? ~std::uint32_t{0} : (std::uint32_t{1} << topBits) - 1;
    for (auto chars = text.getCharPointer(); !chars.isEmpty();)
    {
        const juce::juce_wchar c = chars.getAndAdvance();
        if (c < '0' || c > '9')
            continue;
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        for (auto& word : words)
        {
            const std::uint64_t product = std::uint64_t{word} * 10 + carry;
            word = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (!words.empty())
            words.back() &= topMask;
    }
    return words;
}

bool isBitSet(const std::vector<std::uint32_t>& words, int bit)
{
    return ((words[static_cast<std::size_t>(bit) / 32] >> (bit % 32)) & 1u) != 0;
}

/** The current group, only when it is one of the engine's groups. */
MGroup* currentGroupOf(const MInstrument& engine)
{
    return engine.getGroup(engine.getCurrentGroupIndex());
}
} // namespace

GroupList getTargetGroups(const MInstrument& engine, const juce::String& maskText)
{
    GroupList targets;
    const int groupCount = engine.getNumGroups();
    if (maskText.isNotEmpty() && groupCount > 0)
    {
        const auto bits = lowBitsOfDigits(maskText, groupCount);
        for (int index = 0; index < groupCount; ++index)
            if (isBitSet(bits, index))
                targets.push_back(engine.getGroup(index));
    }
    if (targets.empty())
        if (MGroup* current = currentGroupOf(engine))
            targets.push_back(current);
    return targets;
}

MGroup* getTargetGroup(const MInstrument& engine, const juce::String& maskText)
{
    const GroupList targets = getTargetGroups(engine, maskText);
    return targets.empty() ? nullptr : targets.front();
}

void applyControlValue(MInstrument& engine, const GroupList& targets, int code, double value)
{
    if (std::isnan(value))
        return;
    const double normalised = std::clamp(value, 0.0, 1.0);
    if (const GroupKnob* groupKnob = findRow(groupKnobs, code))
        writeGroups(targets, *groupKnob, normalised);
    else if (const InstrumentKnob* instrumentKnob = findRow(instrumentKnobs, code))
        writeInstrument(engine, *instrumentKnob, normalised);
    else if (isControllerCode(code))
        queueController(engine, code, normalised);
}

double getControlValue(const MInstrument& engine, const MGroup* target, int code)
{
    if (const GroupKnob* knob = findRow(groupKnobs, code))
        return target == nullptr ? 0.0 : finiteOrZero(knob->read(target->settings));
    if (const InstrumentKnob* knob = findRow(instrumentKnobs, code))
        return finiteOrZero(knob->read(engine));
    return 0.0;
}

double getControlDefault(int code)
{
    if (const GroupKnob* knob = findRow(groupKnobs, code))
        return knob->defaultValue;
    if (const InstrumentKnob* knob = findRow(instrumentKnobs, code))
        return knob->defaultValue;
    return noDefault;
}

bool hasSkewedRange(int code)
{
    return code == 1 || code == 10;
}

void applyComboIndex(MInstrument& engine, const GroupList& targets, int code, int itemIndex)
{
    // No item selected is no choice: -1 would be a setting value outside every list.
    if (itemIndex < 0)
        return;
    if (const GroupCombo* combo = findRow(groupCombos, code))
    {
        const int value = std::min(itemIndex, combo->highestIndex);
        for (MGroup* group : targets)
            group->settings.*(combo->field) = value;
    }
    else if (const InstrumentCombo* instrumentCombo = findRow(instrumentCombos, code))
    {
        engine.settings.*(instrumentCombo->field) = itemIndex;
        if (instrumentCombo->then == Then::derived)
            engine.updateDerivedParameters();
    }
}

ComboRefresh getComboSelection(const MInstrument& engine, const MGroup* target, int code)
{
    if (const GroupCombo* combo = findRow(groupCombos, code))
    {
        if (target == nullptr)
            return {};
        return selectionFor(code, target->settings.*(combo->field));
    }
    if (const InstrumentCombo* combo = findRow(instrumentCombos, code))
        return selectionFor(code, engine.settings.*(combo->field));
    return {};
}

bool applyButtonClick(MInstrument& engine, const GroupList& targets, int code, bool toggleState,
                      bool togglesOnClick)
{
    if (code == allNotesOffCode)
    {
        engine.releaseVoices(false, true);
        return true;
    }
    if (code == groupActivationCode)
    {
        setGroupActivation(engine, targets, toggleState);
        return true;
    }
    if (const GroupFlagButton* button = findRow(groupFlagButtons, code))
    {
        for (MGroup* group : targets)
            group->settings.*(button->field) = toggleState ? 1 : 0;
        return true;
    }
    if (const EffectButton* button = findRow(effectButtons, code))
    {
        // A push button never stays on, so it would only ever switch the effect off.
        if (togglesOnClick)
        {
            engine.settings.*(button->field) = toggleState ? 1 : 0;
            engine.updateDerivedParameters();
        }
        return true;
    }
    return false;
}

std::optional<bool> getButtonState(const MInstrument& engine, const MGroup* target, int code)
{
    if (code == groupActivationCode)
    {
        if (target == nullptr)
            return std::nullopt;
        return engine.isGroupActive(target);
    }
    if (const GroupFlagButton* button = findRow(groupFlagButtons, code))
    {
        if (target == nullptr)
            return std::nullopt;
        return target->settings.*(button->field) != 0;
    }
    if (const EffectButton* button = findRow(effectButtons, code))
        return engine.settings.*(button->field) != 0;
    return std::nullopt;
}

std::optional<juce::String> getLabelText(MInstrument& engine, int code)
{
    switch (code)
    {
    case 1:
        return trov::text::fromBytes(engine.name);
    case 2:
    {
        if (currentGroupOf(engine) == nullptr)
            engine.setCurrentGroup(0);
        if (const MGroup* current = currentGroupOf(engine))
            return trov::text::fromBytes(current->name);
        return std::nullopt;
    }
    case 3:
    {
        juce::String names;
        for (const MGroup* group : engine.groups)
            if (engine.isGroupActive(group))
                names << trov::text::fromBytes(group->name) << " ";
        return names;
    }
    default:
        return std::nullopt;
    }
}
} // namespace ControlBinding
