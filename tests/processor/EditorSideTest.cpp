#include "ProcessorTesting.h"

#include "engine/MGroup.h"
#include "processor/MissingSampleSearch.h"
#include "tests/support/PnqWriter.h"
#include "tests/support/WavWriter.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int loaderTimeout = 10000;

void writeFile(const juce::File& file, const std::string& text = "x")
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
}

void writeTone(const juce::File& file)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const std::vector<std::int32_t> samples(400, 1000);
    ASSERT_TRUE(trov::test::writeBytesToFile(file.getFullPathName().toStdString(),
                                             trov::test::makePcmWav(16, 1, samples)));
}

/** Writes an instrument of one zone that names its sample by a path relative to the file. */
void writeOneZoneInstrument(const juce::File& file, const char* samplePath)
{
    trov::test::PnqInstrument instrument;
    instrument.name = file.getFileNameWithoutExtension().toStdString();
    instrument.vendor = "Velmorra";
    auto& group = instrument.groups.emplace_back();
    group.name = "Main";
    group.zones.emplace_back().samplePath = samplePath;
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
}

/** Waits for the loader while the test thread, the message thread, serves posted calls. */
bool waitServingMessages(CTrov& processor)
{
    for (int waited = 0; waited < loaderTimeout; waited += 10)
    {
        if (processor.waitUntilLoaderIdle(0))
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return false;
}
} // namespace

TEST(InfoBox, NamesTheVendorOnlyWithAnInstrumentLoaded)
{
    TemporaryHome home;
    CTrov processor;
    EXPECT_EQ(
        processor.getInfoBoxText(),
        juce::String("Vendor: No instrument loaded\nEngine Version: 2.93\nPlayer Version: 2.9.3"));
}

TEST(MissingSampleSearch, FindsTheFirstMatchBelowTheFoldersOfASearchPath)
{
    TemporaryHome home;
    const juce::File a = home.folder.getChildFile("a");
    const juce::File b = home.folder.getChildFile("b");
    writeFile(a.getChildFile("deep/er/Kick.WAV"));
    writeFile(b.getChildFile("soft.wav"));
    writeFile(b.getChildFile("Hit"));

    const juce::String both = a.getFullPathName() + ";" + b.getFullPathName();
    struct Case
    {
        const char* label;
        juce::String searchPath;
        juce::String pattern;
        juce::String expected;
    };
    const Case cases[] = {
        {"at any depth, ignoring case", both, "kick.wav",
         a.getChildFile("deep/er/Kick.WAV").getFullPathName()},
        {"a comma splits the pattern", b.getFullPathName(), "Hit,soft.wav", "found"},
        {"a folder that does not exist is passed over",
         home.folder.getChildFile("gone").getFullPathName() + ";" + b.getFullPathName(), "soft.wav",
         b.getChildFile("soft.wav").getFullPathName()},
        {"wildcards", both, "k?ck.*", a.getChildFile("deep/er/Kick.WAV").getFullPathName()},
        {"nothing", both, "snare.wav", ""},
        {"no pattern", both, "", ""},
    };
    for (const Case& c : cases)
    {
        const juce::String found =
            MissingSampleSearch::findFileInSearchPath(c.searchPath, c.pattern);
        if (c.expected == "found")
            EXPECT_TRUE(found == b.getChildFile("soft.wav").getFullPathName() ||
                        found == b.getChildFile("Hit").getFullPathName())
                << c.label;
        else
            EXPECT_EQ(found, c.expected) << c.label;
    }
}

TEST(MissingSampleSearch, LooksBelowTheSamplesOwnFolderThenTheRememberedOne)
{
    TemporaryHome home;
    CTrov processor;
    processor.askForSampleFolder = nullptr;
    const juce::File library = home.folder.getChildFile("Library");
    writeFile(library.getChildFile("Samples/moved/tone.wav"));
    writeFile(home.folder.getChildFile("Elsewhere/other.wav"));

    EXPECT_EQ(
        processor.resolveMissingSample(library.getChildFile("Samples/tone.wav").getFullPathName()),
        library.getChildFile("Samples/moved/tone.wav").getFullPathName());
    // Not below its own folder: the remembered folder is next, and without one (or a match
    // there) the answer is empty when no one may be asked.
    const juce::String missing = library.getChildFile("Samples/other.wav").getFullPathName();
    processor.getSettings()->setValue("missing folder",
                                      home.folder.getChildFile("Nowhere").getFullPathName());
    EXPECT_EQ(processor.resolveMissingSample(missing), juce::String());
    processor.getSettings()->setValue("missing folder",
                                      home.folder.getChildFile("Elsewhere").getFullPathName());
    EXPECT_EQ(processor.resolveMissingSample(missing),
              home.folder.getChildFile("Elsewhere/other.wav").getFullPathName());
}

TEST(MissingSampleSearch, ALoadFindsASampleMovedIntoASubfolder)
{
    TemporaryHome home;
    const juce::File library = home.folder.getChildFile("Library");
    writeTone(library.getChildFile("Samples/sub/tone.wav"));
    const juce::File file = library.getChildFile("Moved.pnq");
    writeOneZoneInstrument(file, "Samples\\tone.wav");

    CTrov processor;
    processor.askForSampleFolder = nullptr;
    processor.selectInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitServingMessages(processor));
    ASSERT_TRUE(processor.didLastLoadSucceed());
    ASSERT_EQ(processor.engine.getNumGroups(), 1);
    EXPECT_EQ(processor.engine.groups[0]->zones.size(), 1u);
}

TEST(MissingSampleSearch, TheUsersPickIsRememberedAndSearchedAnswersTooLongAreEmpty)
{
    TemporaryHome home;
    CTrov processor;
    const juce::File picked = home.folder.getChildFile("Picked");
    writeFile(picked.getChildFile("x/found.wav"));
    const juce::String missing = home.folder.getChildFile("Lib/found.wav").getFullPathName();
    processor.getSettings()->setValue("missing folder",
                                      home.folder.getChildFile("Nowhere").getFullPathName());

    juce::String askedTitle;
    processor.askForSampleFolder = [&](const juce::String& title, const juce::File&)
    {
        askedTitle = title;
        return juce::String();
    };
    EXPECT_EQ(processor.resolveMissingSample(missing), juce::String()); // cancelled
    EXPECT_EQ(askedTitle, juce::String("Locate Sample Folder for found.wav"));
    EXPECT_EQ(processor.getSettings()->getValue("missing folder"),
              home.folder.getChildFile("Nowhere").getFullPathName());

    const juce::File empty = home.folder.getChildFile("Empty");
    ASSERT_TRUE(empty.createDirectory());
    processor.askForSampleFolder = [&](const juce::String&, const juce::File&)
    { return empty.getFullPathName(); };
    EXPECT_EQ(processor.resolveMissingSample(missing), juce::String());
    EXPECT_EQ(processor.getSettings()->getValue("missing folder"), empty.getFullPathName());

    processor.askForSampleFolder = [&](const juce::String&, const juce::File&)
    { return picked.getFullPathName(); };
    EXPECT_EQ(processor.resolveMissingSample(missing),
              picked.getChildFile("x/found.wav").getFullPathName());

    // The engine's answer buffer holds 511 bytes and a NUL: a longer answer is no answer.
    juce::File deep = home.folder.getChildFile("Deep");
    while (deep.getFullPathName().length() < 520)
        deep = deep.getChildFile("folder-with-a-long-name");
    writeFile(deep.getChildFile("far.wav"));
    processor.askForSampleFolder = [&](const juce::String&, const juce::File&)
    { return home.folder.getChildFile("Deep").getFullPathName(); };
    char answer[512];
    std::memset(answer, 'x', sizeof answer);
    processor.locateMissingSample(
        home.folder.getChildFile("Lib/far.wav").getFullPathName().toRawUTF8(), answer);
    EXPECT_EQ(answer[0], '\0');
    processor.askForSampleFolder = [&](const juce::String&, const juce::File&)
    { return picked.getFullPathName(); };
    processor.locateMissingSample(missing.toRawUTF8(), answer);
    EXPECT_EQ(juce::String(answer), picked.getChildFile("x/found.wav").getFullPathName());
}

TEST(MissingSampleSearch, AHostThatClosesThePlugInWhileTheChooserIsOpenNeitherHangsNorCrashes)
{
    // The chooser runs the event loop, and a host whose windows share it may close the
    // plug-in from there: the processor goes while its own search waits on the stack.
    TemporaryHome home;
    const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
    writeOneZoneInstrument(file, "Samples\\gone.wav");
    const juce::File nowhere = home.folder.getChildFile("Nowhere");
    const juce::File picked = home.folder.getChildFile("Picked");
    writeFile(picked.getChildFile("gone.wav"));

    auto processor = std::make_unique<CTrov>();
    processor->getSettings()->setValue("missing folder", nowhere.getFullPathName());
    std::atomic<bool> answered{false};
    processor->askForSampleFolder = [&](const juce::String&, const juce::File&)
    {
        processor.reset();
        answered = true;
        return picked.getFullPathName();
    };
    processor->selectInstrument(-1, file.getFullPathName(), {}, false);
    for (int waited = 0; !answered && waited < loaderTimeout; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_TRUE(answered.load());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    // The same search called on the message thread itself gives the engine no answer.
    auto direct = std::make_unique<CTrov>();
    direct->askForSampleFolder = [&](const juce::String&, const juce::File&)
    {
        direct.reset();
        return picked.getFullPathName();
    };
    char answer[512];
    std::memset(answer, 'x', sizeof answer);
    CTrov* const searching = direct.get();
    searching->locateMissingSample(
        home.folder.getChildFile("Elsewhere/gone.wav").getFullPathName().toRawUTF8(), answer);
    EXPECT_EQ(direct, nullptr);
    EXPECT_EQ(answer[0], '\0');

    // The closed plug-ins took nothing from the answers, the folder included.
    CTrov reopened;
    EXPECT_EQ(reopened.getSettings()->getValue("missing folder"), nowhere.getFullPathName());
}
