#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class MGroup;
class MInstrument;

/**
    What each control of the player surface shows and drives, by its control code and the kind
    of widget: the writes a knob, fader, combo box or button makes into the engine, and the
    values a refresh sets back into them. The editor's listener methods call these; they hold
    no state of their own and read and write the engine at the moment they run.

    Message thread only. A load on another thread may replace the engine's groups, so callers
    hold the processor's engine lock around every call (and around their use of the group
    pointers these return); nothing here locks anything itself.

    Widget values arrive normalised to 0..1. A value outside that range is taken as the nearer
    end and one that is not a number changes nothing, so no control can put an infinite or
    undefined number into a setting. Readings that come out non-finite (a setting loaded as
    such) show as 0.
*/
namespace ControlBinding
{
using GroupList = std::vector<MGroup*>;

/** The skew that knobs with codes 1 and 10 get on their 0..1 range, as their host parameters. */
constexpr double knobSkew = 0.2;
/** A double-click value of a knob that has none. */
constexpr double noDefault = -1.0;

// --- Target groups ------------------------------------------------------------------------

/**
    The groups a control writes, from its group mask text: bit i of the decimal number its
    digits form (read left to right, every other character skipped, of any length) selects
    group i, in group order. When that selects no existing group, the current group if there
    is one; otherwise none.
*/
GroupList getTargetGroups(const MInstrument& engine, const juce::String& maskText);
/** The first of getTargetGroups, or null: the group a control reads. */
MGroup* getTargetGroup(const MInstrument& engine, const juce::String& maskText);

// --- Knobs and faders ---------------------------------------------------------------------

/** Writes a knob's or fader's normalised value for its code into the engine or its groups. */
void applyControlValue(MInstrument& engine, const GroupList& targets, int code, double value);
/** The normalised value a knob or fader shows: 0 for codes without a reading, and for group
    codes without a target group. */
double getControlValue(const MInstrument& engine, const MGroup* target, int code);
/** The double-click value of a knob, or noDefault. */
double getControlDefault(int code);
/** Whether a refresh gives the knob knobSkew (otherwise its range stays as created). */
bool hasSkewedRange(int code);

// --- Combo boxes --------------------------------------------------------------------------

/** Writes the selected item index (from 0) into the setting a combo box selects. */
void applyComboIndex(MInstrument& engine, const GroupList& targets, int code, int itemIndex);

/** What a refresh does to a combo box. */
struct ComboRefresh
{
    enum class Action
    {
        leaveUnchanged,
        selectNothing,
        selectItem,
    };
    Action action = Action::leaveUnchanged;
    int itemIndex = -1; // counted from 0; meaningful for selectItem only
};
ComboRefresh getComboSelection(const MInstrument& engine, const MGroup* target, int code);

// --- Buttons ------------------------------------------------------------------------------

/**
    The engine writes of a button click: all notes off (9), the group flags and activation
    (100 to 102, which take toggleState whether or not the button toggles) and the effect
    switches (200 to 204, only for a button that toggles on click). Returns whether the code is
    one of these; the other codes are the editor's own actions.
*/
bool applyButtonClick(MInstrument& engine, const GroupList& targets, int code, bool toggleState,
                      bool togglesOnClick);
/** The toggle state a refresh gives a button; none for buttons it leaves alone (other codes,
    group codes without a target group). */
std::optional<bool> getButtonState(const MInstrument& engine, const MGroup* target, int code);

// --- Labels -------------------------------------------------------------------------------

/**
    The text of a label: the instrument's name (1), the current group's name (2) or the names of
    the active groups in group order, each followed by a blank (3). Code 2 first makes the first
    group current when none is. None when the label keeps its text: other codes, or code 2
    without any group.
*/
std::optional<juce::String> getLabelText(MInstrument& engine, int code);
} // namespace ControlBinding
