/*
 * Turns the player surface's control codes into engine reads and writes. Each knob code with a row
 * in knobRules converts its clamped 0..1 value into its field's value with one function, and a
 * reading back into 0..1 with another; a code without a row passes values through unchanged. A
 * code with no value control but a controller code is sent as a MIDI controller instead. Writes go
 * to the groups that getTargetGroups decodes from a control's mask text, and reads go to the first
 * of them. Combo boxes, buttons and labels each read or write one field or group state in the same
 * way.
 */
#include "editor/ControlBinding.h"

#include "core/ControlCodes.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ControlBinding
{
namespace
{
namespace controls = trov::controls;
namespace knob = trov::controls::knob;
using controls::ControlField;
using controls::Rederive;
using controls::ValueControl;
using controls::ValueRange;

// --- Value rules ----------------------------------------------------------------------------

// Volume, group gain and the velocity floor and ceiling have ranges anchored at their top end,
// so the knob's top is the range's top whatever its length.
template <typename T> T normalisedToValue(T normalised, T minimum, T maximum)
{
    // Example: minimum -60, maximum 6, normalised 0.5 gives -0.5 × 66 + 6 = -27, and normalised 0
    // gives -60. With a maximum of 0 or less the top is 0: minimum -96, maximum 0 maps 0..1 onto
    // -96..0.
    return (normalised - T(1)) * std::abs(maximum - minimum) + (maximum > T(0) ? maximum : T(0));
}

double valueToNormalised(double value, double minimum, double maximum)
{
    // The inverse of normalisedToValue: -27 over -60..6 gives (-27 - 6) / 66 + 1 = 0.5.
    return (maximum > 0.0 ? value - maximum : value) / std::abs(maximum - minimum) + 1.0;
}

float toFloat(double value)
{
    return static_cast<float>(value);
}

// How a knob's 0..1 becomes its field's value over the code's range, and back. Each rule keeps
// the arithmetic (precision, order) of the value the field has always been given.
using ToValue = double (*)(double normalised, const ValueRange& range);
using ToNormalised = double (*)(double value, const ValueRange& range);

double asIs(double value, const ValueRange&)
{
    return value;
}

double magnitude(double normalised, const ValueRange&)
{
    return std::abs(normalised);
}

double scaledUp(double normalised, const ValueRange& range)
{
    // A range with maximum 10 turns 0.25 into 2.5; the minimum plays no part.
    return normalised * range.maximum;
}

double magnitudeScaledUp(double normalised, const ValueRange& range)
{
    return std::abs(normalised * range.maximum);
}

double scaledDown(double value, const ValueRange& range)
{
    return value / range.maximum;
}

// The LFO rate never reaches 0 Hz.
double lfoRateFor(double normalised, const ValueRange& range)
{
    // With a maximum of 20, normalised 0 gives 0.02 Hz and 1 gives 20.02 Hz; scaledDown reads 0.02
    // back as 0.001.
    return std::abs(normalised + 0.001) * range.maximum;
}

double spanned(double normalised, const ValueRange& range)
{
    // Only the width counts: over 2..12, normalised 0.3 gives 3, not 5.
    return normalised * (range.maximum - range.minimum);
}

double fromSpanned(double value, const ValueRange& range)
{
    return value / (range.maximum - range.minimum);
}

double centred(double normalised, const ValueRange& range)
{
    // Normalised 0.5 is always 0; over -1..1, 0 gives -1 and 1 gives 1.
    return (normalised - 0.5) * (range.maximum - range.minimum);
}

double fromCentred(double value, const ValueRange& range)
{
    // Reads a centred value back for a range symmetric about 0: value 0 over -1..1 gives 0.5.
    return (value - range.minimum) / (range.maximum - range.minimum);
}

double pitchBendShown(double bend, const ValueRange&)
{
    // A bend of -1..1 shows as 0..1 whatever the range: a bend of 0 shows as 0.5.
    return bend * 0.5 + 0.5;
}

// The instrument's dB settings compute in single precision, as the stored float would.
double topAnchoredInFloat(double normalised, const ValueRange& range)
{
    // The float normalised value fixes the template type at float, so the whole sum runs in float
    // before it widens to the double result.
    return normalisedToValue(toFloat(normalised), range.minimum, range.maximum);
}

double topAnchored(double normalised, const ValueRange& range)
{
    return normalisedToValue<double>(normalised, range.minimum, range.maximum);
}

double fromTopAnchored(double value, const ValueRange& range)
{
    return valueToNormalised(value, range.minimum, range.maximum);
}

// --- Knobs and faders -----------------------------------------------------------------------

struct KnobRule
{
    int code;
    // Used when applyControlValue writes a knob value into the field.
    ToValue toValue;
    // Used when getControlValue reads the field back for the knob.
    ToNormalised toNormalised;
};

// A knob without a rule here stores and shows its 0..1 value as it is.
const KnobRule plainRule{0, asIs, asIs};

// Searched in order on every call; if a code had two rows, the first would win.
const KnobRule knobRules[] = {
    {knob::glideTime, magnitudeScaledUp, scaledDown},
    {knob::volume, topAnchoredInFloat, fromTopAnchored},
    {knob::pan, centred, fromCentred},
    {knob::lfoRate, lfoRateFor, scaledDown},
    {knob::lfoDepth, magnitude, asIs},
    {knob::controller91Value, magnitude, asIs},
    {knob::velocityFloor, topAnchoredInFloat, fromTopAnchored},
    {knob::velocityCeiling, topAnchoredInFloat, fromTopAnchored},
    {knob::pitchBend, centred, pitchBendShown},
    {knob::fixedVelocity, scaledUp, scaledDown},
    {knob::groupGain, topAnchored, fromTopAnchored},
    {knob::groupAttack, spanned, fromSpanned},
    {knob::groupDecay, spanned, fromSpanned},
    {knob::groupSustain, spanned, fromSpanned},
    {knob::groupRelease, spanned, fromSpanned},
    {knob::groupReleaseTriggerTime, scaledUp, scaledDown},
    {knob::groupPan, centred, fromCentred},
    {knob::groupTune, centred, fromCentred},
};

// Returns the first row with the code, or null; the array's length is taken from its type.
template <typename Row, std::size_t count> const Row* findRow(const Row (&rows)[count], int code)
{
    const Row* found =
        std::find_if(rows, rows + count, [code](const Row& r) { return r.code == code; });
    return found == rows + count ? nullptr : found;
}

const KnobRule& ruleFor(const ValueControl& control)
{
    const KnobRule* rule = findRow(knobRules, control.code);
    return rule != nullptr ? *rule : plainRule;
}

bool isGroupControl(const ControlField& field)
{
    return field.owner == ControlField::Owner::group;
}

// Knobs firstController to lastController send MIDI controller code - firstController; a
// controller event carries 0 to 127 only.
constexpr int highestController = 127;
constexpr std::uint8_t controllerStatus = 0xB0;
constexpr std::uint8_t firstMidiChannel = 0;

// Controller 3 at normalised 0.5 sends round(63.5) = 64; a controller number above 127 sends
// nothing.
void queueController(MInstrument& engine, int code, double normalised)
{
    const int controller = code - knob::firstController;
    if (controller > highestController)
        return;
    const auto value = static_cast<std::uint8_t>(std::round(normalised * 127.0));
    engine.queueMidiEvent(controllerStatus, firstMidiChannel, static_cast<std::uint8_t>(controller),
                          value, MInstrument::nowOffset);
}

// The rule turns the 0..1 value into the field's own units before the engine writes it into the
// targets, with the control's rederive passed along.
void writeKnobValue(MInstrument& engine, const GroupList& targets, const ValueControl& control,
                    double normalised)
{
    engine.writeSetting(control.field, ruleFor(control).toValue(normalised, control.knobRange),
                        targets, control.rederive);
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// --- Combo boxes ----------------------------------------------------------------------------

ComboRefresh selectionFor(const controls::ComboControl& combo, std::int32_t fieldValue)
{
    // With 4 items, a field value of 2 selects item 2, while 4 or -1 selects nothing.
    const auto itemCount = static_cast<std::int64_t>(combo.itemCount);
    if (fieldValue < 0 || fieldValue >= itemCount)
        return {ComboRefresh::Action::selectNothing, -1};
    return {ComboRefresh::Action::selectItem, fieldValue};
}

// --- Buttons --------------------------------------------------------------------------------

void setGroupActivation(MInstrument& engine, const GroupList& targets, bool active)
{
    // An empty target list changes no group.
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
    // One word per 32 groups, rounded up: 40 groups take 2 words, and the top word keeps only its
    // low 8 bits through topMask.
    const std::size_t wordCount = static_cast<std::size_t>(bitCount + 31) / 32;
    std::vector<std::uint32_t> words(wordCount, 0);
    const int topBits = bitCount % 32;
    const std::uint32_t topMask =
        topBits == 0 ? ~std::uint32_t{0} : (std::uint32_t{1} << topBits) - 1;
    // Example with 3 groups: "9" is binary 1001, masked to 001, so only group 0; "1a2" reads as
    // 12, binary 1100, masked to 100, so only group 2.
    for (auto chars = text.getCharPointer(); !chars.isEmpty();)
    {
        const juce::juce_wchar c = chars.getAndAdvance();
        if (c < '0' || c > '9')
            continue;
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        for (auto& word : words)
        {
            // A word below 2^32, times 10, plus a carry below 10 stays under 2^36, so the product
            // never overflows 64 bits.
            const std::uint64_t product = std::uint64_t{word} * 10 + carry;
            word = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        // Masking after every digit keeps the number modulo 2^bitCount, since multiplying by 10
        // and adding both commute with that modulo.
        if (!words.empty())
            words.back() &= topMask;
    }
    return words;
}

bool isBitSet(const std::vector<std::uint32_t>& words, int bit)
{
    // bit must be below 32 times the word count; getTargetGroups asks only for indexes below its
    // bit count.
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
    // Empty text, or an instrument without groups, decodes nothing.
    if (maskText.isNotEmpty() && groupCount > 0)
    {
        const auto bits = lowBitsOfDigits(maskText, groupCount);
        for (int index = 0; index < groupCount; ++index)
            if (isBitSet(bits, index))
                targets.push_back(engine.getGroup(index));
    }
    // A mask such as "0", or text without digits, ends here with the current group.
    if (targets.empty())
        if (MGroup* current = currentGroupOf(engine))
            targets.push_back(current);
    return targets;
}

MGroup* getTargetGroup(const MInstrument& engine, const juce::String& maskText)
{
    const GroupList targets = getTargetGroups(engine, maskText);
    // The first target is the lowest-index group the mask selects, or else the current group.
    return targets.empty() ? nullptr : targets.front();
}

void applyControlValue(MInstrument& engine, const GroupList& targets, int code, double value)
{
    // A NaN would pass through std::clamp unchanged, so it is stopped first; infinities clamp to 0
    // or 1.
    if (std::isnan(value))
        return;
    const double normalised = std::clamp(value, 0.0, 1.0);
    // A code with a value control never reaches the controller branch.
    if (const ValueControl* control = controls::findValueControl(code))
        writeKnobValue(engine, targets, *control, normalised);
    else if (controls::isControllerCode(code))
        queueController(engine, code, normalised);
}

double getControlValue(const MInstrument& engine, const MGroup* target, int code)
{
    const ValueControl* control = controls::findValueControl(code);
    if (control == nullptr)
        return 0.0;
    const auto shown = ruleFor(*control).toNormalised;
    // Only group fields need a target; a group field without one shows 0.
    if (isGroupControl(control->field) && target == nullptr)
        return 0.0;
    // Example: a pan of 0 over -1..1 shows 0.5, and a reading of infinity shows 0.
    return finiteOrZero(shown(engine.readSetting(control->field, target), control->knobRange));
}

double getControlDefault(int code)
{
    const ValueControl* control = controls::findValueControl(code);
    return control != nullptr ? control->knobDefault : noDefault;
}

bool hasSkewedRange(int code)
{
    const ValueControl* control = controls::findValueControl(code);
    return control != nullptr && control->skew != controls::linearSkew;
}

void applyComboIndex(MInstrument& engine, const GroupList& targets, int code, int itemIndex)
{
    // No item selected is no choice: -1 would be a setting value outside every list.
    const controls::ComboControl* combo = controls::findComboControl(code);
    if (itemIndex < 0 || combo == nullptr)
        return;
    // An index past the end of the list is held to its last item: with highestIndex 3, item 5
    // writes 3.
    const int value = std::min(itemIndex, combo->highestIndex);
    engine.writeSetting(combo->field, value, targets, combo->rederive);
}

ComboRefresh getComboSelection(const MInstrument& engine, const MGroup* target, int code)
{
    const controls::ComboControl* combo = controls::findComboControl(code);
    if (combo == nullptr)
        return {};
    if (isGroupControl(combo->field) && target == nullptr)
        return {};
    // The stored setting is read as a double and truncated to a 32-bit index.
    return selectionFor(*combo,
                        static_cast<std::int32_t>(engine.readSetting(combo->field, target)));
}

bool applyButtonClick(MInstrument& engine, const GroupList& targets, int code, bool toggleState,
                      bool togglesOnClick)
{
    using Action = controls::ButtonAction;
    const controls::ButtonControl* button = controls::findButtonControl(code);
    if (button == nullptr)
        return false;
    // The other actions are the editor's own: menus, choosers, note buttons, links.
    const Action action = button->action;
    if (action == Action::allNotesOff)
        engine.releaseVoices(false, true);
    else if (action == Action::groupActivation)
        setGroupActivation(engine, targets, toggleState);
    else if (action == Action::groupFlag || action == Action::effectSwitch)
    {
        // A push button never stays on, so it would only ever switch an effect off.
        if (action == Action::groupFlag || togglesOnClick)
            engine.writeSetting(button->field, toggleState ? 1 : 0, targets, button->rederive);
    }
    else
        return false;
    // True even when an effect switch pushed without toggling wrote nothing.
    return true;
}

std::optional<bool> getButtonState(const MInstrument& engine, const MGroup* target, int code)
{
    using Action = controls::ButtonAction;
    const controls::ButtonControl* button = controls::findButtonControl(code);
    if (button == nullptr)
        return std::nullopt;
    // Only the switches have a state of their own; a group's needs a target group.
    if (button->action == Action::effectSwitch)
        return engine.readSetting(button->field, nullptr) != 0.0;
    if (target == nullptr)
        return std::nullopt;
    if (button->action == Action::groupActivation)
        return engine.isGroupActive(target);
    if (button->action == Action::groupFlag)
        return engine.readSetting(button->field, target) != 0.0;
    return std::nullopt;
}

std::optional<juce::String> getLabelText(MInstrument& engine, int code)
{
    switch (code)
    {
    case controls::label::instrumentName:
        return trov::text::fromBytes(engine.name);
    case controls::label::groupName:
    {
        // Reading this label can change the current group: with none valid, group 0 is made
        // current; with no groups at all, the label keeps its text.
        if (currentGroupOf(engine) == nullptr)
            engine.setCurrentGroup(0);
        if (const MGroup* current = currentGroupOf(engine))
            return trov::text::fromBytes(current->name);
        return std::nullopt;
    }
    case controls::label::activeGroupNames:
    {
        // Each active name is followed by a blank; with no active group, the label is set to the
        // empty text.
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
