/*
 * Drives the plug-in processor the way hosts, the editor and MIDI do, and checks what it reports
 * and what reaches the engine. The areas covered are buses, parameters, the settings file, the
 * instrument catalogue, the background loader and the state chunk. Most tests build on
 * ProcessorFixture's processor under a temporary home. Loads and restores finish on the loader, so
 * checks that depend on them first wait with waitUntilLoaderIdle. The helpers copy a host that
 * drops unchanged values and an editor that writes fields directly. Tests then check that each
 * parameter reports fields changed elsewhere and still lets the host's matching value through.
 */
#include "ProcessorTesting.h"

#include "engine/MGroup.h"
#include "processor/HostStateChunk.h"
#include "processor/PluginFiles.h"
#include "processor/PluginIdentity.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// The bound passed to every loader wait; a wait that runs out fails the test through ASSERT_TRUE.
constexpr int loaderTimeout = 5000;

juce::RangedAudioParameter& parameter(CTrov& processor, int index)
{
    // Dereferences the cast, so the index must name a ranged parameter; the bool parameters
    // qualify as well.
    return *dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
}

/** What JUCE 7's clients do with a host's change: drop it when it equals the value. */
void setFromHost(juce::AudioProcessorParameter& p, float normalised)
{
    // The comparison is exact. A host's value therefore reaches the engine only if getValue
    // reports something different, which is why the tests check that getValue follows fields
    // changed behind the parameter.
    if (p.getValue() != normalised)
        p.setValueNotifyingHost(normalised);
}

/** Changes the first group's gain the way the editor's knob does, behind the host's back. */
void changeFirstGroupGainAsTheEditorDoes(CTrov& processor, float decibels)
{
    // The edit goes through the engine's setting path for a single group rather than through the
    // parameter, so the parameter's last host value and the field can part.
    processor.editEngine(
        [&processor, decibels]
        {
            MGroup* first = processor.engine.getGroup(0);
            processor.engine.writeSetting(trov::controls::groupField(&GroupSettings::gain),
                                          decibels, &first, 1, trov::controls::Rederive::zones);
        });
}

juce::MemoryBlock chunkFor(const juce::String& path, const InstrumentSettings& settings,
                           const std::vector<GroupSettings>& groups, std::int32_t current)
{
    // The pointers point into groups, which outlives the write below.
    std::vector<const GroupSettings*> pointers;
    for (const auto& group : groups)
        pointers.push_back(&group);
    juce::MemoryBlock chunk;
    HostStateChunk::write(chunk, path, settings, pointers, current);
    return chunk;
}

void restore(CTrov& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    // The state is applied on the loader, so checks can only follow once it is idle.
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
}

/** A play head that answers with a fixed position. */
struct FixedPlayHead : public juce::AudioPlayHead
{
    // An empty Optional stands for a host that gives no position.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

void processSilentBlock(CTrov& processor, juce::MidiBuffer& midi, int samples = 64)
{
    // A cleared buffer with the maximum channel count, so each call renders into known silence.
    juce::AudioBuffer<float> buffer(CTrov::maximumChannels, samples);
    buffer.clear();
    processLikeAPluginClient(processor, buffer, midi);
}
} // namespace

// Host-facing answers ------------------------------------------------------------------------

TEST_F(ProcessorFixture, PresentsSixteenStereoOutputsAndTheFixedAnswers)
{
    EXPECT_EQ(processor->getName(), juce::String("Wobbet Kit"));
    EXPECT_EQ(processor->getBusCount(true), 0);
    ASSERT_EQ(processor->getBusCount(false), 16);
    for (int bus = 0; bus < 16; ++bus)
    {
        const auto* output = processor->getBus(false, bus);
        EXPECT_EQ(output->getName(), "Output " + juce::String(bus + 1));
        EXPECT_EQ(output->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(output->isEnabled());
    }
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->hasEditor());
    // Before any audio, meter indices -1 and 34 both read 0.
    EXPECT_EQ(processor->getMeterPeak(-1), 0.0f);
    EXPECT_EQ(processor->getMeterPeak(34), 0.0f);
}

TEST_F(ProcessorFixture, AcceptsOnlyLayoutsWithAStereoMainOutputAndNoWideBus)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto disabled = juce::AudioChannelSet::disabled();
    const struct
    {
        const char* what;
        std::vector<juce::AudioChannelSet> outputs;
        bool supported;
    } cases[] = {
        {"all stereo", std::vector<juce::AudioChannelSet>(16, stereo), true},
        {"main only", {stereo, disabled, disabled}, true},
        {"mono second", {stereo, mono, stereo}, true},
        {"mono main", {mono, stereo}, false},
        {"disabled main", {disabled, stereo}, false},
        {"wide second", {stereo, juce::AudioChannelSet::createLCR()}, false},
        {"surround main", {juce::AudioChannelSet::create5point1()}, false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& set : c.outputs)
            layout.outputBuses.add(set);
        EXPECT_EQ(processor->isBusesLayoutSupported(layout), c.supported) << c.what;
    }
}

TEST_F(ProcessorFixture, PrepareGivesTheEngineTheSampleRate)
{
    // The rate reaches the engine during prepareToPlay itself.
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->engine.getSampleRate(), 48000.0f);

    // A host may prepare on its audio thread: it renders nothing meanwhile, so the change is
    // not left for another thread.
    juce::MidiBuffer midi;
    // A block is processed before the second prepare, so the engine has run on this thread when
    // the rate changes.
    processSilentBlock(*processor, midi);
    processor->prepareToPlay(96000.0, 512);
    EXPECT_EQ(processor->engine.getSampleRate(), 96000.0f);
}

// Audio ----------------------------------------------------------------------------------------

TEST_F(ProcessorFixture, EmptiesTheHostsMidiBufferAndKeepsTheMetersWithinRange)
{
    processor->prepareToPlay(48000.0, 64);
    juce::MidiBuffer midi;
    // System exclusive, a note-on and a clock message: every kind of input must be consumed,
    // leaving nothing for the host to read back as output.
    const juce::uint8 sysex[] = {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7};
    midi.addEvent(sysex, 6, 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 3);
    midi.addEvent(juce::MidiMessage::midiClock(), 5);
    processSilentBlock(*processor, midi);
    EXPECT_TRUE(midi.isEmpty());
    // With a note sounding over silent input, each meter must still read zero or more.
    for (int i = 0; i < CTrov::numMeterPeaks; ++i)
        EXPECT_GE(processor->getMeterPeak(i), 0.0f);
}

TEST_F(ProcessorFixture, HostTempoAndSignatureReachTheEngineClampedToUsableValues)
{
    processor->prepareToPlay(48000.0, 64);
    FixedPlayHead playHead;
    processor->setPlayHead(&playHead);
    juce::MidiBuffer midi;

    const struct
    {
        const char* what;
        double bpm;
        int denominator;
        float expectedTempo;
        int expectedDenominator;
    } cases[] = {
        {"ordinary", 90.0, 8, 90.0f, 8},      {"zero tempo and denominator", 0.0, 0, 1.0f, 1},
        {"negative", -30.0, -4, 1.0f, 1},     {"not a number", std::nan(""), 4, 120.0f, 4},
        {"infinite", HUGE_VAL, 2, 120.0f, 2},
    };
    for (const auto& c : cases)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm(c.bpm);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, c.denominator});
        playHead.position = info;
        processSilentBlock(*processor, midi);
        EXPECT_EQ(processor->engine.hostTempo.load(), c.expectedTempo) << c.what;
        EXPECT_EQ(processor->engine.timeSigDenominator.load(), c.expectedDenominator) << c.what;
    }

    // A play head without a position leaves the engine as it was.
    playHead.position = {};
    // The infinite case left 120, and the empty position keeps it.
    processSilentBlock(*processor, midi);
    EXPECT_EQ(processor->engine.hostTempo.load(), 120.0f);
    processor->setPlayHead(nullptr);
}

TEST_F(ProcessorFixture, DisabledOrMonoBusesDoNotShiftLaterPairsAndSpareChannelsAreCleared)
{
    // Output 2 disabled, output 3 mono: the host buffer holds 2 + 1 + 13 * 2 channels.
    juce::AudioProcessor::BusesLayout layout;
    for (int bus = 0; bus < 16; ++bus)
        layout.outputBuses.add(bus == 1   ? juce::AudioChannelSet::disabled()
                               : bus == 2 ? juce::AudioChannelSet::mono()
                                          : juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor->setBusesLayout(layout));
    processor->prepareToPlay(48000.0, 32);
    // 2 for output 1, none for the disabled output 2, 1 for the mono output 3 and 13 × 2 for the
    // rest gives 29.
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 29);

    // A buffer with more channels than the layout: the surplus is cleared, never rendered.
    juce::AudioBuffer<float> buffer(34, 32);
    // Every channel is filled with 0.25, so a channel reading zero was cleared by the processor
    // rather than left alone.
    for (int channel = 0; channel < 34; ++channel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 0.25f, 32);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    // Channels 29 to 33 lie beyond the layout.
    for (int channel = 29; channel < 34; ++channel)
        EXPECT_EQ(buffer.getMagnitude(channel, 0, 32), 0.0f) << channel;
}

// Settings file --------------------------------------------------------------------------------

TEST(ProcessorSettings, AStoredFolderThatExistsReplacesTheDefault)
{
    // The settings file lives under this home, so the test neither reads nor changes the real
    // user's settings.
    TemporaryHome home;
    const juce::File stored = home.folder.getChildFile("My Instruments");
    ASSERT_TRUE(stored.createDirectory());
    {
        juce::PropertiesFile::Options options;
        // Stored in binary form, which the processor must also read.
        options.storageFormat = juce::PropertiesFile::storeAsBinary;
        juce::PropertiesFile file(home.settingsFile(), options);
        // Keys match ignoring case.
        file.setValue("VELMORRA:WOBBET KIT.INSTRUMENTS", stored.getFullPathName());
        ASSERT_TRUE(file.save());
    }

    CTrov processor;
    // The upper-case key is still found, and the existing folder it names becomes the instrument
    // folder.
    EXPECT_EQ(processor.getInstrumentFolder(), stored.getFullPathName());
    EXPECT_EQ(CTrov::instrumentFolderKey(), juce::String("Velmorra:Wobbet Kit.instruments"));
}

TEST(ProcessorSettings, AStoredPathThatIsNotAFolderLeavesTheDefault)
{
    TemporaryHome home;
    const juce::File notAFolder = home.folder.getChildFile("file.txt");
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    // The folder used when no stored value is usable.
    const juce::String defaultFolder = defaultInstrumentFolderFor(getPluginFilePath());
    // A plain file, a missing path and an empty string: each of them must fall back to the
    // default.
    for (const juce::String& value :
         {notAFolder.getFullPathName(), home.folder.getChildFile("gone").getFullPathName(),
          juce::String()})
    {
        {
            CTrov writer;
            writer.getSettings()->setValue(CTrov::instrumentFolderKey(), value);
        } // saved by the destructor
        CTrov processor;
        EXPECT_EQ(processor.getInstrumentFolder(), defaultFolder) << value;
    }
}

TEST(ProcessorSettings, KeysAreComparedIgnoringCaseAndSavedOnDestruction)
{
    TemporaryHome home;
    {
        CTrov processor;
        // A key with mixed case; it is read back in lower case below.
        processor.getSettings()->setValue("Missing Folder", "/somewhere");
    }
    // Under the configuration folder, not straight in the home folder.
    EXPECT_TRUE(home.settingsFile().existsAsFile());
    CTrov processor;
    EXPECT_EQ(processor.getSettings()->getValue("missing folder"), juce::String("/somewhere"));
}

// Catalogue -------------------------------------------------------------------------------------

TEST_F(ProcessorFixture, UnreadableInstrumentFilesAreNotPrograms)
{
    // Holds a file that is not an instrument and an empty file with an upper-case extension in a
    // subfolder; neither may become a program.
    const juce::File folder = home.folder.getChildFile("instruments");
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory());
    ASSERT_TRUE(folder.getChildFile("broken.pnq").replaceWithText("not an instrument"));
    ASSERT_TRUE(folder.getChildFile("sub/EMPTY.PNQ").create());
    // Two folders separated by a semicolon, the second of them missing, which must not stop the
    // scan.
    processor->setInstrumentFolder(folder.getFullPathName() + ";" +
                                   home.folder.getChildFile("missing").getFullPathName());

    // With no programs, names for 0 and -1 are empty, the current program reads 0 and the loaded
    // index reads -1.
    EXPECT_EQ(processor->getNumPrograms(), 0);
    EXPECT_EQ(processor->getProgramName(0), juce::String());
    EXPECT_EQ(processor->getProgramName(-1), juce::String());
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getLoadedIndex(), -1);
    EXPECT_TRUE(processor->getVendorName().isEmpty()); // the last header read was unreadable
    // An empty catalogue selects nothing and stores nothing.
    EXPECT_TRUE(processor->getRequestedPath().isEmpty());
    EXPECT_FALSE(processor->getSettings()->containsKey(CTrov::instrumentFolderKey()));
}

TEST_F(ProcessorFixture, ARequestForTheSamePathNeverLoadsTwiceAndAFailureKeepsThePreviousLoad)
{
    // Index -1 with an explicit path loads that path; the file does not exist, so the load fails.
    processor->selectInstrument(-1, "/nowhere/a.pnq", {}, false);
    ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(processor->getRequestedPath(), juce::String("/nowhere/a.pnq"));
    EXPECT_FALSE(processor->didLastLoadSucceed());
    EXPECT_FALSE(processor->isLoadingInstrument());
    // A failed load leaves the loaded path as it was, empty here.
    EXPECT_TRUE(processor->getLoadedPath().isEmpty());

    // An index outside the catalogue with no path does nothing.
    processor->selectInstrument(5, {}, {}, false);
    EXPECT_EQ(processor->getRequestedPath(), juce::String("/nowhere/a.pnq"));
}

namespace
{
void selectManyFromTwoThreads(CTrov& processor)
{
    // The two threads select paths 0 to 49 and 100 to 149, so no request repeats another's path.
    std::vector<std::thread> selectors;
    for (int t = 0; t < 2; ++t)
        selectors.emplace_back(
            [&processor, t]
            {
                for (int i = 0; i < 50; ++i)
                    processor.selectInstrument(-1, "/nowhere/" + juce::String(t * 100 + i) + ".pnq",
                                               {}, false);
            });
    for (auto& selector : selectors)
        selector.join();
}
} // namespace

TEST_F(ProcessorFixture, RapidSelectionsWhileTheHostPreparesResetsAndSaves)
{
    // Hosts prepare between blocks, never during one: no audio in this round.
    std::thread host(
        [&]
        {
            // Each round saves the state, resets and prepares at a rate one hertz higher than the
            // last.
            for (int i = 0; i < 50; ++i)
            {
                juce::MemoryBlock state;
                processor->getStateInformation(state);
                processor->reset();
                processor->prepareToPlay(44100.0 + i, 64);
            }
        });
    selectManyFromTwoThreads(*processor);
    host.join();
    ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout));
    EXPECT_FALSE(processor->isLoadingInstrument());
    // The last prepare used 44100 + 49.
    EXPECT_EQ(processor->engine.getSampleRate(), 44149.0f);
}

TEST_F(ProcessorFixture, RapidSelectionsWhileAudioRunsAndTheHostSetsParameters)
{
    processor->prepareToPlay(48000.0, 64);
    // Cleared only after the host and selector threads have joined, so audio runs through all of
    // their work.
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(CTrov::maximumChannels, 64);
            juce::MidiBuffer midi;
            for (int i = 0; running; ++i)
            {
                // A note-on in every block keeps voices starting while instruments change
                // underneath.
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)90), 0);
                processLikeAPluginClient(*processor, buffer, midi);
                // VST3 hosts set parameters on the audio thread, between blocks.
                parameter(*processor, 23).setValue(i % 2 == 0 ? 0.3f : 0.6f); // Group 1 Gain
                parameter(*processor, 0).setValue(i % 2 == 0 ? 0.7f : 0.2f);  // Gain
            }
        });
    std::thread host(
        [&]
        {
            for (int i = 0; i < 50; ++i)
            {
                juce::MemoryBlock state;
                processor->getStateInformation(state);
                processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                processor->reset();
            }
        });
    selectManyFromTwoThreads(*processor);
    host.join();
    running = false;
    audio.join();
    ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout));
    EXPECT_FALSE(processor->isLoadingInstrument());
}

TEST(ProcessorLifetime, DestroyingWhileLoadsAreQueuedOrRunning)
{
    TemporaryHome home;
    for (int round = 0; round < 20; ++round)
    {
        auto processor = std::make_unique<CTrov>();
        for (int i = 0; i < 5; ++i)
            processor->selectInstrument(-1, "/nowhere/" + juce::String(i) + ".pnq", {}, false);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        processor.reset();
    }
    SUCCEED();
}

// Host parameters ------------------------------------------------------------------------------

TEST_F(ProcessorFixture, The93ParametersInHostOrder)
{
    const auto& parameters = processor->getParameters();
    // 23 instrument parameters and seven for each of ten groups: 23 + 10 × 7 = 93.
    ASSERT_EQ(parameters.size(), 93);
    const struct
    {
        int index;
        const char* id;
        const char* name;
        float minimum;
        float maximum;
        float defaultValue;
        const char* label;
    } table[] = {
        {0, "2", "Gain", -60, 6, 0, "dB"},
        {1, "3", "Pan", -1, 1, 0, ""},
        {2, "1", "Glide Time", 0, 1, 0, "s"},
        {3, "10", "Filter Cutoff Frequency", 0, 1, 1, ""},
        {4, "4", "LFO Rate", 0.001f, 20, 1, "hz"},
        {5, "5", "LFO Depth", 0, 1, 1, ""},
        {7, "400", "Distortion Drive", 0, 1, 0, ""},
        {11, "405", "Delay Time", 0, 8, 0, "s"},
        {12, "406", "Delay Feedback", 0, 1, 0, ""},
        {13, "407", "Delay Mix", 0, 1, 0, ""},
        {15, "409", "Chorus Mod", 0, 1, 0, ""},
        {16, "408", "Chorus Frequency", 0, 1, 0, ""},
        {22, "414", "Reverb Mix", 0, 1, 0, ""},
        {23, "0 100", "Group 1 Gain", -60, 6, 0, "dB"},
        {24, "0 106", "Group 1 Pan", -1, 1, 0, ""},
        {25, "0 107", "Group 1 Tune", -12, 12, 0, "semitone"},
        {26, "0 101", "Group 1 Attack", 0, 2, 1, ""},
        {29, "0 104", "Group 1 Release", 0, 2, 1, ""},
        {30, "1 100", "Group 2 Gain", -60, 6, 0, "dB"},
        {92, "9 104", "Group 10 Release", 0, 2, 1, ""},
    };
    for (const auto& row : table)
    {
        auto& p = parameter(*processor, row.index);
        EXPECT_EQ(p.getParameterID(), juce::String(row.id)) << row.index;
        EXPECT_EQ(p.getName(100), juce::String(row.name)) << row.index;
        EXPECT_EQ(p.getLabel(), juce::String(row.label)) << row.index;
        EXPECT_FLOAT_EQ(p.getNormalisableRange().start, row.minimum) << row.index;
        EXPECT_FLOAT_EQ(p.getNormalisableRange().end, row.maximum) << row.index;
        // The default is compared in plain units, converted back from its normalised value.
        EXPECT_FLOAT_EQ(p.convertFrom0to1(p.getDefaultValue()), row.defaultValue) << row.index;
    }
    // These four are switches that default to off.
    for (int index : {6, 10, 14, 18})
    {
        ASSERT_NE(dynamic_cast<juce::AudioParameterBool*>(parameters[index]), nullptr) << index;
        EXPECT_EQ(parameters[index]->getDefaultValue(), 0.0f);
    }
    // Glide time and cutoff are skewed, while LFO rate is linear.
    EXPECT_FLOAT_EQ(parameter(*processor, 2).getNormalisableRange().skew, 0.2f);
    EXPECT_FLOAT_EQ(parameter(*processor, 3).getNormalisableRange().skew, 0.2f);
    EXPECT_FLOAT_EQ(parameter(*processor, 4).getNormalisableRange().skew, 1.0f);

    const auto& tree = processor->getParameterTree();
    // Only the top level and the per-group level are listed; the group IDs keep their trailing
    // space as spelled.
    const auto groups = tree.getSubgroups(false);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0]->getID(), juce::String("instrument"));
    EXPECT_EQ(groups[1]->getID(), juce::String("fxs"));
    EXPECT_EQ(groups[2]->getID(), juce::String("groups"));
    const auto perGroup = groups[2]->getSubgroups(false);
    ASSERT_EQ(perGroup.size(), 10);
    EXPECT_EQ(perGroup[0]->getID(), juce::String("Group 1 "));
    EXPECT_EQ(perGroup[0]->getName(), juce::String("Group 1  Parameters"));
    EXPECT_EQ(groups[1]->getSubgroups(false)[1]->getName(), juce::String("Delay Parameters"));
}

TEST_F(ProcessorFixture, ParameterChangesWriteTheirFieldsOnly)
{
    auto& settings = processor->engine.settings;
    const InstrumentSettings before = settings;

    // On the 0 to 1 range, 0.4 normalised is 0.4; the neighbouring mix field must not move.
    parameter(*processor, 12).setValueNotifyingHost(0.4f); // Delay Feedback
    EXPECT_FLOAT_EQ(settings.delayFeedback, 0.4f);
    EXPECT_FLOAT_EQ(settings.delayMix, before.delayMix);

    parameter(*processor, 2).setValueNotifyingHost(0.5f); // Glide Time, skewed, in ms
    // With skew 0.2, 0.5 normalised maps to 0.5^(1/0.2) = 0.03125 of 1 s, stored as 31.25 ms.
    EXPECT_FLOAT_EQ(settings.glideTime, 31.25f);
    parameter(*processor, 2).setValueNotifyingHost(1.0f);
    EXPECT_FLOAT_EQ(settings.glideTime, 1000.0f);
    parameter(*processor, 3).setValueNotifyingHost(0.5f); // Filter Cutoff
    // The same skew on 0 to 1 gives 0.5^5 = 1/32.
    EXPECT_FLOAT_EQ(settings.filterCutoff, 1.0f / 32.0f);

    // Switches turn on from 0.5 normalised upwards.
    parameter(*processor, 6).setValueNotifyingHost(0.49f); // Distortion Enable
    EXPECT_EQ(settings.distortionEnabled.load(), 0);
    parameter(*processor, 6).setValueNotifyingHost(0.5f);
    EXPECT_EQ(settings.distortionEnabled.load(), 1);

    parameter(*processor, 0).setValueNotifyingHost(parameter(*processor, 0).convertTo0to1(-12.0f));
    EXPECT_NEAR(settings.volume, -12.0f, 1e-4f);
    // -12 dB gives a master gain of 10^(-12/20), about 0.251.
    EXPECT_NEAR(processor->engine.masterGainTarget.load(), std::pow(10.0f, -12.0f / 20.0f), 1e-5f);
}

TEST_F(ProcessorFixture, GroupParametersWriteTheGroupAtTheirIndexOnly)
{
    ASSERT_EQ(processor->engine.getNumGroups(), 1);
    auto& first = processor->engine.groups[0]->settings;

    // 0 normalised is the bottom of the -60 to 6 dB range.
    parameter(*processor, 23).setValueNotifyingHost(0.0f); // Group 1 Gain at -60 dB
    EXPECT_FLOAT_EQ(first.gain, -60.0f);
    parameter(*processor, 25).setValueNotifyingHost(1.0f); // Group 1 Tune at 12
    EXPECT_FLOAT_EQ(first.tune, 12.0f);

    const GroupSettings before = first;
    // Index 51 is Group 5 Gain. With one group there is no group 5, and the byte comparison shows
    // that nothing in group 1 moved.
    parameter(*processor, 23 + 7 * 4).setValueNotifyingHost(1.0f); // Group 5 Gain: no group 5
    EXPECT_EQ(std::memcmp(&before, &first, sizeof(GroupSettings)), 0);
}

TEST_F(ProcessorFixture, AHostChangeEqualToTheParametersValueStillReachesAChangedField)
{
    auto& gain = parameter(*processor, 0);
    auto& volume = processor->engine.settings.volume;

    // Right after construction the field holds the engine's value, not the default.
    volume = -20.0f;
    // With the field at -20, getValue differs from the default, so the host's default gets through
    // and writes exactly 0 dB.
    setFromHost(gain, gain.getDefaultValue());
    EXPECT_EQ(volume.load(), 0.0f);

    setFromHost(gain, gain.convertTo0to1(-6.0f));
    ASSERT_NEAR(volume, -6.0f, 1e-4f);
    const float written = volume;
    volume = -20.0f; // a load, a restored state, the editor or MIDI changed it since
    setFromHost(gain, gain.convertTo0to1(-6.0f));
    // The field differs from the parameter's last value, so the repeated -6 dB is not dropped.
    EXPECT_EQ(volume.load(), written);

    auto& delay = parameter(*processor, 10);
    setFromHost(delay, 1.0f);
    processor->engine.settings.delayEnabled = 0;
    // The field was switched off behind the parameter, so the host's repeated 1 switches it on
    // again.
    setFromHost(delay, 1.0f);
    EXPECT_EQ(processor->engine.settings.delayEnabled.load(), 1);

    auto& groupGain = parameter(*processor, 23);
    setFromHost(groupGain, 0.5f);
    changeFirstGroupGainAsTheEditorDoes(*processor, 3.0f);
    setFromHost(groupGain, 0.5f);
    // 0.5 of -60 to 6 dB is -27 dB; the editor's 3 dB made the field differ, so the host's 0.5 is
    // written again.
    EXPECT_FLOAT_EQ(processor->engine.groups[0]->settings.gain, -27.0f);
}

TEST_F(ProcessorFixture, AHostWritingBackWhatItReadWritesExactlyThatValue)
{
    // JUCE's VST2 hosting, preparing a plug-in without an editor, reads the first
    // parameter, sets it to an extreme and then back to what it read.
    auto& gain = parameter(*processor, 0);
    auto& volume = processor->engine.settings.volume;
    volume = -20.0f;
    const float read = gain.getValue();
    EXPECT_NEAR(read, gain.getDefaultValue(), 1e-6f); // a hair off, far below any display
    gain.setValue(0.0f);
    gain.setValue(read);
    // Writing back the value read gives exactly 0 dB, not a value a hair off the default.
    EXPECT_EQ(volume.load(), 0.0f); // the default, exactly
    EXPECT_EQ(gain.getValue(), gain.getDefaultValue());

    auto& tune = parameter(*processor, 25); // Group 1 Tune
    setFromHost(tune, tune.convertTo0to1(5.0f));
    const float written = processor->engine.groups[0]->settings.tune;
    const float tuneRead = tune.getValue();
    tune.setValue(1.0f);
    tune.setValue(tuneRead);
    // The same round trip on a group field leaves the value first written unchanged.
    EXPECT_EQ(processor->engine.groups[0]->settings.tune.load(), written);
}

TEST_F(ProcessorFixture, CreatingTheParametersWritesNothingIntoTheEngine)
{
    MInstrument fresh;
    // Compares bytes: building the parameters leaves the settings exactly as a fresh engine has
    // them.
    EXPECT_EQ(std::memcmp(&fresh.settings, &processor->engine.settings, sizeof(InstrumentSettings)),
              0);
}

// Host state ------------------------------------------------------------------------------------

TEST_F(ProcessorFixture, StateWithoutAnInstrumentIsOneNulAndRestoringItChangesNothing)
{
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    // One NUL for the empty path, 600 bytes for the instrument's fixed part and 580 for its single
    // group, sizes matched by the truncation test further down.
    ASSERT_EQ(state.getSize(), 1u + 600u + 580u);
    EXPECT_EQ(static_cast<const char*>(state.getData())[0], '\0');

    processor->engine.settings.volume = -3.0f;
    restore(*processor, state);
    // A state naming no instrument applies nothing: the volume set after saving survives.
    EXPECT_FLOAT_EQ(processor->engine.settings.volume, -3.0f);
    EXPECT_TRUE(processor->getRequestedPath().isEmpty());
}

struct StateApplication : public ProcessorFixture
{
    const juce::String path = "/nowhere/piano.pnq";

    void SetUp() override
    {
        // The failed load still makes the path the requested one, so a state naming it is
        // applied without a reload.
        processor->selectInstrument(-1, path, {}, false);
        ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout));
        // Later tests change copies of these live values to build the chunks they restore.
        saved = processor->engine.settings;
        savedGroups.push_back(processor->engine.groups[0]->settings);
    }

    InstrumentSettings saved;
    std::vector<GroupSettings> savedGroups;
};

TEST_F(StateApplication, AppliesTheUsersSettingsButNotTheEnginesSetUpOrTheInstrumentsOwn)
{
    auto& live = processor->engine.settings;
    // Colour, output clipping and voice count are kept from before the restore, whatever the chunk
    // holds.
    const std::int32_t colour = live.colour;
    const std::int32_t clip = live.clipOutput;
    const std::int32_t voices = live.voiceCount;

    saved.volume = -12.0f;
    saved.reverbMix = 0.25f;
    saved.colour = 0x12345678;
    saved.clipOutput = 0;
    saved.voiceCount = 8;
    savedGroups[0].gain = -7.0f;
    savedGroups[0].active = 0;
    // Current index -1, so no group is current after this restore.
    restore(*processor, chunkFor(path, saved, savedGroups, -1));

    EXPECT_FLOAT_EQ(live.volume, -12.0f);
    EXPECT_FLOAT_EQ(live.reverbMix, 0.25f);
    EXPECT_EQ(live.colour.load(), colour);
    EXPECT_EQ(live.clipOutput.load(), clip);
    EXPECT_EQ(live.voiceCount.load(), voices);
    EXPECT_NEAR(processor->engine.masterGainTarget.load(), std::pow(10.0f, -12.0f / 20.0f), 1e-5f);

    const MGroup* group = processor->engine.groups[0];
    EXPECT_FLOAT_EQ(group->settings.gain, -7.0f);
    EXPECT_EQ(group->settings.active.load(), 0);
    EXPECT_FALSE(processor->engine.isGroupActive(group));
    EXPECT_EQ(processor->engine.getCurrentGroup(), nullptr);

    savedGroups[0].active = 1;
    // With the group active again and index 0 current, the group becomes both active and current.
    restore(*processor, chunkFor(path, saved, savedGroups, 0));
    EXPECT_TRUE(processor->engine.isGroupActive(group));
    EXPECT_EQ(processor->engine.getCurrentGroup(), group);
}

TEST_F(StateApplication, HostileStateBlocksChangeNothingUnsafe)
{
    auto& live = processor->engine.settings;
    const float volume = live.volume;
    const GroupSettings groupBefore = processor->engine.groups[0]->settings;

    // A NaN volume and an infinite tune are dropped, an infinite pan becomes some finite value,
    // output pair 99 is clamped to 15 and current index 7 selects nothing.
    InstrumentSettings wild = saved;
    wild.volume = std::numeric_limits<float>::quiet_NaN();
    wild.pan = std::numeric_limits<float>::infinity();
    std::vector<GroupSettings> wildGroups = savedGroups;
    wildGroups[0].outputPair = 99;
    wildGroups[0].tune = -std::numeric_limits<float>::infinity();
    restore(*processor, chunkFor(path, wild, wildGroups, 7));
    EXPECT_FLOAT_EQ(live.volume, volume);
    EXPECT_TRUE(std::isfinite(live.pan.load()));
    EXPECT_EQ(processor->engine.groups[0]->settings.outputPair.load(), 15);
    EXPECT_FLOAT_EQ(processor->engine.groups[0]->settings.tune, groupBefore.tune);
    EXPECT_EQ(processor->engine.getCurrentGroup(), nullptr); // index 7 of one group

    wildGroups[0].outputPair = -3;
    restore(*processor, chunkFor(path, saved, wildGroups, 0));
    // An output pair below range is clamped to 0.
    EXPECT_EQ(processor->engine.groups[0]->settings.outputPair.load(), 0);
}

TEST_F(StateApplication, AfterARestoreEveryBoundParameterReportsTheRestoredValue)
{
    const auto& parameters = processor->getParameters();
    // Parameter i gets the fractional part of 0.13 × i + offset; for example i = 10 gives 0.35
    // with offset 0.05 and 0.85 with 0.55, so the second pass moves every value.
    const auto setAll = [&](float offset)
    {
        for (int i = 0; i < parameters.size(); ++i)
            setFromHost(*parameters[i], std::fmod(0.13f * static_cast<float>(i) + offset, 1.0f));
    };
    setAll(0.05f);
    std::vector<float> saved;
    for (auto* p : parameters)
        saved.push_back(p->getValue());
    // Saves the fields the first pass wrote, with Group 1 current.
    const juce::MemoryBlock chunk =
        chunkFor(path, processor->engine.settings, {processor->engine.groups[0]->settings}, 0);

    setAll(0.55f);
    std::vector<float> before;
    for (auto* p : parameters)
        before.push_back(p->getValue());
    restore(*processor, chunk);

    // The instrument's parameters and Group 1's follow the restored fields; the groups this
    // one-group instrument lacks keep what the host last set.
    for (int i = 0; i < parameters.size(); ++i)
    {
        // Indices 0 to 29 are the 23 instrument parameters and Group 1's seven.
        const float expected =
            i < 30 ? saved[static_cast<std::size_t>(i)] : before[static_cast<std::size_t>(i)];
        EXPECT_NEAR(parameters[i]->getValue(), expected, 1e-6f) << parameters[i]->getName(64);
    }
    // The values the host reads describe the fields exactly: a host writing them back changes
    // nothing.
    const InstrumentSettings restored = processor->engine.settings;
    // Writes each reported value back as a host would; the byte comparison shows no field moved.
    for (int i = 0; i < 30; ++i)
        parameters[i]->setValue(parameters[i]->getValue());
    EXPECT_EQ(std::memcmp(&restored, &processor->engine.settings, sizeof(InstrumentSettings)), 0);
}

TEST_F(StateApplication, AFieldOutsideItsParametersRangeIsReportedAtTheRangesEnd)
{
    // -80 dB lies below the gain range and 5 above the switch's 1.
    saved.volume = -80.0f;
    saved.delayEnabled = 5;
    restore(*processor, chunkFor(path, saved, savedGroups, 0));
    // Out-of-range fields report the nearest end of the range: 0 for the gain and 1 for the
    // switch.
    EXPECT_NEAR(parameter(*processor, 0).getValue(), 0.0f, 1e-6f);
    EXPECT_NEAR(parameter(*processor, 10).getValue(), 1.0f, 1e-6f);
    // The field still differs, so the host's change to the range's end gets through.
    setFromHost(parameter(*processor, 0), 0.0f);
    // The field reads -80 while the parameter reports 0, so the host's 0 is not dropped and writes
    // -60.
    EXPECT_FLOAT_EQ(processor->engine.settings.volume, -60.0f);
}

TEST_F(ProcessorFixture, GroupParametersReportTheExactValueWhileTheirFieldHoldsIt)
{
    auto& gain = parameter(*processor, 23); // Group 1 Gain, -60..6 dB
    // The top of the range, a middle value and 0 dB; each must come back as the identical
    // normalised value and text.
    for (const float decibels : {6.0f, -27.0f, 0.0f})
    {
        setFromHost(gain, gain.convertTo0to1(decibels));
        EXPECT_EQ(gain.getValue(), gain.convertTo0to1(decibels)) << decibels;
        EXPECT_EQ(gain.getText(gain.getValue(), 16),
                  gain.getText(gain.convertTo0to1(decibels), 16));
    }
    changeFirstGroupGainAsTheEditorDoes(*processor, 3.0f);
    // After the editor's 3 dB the reported value follows the field, not the host's 0 dB.
    EXPECT_NE(gain.getValue(), gain.convertTo0to1(0.0f));
}

TEST_F(ProcessorFixture, AGroupFieldThatMidiChangedLetsTheHostsSameValueThrough)
{
    // Index 26 is Group 1's fourth parameter.
    auto& attack = parameter(*processor, 23 + 3);
    ASSERT_EQ(attack.getName(64), "Group 1 Attack");
    setFromHost(attack, attack.convertTo0to1(1.0f));
    ASSERT_EQ(attack.getValue(), attack.convertTo0to1(1.0f));

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 73, 127), 0); // attack scale 2
    processSilentBlock(*processor, midi);
    ASSERT_FLOAT_EQ(processor->engine.groups[0]->settings.attackScale, 2.0f);
    // The MIDI change shows in the value the parameter reports.
    EXPECT_NE(attack.getValue(), attack.convertTo0to1(1.0f));

    setFromHost(attack, attack.convertTo0to1(1.0f));
    // The host's value equal to its last one still gets through, setting the scale back to 1.
    EXPECT_FLOAT_EQ(processor->engine.groups[0]->settings.attackScale, 1.0f);
    EXPECT_EQ(attack.getValue(), attack.convertTo0to1(1.0f));
}

TEST_F(ProcessorFixture, ParametersOfGroupsTheInstrumentLacksReportExactlyWhatTheHostSet)
{
    ASSERT_EQ(processor->engine.getNumGroups(), 1);
    // A NaN plain value means the test sets nothing and checks the default.
    const struct
    {
        int index;
        float plain; // the host's value, or the default when NaN
    } cases[] = {
        {23 + 7 * 4, std::numeric_limits<float>::quiet_NaN()},     // Group 5 Gain: default 0 dB
        {23 + 7 * 4 + 1, std::numeric_limits<float>::quiet_NaN()}, // Group 5 Pan: centre
        {23 + 7 * 4, 6.0f},
        {23 + 7 * 4 + 1, 0.0f},
        {23 + 7 * 9 + 6, 2.0f}, // Group 10 Release
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(*processor, c.index);
        const float normalised =
            std::isnan(c.plain) ? p.getDefaultValue() : p.convertTo0to1(c.plain);
        if (!std::isnan(c.plain))
            p.setValueNotifyingHost(normalised);
        // Parameters of groups the instrument lacks echo the host's normalised value exactly, with
        // matching text.
        EXPECT_EQ(p.getValue(), normalised) << p.getName(32);
        EXPECT_EQ(p.getCurrentValueAsText(), p.getText(normalised, 1024)) << p.getName(32);
    }
}

TEST_F(ProcessorFixture, TheTextOfAParameterIsTheHostsValueWhileItsFieldDiffers)
{
    auto& groupGain = parameter(*processor, 23);
    setFromHost(groupGain, groupGain.convertTo0to1(6.0f));
    changeFirstGroupGainAsTheEditorDoes(*processor, 3.0f);
    EXPECT_NE(groupGain.getValue(), groupGain.convertTo0to1(6.0f));
    // The value follows the editor's 3 dB, but the text shows the host's value, 1.0 normalised,
    // which is 6 dB.
    EXPECT_EQ(groupGain.getCurrentValueAsText(), groupGain.getText(1.0f, 1024));

    auto& volume = parameter(*processor, 0);
    setFromHost(volume, volume.convertTo0to1(6.0f));
    processor->engine.settings.volume = -20.0f;
    EXPECT_NE(volume.getValue(), 1.0f);
    // The same holds for an instrument field changed directly.
    EXPECT_EQ(volume.getCurrentValueAsText(), volume.getText(1.0f, 1024));
}

TEST_F(StateApplication, TruncatedOrMismatchedBlocksApplyOnlyWhatIsWhole)
{
    auto& live = processor->engine.settings;
    saved.volume = -9.0f;
    savedGroups[0].gain = -30.0f;
    const juce::MemoryBlock whole = chunkFor(path, saved, savedGroups, 0);
    // The path's UTF-8 bytes plus its NUL, where the chunk's fixed part begins.
    const std::size_t pathBytes = static_cast<std::size_t>(path.getNumBytesAsUTF8()) + 1;

    const struct
    {
        const char* what;
        std::size_t size;
        bool instrumentApplied;
        bool groupApplied;
    } cases[] = {
        {"path only", pathBytes, false, false},
        {"cut inside the settings", pathBytes + 300, false, false},
        {"cut before the group count", pathBytes + 595, false, false},
        {"fixed part only", pathBytes + 600, true, false},
        {"cut inside the group", pathBytes + 600 + 579, true, false},
        {"whole", whole.getSize(), true, true},
    };
    for (const auto& c : cases)
    {
        // Each case starts from zeroed fields, so any applied value shows.
        live.volume = 0.0f;
        processor->engine.groups[0]->settings.gain = 0.0f;
        processor->setStateInformation(whole.getData(), static_cast<int>(c.size));
        ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout));
        EXPECT_FLOAT_EQ(live.volume, c.instrumentApplied ? -9.0f : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(processor->engine.groups[0]->settings.gain, c.groupApplied ? -30.0f : 0.0f)
            << c.what;
    }

    // A count that differs from the instrument's keeps the groups.
    std::vector<GroupSettings> two = {savedGroups[0], savedGroups[0]};
    processor->engine.groups[0]->settings.gain = 0.0f;
    restore(*processor, chunkFor(path, saved, two, 0));
    EXPECT_FLOAT_EQ(live.volume, -9.0f);
    // The instrument part still applies, while the group keeps its zeroed gain.
    EXPECT_FLOAT_EQ(processor->engine.groups[0]->settings.gain, 0.0f);
}

TEST_F(ProcessorFixture, HostileChunksChangeNothing)
{
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const juce::String requested = processor->getRequestedPath();

    // 5000 bytes with no NUL anywhere, so no path can end.
    std::string noTerminator(5000, 'a');
    const std::string invalidUtf8 = std::string("/x/\xc0\xaf.pnq") + '\0' + "block";
    // A NUL first, so the path is empty, followed by 2000 further bytes.
    const std::string emptyPath = std::string(1, '\0') + std::string(2000, '\x7f');
    const struct
    {
        const char* what;
        const void* data;
        int size;
    } cases[] = {
        {"null", nullptr, 100},
        {"negative size", noTerminator.data(), -1},
        {"zero size", noTerminator.data(), 0},
        {"no terminating zero", noTerminator.data(), static_cast<int>(noTerminator.size())},
        {"invalid UTF-8", invalidUtf8.data(), static_cast<int>(invalidUtf8.size())},
        {"empty path", emptyPath.data(), static_cast<int>(emptyPath.size())},
    };
    for (const auto& c : cases)
    {
        // The null pointer, a negative size and a zero size are passed straight through.
        processor->setStateInformation(c.data, c.size);
        ASSERT_TRUE(processor->waitUntilLoaderIdle(loaderTimeout)) << c.what;
        EXPECT_EQ(processor->getRequestedPath(), requested) << c.what;
        juce::MemoryBlock after;
        processor->getStateInformation(after);
        // Comparing the whole saved state shows that nothing at all changed, not only the
        // requested path.
        EXPECT_EQ(after, state) << c.what;
    }
}
