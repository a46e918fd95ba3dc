#include "ProcessorTesting.h"

#include "engine/MGroup.h"
#include "processor/HostStateChunk.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int loaderTimeout = 10000;
constexpr int gainIndex = 0;
constexpr int secondGroupGainIndex = 30;

/** Counts the host's program-changed notices and whether each came on the message thread. */
struct ProgramNotices : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.programChanged)
            return;
        ++count;
        offMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1;
    }

    std::atomic<int> count{0};
    std::atomic<int> offMessageThread{0};
};

/** A processor over two two-group instruments, "First" (program 0) and "Second" (1). */
struct RestoreFixture : public ::testing::Test
{
    void SetUp() override
    {
        writeGroupsOnlyInstrument(library.getChildFile("First.pnq"), "First", "Velmorra");
        writeGroupsOnlyInstrument(library.getChildFile("Second.pnq"), "Second", "Velmorra");
        processor.setInstrumentFolder(library.getFullPathName());
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        return state;
    }

    void restore(const juce::MemoryBlock& state)
    {
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }

    void setFromHost(int index, float normalised)
    {
        processor.getParameters()[index]->setValueNotifyingHost(normalised);
    }

    float plainValue(int index, float normalised)
    {
        auto* parameter =
            dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
        return parameter->convertFrom0to1(normalised);
    }

    /** Loads the program, sets Gain and Group 2 Gain, and saves. */
    juce::MemoryBlock stateOfProgram(int program, float gain, float secondGroupGain)
    {
        processor.setCurrentProgram(program);
        EXPECT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        setFromHost(gainIndex, gain);
        setFromHost(secondGroupGainIndex, secondGroupGain);
        return save();
    }

    /** The chunk with Gain and Group 2 Gain replaced by these plain values. */
    static juce::MemoryBlock withGains(const juce::MemoryBlock& chunk, float gain,
                                       float secondGroupGain)
    {
        juce::MemoryBlock changed(chunk);
        const auto* bytes = static_cast<const char*>(chunk.getData());
        const std::size_t block = std::strlen(bytes) + 1;
        InstrumentSettings settings{};
        GroupSettings group{};
        const auto offsetIn = [](const void* record, const void* field)
        {
            return static_cast<std::size_t>(static_cast<const char*>(field) -
                                            static_cast<const char*>(record));
        };
        const std::size_t secondGroup =
            block + HostStateChunk::firstGroupOffset + HostStateChunk::groupBytes;
        changed.copyFrom(&gain, static_cast<int>(block + offsetIn(&settings, &settings.volume)), 4);
        changed.copyFrom(&secondGroupGain,
                         static_cast<int>(secondGroup + offsetIn(&group, &group.gain)), 4);
        return changed;
    }

    TemporaryHome home;
    const juce::File library = home.folder.getChildFile("Library");
    CTrov processor;
};
} // namespace

TEST_F(RestoreFixture, UntilARestoreIsAppliedASaveAndTheProgramAnswerTheRestoredState)
{
    const juce::MemoryBlock secondBefore = stateOfProgram(1, 0.1f, 0.8f);
    const juce::MemoryBlock second = stateOfProgram(1, 0.9f, 0.2f);
    const juce::MemoryBlock first = stateOfProgram(0, 0.35f, 0.7f);
    ASSERT_NE(first, second);
    {
        // A block in progress holds the restore's load at its start.
        const juce::ScopedLock blockInProgress(processor.getCallbackLock());
        restore(second);
        EXPECT_EQ(save(), second);
        EXPECT_EQ(processor.getCurrentProgram(), 1);
    }
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(save(), second);
    EXPECT_EQ(processor.getCurrentProgram(), 1);

    restore(first);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(save(), first);
    EXPECT_EQ(processor.getCurrentProgram(), 0);

    // A state for the instrument already requested, applied after the load held up.
    {
        const juce::ScopedLock blockInProgress(processor.getCallbackLock());
        restore(secondBefore);
        restore(second);
        EXPECT_EQ(save(), second);
        EXPECT_EQ(processor.getCurrentProgram(), 1);
    }
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(save(), second);
}

TEST_F(RestoreFixture, WhatTheHostSetsBeforeTheRestoreIsAppliedIsSavedAndKept)
{
    const juce::MemoryBlock second = stateOfProgram(1, 0.9f, 0.2f);
    stateOfProgram(0, 0.35f, 0.7f);
    juce::MemoryBlock savedMeanwhile;
    {
        const juce::ScopedLock blockInProgress(processor.getCallbackLock());
        restore(second);
        setFromHost(gainIndex, 0.6f);
        setFromHost(secondGroupGainIndex, 0.45f);
        savedMeanwhile = save();
    }
    const juce::MemoryBlock expected =
        withGains(second, plainValue(gainIndex, 0.6f), plainValue(secondGroupGainIndex, 0.45f));
    EXPECT_EQ(savedMeanwhile, expected);

    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(save(), expected);
    EXPECT_NEAR(processor.getParameters()[gainIndex]->getValue(), 0.6f, 1e-6f);
    EXPECT_NEAR(processor.getParameters()[secondGroupGainIndex]->getValue(), 0.45f, 1e-6f);

    // Set before the next restore, the same values give way to it.
    setFromHost(gainIndex, 0.1f);
    restore(second);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(save(), second);
}

TEST_F(RestoreFixture, WhatTheHostSetsWhileTheRestoreIsBeingAppliedIsKept)
{
    // The host sets on threads of its own: a value that arrives while the loader writes the
    // restored state came after the state, and must not be replaced by it.
    const juce::MemoryBlock second = stateOfProgram(1, 0.9f, 0.2f);
    stateOfProgram(0, 0.35f, 0.7f);
    processor.whileApplyingState = [this]
    {
        setFromHost(gainIndex, 0.6f);
        setFromHost(secondGroupGainIndex, 0.45f);
    };
    restore(second);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    processor.whileApplyingState = nullptr;

    EXPECT_NEAR(processor.getParameters()[gainIndex]->getValue(), 0.6f, 1e-6f);
    EXPECT_NEAR(processor.getParameters()[secondGroupGainIndex]->getValue(), 0.45f, 1e-6f);
    EXPECT_EQ(save(), withGains(second, plainValue(gainIndex, 0.6f),
                                plainValue(secondGroupGainIndex, 0.45f)));
}

TEST_F(RestoreFixture, ARestoreDroppedByALaterSelectionNoLongerAnswers)
{
    const juce::MemoryBlock second = stateOfProgram(1, 0.9f, 0.2f);
    stateOfProgram(0, 0.35f, 0.7f);
    {
        const juce::ScopedLock blockInProgress(processor.getCallbackLock());
        // A load that holds up the loader; the restore waits behind it, and the program change
        // drops it (each after the selection's one-second wait for the running load).
        processor.selectInstrument(-1, library.getChildFile("Elsewhere.pnq").getFullPathName(), {},
                                   false);
        // Begun, not just queued: a queued load would be dropped by the restore instead.
        for (int waited = 0; waited < loaderTimeout && !processor.isLoaderRunningAJob(); ++waited)
            juce::Thread::sleep(1);
        ASSERT_TRUE(processor.isLoaderRunningAJob());
        restore(second);
        EXPECT_EQ(save(), second);
        processor.setCurrentProgram(0);
        EXPECT_NE(save(), second);
        EXPECT_EQ(processor.getCurrentProgram(), 0);
    }
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_NE(save(), second);
}

TEST_F(RestoreFixture, TheHostIsToldOnTheMessageThreadOnceARestoredProgramIsLoaded)
{
    const juce::MemoryBlock second = stateOfProgram(1, 0.9f, 0.2f);
    stateOfProgram(0, 0.35f, 0.7f);
    juce::MemoryBlock failing;
    HostStateChunk::write(failing, library.getChildFile("Missing.pnq").getFullPathName(),
                          juce::MemoryBlock());

    ProgramNotices notices;
    processor.addListener(&notices);
    const auto serveMessagesUntilIdle = [this]
    {
        waitServingMessages(processor, loaderTimeout);
        // What the load's end posted, too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    };

    restore(failing);
    serveMessagesUntilIdle();
    EXPECT_EQ(notices.count.load(), 0) << "a failed load tells the host nothing";

    restore(second);
    serveMessagesUntilIdle();
    EXPECT_EQ(notices.count.load(), 1);
    EXPECT_EQ(notices.offMessageThread.load(), 0);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    processor.removeListener(&notices);
}

TEST_F(RestoreFixture, AfterALoadGroupParametersReportFromTheNewInstrumentsGroups)
{
    writeGroupsOnlyInstrument(library.getChildFile("Single.pnq"), "Single", "Velmorra", 1);
    processor.setInstrumentFolder(library.getFullPathName());
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    ASSERT_EQ(processor.getProgramName(2), juce::String("Single"));
    auto& secondGroupGain =
        *dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[secondGroupGainIndex]);
    const float hostValue = secondGroupGain.convertTo0to1(-27.0f); // not the instruments' 0 dB

    const struct
    {
        int program;
        bool hasSecondGroup;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases)
    {
        processor.setCurrentProgram(0);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        setFromHost(secondGroupGainIndex, hostValue);
        ASSERT_EQ(secondGroupGain.getValue(), hostValue);

        processor.setCurrentProgram(c.program);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        ASSERT_EQ(processor.engine.getNumGroups() > 1, c.hasSecondGroup);
        if (!c.hasSecondGroup)
        {
            EXPECT_EQ(secondGroupGain.getValue(), hostValue) << c.program;
            continue;
        }
        // The new group holds the file's gain: the host's same value must still reach it,
        // through a client that drops a change equal to the parameter's value.
        EXPECT_NE(secondGroupGain.getValue(), hostValue) << c.program;
        if (secondGroupGain.getValue() != hostValue)
            secondGroupGain.setValueNotifyingHost(hostValue);
        EXPECT_FLOAT_EQ(processor.engine.groups[1]->settings.gain,
                        plainValue(secondGroupGainIndex, hostValue));
    }
}

TEST_F(RestoreFixture, AnEarlierRestoresApplicationLeavesALaterRestoresValues)
{
    // A validator's round: set a value, restore the state saved before, read the value at
    // once, while the loader still applies the previous restore of the same state.
    const juce::MemoryBlock saved = stateOfProgram(0, 0.35f, 0.7f);
    int applications = 0;
    float gainSeen = -1.0f;
    float groupGainSeen = -1.0f;
    processor.whileApplyingState = [&]
    {
        if (++applications == 1)
        {
            setFromHost(gainIndex, 0.9f);
            setFromHost(secondGroupGainIndex, 0.1f);
            restore(saved);
            return;
        }
        gainSeen = processor.getParameters()[gainIndex]->getValue();
        groupGainSeen = processor.getParameters()[secondGroupGainIndex]->getValue();
    };
    restore(saved);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    processor.whileApplyingState = nullptr;

    // The earlier job must not have taken the host's change into the parameters.
    EXPECT_NEAR(gainSeen, 0.35f, 1e-6f);
    EXPECT_NEAR(groupGainSeen, 0.7f, 1e-6f);
    EXPECT_NEAR(processor.getParameters()[gainIndex]->getValue(), 0.35f, 1e-6f);
    EXPECT_NEAR(processor.getParameters()[secondGroupGainIndex]->getValue(), 0.7f, 1e-6f);
    EXPECT_EQ(save(), saved);
}

TEST_F(RestoreFixture, ARestoredValueThatAControllerDrivesOutlastsTheLoadsControllerResets)
{
    // A host that restores before it renders (a VST2 host reopening a session): the resets a
    // load queues for the next block must not undo the state, here the mod wheel's reset
    // zeroing the LFO depth it drives.
    constexpr int lfoDepthIndex = 5;
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(32, 64);
    juce::MidiBuffer midi;
    processor.setCurrentProgram(0);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    ASSERT_EQ(processor.engine.settings.lfoDepthSource.load(), LfoDepthSource::ModWheel);
    processLikeAPluginClient(processor, buffer, midi);
    setFromHost(lfoDepthIndex, 0.4f);
    const juce::MemoryBlock saved = save();

    const struct
    {
        const char* what;
        int programBefore; // the restore loads its instrument, or applies to the one loaded
    } cases[] = {{"restore that loads", 1}, {"restore over the same instrument", 0}};
    for (const auto& c : cases)
    {
        processor.setCurrentProgram(c.programBefore);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        restore(saved);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        processLikeAPluginClient(processor, buffer, midi);
        EXPECT_FLOAT_EQ(processor.engine.settings.lfoDepth, 0.4f) << c.what;
        EXPECT_EQ(save(), saved) << c.what;
    }

    // A plain program change still resets the controllers, and a value the host sets after
    // it, before any block, stands.
    setFromHost(lfoDepthIndex, 0.7f);
    processor.setCurrentProgram(1);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    processLikeAPluginClient(processor, buffer, midi);
    EXPECT_FLOAT_EQ(processor.engine.settings.lfoDepth, 0.0f);
    processor.setCurrentProgram(0);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    setFromHost(lfoDepthIndex, 0.4f);
    processLikeAPluginClient(processor, buffer, midi);
    EXPECT_FLOAT_EQ(processor.engine.settings.lfoDepth, 0.4f);
    processor.releaseResources();
}

TEST_F(RestoreFixture, AValueTheHostSetsReadsBackExactlyAtOnceAndAfterARestore)
{
    // Stored in other units (milliseconds), or through a skewed or offset range, a value
    // derived back from the field may lie a float step from the host's.
    const struct
    {
        const char* what;
        int index;
        float normalised;
    } cases[] = {
        {"Glide Time", 2, 0.2f},     {"Glide Time", 2, 0.37f},
        {"Gain", gainIndex, 0.3f},   {"LFO Rate", 4, 0.7f},
        {"Delay Time", 11, 0.61f},   {"Group 2 Gain", secondGroupGainIndex, 0.45f},
        {"Group 1 Tune", 25, 0.33f},
    };
    processor.setCurrentProgram(0);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    for (const auto& c : cases)
    {
        auto* parameter = processor.getParameters()[c.index];
        setFromHost(c.index, c.normalised);
        EXPECT_EQ(parameter->getValue(), c.normalised) << c.what << " at once";
        const juce::MemoryBlock saved = save();
        processor.setCurrentProgram(1);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        restore(saved);
        EXPECT_EQ(parameter->getValue(), c.normalised) << c.what << " handed over";
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        EXPECT_EQ(parameter->getValue(), c.normalised) << c.what << " restored";
        EXPECT_EQ(save(), saved) << c.what;
    }
}
