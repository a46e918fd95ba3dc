#pragma once

#include "core/SettingsRecords.h"
#include "processor/HostStateChunk.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

class CTrov;
class CTrovGroupParameter;

/*
    Host parameters bind one way: a host's change writes the engine's field, but loads, the
    editor and MIDI change the same fields without telling the host, so the two may differ.
    A restored state is the exception: a host that restores a project must read back the
    values the plug-in now plays, so once a restore is applied every parameter takes its
    field's value (EngineBoundParameter).
    Every change a host sends must reach the field, the same value included; JUCE 7's clients
    drop a change equal to the parameter's current value. While its field may no longer hold
    what it last wrote, a parameter therefore reports its value one float step (at 1)
    off (far below what any host displays), so that the host's value differs from it and gets
    through; a change that comes back within a few steps of one of the host's last two values
    is taken as that value, so a host that writes back what it read (JUCE's own VST2 hosting does
    so when it prepares a plug-in without an editor) writes exactly that value.
*/

/** Remembers the host's last two values of a float parameter and recognises them coming back. */
class HostValueMemory
{
public:
    HostValueMemory(float normalised, float plain) { reset(normalised, plain); }

    void reset(float newNormalised, float newPlain);

    /** The value to report: the host's last, or one step off it when the field may differ. */
    float reported(bool fieldMayDiffer) const;
    /** The plain value to write for a change: the remembered one if the change is an echo. */
    float accept(float newNormalised, float newPlain);

private:
    struct Value
    {
        std::atomic<float> normalised{0.0f};
        std::atomic<float> plain{0.0f};
    };
    Value current;
    Value previous;
};

/**
    A parameter whose value a host reads must describe the state the plug-in is in: after a
    restored state has been applied, each parameter takes its value from its field, without
    writing the field and without telling the host it was edited.
*/
class EngineBoundParameter
{
public:
    virtual ~EngineBoundParameter() = default;

    /**
        Makes the value reported to the host the field's (limited to the parameter's range).
        Called with the engine lock held. Returns the new normalised value.
    */
    virtual float takeValueFromEngine() = 0;

    /**
        Reports the value that a restore of this state block is about to give the field. A
        restore is applied later, on the loader thread, but hosts read the parameters back
        right after handing over the state (a VST3 host's controller does so at once).
    */
    virtual void takeValueFromState(const HostStateChunk::StateBlock& block) = 0;
};

/** A continuous parameter bound to one float field of the instrument's settings. */
class CTrovParameter : public juce::AudioParameterFloat, public EngineBoundParameter
{
public:
    CTrovParameter(CTrov& owner, int controlCode, const juce::String& name,
                   const juce::String& label, float minimum, float maximum, float defaultValue,
                   FloatField* target);
    ~CTrovParameter() override;

    int getControlCode() const { return controlCode; }
    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;

private:
    float getValue() const override;
    void valueChanged(float newValue) override;
    float storedForm(float plain) const;
    float adoptFieldValue(float field);

    FloatField* target;
    CTrov& owner;
    const int controlCode;
    HostValueMemory hostValue;
    std::atomic<float> lastWritten;
};

/** An on/off parameter bound to one int flag of the instrument's settings. */
class CTrovBoolParameter : public juce::AudioParameterBool, public EngineBoundParameter
{
public:
    CTrovBoolParameter(CTrov& owner, int controlCode, const juce::String& name, bool defaultValue,
                       Int32Field* target);
    ~CTrovBoolParameter() override;

    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;

private:
    float getValue() const override;
    void valueChanged(bool on) override;
    void adoptFieldValue(std::int32_t field);

    Int32Field* target;
    CTrov& owner;
    std::atomic<std::int32_t> lastWritten{-1};
    // What the host last set, or what a restore took from the field.
    std::atomic<bool> hostOn;
};

/**
    A continuous parameter bound to one float field of the engine's group at groupIndex,
    whichever instrument is loaded. The write is handed to the engine's owner, which applies it
    when no load or state application is replacing the groups.
*/
class CTrovGroupParameter : public juce::AudioParameterFloat, public EngineBoundParameter
{
public:
    CTrovGroupParameter(CTrov& owner, int controlCode, const juce::String& name,
                        const juce::String& label, float minimum, float maximum, float defaultValue,
                        int groupIndex);
    ~CTrovGroupParameter() override;

    int getGroupIndex() const { return groupIndex; }

    int getControlCode() const { return controlCode; }

    /** Writes a change that arrived since the last call into the engine; true if there was one. */
    bool applyPendingWrite();
    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;

private:
    float getValue() const override;
    void valueChanged(float newValue) override;
    void adoptFieldValue(float field);

    CTrov& owner;
    const int groupIndex;
    // Kept as a number: the audio thread writes pending values and must not parse the ID.
    const int controlCode;
    HostValueMemory hostValue;
    std::atomic<bool> writePending{false};
    std::atomic<float> pendingValue{0.0f};
    // What the parameter last wrote into its group's field (NaN: nothing yet).
    std::atomic<float> lastWritten;
};

/** The field of a group record that a group ControlCode names, or null. */
RelaxedField<float>* groupFieldFor(GroupSettings& settings, int controlCode);

/** The ControlCodes of the host parameters that are not plain field copies. */
namespace ControlCode
{
constexpr int glideTime = 1;
constexpr int filterCutoff = 10;
constexpr int groupGain = 100;
constexpr int groupAttack = 101;
constexpr int groupDecay = 102;
constexpr int groupSustain = 103;
constexpr int groupRelease = 104;
constexpr int groupPan = 106;
constexpr int groupTune = 107;
} // namespace ControlCode

/**
    Creates the 93 parameters in their groups and hands the three top-level groups to the
    processor. Returns the 70 group parameters, in host order, for the processor's use.
*/
std::vector<CTrovGroupParameter*> addHostParameters(CTrov& processor);
