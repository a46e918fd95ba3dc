#pragma once

#include "core/ControlCodes.h"
#include "core/PendingValue.h"
#include "core/RelaxedField.h"
#include "core/SettingsRecords.h"
#include "processor/HostStateChunk.h"
#include "processor/HostValueMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

class CTrov;

/*
    Host parameters bind one way: a host's change writes the engine's field, but loads, the
    editor and MIDI change the same fields without telling the host, so the two may differ.
    A restored state is the exception: a host that restores a project must read back the
    values the plug-in now plays, so once a restore is applied every parameter takes its
    field's value (EngineBoundParameter). How a host's change always gets through to the
    field: HostValueMemory.
*/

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

    /**
        Writes the value the host set since the last restore was handed over, if it set one,
        into a state block of that restore with a fixed part (nothing beyond its end). The
        host's change came after the state: it must outlast the state's application, and a
        save made before that must hold it.
    */
    virtual void writeHostChange(juce::MemoryBlock& stateBlock) const = 0;

    /** How many values the host has set so far, each counted once it is stored. */
    std::uint32_t hostChangeCount() const { return hostChangesDone.load(); }
    /** How many values the host has begun to set so far. */
    std::uint32_t hostChangesBegunCount() const { return hostChangesBegun.load(); }

    /**
        Waits, yielding, until a host's change that has begun is stored. A change never waits
        for anything, so this is a moment. Called with the engine lock held, before the count
        is compared: a change begun before a restore was applied and stored after it would
        otherwise go uncounted, its value lost to the restore.
    */
    void waitForHostChangeInProgress() const
    {
        while (hostChangesBegun.load() != hostChangesDone.load())
            std::this_thread::yield();
    }

    /**
        Sets again the value the host set last, as the host set it: a restore applied while the
        host was setting it may have replaced it. Called with the engine lock held.
    */
    virtual void repeatHostChange() = 0;

protected:
    /**
        Held by a host's change from before its value is taken (and after it is kept for
        repeatHostChange) until it is stored, so that a restore applied meanwhile keeps it.
    */
    class HostChange
    {
    public:
        explicit HostChange(EngineBoundParameter& changed) : parameter(changed)
        {
            parameter.hostChangedSinceRestore = true;
            ++parameter.hostChangesBegun;
        }
        ~HostChange() { ++parameter.hostChangesDone; }
        HostChange(const HostChange&) = delete;
        HostChange& operator=(const HostChange&) = delete;

    private:
        EngineBoundParameter& parameter;
    };
    /** Called when a restore is handed over: what the host set before it is replaced. */
    void forgetHostChange() { hostChangedSinceRestore = false; }

    /**
        Whether the value reported is exactly the one a restore handed over and will write:
        until the restore is applied its field differs, yet the value must not read a step
        off (a VST3 host's controller keeps what it reads right after the restore). A host's
        change of the same value, dropped by its client meanwhile, is written by the restore.
    */
    bool reportsRestoredValue(const CTrov& owner) const;
    /** The value reported was handed over by a restore (true) or set or taken since (false). */
    void markValueFromState(bool fromState) { valueFromState = fromState; }
    bool hasHostChange() const { return hostChangedSinceRestore.load(); }

private:
    std::atomic<bool> hostChangedSinceRestore{false};
    std::atomic<bool> valueFromState{false};
    std::atomic<std::uint32_t> hostChangesBegun{0};
    std::atomic<std::uint32_t> hostChangesDone{0};
};

/** A continuous parameter bound to one float field of the instrument's settings. */
class CTrovParameter : public juce::AudioParameterFloat, public EngineBoundParameter
{
public:
    /** The host parameter of a row with host facts and an instrument float field. */
    CTrovParameter(CTrov& owner, const trov::controls::ValueControl& row);
    ~CTrovParameter() override;

    int getControlCode() const { return controlCode; }
    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;
    void writeHostChange(juce::MemoryBlock& stateBlock) const override;
    void repeatHostChange() override;

private:
    float getValue() const override;
    // Replaces the base's, which keeps only the plain value: the host's own is kept.
    void setValue(float normalised) override;
    juce::String getCurrentValueAsText() const override;
    float storedForm(float plain) const;
    float adoptFieldValue(float fieldValue);

    CTrov& owner;
    const trov::controls::ControlField field;
    // The field itself, read without a lock; written only through the owner.
    const FloatField* target;
    const int controlCode;
    HostValueMemory hostValue;
    std::atomic<float> lastWritten;
    // What the host last set, normalised.
    std::atomic<float> lastHostSet{0.0f};
};

/** An on/off parameter bound to one int flag of the instrument's settings. */
class CTrovBoolParameter : public juce::AudioParameterBool, public EngineBoundParameter
{
public:
    CTrovBoolParameter(CTrov& owner, int controlCode, const juce::String& name, bool defaultValue,
                       const trov::controls::ControlField& field);
    ~CTrovBoolParameter() override;

    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;
    void writeHostChange(juce::MemoryBlock& stateBlock) const override;
    void repeatHostChange() override;

private:
    float getValue() const override;
    void valueChanged(bool on) override;
    void adoptFieldValue(std::int32_t fieldValue);

    CTrov& owner;
    const trov::controls::ControlField field;
    // The field itself, read without a lock; written only through the owner.
    const Int32Field* target;
    std::atomic<std::int32_t> lastWritten{-1};
    // What the host last set, or what a restore took from the field.
    std::atomic<bool> hostOn;
    // What the host last set.
    std::atomic<bool> lastHostOn{false};
};

/**
    A continuous parameter bound to one float field of the engine's group at groupIndex,
    whichever instrument is loaded. The write is handed to the engine's owner, which applies it
    when no load or state application is replacing the groups.
*/
class CTrovGroupParameter : public juce::AudioParameterFloat, public EngineBoundParameter
{
public:
    /** The host parameter of a row with host facts and a group float field, for one group. */
    CTrovGroupParameter(CTrov& owner, const trov::controls::ValueControl& row,
                        const juce::String& name, int groupIndex);
    ~CTrovGroupParameter() override;

    int getGroupIndex() const { return groupIndex; }

    int getControlCode() const { return controlCode; }

    /**
        The engine lock's holder: writes a change that arrived since the last call into the
        engine; true if there was one.
    */
    bool applyPendingWrite();
    /** The engine lock's holder: keeps the field's value (or its absence) for getValue(). */
    void publishFieldReading();
    /** The engine lock's holder, as a load begins to replace the groups. */
    void publishGroupsBeingReplaced();
    float takeValueFromEngine() override;
    void takeValueFromState(const HostStateChunk::StateBlock& block) override;
    void writeHostChange(juce::MemoryBlock& stateBlock) const override;
    void repeatHostChange() override;

private:
    float getValue() const override;
    // Replaces the base's, which keeps only the plain value: the host's own is kept.
    void setValue(float normalised) override;
    juce::String getCurrentValueAsText() const override;
    void adoptFieldValue(float fieldValue);
    bool holdsGroup(const HostStateChunk::StateBlock& block) const;
    std::size_t fieldOffsetInGroup() const;

    // What the engine lock's holder last found in the group's field. Hosts read the value on
    // any thread, the audio thread included, where the groups may not be looked at.
    enum class Found : std::int32_t
    {
        noGroup, // the instrument has no group at the index
        value,
        groupsBeingReplaced // a load runs: the field will hold something else
    };
    // Aligned to its size, so that it is read and written as one whole word.
    struct alignas(8) FieldReading
    {
        float value;
        Found found;
    };

    CTrov& owner;
    const int groupIndex;
    // Kept as a number: the audio thread writes pending values and must not parse the ID.
    const int controlCode;
    const trov::controls::ControlField field;
    RelaxedField<FieldReading> published{FieldReading{0.0f, Found::noGroup}};
    HostValueMemory hostValue;
    // The host's newest value until the engine lock's holder writes it into the group, so that
    // a host's change on the audio thread never waits.
    PendingValue<float> pendingValue;
    // What the host last set, normalised.
    std::atomic<float> lastHostSet{0.0f};
    // What the parameter last wrote into its group's field (NaN: nothing yet).
    std::atomic<float> lastWritten;
};
