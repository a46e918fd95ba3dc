/*
 * Builds three fixed tables that bind knob, combo and button codes to the settings field each one
 * reads and writes, along with the knob range and skew, what must be re-derived after a write, and
 * any host parameter facts. The small ControlField builders set the owner and at most one member
 * pointer, so each row names a single field or the pitch bend. The tables are static arrays. The
 * public accessors hand them out as begin/end pointer pairs, and the find functions search them
 * linearly by code, returning null when no row matches.
 */
#include "core/ControlCodes.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace trov::controls
{
// Both fields built by the same builder with the same member pointer match, because their unused
// pointers are null in both. Every pitchBendField() result equals every other one.
bool ControlField::operator==(const ControlField& other) const
{
    return owner == other.owner && instrumentFloat == other.instrumentFloat &&
           instrumentInt == other.instrumentInt && groupFloat == other.groupFloat &&
           groupInt == other.groupInt;
}

// The owner already defaults to instrument, so only the member pointer is set here. The other
// three pointers stay null.
ControlField instrumentField(FloatField InstrumentSettings::*field)
{
    ControlField result;
    result.instrumentFloat = field;
    return result;
}

ControlField instrumentField(Int32Field InstrumentSettings::*field)
{
    ControlField result;
    result.instrumentInt = field;
    return result;
}

// The group builders must set the owner explicitly, since a default-constructed ControlField
// claims the instrument.
ControlField groupField(FloatField GroupSettings::*field)
{
    ControlField result;
    result.owner = ControlField::Owner::group;
    result.groupFloat = field;
    return result;
}

ControlField groupField(Int32Field GroupSettings::*field)
{
    ControlField result;
    result.owner = ControlField::Owner::group;
    result.groupInt = field;
    return result;
}

// No member pointer is set: the owner alone tells a writer that this value is the pitch bend and
// not a record field.
ControlField pitchBendField()
{
    ControlField result;
    result.owner = ControlField::Owner::pitchBend;
    return result;
}

namespace
{
using I = InstrumentSettings;
using G = GroupSettings;

// 0 dB on a -30..+6 dB knob, as a float slider value holds it.
const double zeroDecibels = static_cast<float>(1.0 - 6.0 / 36.0);
constexpr ValueRange unit{0.0f, 1.0f};
// The knob is 36 dB wide, so 0 dB sits 30/36 of the way up: 1 - 6/36 ≈ 0.833. That is the
// zeroDecibels double-click value used by both gain rows (-30 + 0.833 × 36 = 0).
constexpr ValueRange gainKnob{-30.0f, 6.0f};
// The host parameter reaches down to -60 dB, below the knob's -30, while sharing its +6 dB top.
constexpr ValueRange gainParameter{-60.0f, 6.0f};
constexpr ValueRange bipolar{-1.0f, 1.0f};
constexpr ValueRange envelopeScale{0.0f, 2.0f};
constexpr ValueRange milliseconds{0.0f, 1000.0f};

/** A knob that stores its 0..1 value as it is, re-derives, and has a host parameter. */
ValueControl effectAmount(int code, FloatField I::*field, double knobDefault, const char* name,
                          const char* unitText = "", ValueRange hostRange = unit)
{
    // Every effect amount has a 0..1 linear knob and a host default of 0. Of the rows below, only
    // delay time passes its own host range (0..8 s).
    return {code,        instrumentField(field),           unit, linearSkew, Rederive::derived,
            knobDefault, {name, unitText, hostRange, 0.0f}};
}

/** A group envelope scale: 0..2 times the zones' own value. */
ValueControl envelopeScaleOf(int code, FloatField G::*field, const char* word)
{
    // The knob default of 0.5 on the linear 0..2 range gives a scale of 1.0, the same as the host
    // default, so a double-click leaves the zones' own value unchanged. Writes re-derive the zones
    // of each group written.
    return {code,
            groupField(field),
            envelopeScale,
            linearSkew,
            Rederive::zones,
            0.5,
            {word, "", envelopeScale, 1.0f}};
}

// findRow returns the first row with a matching code, so a duplicate code here would hide the
// later row. Rows with empty host facts have a null name and so no host parameter. The pitch bend
// row has no settings field, and the LFO rate's host range starts at 0.001 although its knob
// starts at 0.
const ValueControl valueRows[] = {
    {knob::glideTime,
     instrumentField(&I::glideTime),
     milliseconds,
     skewedRangeSkew,
     Rederive::nothing,
     0.5,
     {"Glide Time", "s", unit, 0.0f}},
    {knob::volume,
     instrumentField(&I::volume),
     gainKnob,
     linearSkew,
     Rederive::derived,
     zeroDecibels,
     {"Gain", "dB", gainParameter, 0.0f}},
    {knob::pan,
     instrumentField(&I::pan),
     bipolar,
     linearSkew,
     Rederive::derived,
     0.5,
     {"Pan", "", bipolar, 0.0f}},
    {knob::lfoRate,
     instrumentField(&I::lfoRate),
     {0.0f, 20.0f},
     linearSkew,
     Rederive::derived,
     0.0,
     {"LFO Rate", "hz", {0.001f, 20.0f}, 1.0f}},
    {knob::lfoDepth,
     instrumentField(&I::lfoDepth),
     unit,
     linearSkew,
     Rederive::nothing,
     0.0,
     {"LFO Depth", "", unit, 1.0f}},
    {knob::controller91Value,
     instrumentField(&I::controller91Value),
     unit,
     linearSkew,
     Rederive::nothing,
     0.0,
     {}},
    {knob::velocityFloor,
     instrumentField(&I::velocityFloor),
     {-60.0f, 0.0f},
     linearSkew,
     Rederive::derived,
     0.0,
     {}},
    {knob::velocityCeiling,
     instrumentField(&I::velocityCeiling),
     {-30.0f, 0.0f},
     linearSkew,
     Rederive::derived,
     1.0,
     {}},
    {knob::pitchBend, pitchBendField(), bipolar, linearSkew, Rederive::nothing, 0.5, {}},
    {knob::filterCutoff,
     instrumentField(&I::filterCutoff),
     unit,
     skewedRangeSkew,
     Rederive::derived,
     1.0,
     {"Filter Cutoff Frequency", "", unit, 1.0f}},
    {knob::fixedVelocity,
     instrumentField(&I::fixedVelocity),
     {0.0f, 127.0f},
     linearSkew,
     Rederive::nothing,
     noKnobDefault,
     {}},
    {knob::groupGain,
     groupField(&G::gain),
     gainKnob,
     linearSkew,
     Rederive::zones,
     zeroDecibels,
     {"Gain", "dB", gainParameter, 0.0f}},
    envelopeScaleOf(knob::groupAttack, &G::attackScale, "Attack"),
    envelopeScaleOf(knob::groupDecay, &G::decayScale, "Decay"),
    envelopeScaleOf(knob::groupSustain, &G::sustainScale, "Sustain"),
    envelopeScaleOf(knob::groupRelease, &G::releaseScale, "Release"),
    {knob::groupReleaseTriggerTime,
     groupField(&G::releaseTriggerTime),
     milliseconds,
     linearSkew,
     Rederive::zones,
     0.0,
     {}},
    {knob::groupPan,
     groupField(&G::pan),
     bipolar,
     linearSkew,
     Rederive::zones,
     0.5,
     {"Pan", "", bipolar, 0.0f}},
    {knob::groupTune,
     groupField(&G::tune),
     {-12.0f, 12.0f},
     linearSkew,
     Rederive::nothing,
     0.5,
     {"Tune", "semitone", {-12.0f, 12.0f}, 0.0f}},
    effectAmount(knob::distortionDrive, &I::distortionDrive, 0.5, "Distortion Drive"),
    effectAmount(knob::distortionGain, &I::distortionGain, 0.5, "Distortion Gain"),
    effectAmount(knob::distortionMix, &I::distortionMix, 0.5, "Distortion Mix"),
    effectAmount(knob::delayTime, &I::delayTime, 0.25, "Delay Time", "s", {0.0f, 8.0f}),
    effectAmount(knob::delayFeedback, &I::delayFeedback, 0.3, "Delay Feedback"),
    effectAmount(knob::delayMix, &I::delayMix, 0.5, "Delay Mix"),
    effectAmount(knob::chorusFrequency, &I::chorusFrequency, 0.5, "Chorus Frequency"),
    effectAmount(knob::chorusMod, &I::chorusMod, 0.5, "Chorus Mod"),
    effectAmount(knob::chorusMix, &I::chorusMix, 0.5, "Chorus Mix"),
    effectAmount(knob::reverbSize, &I::reverbSize, 0.5, "Reverb Size"),
    effectAmount(knob::reverbDamping, &I::reverbDamping, 0.5, "Reverb Damping"),
    effectAmount(knob::reverbWidth, &I::reverbWidth, 0.5, "Reverb Width"),
    effectAmount(knob::reverbMix, &I::reverbMix, 0.5, "Reverb Mix"),
};

// A combo stores the selected item's position, so the order of each list is what the stored value
// means. Reordering items changes which setting a stored position selects.
const char* const interpolationQualities[] = {"Low", "Mid", "High"};
const char* const velocityCurves[] = {"Normal", "Weak", "Strong"};
const char* const voiceModes[] = {"Poly", "Mono", "Legato"};
const char* const lfoShapes[] = {"Triangle", "Sin", "Saw", "Square", "Exponent"};
const char* const lfoTargets[] = {"None", "Pitch", "Expression", "Pan"};
const char* const lfoDepthSources[] = {"None", "Mod Wheel", "After Touch", "Velocity"};
const char* const filterTypes[] = {"None", "Low Pass", "High Pass"};
const char* const groupTriggers[] = {"Always",     "Channel", "Note",
                                     "Controller", "Program", "Manual"};
const char* const zoneSelections[] = {"Stack", "Round Robin", "Random Robin", "Total Random"};
// Item n is output pair n - 1.
const char* const outputPairs[] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                   "9", "10", "11", "12", "13", "14", "15", "16"};
// The list must name every output pair, because the output pair row caps positions at the list's
// last index.
static_assert(std::size(outputPairs) == outputPairCount, "one item for every output pair");
const char* const delayNoteValues[] = {"Use time",
                                       "1/1",
                                       "1/2",
                                       "1/4",
                                       "1/8",
                                       "1/16",
                                       "1/32",
                                       "1/64",
                                       "1/2 Triplet (1/3)",
                                       "1/4 Triplet (1/6)",
                                       "1/8 Triplet (1/12)",
                                       "1/16 Triplet (1/24)",
                                       "1/32 Triplet (1/48)",
                                       "1/64 Triplet (1/96)"};

// Used as a highestIndex that no position exceeds, so the stored position is never lowered.
constexpr int anyIndex = std::numeric_limits<int>::max();

// count is deduced from the array, so itemCount always equals the length of the list passed in.
template <std::size_t count>
ComboControl choice(int code, ControlField field, Rederive rederive,
                    const char* const (&items)[count], int highestIndex = anyIndex)
{
    return {code, field, highestIndex, rederive, items, count};
}

// Only the output pair row sets a highestIndex: 16 items give 15, so a position of 20 would be
// stored as 15.
const ComboControl comboRows[] = {
    choice(combo::interpolationQuality, instrumentField(&I::interpolationQuality),
           Rederive::nothing, interpolationQualities),
    choice(combo::velocityCurve, instrumentField(&I::velocityCurve), Rederive::nothing,
           velocityCurves),
    choice(combo::voiceMode, instrumentField(&I::voiceMode), Rederive::nothing, voiceModes),
    choice(combo::lfoShape, instrumentField(&I::lfoShape), Rederive::derived, lfoShapes),
    choice(combo::lfoTarget, instrumentField(&I::lfoTarget), Rederive::nothing, lfoTargets),
    choice(combo::lfoDepthSource, instrumentField(&I::lfoDepthSource), Rederive::nothing,
           lfoDepthSources),
    choice(combo::filterType, instrumentField(&I::filterType), Rederive::derived, filterTypes),
    choice(combo::groupTrigger, groupField(&G::trigger), Rederive::nothing, groupTriggers),
    choice(combo::groupZoneSelection, groupField(&G::zoneSelection), Rederive::nothing,
           zoneSelections),
    choice(combo::groupOutputPair, groupField(&G::outputPair), Rederive::nothing, outputPairs,
           static_cast<int>(std::size(outputPairs)) - 1),
    choice(combo::delayLeftNoteValue, instrumentField(&I::delayLeftNoteValue), Rederive::derived,
           delayNoteValues),
    choice(combo::delayRightNoteValue, instrumentField(&I::delayRightNoteValue), Rederive::derived,
           delayNoteValues),
};

// Plain actions carry an empty ControlField (instrument owner, all pointers null), re-derive
// nothing and have no host parameter.
ButtonControl action(int code, ButtonAction what)
{
    return {code, what, {}, Rederive::nothing, nullptr};
}

// Effect switches re-derive the instrument's derived values. A null hostName, as the cabinet
// switch passes, means the switch has no host parameter.
ButtonControl effectSwitch(int code, Int32Field I::*field, const char* hostName)
{
    return {code, ButtonAction::effectSwitch, instrumentField(field), Rederive::derived, hostName};
}

// The two group flag rows are written out in full because they need a group field but no host
// name, which neither builder provides.
const ButtonControl buttonRows[] = {
    action(button::instrumentMenu, ButtonAction::instrumentMenu),
    action(button::groupMenu, ButtonAction::groupMenu),
    action(button::loadInstrument, ButtonAction::loadInstrument),
    action(button::previousInstrument, ButtonAction::previousInstrument),
    action(button::nextInstrument, ButtonAction::nextInstrument),
    action(button::previousGroup, ButtonAction::previousGroup),
    action(button::nextGroup, ButtonAction::nextGroup),
    action(button::infoBox, ButtonAction::infoBox),
    action(button::allNotesOff, ButtonAction::allNotesOff),
    action(button::note, ButtonAction::noteToggle),
    action(button::website, ButtonAction::openWebsite),
    {button::groupReleaseTrigger, ButtonAction::groupFlag, groupField(&G::releaseTrigger),
     Rederive::nothing, nullptr},
    {button::groupDisabled, ButtonAction::groupFlag, groupField(&G::disabled), Rederive::nothing,
     nullptr},
    action(button::groupActive, ButtonAction::groupActivation),
    effectSwitch(button::distortionEnable, &I::distortionEnabled, "Distortion Enable"),
    effectSwitch(button::delayEnable, &I::delayEnabled, "Delay Enable"),
    effectSwitch(button::chorusEnable, &I::chorusEnabled, "Chorus Enable"),
    effectSwitch(button::reverbEnable, &I::reverbEnabled, "Reverb Enable"),
    effectSwitch(button::cabinetEnable, &I::cabinetEnabled, nullptr),
};

// Wraps a static array as a pointer pair. It stays valid for the program's lifetime because the
// arrays have static storage.
template <typename Row, std::size_t count> Rows<Row> rowsOf(const Row (&rows)[count])
{
    return {rows, rows + count};
}

// A linear search. find_if yields end() when no row matches, which becomes null; knob codes
// 200..399, for example, have no value row.
template <typename Row> const Row* findRow(Rows<Row> rows, int code)
{
    const Row* found =
        std::find_if(rows.begin(), rows.end(), [code](const Row& row) { return row.code == code; });
    return found == rows.end() ? nullptr : found;
}
} // namespace

// Each accessor returns the whole table in declaration order, for callers that loop over every
// row, such as host parameter setup.
Rows<ValueControl> valueControls()
{
    return rowsOf(valueRows);
}

Rows<ComboControl> comboControls()
{
    return rowsOf(comboRows);
}

Rows<ButtonControl> buttonControls()
{
    return rowsOf(buttonRows);
}

const ValueControl* findValueControl(int code)
{
    return findRow(valueControls(), code);
}

const ComboControl* findComboControl(int code)
{
    return findRow(comboControls(), code);
}

const ButtonControl* findButtonControl(int code)
{
    return findRow(buttonControls(), code);
}

// Both bounds are inclusive: 200 and 399 count as controller codes, while 400 (distortion drive)
// does not.
bool isControllerCode(int code)
{
    return code >= knob::firstController && code <= knob::lastController;
}
} // namespace trov::controls
