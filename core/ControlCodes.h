#pragma once

#include "core/SettingsRecords.h"

#include <cstddef>

/**
    The control codes that bind host parameters, the player surface's widgets, MIDI and the
    menus to the engine's settings, with what each code reads and writes. A code means
    something different for each kind of widget (knob code 200 is a MIDI controller, button
    code 200 the distortion switch), so each kind has its own names and rows. Host parameter
    IDs are the knob codes and the effect switches' button codes: a host parameter and a
    control with the same code write the same field.
*/
namespace trov::controls
{
/** Knob and fader codes: the value they show and write. */
namespace knob
{
constexpr int glideTime = 1;
constexpr int volume = 2;
constexpr int pan = 3;
constexpr int lfoRate = 4;
constexpr int lfoDepth = 5;
constexpr int controller91Value = 6;
constexpr int velocityFloor = 7;
constexpr int velocityCeiling = 8;
constexpr int pitchBend = 9;
constexpr int filterCutoff = 10;
constexpr int fixedVelocity = 11;
constexpr int groupGain = 100;
constexpr int groupAttack = 101;
constexpr int groupDecay = 102;
constexpr int groupSustain = 103;
constexpr int groupRelease = 104;
constexpr int groupReleaseTriggerTime = 105;
constexpr int groupPan = 106;
constexpr int groupTune = 107;
/** Codes firstController to lastController send MIDI controller (code - firstController). */
constexpr int firstController = 200;
constexpr int lastController = 399;
constexpr int distortionDrive = 400;
constexpr int distortionGain = 401;
constexpr int distortionMix = 402;
constexpr int delayTime = 405;
constexpr int delayFeedback = 406;
constexpr int delayMix = 407;
constexpr int chorusFrequency = 408;
constexpr int chorusMod = 409;
constexpr int chorusMix = 410;
constexpr int reverbSize = 411;
constexpr int reverbDamping = 412;
constexpr int reverbWidth = 413;
constexpr int reverbMix = 414;
} // namespace knob

/** Combo box codes: the setting the box selects. */
namespace combo
{
constexpr int interpolationQuality = 1;
constexpr int velocityCurve = 2;
constexpr int voiceMode = 3;
constexpr int lfoShape = 4;
constexpr int lfoTarget = 5;
constexpr int lfoDepthSource = 6;
constexpr int filterType = 7;
constexpr int groupTrigger = 100;
constexpr int groupZoneSelection = 101;
constexpr int groupOutputPair = 102;
constexpr int delayLeftNoteValue = 200;
constexpr int delayRightNoteValue = 201;
} // namespace combo

/** Button codes: the action a click takes or the flag it switches. */
namespace button
{
constexpr int instrumentMenu = 1;
constexpr int groupMenu = 2;
constexpr int loadInstrument = 3;
constexpr int previousInstrument = 4;
constexpr int nextInstrument = 5;
constexpr int previousGroup = 6;
constexpr int nextGroup = 7;
constexpr int infoBox = 8;
constexpr int allNotesOff = 9;
constexpr int note = 10;
constexpr int website = 11;
constexpr int groupReleaseTrigger = 100;
constexpr int groupDisabled = 101;
constexpr int groupActive = 102;
constexpr int distortionEnable = 200;
constexpr int delayEnable = 201;
constexpr int chorusEnable = 202;
constexpr int reverbEnable = 203;
constexpr int cabinetEnable = 204;
} // namespace button

/** Label codes: the text a label shows. Pressing a label with a menu's code opens it too. */
namespace label
{
constexpr int instrumentName = 1;
constexpr int groupName = 2;
constexpr int activeGroupNames = 3;
} // namespace label

/**
    Meter codes: code n shows the processor's peak n - 1, the 32 output channels in order and
    then the loudest left and the loudest right channel.
*/
namespace meter
{
constexpr int firstOutputChannel = 1;
constexpr int loudestRight = 34;
} // namespace meter

/** The skew of the knobs and host parameters whose useful values crowd the range's bottom. */
constexpr float skewedRangeSkew = 0.2f;
/** The skew of every other range: linear. */
constexpr float linearSkew = 1.0f;
/** A knob's double-click value when it has none. */
constexpr double noKnobDefault = -1.0;

/** What a control's write must have recomputed once it is stored. */
enum class Rederive
{
    nothing,
    derived, // the instrument's derived values (gain, pan, LFO, filter, effects)
    zones,   // the zone coefficients of each group written
};

/** The value a code reads and writes: one field of a settings record, or the pitch bend. */
struct ControlField
{
    enum class Owner
    {
        instrument,
        group,
        pitchBend,
    };
    Owner owner = Owner::instrument;
    FloatField InstrumentSettings::*instrumentFloat = nullptr;
    Int32Field InstrumentSettings::*instrumentInt = nullptr;
    FloatField GroupSettings::*groupFloat = nullptr;
    Int32Field GroupSettings::*groupInt = nullptr;

    bool operator==(const ControlField& other) const;
    bool operator!=(const ControlField& other) const { return !(*this == other); }
};

ControlField instrumentField(FloatField InstrumentSettings::*field);
ControlField instrumentField(Int32Field InstrumentSettings::*field);
ControlField groupField(FloatField GroupSettings::*field);
ControlField groupField(Int32Field GroupSettings::*field);
ControlField pitchBendField();

/** The range of a value, low end first. */
struct ValueRange
{
    float minimum = 0.0f;
    float maximum = 1.0f;
};

/**
    A host parameter bound to a code. Group parameters name the word after "Group N " and
    exist once for each of the first groups.
*/
struct HostParameterFacts
{
    const char* name = nullptr; // null: the code has no host parameter
    const char* unit = "";
    ValueRange range;
    float defaultValue = 0.0f;
};

/** A knob or fader code, and the float host parameter with the same ID where there is one. */
struct ValueControl
{
    int code;
    ControlField field;
    /** The range of the field's value that a knob's 0..1 covers (before its own rule). */
    ValueRange knobRange;
    /** Shared by the knob (set at each refresh) and the host parameter. */
    float skew;
    /** After a knob's write; a host parameter re-derives its field's owner whatever this says. */
    Rederive rederive;
    double knobDefault;
    HostParameterFacts host;
};

/** A combo box code: the field takes the selected item's position (from 0). */
struct ComboControl
{
    int code;
    ControlField field;
    /** Positions above this are stored as this. */
    int highestIndex;
    Rederive rederive;
    const char* const* items;
    std::size_t itemCount;
};

/** What a button click does. */
enum class ButtonAction
{
    instrumentMenu,
    groupMenu,
    loadInstrument,
    previousInstrument,
    nextInstrument,
    previousGroup,
    nextGroup,
    infoBox,
    allNotesOff,
    noteToggle,
    openWebsite,
    groupFlag,       // every target group's field = the toggle state
    groupActivation, // every target group activated or deactivated by the toggle state
    effectSwitch,    // the instrument's field = the toggle state, for a toggling button only
};

/** A button code; the switches also name the on/off host parameter with the same ID. */
struct ButtonControl
{
    int code;
    ButtonAction action;
    ControlField field; // for groupFlag and effectSwitch
    Rederive rederive;
    const char* hostName; // null: no host parameter
};

/** A table's rows, for range-based loops. */
template <typename Row> struct Rows
{
    const Row* first;
    const Row* last;
    const Row* begin() const { return first; }
    const Row* end() const { return last; }
};

Rows<ValueControl> valueControls();
Rows<ComboControl> comboControls();
Rows<ButtonControl> buttonControls();

/** The row of a knob or fader code, or null (controller codes have none). */
const ValueControl* findValueControl(int code);
const ComboControl* findComboControl(int code);
const ButtonControl* findButtonControl(int code);

/** Whether a knob or fader code sends a MIDI controller. */
bool isControllerCode(int code);
} // namespace trov::controls
