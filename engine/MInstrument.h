#pragma once

#include "core/BiquadDesign.h"
#include "core/ChangeCounter.h"
#include "core/ControlCodes.h"
#include "core/SettingsRecords.h"
#include "core/SpinLock.h"
#include "effects/EffectsBlock.h"
#include "engine/ActiveGroupList.h"
#include "engine/MLFO.h"
#include "engine/MidiEvent.h"
#include "engine/PNQDelegate.h"
#include "engine/StreamingThread.h"
#include "engine/VoiceRun.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MGroup;
class MDSVoice;
class MVoice;

/**
    The sampler engine of one plug-in instance: the instrument (settings, texts, image,
    layout, groups with their zones), the voices that play it, the MIDI state, the master
    LFO, filter and effect chain, and the rate and tempo it runs at.

    Settings fields and derived values are written in place by host, message and loader
    threads while the audio thread reads them; each is one whole value accessed atomically
    (relaxed), so a reader sees the old or the new value.
*/
class MInstrument : public PNQThreadClient
{
public:
    static constexpr std::int32_t minimumVoiceCount = 1;
    static constexpr std::int32_t maximumVoiceCount = 1024;
    static constexpr std::int32_t minimumBufferFrames = 1;
    static constexpr std::int32_t maximumBufferFrames = 1 << 20;
    /** Stream frames of all voices together (voices × buffer frames). */
    static constexpr std::int32_t maximumStreamFrames = 1 << 23;
    /**
        Sample memory one load may take in all. Zones that repeat a sample each hold their own
        copy, so a small file could otherwise ask for any amount; the load stops at the zone
        that would pass this. Tests lower it.
    */
    std::uint64_t sampleMemoryLimit = std::uint64_t{4} << 30;
    /** Buffer frames clamped to 1..2^20 and to the pool's budget for this many voices. */
    static std::int32_t limitBufferFrames(std::int32_t frames, std::int32_t voiceCount);

    MInstrument();
    ~MInstrument();

    MInstrument(const MInstrument&) = delete;
    MInstrument& operator=(const MInstrument&) = delete;

    // Owner
    void setDelegate(PNQDelegate* newDelegate) { delegate = newDelegate; }
    PNQDelegate* getDelegate() const { return delegate; }
    static std::int32_t getEngineVersion() { return 293; }

    // Instrument contents
    void resetSettings();
    void clear();
    void newInstrument();

    // Groups
    MGroup* addGroup(const std::string& groupName);
    MGroup* getGroup(std::int32_t index) const;
    std::int32_t getNumGroups() const { return static_cast<std::int32_t>(groups.size()); }
    MGroup* getCurrentGroup() const { return currentGroup.load(); }
    void setCurrentGroup(std::int32_t index);
    std::int32_t getCurrentGroupIndex() const;
    void activateGroup(MGroup* group);
    void deactivateGroup(MGroup* group);
    void deactivateAllGroups();
    bool isGroupActive(const MGroup* group) const { return activeGroups.contains(group); }

    // Voices
    void createVoices();
    void deleteVoices();
    void applyPendingSettings();
    /** Stops every voice at once and drops notes queued on them. */
    void stopAllVoices();
    std::int32_t getNumVoices() const { return static_cast<std::int32_t>(voices.size()); }
    MVoice* getVoice(std::int32_t index) const;

    // Derived values and host inputs
    void updateDerivedParameters();
    void setSampleRate(float rate);
    void setTempo(float bpm, std::int32_t denominator);
    void setPitchBend(float value);

    float getSampleRate() const { return sampleRate; }
    std::int32_t getLastNote() const { return lastNote; }
    float getPitchRatio() const { return pitchRatio; }
    bool isPitchRamping() const { return pitchRamping; }
    float getPitchBend() const { return pitchBend; }
    float getLfoPitchAmount() const { return lfoValue * settings.lfoDepth; }
    /** True when the master filter runs: a FilterType that names a design. */
    bool isMasterFilterOn() const;
    /** The audio thread, before each run: designs the master filter anew when its settings
        changed since the last run (a new sample rate takes effect with the next change). The
        only place that designs it, so no two threads ever design it at once and no run
        filters with a mixed design. */
    void applyMasterFilterChanges();
    /** The audio thread, before each run: takes the LFO's rate and shape when they changed. */
    void applyLfoChanges();

    // --- Settings from outside the engine: a write and what it must have recomputed are one call.
    /**
        The engine's holder: writes value (in the field's own unit) into the instrument's
        field, or into that field of each group given, then recomputes what rederive names.
    */
    void writeSetting(const trov::controls::ControlField& field, double value,
                      MGroup* const* targetGroups, std::size_t groupCount,
                      trov::controls::Rederive rederive);
    void writeSetting(const trov::controls::ControlField& field, double value,
                      const std::vector<MGroup*>& targetGroups, trov::controls::Rederive rederive)
    {
        writeSetting(field, value, targetGroups.data(), targetGroups.size(), rederive);
    }
    /**
        Any thread, without the engine: stores an instrument field (or the pitch bend) and
        recomputes nothing; the caller has updateDerivedParameters() run by the engine's holder.
    */
    void storeInstrumentSetting(const trov::controls::ControlField& field, double value);
    /** The field's value: the instrument's, or the group's (0 for a group field without one). */
    double readSetting(const trov::controls::ControlField& field, const MGroup* group) const;
    /** Settings records in their stored form, as a restore hands them over. */
    struct StoredSettings
    {
        const unsigned char* instrument = nullptr; // a whole instrument record
        /** Whether the records below are all there are; none are applied otherwise. */
        bool groupsComplete = false;
        std::vector<const unsigned char*> groups; // a whole group record each, in group order
        std::int32_t currentGroup = -1;
    };
    /**
        The engine's holder: applies what a restore sets. The instrument's settings come
        first, those that set up the engine or belong to the instrument file (colour,
        clipping) excepted; the groups' settings, activation and the current group follow when
        there is a record for each group. A float that is not finite leaves its field as it
        was, and the output pair is kept to an existing pair.
    */
    void applyStoredSettings(const StoredSettings& stored);
    /** Marked when the audio thread's MIDI handling wrote group settings. */
    ChangeCounter groupSettingChanges;

    // MIDI: queued by the audio thread (host events) and the message thread (the editor),
    // dispatched sample by sample inside render.
    static constexpr std::int32_t nowOffset = -1;
    /** Any thread but the audio thread: waits out another thread's brief turn on the queue. */
    void queueMidiEvent(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                        std::uint8_t data2, std::int32_t offset, bool fromReset = false);
    /**
        The audio thread (the host's events before a block, a controller reset within one):
        never waits for the queue. An event that finds another thread queueing is held and
        joins the queue, after the others' events, at the audio thread's next turn; a block
        that starts while another thread queues plays the audio thread's events alone, and the
        others' with the next block.
    */
    void queueMidiEventFromAudioThread(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                                       std::uint8_t data2, std::int32_t offset,
                                       bool fromReset = false);
    void queueMidiBytes(const std::uint8_t bytes[3], std::int32_t offset);
    /** The offset in the next block of an event queued for "now". */
    std::int32_t offsetOfNow() const;
    void resetAllControllers();
    /**
        Handles at once the controller resets still queued (a load queues them for the next
        block), so that settings written next come after them, as they would had a block run
        in between. Only while no block is rendered.
    */
    void applyQueuedControllerResets();
    void processMidiEvents(std::int32_t sampleIndex, bool lastSample);
    /** The audio thread, as it dispatches an event: group triggers (de)activate groups. */
    void updateGroupTriggers(const MidiEvent& event);
    void evaluateGroupTrigger(MGroup* group);
    void noteOnInGroup(MGroup* group, const MidiEvent& event);
    void chokeExclusiveGroup(std::int32_t number);
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease(std::uint8_t note, std::uint8_t channelPlusOne);
    void releaseVoices(bool onlyHeld, bool fast);

    /** Fills numSamples samples of numChannels channels (pair p: channels 2p and 2p + 1). */
    void render(float* const* channels, std::int32_t numChannels, std::int32_t numSamples);
    /**
        A streaming voice has a refill that is due: the streaming thread is woken once, when
        the voices have rendered the run, for every voice that asked during it. Audio thread.
    */
    void askForStreamingPass() { streamingPassWanted = true; }

    /** The millisecond clock used for note times and "now" events; replaceable for tests. */
    using ClockFunction = double (*)();
    void setClock(ClockFunction clock) { clockFunction = clock; }
    double clockNow() const { return clockFunction(); }

    // Instrument files
    /** Reads the instrument file at the UTF-8 path into the engine; true on success. */
    bool load(const std::string& path);
    /**
        Reads the head of an instrument file: returns its colour (0 when it cannot be read)
        and sets text to its vendor when wantVendor is true, else to its name.
    */
    static std::int32_t readInstrumentHeader(const std::string& path, std::string& text,
                                             bool wantVendor);

    /** Serves the streaming voices' fill requests, on the streaming thread. */
    void threadCallback() override;

    // Members are read directly by the voices, the processor and the editor.
    InstrumentSettings settings;
    std::string name;
    std::string vendor;
    std::int32_t imageSize = 0;
    std::unique_ptr<std::uint8_t[]> imageData;
    std::string info;
    std::string layoutXml;
    std::vector<MGroup*> groups; // owned
    std::vector<std::unique_ptr<MVoice>> voices;
    std::unique_ptr<MVoice*[]> voiceArray; // the same voices, indexed by the audio thread
    // The streaming voices among them, for the streaming thread (under the structure lock).
    std::vector<MDSVoice*> streamingVoices;
    std::vector<MidiEvent> incomingEvents;
    std::vector<MidiEvent> blockEvents;
    ActiveGroupList activeGroups{&markGroupActive};
    std::uint8_t noteVelocity[128];
    double noteOnTime[128];
    std::uint8_t controllerValues[128];
    std::uint8_t programNumber = 0;
    std::int32_t nextEventIndex = 0;
    std::atomic<MGroup*> currentGroup{nullptr};
    std::atomic<bool> shuttingDown{false};
    bool sustainPedalDown = false;
    RelaxedField<double> blockStartTime{0.0};
    RelaxedField<std::int32_t> blockLength{0}; // samples of that block; 0 before the first
    RelaxedField<std::int32_t> lastNote{60};
    // Guards incomingEvents: writers append on any thread, the audio thread swaps it out
    // when it finds the lock free.
    SpinLock queueLock;
    // Held by the streaming thread while it serves this instrument's voices, and by whatever
    // deletes voices, groups or zones, so that no fill reads storage being freed. Never taken
    // by the audio thread.
    std::mutex structureMutex;
    PNQDelegate* delegate = nullptr;
    MLFO lfo;
    float lfoValue = 0.0f;
    // Designed and used by the audio thread only; other threads mark the changes.
    BiquadState masterFilterLeft;
    BiquadState masterFilterRight;
    ChangeCounter masterFilterChanges;
    ChangeCounter lfoChanges;
    EffectsBlock effects;
    RelaxedField<float> hostTempo{120.0f};
    RelaxedField<std::int32_t> timeSigDenominator{4};
    float pitchRatio = 1.0f;
    RelaxedField<float> pitchRatioTarget{1.0f};
    bool pitchRamping = false;
    RelaxedField<float> pitchBend{0.0f};
    RelaxedField<std::int32_t> bendRange{2};
    RelaxedField<float> panGainLeft{1.0f};
    RelaxedField<float> panGainRight{1.0f};
    float masterGain = 1.0f;
    RelaxedField<float> masterGainTarget{1.0f};
    RelaxedField<float> sampleRate{44100.0f};

private:
    MidiEvent makeMidiEvent(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                            std::uint8_t data2, std::int32_t offset, bool fromReset) const;
    using QueueMidiEvent = void (MInstrument::*)(std::uint8_t, std::uint8_t, std::uint8_t,
                                                 std::uint8_t, std::int32_t, bool);
    void queueControllerResets(QueueMidiEvent queue);
    /** The audio thread, as a block starts: the events queued for it. */
    void takeQueuedEvents();
    void handleMidiEvent(const MidiEvent& event);
    void handleController(std::uint8_t number, std::uint8_t value);
    void scaleEveryGroupEnvelope(RelaxedField<float> GroupSettings::*field, float value);
    void applyPitchBend(std::uint8_t low, std::uint8_t high);
    std::uint8_t releaseTriggerVelocity(const MGroup* group, std::uint8_t note) const;
    std::int32_t audibleVoiceCount() const;
    /** The voice at an index below voiceArraySize. */
    MVoice* voiceAt(std::int32_t index) const
    {
        return voiceArray[static_cast<std::size_t>(index)];
    }
    /** The sample at which the next queued event of the block is due; numSamples: none. */
    std::int32_t nextEventSample(std::int32_t numSamples) const;
    void renderRun(float* const* channels, std::int32_t numChannels, std::int32_t first,
                   std::int32_t count);
    bool anyVoiceSounds() const;
    void wakeStreamingThreadIfAsked();
    /** The ramps and the LFO over a run; what the voices read at each sample when voicesRead. */
    void computeRunValues(std::int32_t count, bool voicesRead);
    /** Adds every sounding voice's run to its pair; returns the pairs played on (bit p: pair p,
        pairs past 63 set every bit). */
    std::uint64_t mixVoices(float* const* channels, std::int32_t numChannels, std::int32_t first,
                            std::int32_t count);
    /** Pair 0 through the master filter and the effects, then every pair that sounds clipped
        and made finite; the other pairs hold the zeros they were cleared to. */
    void finishPairs(float* const* channels, std::int32_t numChannels, std::int32_t first,
                     std::int32_t count, std::uint64_t soundingPairs);
    void filterFirstPair(float* left, float* right, std::int32_t count, bool sounding);
    /** The effect chain over pair 0's samples of a run. */
    void processEffects(float* left, float* right, std::int32_t count);
    /** Once per run: clears the master filter's history when it, or pair 0's output, is not
        finite, and the effects' state too when that output was not. */
    void recoverMasterChain(bool outputSpoilt);
    void setDefaultEngineConfiguration();
    void reserveActiveGroups();
    void notifyActiveGroupsChanged();
    static void markGroupActive(MGroup* group, bool active);
    // Group triggers' changes: the audio thread never waits for the active list's lock.
    void setGroupActiveFromAudioThread(MGroup* group, bool active);
    void deactivateAllGroupsFromAudioThread();
    void designMasterFilter();

    // The instrument file reader fills the instrument and hands it its open file.
    friend class InstrumentFileLoader;
    // The file of an instrument with embedded samples, which its zones read from; clear()
    // closes it once those zones are gone.
    std::FILE* embeddedFile = nullptr;

    ClockFunction clockFunction;
    std::int32_t voiceArraySize = 0;
    // The shared per-sample values of the run being rendered (audio thread).
    VoiceRunValues runValues;
    bool streamingPassWanted = false; // audio thread
    // The audio thread's events that found another thread queueing, for its next turn.
    std::vector<MidiEvent> heldAudioEvents;
};
