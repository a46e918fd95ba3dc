#pragma once

#include "core/AliveToken.h"
#include "core/ChangeCounter.h"
#include "core/PendingValue.h"
#include "editor/CLookAndFeel.h"
#include "engine/MInstrument.h"
#include "engine/PNQDelegate.h"
#include "processor/EditorLink.h"
#include "processor/EditorMidiQueue.h"
#include "processor/EngineLock.h"
#include "processor/HostStateChunk.h"
#include "processor/MissingSampleSearch.h"
#include "processor/PendingRestore.h"
#include "processor/UserQuestion.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CTrovGroupParameter;
class EngineBoundParameter;

/**
    The audio processor the host talks to: sixteen stereo outputs, the sampler engine, the
    instrument catalogue (the host's programs) with its one-thread background loader, the 93
    host parameters, the host state and the settings file.

    Threads. The host's audio thread runs processBlock; host calls (parameters, programs,
    state) arrive on threads the host chooses; loads and state applications run one after
    another on the loader thread. Whatever replaces or walks the engine's groups and voices
    (a load, a state application, the sample-rate change, the voice release, group parameter
    writes, the state capture) holds the engine lock (EngineLock); callers that must not wait
    (the audio thread among them) post their request and the lock's holder carries it out
    before it lets go, the audio thread only what neither allocates nor waits. The texts and
    the catalogue that several threads read are guarded by their own short lock, never taken
    on the audio thread.
*/
class CTrov : public juce::AudioProcessor, public PNQDelegate
{
public:
    CTrov();
    ~CTrov() override;

    // The host-facing processor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Catalogue and loading
    void setInstrumentFolder(const juce::String& folder);
    void selectInstrument(int index, juce::String path, juce::MemoryBlock state, bool restore);
    /**
        Applies a restored state block; handOver is the count of restores handed over when
        its restore was (see restoresHandedOver). Loader thread.
    */
    void applyInstrumentState(juce::MemoryBlock state, std::uint64_t handOver);
    static void handleLoadFinished(CTrov* processor);
    /** Whether a restore handed over has not been applied (nor dropped) yet. Never waits. */
    bool isRestoreUnderWay() const { return pendingRestore.isUnderWay(); }
    /** Waits until no load or state job is queued or running; false on time-out. */
    bool waitUntilLoaderIdle(int timeoutMilliseconds) const;
    /** Whether the loader has begun a job that has not ended yet (queued ones aside). */
    bool isLoaderRunningAJob() const;

    // What other parts read, each a whole copy taken under the texts' lock
    juce::StringArray getInstrumentFiles() const;
    juce::String getDisplayName(const juce::String& path) const;
    juce::String getLoadedPath() const;
    juce::String getRequestedPath() const;
    juce::String getInstrumentFolder() const;
    juce::String getVendorName() const;
    juce::String getProductName() const { return productName; }
    int getLoadedIndex() const { return loadedIndex.load(); }
    /** A load has been requested and has not yet ended. */
    bool isLoadingInstrument() const { return loadsPending.load() > 0; }
    bool didLastLoadSucceed() const { return lastLoadSucceeded.load(); }
    juce::PropertiesFile* getSettings() const { return settings.get(); }
    /** The key under which the instrument folder is stored, from the build's names. */
    static juce::String instrumentFolderKey();

    // The editor
    /** Message thread: an editor registers once it is complete. */
    void attachEditor(EditorLink& editor);
    /** Message thread: an editor leaves first thing in its destructor. */
    void detachEditor(EditorLink& editor);
    /** The attached editor, or none. Message thread only. */
    EditorLink* getEditor() const;
    /** Whether the editor is the one the processor talks to (and hands host MIDI to). */
    bool isCurrentEditor(const EditorLink& editor) const;
    /** Whether an editor is attached; any thread, without waiting. */
    bool hasAttachedEditor() const { return editorAttached.load(); }
    /** Host MIDI handed over by the audio thread for the editor to show. */
    EditorMidiQueue& getEditorMidiQueue() { return editorMidi; }
    /** Whether a refresh was requested since the last call; the editor asks from its timer. */
    bool takeRefreshRequest() { return refreshRequests.takeChange(); }
    /**
        Message thread: runs a use of the engine's groups and records now if no load, state
        application or other holder has the engine; false (and nothing run) otherwise. The
        message thread never waits for the engine: a load holds it for seconds.
    */
    bool withEngineIfFree(const std::function<void()>& use);
    /**
        Message thread: an edit of the engine, made now if the engine is free, otherwise kept
        and made, in order, by the first flushEngineEdits that finds it free. An edit kept
        across a load is dropped: it was meant for groups that are gone.
    */
    void editEngine(std::function<void()> edit);
    void flushEngineEdits();

    float getMeterPeak(int index) const;
    void clearMeterPeaks();
    static constexpr int numMeterPeaks = 34;
    static constexpr int numOutputPairs = outputPairCount;
    static constexpr int maximumChannels = numOutputPairs * 2;

    // The engine's callbacks
    bool loadProgress(float fraction, const char* groupName, const char* samplePath) override;
    void activeGroupsChanged() override;
    void locateMissingSample(const char* resolvedPath, char buffer[512]) override;
    void parametersChanged() override;
    /**
        The search for a sample file that cannot be opened, below its own folder, then below
        the remembered "missing folder", then in a folder the user picks. Returns the file's
        full path or the empty text. The user is asked only while an editor of this instance
        is on screen; the search waits for the answer, except on the message thread, where
        it takes only an answer given at once.
    */
    juce::String resolveMissingSample(const juce::String& path);
    /**
        Message thread: opens the window that asks the user for the folder of a missing
        sample (title and starting folder in); the window answers with the folder picked, or
        the empty text when cancelled. Destroying the window closes it unanswered. The folder
        chooser unless a test asks instead; nobody is asked when empty.
    */
    using SampleFolderAsker = std::function<std::unique_ptr<UserQuestion::Window>(
        const juce::String& title, const juce::File& start,
        std::function<void(const juce::String&)> answer)>;
    SampleFolderAsker askForSampleFolder;
    static constexpr const char* missingFolderKey = "missing folder";
    static std::unique_ptr<UserQuestion::Window>
    askForSampleFolderWithChooser(const juce::String& title, const juce::File& start,
                                  std::function<void(const juce::String&)> answer);
    /** Whether a question to the user is open in a window now. Message thread. */
    bool hasOpenQuestion() const;

    /**
        How a failed load is reported (title, message): a message with one "OK" button inside
        the editor, which nothing waits for, unless a test observes it instead. Message thread.
    */
    std::function<void(const juce::String& title, const juce::String& message)> reportLoadFailure;

    /** Tests: runs while a restored state is being applied, with the engine lock held. */
    std::function<void()> whileApplyingState;

    /** The info box's text: vendor, engine and player versions. */
    juce::String getInfoBoxText() const;
    /** The info box: title, text, the instrument's colour made opaque and its two buttons. */
    EditorMessage getInfoBox() const;
    /** Message thread: the info box inside the editor; returns at once. */
    void showInfoBox();

    // Used by the host parameters
    /** Recomputes the engine's derived values now, or as soon as the engine is free. */
    void requestDerivedUpdate() { engineLock.post(derivedUpdateRequest); }
    /** Writes pending group parameter changes now, or as soon as the engine is free. */
    void requestGroupWrites() { engineLock.post(groupWriteRequest); }
    void requestEditorRefresh();
    /**
        Any thread: a host parameter's value for an instrument field. The engine's derived
        values follow, recomputed now or by the engine lock's holder, and with them the
        editor's refresh (parametersChanged).
    */
    void writeSettingFromHost(const trov::controls::ControlField& field, float value);

    /** The sampler engine; the editor uses it directly. */
    MInstrument engine;

private:
    class InstrumentLoadJob;
    class StateApplyJob;
    struct Catalogue;

    // What threads that must not wait leave to the engine lock's holder, in the order it
    // carries them out.
    enum EngineRequest
    {
        sampleRateRequest,
        voiceReleaseRequest,
        groupWriteRequest,
        derivedUpdateRequest,
        groupReadingRequest,
        numEngineRequests
    };

    static BusesProperties sixteenStereoOutputs();
    void openSettings();
    void chooseInstrumentFolder();

    // The engine's requests
    std::vector<EngineLock::RequestKind> engineRequestKinds();
    void applySampleRate();
    void releaseVoices(bool onAudioThread);
    void applyGroupWrites();
    /**
        The engine lock's holder: gives each group parameter the reading of its field that
        the parameter reports from, whatever thread asks. Made by every holder that may have
        changed the groups or their fields, and asked for by the audio thread when its MIDI
        handling wrote them.
    */
    void publishGroupReadings();

    // Catalogue and loading
    static void scanCatalogue(const juce::String& folder, Catalogue& catalogue);
    /** The entry holding the path, letter for letter if one does; -1 for none. Under textLock. */
    int catalogueIndexOf(const juce::String& path) const;
    void resolveSelection(int& index, juce::String& path) const;
    void runInstrumentLoad(const juce::String& path, int index, const juce::MemoryBlock& state,
                           std::uint64_t restoreTicket, std::uint64_t handOver);
    /** The count of restores handed over so far. */
    std::uint64_t currentHandOver() const;
    bool runOnMessageThreadAndWait(std::function<void()> function);

    // Host state
    juce::MemoryBlock captureState();
    bool appendPendingRestore(juce::MemoryBlock& destination);
    void writeHostChanges(juce::MemoryBlock& stateBlock);
    void tellHostProgramChanged();
    void keepStateBeforeLoad();
    void applyStateBlock(const HostStateChunk::StateBlock& block);
    /** Each parameter takes its field's value, unless the host has set it since the counts. */
    void takeParameterValuesFromEngine(const std::vector<std::uint32_t>& changesBefore);
    float takeValueFromEngineUnlessHostSets(EngineBoundParameter& bound,
                                            std::uint32_t changesBefore);
    /** Whether a restore handed over after the one counted by handOver has given the
        parameters its values. */
    bool isHandOverSuperseded(std::uint64_t handOver) const;
    /** After a failed load: the parameters describe the engine again, unless a later restore
        has given them its values. */
    void takeBackParameterValuesAfterFailedRestore(std::uint64_t handOver);
    void applyQueuedControllerResets();
    std::vector<std::uint32_t> hostChangeCounts() const;
    void repeatHostChangesSince(const std::vector<std::uint32_t>& counts);
    void tellHostParameterValues();

    // Questions to the user
    juce::String askUserForSampleFolder(const juce::String& title, const juce::File& start);
    void openSampleFolderQuestion(const std::shared_ptr<UserQuestion>& question,
                                  const juce::String& title, const juce::File& start);
    std::shared_ptr<UserQuestion> takeOpenQuestion();
    /** Message thread, or a thread that holds its lock: closes the open question, if any. */
    void closeOpenQuestion();
    /** Closes the open question from the destroying thread, whichever thread that is. */
    void closeOpenQuestionOnDestruction();

    // The editor's side of loading and playing
    /** Runs the call on the attached editor: now on the message thread, else posted there. */
    void postToEditor(std::function<void(EditorLink&)> call);
    void showLoadingOverlay(std::int32_t colour);
    void finishLoadOnEditor();

    // Audio
    int mapOutputPairs(juce::AudioBuffer<float>& buffer, float** pairChannels, bool* reachesHost);
    void updateTempo();
    void raiseMeterPeaks(float* const* channels, const bool* reachesHost, int numSamples);

    juce::String vendorName;
    juce::String productName;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> displayNames{101};
    juce::String loadedPath;
    std::atomic<std::int32_t> loadedIndex{-1};
    juce::String requestedPath;
    // Load requests whose jobs have not yet ended (run or dropped).
    std::atomic<int> loadsPending{0};
    std::atomic<bool> lastLoadSucceeded{true};
    std::unique_ptr<juce::PropertiesFile> settings;
    CLookAndFeel lookAndFeel;
    juce::String instrumentFolder;
    std::atomic<float> meterPeaks[numMeterPeaks];

    // Guards the texts and the catalogue above against readers on other threads.
    mutable juce::CriticalSection textLock;
    // One selection at a time: the check of the requested path and the queueing go together.
    juce::CriticalSection selectionLock;
    // See the class comment.
    EngineLock engineLock{engineRequestKinds()};
    // The rate the host's last preparation gave, until the engine takes it.
    PendingValue<float> pendingSampleRate;
    // The state as it was when the running load took the engine: what a capture hands over
    // rather than wait while the load holds the engine.
    juce::CriticalSection stateBeforeLoadLock;
    juce::MemoryBlock stateBeforeLoad;
    // The restore handed over and not yet applied: what saves and the current program answer.
    PendingRestore pendingRestore;
    std::vector<CTrovGroupParameter*> groupParameters;
    // The normalised values a restore gave the parameters; loader thread only.
    std::vector<float> restoredParameterValues;
    // Restores follow each other: each gives the parameters its values when it is handed over,
    // and its job gives them the engine's once it has applied the state. A job whose restore
    // a later one has followed must leave them alone, or the host reads the earlier state's
    // values (or its own change the earlier job took in) where the later one's belong. The
    // count of restores handed over tells a job whether it is the last; the lock makes the
    // count and the values handed over change together, and the job's look and its adopting
    // one step.
    mutable juce::CriticalSection parameterHandOverLock;
    std::uint64_t restoresHandedOver = 0;
    // Outputs of pairs whose bus the host has disabled or made mono.
    juce::AudioBuffer<float> spareOutputs;

    // Ended when destruction begins, so that no posted call reaches the processor; with the
    // flag, a job never again waits for the message thread.
    AliveToken lifetime;
    std::atomic<bool> destroying{false};

    // The attached editors, the most recent last: the processor talks to that one (a host
    // shows one editor at a time, but may open the next before it closes the last). Written
    // and read on the message thread only; calls posted from other threads hold the slot, not
    // the processor, so they may outlive it.
    struct EditorSlot
    {
        std::vector<EditorLink*> editors;
        EditorLink* current() const { return editors.empty() ? nullptr : editors.back(); }
    };
    std::shared_ptr<EditorSlot> editorSlot = std::make_shared<EditorSlot>();
    std::atomic<bool> editorAttached{false};
    // The question to the user whose window is open, if any: set on the message thread,
    // taken by the destroying thread.
    mutable std::mutex questionLock;
    std::shared_ptr<UserQuestion> openQuestion;
    ChangeCounter refreshRequests;
    EditorMidiQueue editorMidi;

    std::unique_ptr<juce::ThreadPool> loader;

public:
    /** The missing-sample search's bounds: tests shorten them and slow its walks, between loads. */
    MissingSampleSearch::Limits missingSampleSearchLimits;

private:
    // What the automatic missing-sample searches of the running load have left of their
    // walking time: renewed as each load begins, spent by the loader thread as it searches.
    std::chrono::steady_clock::duration automaticSearchTimeLeft{
        missingSampleSearchLimits.automaticWalkPerLoad};
    // The folder the user picked during the running load, if any: walked in time of its own.
    juce::String folderPickedThisLoad;
    /** A superseded load stops waiting for the answer: its question's window is closed. */
    void giveUpQuestion(const std::shared_ptr<UserQuestion>& question);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTrov)
};
