#pragma once

#include "engine/SettingsRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

class CTrov;
class CTrovGroupParameter;

/*
    Host parameters bind one way: a host's change writes the engine's field, but loads, state,
    the editor and MIDI change the same fields without telling the host, so the two may differ.
    Every change a host sends must reach the field, the same value included; JUCE 7's clients
    drop a change equal to the parameter's current value. While its field may no longer hold
    what it last wrote, a parameter therefore reports its value one step of float precision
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

/** A continuous parameter bound to one float field of the instrument's settings. */
class CTrovParameter : public juce::AudioParameterFloat
{
public:
    CTrovParameter(CTrov& owner, int controlCode, const juce::String& name,
                   const juce::String& label, float minimum, float maximum, float defaultValue,
                   FloatField* target);
    ~CTrovParameter() override;

    int getControlCode() const { return controlCode; }

private:
    float getValue() const override;
    void valueChanged(float newValue) override;

    FloatField* target;
    CTrov& owner;
    const int controlCode;
    HostValueMemory hostValue;
    std::atomic<float> lastWritten;
};

/** An on/off parameter bound to one int flag of the instrument's settings. */
class CTrovBoolParameter : public juce::AudioParameterBool
{
public:
    CTrovBoolParameter(CTrov& owner, int controlCode, const juce::String& name, bool defaultValue,
                       Int32Field* target);
    ~CTrovBoolParameter() override;

private:
    float getValue() const override;
    void valueChanged(bool on) override;

    Int32Field* target;
    CTrov& owner;
    std::atomic<std::int32_t> lastWritten{-1};
};

/**
    A continuous parameter bound to one float field of the engine's group at groupIndex,
    whichever instrument is loaded. The write is handed to the engine's owner, which applies it
    when no load or state application is replacing the groups.
*/
class CTrovGroupParameter : public juce::AudioParameterFloat
{
public:
    CTrovGroupParameter(CTrov& owner, int controlCode, const juce::String& name,
                        const juce::String& label, float minimum, float maximum, float defaultValue,
                        int groupIndex);
    ~CTrovGroupParameter() override;

    int getGroupIndex() const { return groupIndex; }

    /** Writes a change that arrived since the last call into the engine; true if there was one. */
    bool applyPendingWrite();

private:
    float getValue() const override;
    void valueChanged(float newValue) override;

    CTrov& owner;
    const int groupIndex;
    // Kept as a number: the audio thread writes pending values and must not parse the ID.
    const int controlCode;
    HostValueMemory hostValue;
    std::atomic<bool> writePending{false};
    std::atomic<float> pendingValue{0.0f};
};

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
