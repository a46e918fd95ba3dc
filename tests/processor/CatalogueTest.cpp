/*
 * Tests the processor's instrument catalogue: scanning one or more folders joined by ';', ordering
 * the files found, mapping program numbers to entries, loading the chosen entry and saving and
 * restoring state. SetUp writes generated instruments into a temporary home, and each test then
 * points the processor at folders through setInstrumentFolder. Every call that starts a load is
 * followed by waitUntilLoaderIdle before anything is checked, since scans and loads finish on the
 * loader rather than in the calling thread. The expectations pin down that only instruments with a
 * vendor are listed, that the extension matches in any case, and that names sort naturally.
 */
#include "ProcessorTesting.h"

#include "engine/MGroup.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// The bound passed to every waitUntilLoaderIdle call; any wait that returns false fails its ASSERT
// rather than letting checks run against a half-finished load.
constexpr int loaderTimeout = 10000;

/** A processor over a folder of generated instruments. */
struct CatalogueFixture : public ::testing::Test
{
    // Builds the cases the listing test needs: names that sort differently by text and by number,
    // an upper-case extension in a subfolder, an empty vendor, a second folder and a file that is
    // not an instrument.
    void SetUp() override
    {
        library = home.folder.getChildFile("Library");
        other = home.folder.getChildFile("Other");
        writeGroupsOnlyInstrument(library.getChildFile("Piano 10.pnq"), "Piano Ten", "Velmorra");
        writeGroupsOnlyInstrument(library.getChildFile("Piano 2.pnq"), "Piano Two", "Velmorra");
        writeGroupsOnlyInstrument(library.getChildFile("sub/alto.PNQ"), "Alto", "Someone Else");
        writeGroupsOnlyInstrument(library.getChildFile("nameless vendor.pnq"), "Orphan", "");
        writeGroupsOnlyInstrument(other.getChildFile("Bass.pnq"), "Bass", "Velmorra");
        ASSERT_TRUE(library.getChildFile("notes.txt").replaceWithText("not an instrument"));
    }

    // The wait is required because setting the folder starts a scan and a first load that the
    // tests below inspect.
    void useBothFolders()
    {
        processor.setInstrumentFolder(library.getFullPathName() + ";" + other.getFullPathName());
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    }

    TemporaryHome home;
    juce::File library;
    juce::File other;
    // Declared after home, so it is destroyed before home is.
    CTrov processor;
};
} // namespace

TEST_F(CatalogueFixture, ListsEveryInstrumentWithAVendorInNaturalOrderOfTheFullPaths)
{
    useBothFolders();
    // "Piano 2" comes before "Piano 10" because digits compare as numbers. The empty-vendor file
    // and notes.txt are absent, and the Other folder's file follows every Library path.
    const juce::StringArray expected = {
        library.getChildFile("Piano 2.pnq").getFullPathName(),
        library.getChildFile("Piano 10.pnq").getFullPathName(),
        library.getChildFile("sub/alto.PNQ").getFullPathName(),
        other.getChildFile("Bass.pnq").getFullPathName(),
    };
    EXPECT_EQ(processor.getInstrumentFiles(), expected);
    ASSERT_EQ(processor.getNumPrograms(), 4);
    EXPECT_EQ(processor.getProgramName(0), juce::String("Piano Two"));
    EXPECT_EQ(processor.getProgramName(2), juce::String("Alto"));
    // Index 4 is one past the four entries and yields an empty name.
    EXPECT_EQ(processor.getProgramName(4), juce::String());
    EXPECT_EQ(processor.getVendorName(), juce::String("Velmorra")); // the last header read
}

TEST_F(CatalogueFixture, AScanLoadsTheFirstEntryAndStoresTheFolder)
{
    useBothFolders();
    EXPECT_TRUE(processor.didLastLoadSucceed());
    EXPECT_EQ(processor.getLoadedPath(), processor.getInstrumentFiles()[0]);
    EXPECT_EQ(processor.getLoadedIndex(), 0);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.engine.getNumGroups(), 2);
    // The folder string is stored in the settings exactly as it was passed, separator included.
    EXPECT_EQ(processor.getSettings()->getValue(CTrov::instrumentFolderKey()),
              library.getFullPathName() + ";" + other.getFullPathName());
}

TEST_F(CatalogueFixture, ProgramChangesAndPathsThatDifferOnlyInCase)
{
    useBothFolders();
    // Program 3 is Bass, the only entry in the second folder.
    processor.setCurrentProgram(3);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_EQ(processor.getLoadedIndex(), 3);

    // Another spelling finds the entry's index but is not the entry's path.
    const juce::String entry = processor.getInstrumentFiles()[1];
    // An index of -1 selects by path; the upper-cased spelling matches no entry exactly.
    processor.selectInstrument(-1, entry.toUpperCase(), {}, false);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    if (processor.didLastLoadSucceed()) // only where file names ignore case
    {
        EXPECT_EQ(processor.getLoadedIndex(), 1);
        // The load lands on entry 1, yet the program is expected to read 0 because the requested
        // path is not that entry's own spelling.
        EXPECT_EQ(processor.getCurrentProgram(), 0);
    }
    // The requested path keeps the caller's spelling whether or not the load succeeded.
    EXPECT_EQ(processor.getRequestedPath(), entry.toUpperCase());
}

TEST_F(CatalogueFixture, EntriesWhoseNamesDifferOnlyInCaseAreEachSelectedAndSteppedThrough)
{
    const juce::File cased = home.folder.getChildFile("Cased");
    for (const char* name : {"A.pnq", "a.pnq", "b.pnq"})
        writeGroupsOnlyInstrument(cased.getChildFile(name), name, "Velmorra");
    processor.setInstrumentFolder(cased.getFullPathName());
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    const juce::StringArray files = processor.getInstrumentFiles();
    ASSERT_EQ(files.size(), 3);

    // Chosen by path (the instrument menu, a chooser): the entry with that very path.
    for (int i = files.size() - 1; i >= 0; --i)
    {
        processor.selectInstrument(-1, files[i], {}, false);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        EXPECT_EQ(processor.getLoadedIndex(), i) << files[i];
        EXPECT_EQ(processor.getCurrentProgram(), i) << files[i];
    }
    // "Next" from the first entry passes each of the others once.
    for (int i = 1; i < files.size(); ++i)
    {
        // Stepping passes an index with an empty path, so the index alone picks the next entry.
        processor.selectInstrument(processor.getLoadedIndex() + 1, {}, {}, false);
        ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
        EXPECT_EQ(processor.getLoadedPath(), files[i]);
    }
}

TEST_F(CatalogueFixture, StateRestoredIntoAFreshInstanceIsSavedAgainByteForByte)
{
    useBothFolders();
    processor.setCurrentProgram(1);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    // Every value is moved away from what a fresh load gives, so the checks below can only pass
    // through the restored state.
    processor.engine.settings.volume = -12.0f;
    processor.engine.groups[1]->settings.gain = -6.0f;
    processor.engine.activateGroup(processor.engine.groups[1]);
    processor.engine.setCurrentGroup(1);
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    CTrov fresh; // its own scan loads entry 0 first
    ASSERT_TRUE(fresh.waitUntilLoaderIdle(loaderTimeout));
    // Restoring starts a load of the saved path, so the wait must come before any check.
    fresh.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(fresh.waitUntilLoaderIdle(loaderTimeout));
    EXPECT_EQ(fresh.getLoadedPath(), processor.getLoadedPath());
    EXPECT_FLOAT_EQ(fresh.engine.settings.volume, -12.0f);
    EXPECT_TRUE(fresh.engine.isGroupActive(fresh.engine.groups[1]));
    EXPECT_EQ(fresh.engine.getCurrentGroupIndex(), 1);

    juce::MemoryBlock resaved;
    fresh.getStateInformation(resaved);
    // Equal bytes mean that nothing read on restore is lost or changed when saving again.
    EXPECT_EQ(resaved, saved);
}

TEST_F(CatalogueFixture, RapidProgramChangesWhileAudioRunsEndWithTheLastOne)
{
    useBothFolders();
    // Must precede the audio thread's first block.
    processor.prepareToPlay(48000.0, 128);
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(CTrov::maximumChannels, 128);
            juce::MidiBuffer midi;
            for (int block = 0; running; ++block)
            {
                // Each block adds one note-on, cycling through pitches 40 to 79.
                midi.addEvent(juce::MidiMessage::noteOn(1, 40 + block % 40, (juce::uint8)100), 0);
                processLikeAPluginClient(processor, buffer, midi);
            }
        });
    // Twenty changes cycling through programs 0 to 3, issued without waiting, so loads are
    // requested while earlier ones are still queued or running.
    for (int round = 0; round < 20; ++round)
        processor.setCurrentProgram(round % 4);
    processor.setCurrentProgram(2);
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    // Audio is stopped only after the last load is done, so it runs across every change.
    running = false;
    audio.join();
    EXPECT_EQ(processor.getCurrentProgram(), 2);
    EXPECT_EQ(processor.getRequestedPath(), processor.getInstrumentFiles()[2]);
}

TEST_F(CatalogueFixture, DestroyingWhileLoadsAreQueuedOrRunning)
{
    useBothFolders(); // stores the folder: every processor below loads on construction
    for (int round = 0; round < 10; ++round)
    {
        auto another = std::make_unique<CTrov>();
        // Odd rounds queue a second load behind the one started by construction before the
        // instance is destroyed.
        if (round % 2 == 1)
            another->setCurrentProgram(3);
        another.reset();
    }
    // The test passes if every destruction returns without crashing or hanging.
    SUCCEED();
}
