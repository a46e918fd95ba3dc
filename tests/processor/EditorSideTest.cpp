/*
 * Tests the CTrov processor's editor-facing behaviour: the missing-sample search, the folder
 * chooser's lifetime when editors, processors or later selections go, editor refresh requests and
 * load-failure messages. The search cases cover search-path matching, the order of own folder,
 * remembered folder and user's pick, time budgets and never walking the root. Helpers at the top
 * write instruments and WAV files into a temporary home, stand in for the editor and the folder
 * chooser, slow and count the search's walk steps, capture JUCE's log, and destroy a processor on
 * a chosen thread while the message loop runs. Loads and questions post work to the message
 * thread, so most waits here keep serving messages through runMessagesUntil or
 * waitServingMessages. Tests that attach an editor detach it again before the editor goes out of
 * scope.
 */
#include "ProcessorTesting.h"

#include "engine/MGroup.h"
#include "processor/MissingSampleSearch.h"
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// Upper bound in milliseconds for every wait loop here; runMessagesUntil and waitUntilWalking give
// up after it, so a hang fails a test instead of blocking the whole run.
constexpr int loaderTimeout = 10000;

// The parent folder is created first because replaceWithText does not create it; an ASSERT_TRUE in
// a void helper returns only from the helper, so the calling test goes on after a failure here.
void writeFile(const juce::File& file, const std::string& text = "x")
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
}

// Writes a decodable 16-bit mono PCM WAV of 400 samples, each 1000, so a load that finds it can
// make a zone from it, which writeFile's text placeholder cannot give.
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
    // Naming the instrument after its file gives each written file a distinct instrument name.
    instrument.name = file.getFileNameWithoutExtension().toStdString();
    instrument.vendor = "Velmorra";
    auto& group = instrument.groups.emplace_back();
    group.name = "Main";
    group.zones.emplace_back().samplePath = samplePath;
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
}

/** An editor as the processor sees it, on screen or not. */
class FakeEditor : public EditorLink
{
public:
    // Overlay, progress and rebuild calls do nothing; only isOnScreen and showMessage matter here.
    // The first decides whether a folder question may be asked, and the second records each
    // message for the LoadFailureBox checks.
    explicit FakeEditor(bool shown) : onScreen(shown) {}
    void setLoadingOverlayColour(std::int32_t) override {}
    void showLoadingOverlay(int) override {}
    void hideLoadingOverlay() override {}
    void setLoadingProgress(float) override {}
    void rebuildPlayer() override {}
    bool isOnScreen() const override { return onScreen; }
    void showMessage(const EditorMessage& message) override { messages.push_back(message); }

    // Every message the processor showed, in order; the tests read it after detachEditor.
    std::vector<EditorMessage> messages;

private:
    // Fixed at construction, so an editor made with false is never seen as shown, whatever the
    // processor does.
    bool onScreen;
};

/** A folder chooser that answers with the pick as soon as it opens. */
CTrov::SampleFolderAsker answering(const juce::String& pick, juce::String* askedTitle = nullptr)
{
    // The pick is captured by value, so the lambda outlives the caller's string. It answers
    // synchronously inside the call, before any window exists, and returns no window, so the
    // processor sees an answered question with nothing to close. An empty pick models a cancelled
    // chooser.
    return [pick, askedTitle](const juce::String& title, const juce::File&,
                              std::function<void(const juce::String&)> answer)
    {
        // Lets a test check the title the processor asked with, e.g. "Locate Sample Folder for
        // found.wav".
        if (askedTitle != nullptr)
            *askedTitle = title;
        answer(pick);
        return std::unique_ptr<UserQuestion::Window>();
    };
}

/** A folder chooser that stays open until it is closed, as a user who does not answer. */
struct OpenChooser
{
    // The object the processor holds while the question is open; its constructor and destructor
    // set open and count live windows, so a test sees whether and when the processor destroyed it.
    struct Window : UserQuestion::Window
    {
        explicit Window(OpenChooser& c) : chooser(c)
        {
            chooser.open = true;
            ++chooser.alive;
        }
        ~Window() override
        {
            chooser.open = false;
            --chooser.alive;
        }
        // A reference back to the chooser, so the OpenChooser must outlive every window it made.
        OpenChooser& chooser;
    };

    // Never calls the answer, so the question stays open until the processor destroys the returned
    // window; opened counts each question asked, answered or not.
    CTrov::SampleFolderAsker asker()
    {
        return
            [this](const juce::String&, const juce::File&, std::function<void(const juce::String&)>)
        {
            ++opened;
            return std::make_unique<Window>(*this);
        };
    }

    // Atomics, because a destroying thread may write these while the test's loop reads them on the
    // message thread.
    std::atomic<bool> open{false};
    std::atomic<int> opened{0};
    // Windows made and not yet destroyed: 1 after a second question replaced the first, 0 once all
    // are gone.
    std::atomic<int> alive{0};
};

// Runs the message loop in 10 ms slices until the condition holds or about loaderTimeout ms pass.
// It does not report which happened, so callers check the condition again afterwards; a condition
// already true runs no messages.
void runMessagesUntil(const std::function<bool()>& condition)
{
    for (int waited = 0; !condition() && waited < loaderTimeout; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

/** Milliseconds since a start, on a clock that only goes forward. */
struct Stopwatch
{
    // start is read once at construction; a start of 1000.0 read again at 1250.5 gives 250.5.
    double elapsed() const { return juce::Time::getMillisecondCounterHiRes() - start; }
    const double start = juce::Time::getMillisecondCounterHiRes();
};

/** Makes as many empty folders below a folder, so that a walk below it has as many steps. */
void makeFolders(const juce::File& below, int count)
{
    // Names run from "folder 0" to "folder count-1"; with slowFolders = 200 and 30 ms per step, a
    // full walk takes at least 6000 ms.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(below.getChildFile("folder " + juce::String(i)).createDirectory());
}

/**
    Slows each step of the processor's missing-sample walks, as a big home on a slow disk
    does, and counts the steps. The count outlives this object: a walk may outlive a test that
    failed early.
*/
class SlowWalks
{
public:
    // The lambda captures the shared counter by copy (steps = steps), not this, so a walk still
    // running after this object is gone counts into a live counter instead of freed memory.
    SlowWalks(CTrov& processor, int millisecondsPerStep)
    {
        processor.missingSampleSearchLimits.eachWalkStep = [steps = steps, millisecondsPerStep]
        {
            ++*steps;
            // Sleeps on the thread doing the walk, so each step costs that walk
            // millisecondsPerStep; 0 only counts.
            juce::Thread::sleep(millisecondsPerStep);
        };
    }

    int count() const { return steps->load(); }

    // Polls every 5 ms on the calling thread without serving messages; true as soon as one step is
    // counted, false after about loaderTimeout ms with none.
    bool waitUntilWalking() const
    {
        for (int waited = 0; count() == 0 && waited < loaderTimeout; waited += 5)
            juce::Thread::sleep(5);
        return count() > 0;
    }

private:
    const std::shared_ptr<std::atomic<int>> steps = std::make_shared<std::atomic<int>>(0);
};

/** Records what JUCE logs, from any thread, while it lives; the previous logger returns. */
class LoggedLines : public juce::Logger
{
public:
    // Installs this logger and keeps the one it replaced for the destructor to restore, so nested
    // instances must end in reverse order of creation.
    LoggedLines() : previous(juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger(this);
    }
    ~LoggedLines() override { juce::Logger::setCurrentLogger(previous); }

    juce::String text() const
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return lines.joinIntoString("\n");
    }

protected:
    // JUCE may call this from any thread that logs, hence the mutex; lines keeps every message in
    // order for text() to join with newlines.
    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard(mutex);
        lines.add(message);
    }

private:
    juce::Logger* const previous;
    mutable std::mutex mutex;
    juce::StringArray lines;
};

/** The threads a host destroys a processor on. */
enum class Destroyer
{
    messageThread,
    // The host thread takes a MessageManagerLock, so the destructor runs while the message thread
    // is paused outside its loop.
    hostThreadHoldingTheMessageThreadsLock,
    hostThread
};

/** How a processor's editor goes: closed (no destroyer), or with the processor. */
const std::pair<std::optional<Destroyer>, const char*> editorClosesOrDestroyers[] = {
    {std::nullopt, "the editor closes"},
    {Destroyer::messageThread, "destroyed on the message thread"},
    {Destroyer::hostThreadHoldingTheMessageThreadsLock,
     "destroyed on a host thread that holds the message thread's lock"},
    {Destroyer::hostThread, "destroyed on another thread"},
};

/**
    Destroys the processor on the thread given while this thread, the message thread, serves
    posted calls; the milliseconds the destruction took, or -1 when it did not end in time.
*/
double destroyOn(Destroyer destroyer, std::unique_ptr<CTrov>& processor)
{
    // -1 marks a destruction not yet ended; an ended one stores 0 or more.
    std::atomic<double> milliseconds{-1.0};
    // Captures by reference: the pointer and the result live on this frame, which the thread
    // cannot outlive because it is joined below.
    const auto destroy = [&]
    {
        const Stopwatch stopwatch;
        processor.reset();
        milliseconds = stopwatch.elapsed();
    };
    std::thread host;
    switch (destroyer)
    {
    case Destroyer::messageThread:
        // On the message thread the destruction runs inline, so it has ended before the wait below
        // starts.
        destroy();
        break;
    case Destroyer::hostThreadHoldingTheMessageThreadsLock:
        host = std::thread(
            [&]
            {
                // Blocks until the message thread, serving the loop below, hands over its lock;
                // the destruction then runs as if on the message thread.
                const juce::MessageManagerLock lock;
                destroy();
            });
        break;
    case Destroyer::hostThread:
        host = std::thread(destroy);
        break;
    }
    // This thread keeps serving posted calls while another thread destroys, so a destructor that
    // waits on the message thread can still end; after about loaderTimeout ms without an end,
    // milliseconds stays -1.
    runMessagesUntil([&] { return milliseconds >= 0.0; });
    // Joined even after a timed-out wait, so a destruction that never ends blocks here instead of
    // outliving the captured frame.
    if (host.joinable())
        host.join();
    return milliseconds;
}

// A walk far longer than the 5.5 s after which JUCE's thread pool would kill its thread.
constexpr int slowFolders = 200;
// 200 folders at 30 ms a step make a full walk of at least 6000 ms, past that 5.5 s, so a loader
// that waited for the walk or a pool that killed it shows in the timings and the log.
constexpr int slowStepMilliseconds = 30;
} // namespace

// With no selection the box names no vendor; the version lines are compared as fixed text.
TEST(InfoBox, NamesTheVendorOnlyWithAnInstrumentLoaded)
{
    TemporaryHome home;
    CTrov processor;
    EXPECT_EQ(
        processor.getInfoBoxText(),
        juce::String("Vendor: No instrument loaded\nEngine Version: 2.93\nPlayer Version: 2.9.3"));
}

// Each case calls the static search with a semicolon-separated list of folders and a pattern, and
// expects the full path of the match or an empty string.
TEST(MissingSampleSearch, FindsTheFirstMatchBelowTheFoldersOfASearchPath)
{
    TemporaryHome home;
    const juce::File a = home.folder.getChildFile("a");
    const juce::File b = home.folder.getChildFile("b");
    writeFile(a.getChildFile("deep/er/Kick.WAV"));
    writeFile(b.getChildFile("soft.wav"));
    // A file with no extension; the comma case accepts it or soft.wav, whichever the search
    // returns.
    writeFile(b.getChildFile("Hit"));

    // A semicolon separates the folders of a search path.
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
        // "found" is a marker, not a path: that case passes when either of b's two files comes
        // back.
        if (c.expected == "found")
            EXPECT_TRUE(found == b.getChildFile("soft.wav").getFullPathName() ||
                        found == b.getChildFile("Hit").getFullPathName())
                << c.label;
        else
            EXPECT_EQ(found, c.expected) << c.label;
    }
}

// Checks the order of automatic places: below the missing sample's own folder first, then the
// folder remembered under the "missing folder" setting.
TEST(MissingSampleSearch, LooksBelowTheSamplesOwnFolderThenTheRememberedOne)
{
    TemporaryHome home;
    CTrov processor;
    // A null asker means no user can be asked, so a miss in both places yields an empty string.
    processor.askForSampleFolder = nullptr;
    const juce::File library = home.folder.getChildFile("Library");
    writeFile(library.getChildFile("Samples/moved/tone.wav"));
    writeFile(home.folder.getChildFile("Elsewhere/other.wav"));

    // tone.wav moved one level down, into Samples/moved, and is found there below its own folder
    // with no remembered folder involved.
    EXPECT_EQ(
        processor.resolveMissingSample(library.getChildFile("Samples/tone.wav").getFullPathName()),
        library.getChildFile("Samples/moved/tone.wav").getFullPathName());
    // Not below its own folder: the remembered folder is next, and without one (or a match
    // there) the answer is empty when no one may be asked.
    const juce::String missing = library.getChildFile("Samples/other.wav").getFullPathName();
    // A remembered folder that does not exist gives no match rather than an error.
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
    // The backslash path names Samples/tone.wav beside the instrument, but the file lives in
    // Samples/sub, so the zone comes only from the search.
    writeOneZoneInstrument(file, "Samples\\tone.wav");

    CTrov processor;
    processor.askForSampleFolder = nullptr;
    processor.selectInstrument(-1, file.getFullPathName(), {}, false);
    // The load runs asynchronously; one group holding one zone shows the moved sample was found
    // and loaded.
    ASSERT_TRUE(waitServingMessages(processor));
    ASSERT_TRUE(processor.didLastLoadSucceed());
    ASSERT_EQ(processor.engine.getNumGroups(), 1);
    EXPECT_EQ(processor.engine.groups[0]->zones.size(), 1u);
}

TEST(MissingSampleSearch, TheUsersPickIsRememberedAndSearchedAnswersTooLongAreEmpty)
{
    TemporaryHome home;
    CTrov processor;
    FakeEditor editor(true);
    processor.attachEditor(editor);
    const juce::File picked = home.folder.getChildFile("Picked");
    writeFile(picked.getChildFile("x/found.wav"));
    const juce::String missing = home.folder.getChildFile("Lib/found.wav").getFullPathName();
    processor.getSettings()->setValue("missing folder",
                                      home.folder.getChildFile("Nowhere").getFullPathName());

    juce::String askedTitle;
    // The empty answer leaves the result empty and the remembered folder unchanged.
    processor.askForSampleFolder = answering({}, &askedTitle);
    EXPECT_EQ(processor.resolveMissingSample(missing), juce::String()); // cancelled
    EXPECT_EQ(askedTitle, juce::String("Locate Sample Folder for found.wav"));
    EXPECT_EQ(processor.getSettings()->getValue("missing folder"),
              home.folder.getChildFile("Nowhere").getFullPathName());

    const juce::File empty = home.folder.getChildFile("Empty");
    ASSERT_TRUE(empty.createDirectory());
    // An existing but empty folder is still remembered: the setting follows the user's pick, not
    // whether the search below it matched.
    processor.askForSampleFolder = answering(empty.getFullPathName());
    EXPECT_EQ(processor.resolveMissingSample(missing), juce::String());
    EXPECT_EQ(processor.getSettings()->getValue("missing folder"), empty.getFullPathName());

    // The pick is walked recursively: found.wav sits one level down, in x.
    processor.askForSampleFolder = answering(picked.getFullPathName());
    EXPECT_EQ(processor.resolveMissingSample(missing),
              picked.getChildFile("x/found.wav").getFullPathName());

    // The engine's answer buffer holds 511 bytes and a NUL: a longer answer is no answer.
    juce::File deep = home.folder.getChildFile("Deep");
    // Appends 23-character folder names until the path passes 520 characters, so far.wav's full
    // path cannot fit the 512-byte buffer.
    while (deep.getFullPathName().length() < 520)
        deep = deep.getChildFile("folder-with-a-long-name");
    writeFile(deep.getChildFile("far.wav"));
    processor.askForSampleFolder = answering(home.folder.getChildFile("Deep").getFullPathName());
    char answer[512];
    // Filling with 'x' first shows the call writes the NUL itself rather than finding a buffer
    // empty by chance.
    std::memset(answer, 'x', sizeof answer);
    processor.locateMissingSample(
        home.folder.getChildFile("Lib/far.wav").getFullPathName().toRawUTF8(), answer);
    EXPECT_EQ(answer[0], '\0');
    processor.askForSampleFolder = answering(picked.getFullPathName());
    // An answer that fits is copied whole into the same buffer and read back as a NUL-terminated
    // string.
    processor.locateMissingSample(missing.toRawUTF8(), answer);
    EXPECT_EQ(juce::String(answer), picked.getChildFile("x/found.wav").getFullPathName());
    processor.detachEditor(editor);
}

TEST(MissingSampleSearch, NobodyIsAskedUnlessAnEditorIsOnScreenAndTheLoadNeverWaitsForIt)
{
    // A host that scans, renders or restores a session with the editor closed, or whose
    // message thread does not run at all, must never see a window nor wait for one.
    struct Case
    {
        const char* label;
        bool attached;
        bool onScreen;
    };
    const Case cases[] = {
        {"no editor", false, false},
        {"an editor the host has not shown", true, false},
    };
    for (const Case& c : cases)
    {
        TemporaryHome home;
        const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
        writeOneZoneInstrument(file, "Samples\\gone.wav");
        CTrov processor;
        processor.getSettings()->setValue("missing folder",
                                          home.folder.getChildFile("Nowhere").getFullPathName());
        int asked = 0;
        // Counts calls and returns no window, so a question asked would show as asked > 0 without
        // blocking the load.
        processor.askForSampleFolder = [&asked](const juce::String&, const juce::File&,
                                                std::function<void(const juce::String&)>)
        {
            ++asked;
            return std::unique_ptr<UserQuestion::Window>();
        };
        FakeEditor editor(c.onScreen);
        if (c.attached)
            processor.attachEditor(editor);
        processor.selectInstrument(-1, file.getFullPathName(), {}, false);
        // With an editor attached the load is awaited while serving messages; without one the
        // loader must reach idle on its own.
        if (c.attached)
            EXPECT_TRUE(waitServingMessages(processor)) << c.label;
        else // not one message served
            EXPECT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout)) << c.label;
        // Neither case may ask: not attached at all, or attached but not on screen.
        EXPECT_EQ(asked, 0) << c.label;
        // As if the user had cancelled: the zone is dropped, and nothing is remembered.
        EXPECT_EQ(processor.getSettings()->getValue("missing folder"),
                  home.folder.getChildFile("Nowhere").getFullPathName())
            << c.label;
        if (c.attached)
            processor.detachEditor(editor);
    }
}

TEST(MissingSampleSearch, AnOpenChooserClosesUnansweredWhenItsEditorOrItsProcessorGoes)
{
    // However the host ends it, the load waiting for the answer goes on at once.
    for (const auto& [destroyer, label] : editorClosesOrDestroyers)
    {
        TemporaryHome home;
        const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
        writeOneZoneInstrument(file, "Samples\\gone.wav");
        auto processor = std::make_unique<CTrov>();
        processor->getSettings()->setValue("missing folder",
                                           home.folder.getChildFile("Nowhere").getFullPathName());
        OpenChooser chooser;
        processor->askForSampleFolder = chooser.asker();
        FakeEditor editor(true);
        processor->attachEditor(editor);
        processor->selectInstrument(-1, file.getFullPathName(), {}, false);
        // The chooser never answers; the loop serves messages until the loader has asked and the
        // window exists.
        runMessagesUntil([&] { return chooser.open.load(); });
        ASSERT_TRUE(chooser.open) << label;
        EXPECT_TRUE(processor->hasOpenQuestion()) << label;

        // No destroyer: only the editor closes and the processor lives on.
        if (!destroyer)
        {
            // Detaching destroys the open window at once; the load then goes on without the sample
            // and still counts as succeeded.
            processor->detachEditor(editor);
            EXPECT_FALSE(chooser.open) << label;
            EXPECT_TRUE(waitServingMessages(*processor)) << label;
            EXPECT_TRUE(processor->didLastLoadSucceed()) << label;
            processor.reset();
        }
        else
            EXPECT_GE(destroyOn(*destroyer, processor), 0.0) << label;
        // Whatever the ending, the window must be gone and exactly one question must have been
        // asked for the load.
        runMessagesUntil([&] { return !chooser.open; });
        EXPECT_FALSE(chooser.open) << label;
        EXPECT_EQ(chooser.opened, 1) << label;
    }
}

TEST(MissingSampleSearch, AHostThatClosesThePlugInWhileTheChooserOpensNeitherHangsNorCrashes)
{
    // A chooser may run the event loop, and a host whose windows share it may close the
    // plug-in from there: the processor goes while its own search is on the stack.
    TemporaryHome home;
    const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
    writeOneZoneInstrument(file, "Samples\\gone.wav");
    const juce::File nowhere = home.folder.getChildFile("Nowhere");
    const juce::File picked = home.folder.getChildFile("Picked");
    writeFile(picked.getChildFile("gone.wav"));
    FakeEditor editor(true);

    auto processor = std::make_unique<CTrov>();
    processor->getSettings()->setValue("missing folder", nowhere.getFullPathName());
    processor->attachEditor(editor);
    std::atomic<bool> answered{false};
    // The asker destroys its own processor before answering, as a host closing the plug-in from
    // within a chooser's event loop would, and then calls the answer with that processor gone.
    processor->askForSampleFolder =
        [&](const juce::String&, const juce::File&, std::function<void(const juce::String&)> answer)
    {
        processor.reset();
        answer(picked.getFullPathName());
        answered = true;
        return std::unique_ptr<UserQuestion::Window>();
    };
    // The asker is reached while this thread serves messages; if it never is, the assertion below
    // fails the test.
    processor->selectInstrument(-1, file.getFullPathName(), {}, false);
    runMessagesUntil([&] { return answered.load(); });
    ASSERT_TRUE(answered.load());
    // 50 ms more of messages, so any work posted by the gone processor runs now, inside this test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    // The same search called on the message thread itself gives the engine no answer.
    auto direct = std::make_unique<CTrov>();
    direct->attachEditor(editor);
    direct->askForSampleFolder =
        [&](const juce::String&, const juce::File&, std::function<void(const juce::String&)> answer)
    {
        direct.reset();
        answer(picked.getFullPathName());
        return std::unique_ptr<UserQuestion::Window>();
    };
    char answer[512];
    std::memset(answer, 'x', sizeof answer);
    // A raw pointer, because direct is reset inside the call; this time the search is called on
    // the message thread itself, not by a load.
    CTrov* const searching = direct.get();
    searching->locateMissingSample(
        home.folder.getChildFile("Elsewhere/gone.wav").getFullPathName().toRawUTF8(), answer);
    // direct is null, so the asker ran synchronously inside locateMissingSample.
    EXPECT_EQ(direct, nullptr);
    EXPECT_EQ(answer[0], '\0');

    // The closed plug-ins took nothing from the answers, the folder included.
    CTrov reopened;
    EXPECT_EQ(reopened.getSettings()->getValue("missing folder"), nowhere.getFullPathName());
}

TEST(MissingSampleSearch, AProcessorDestroyedDuringASlowSearchEndsItsLoaderAtOnce)
{
    // A host's scan destroys the instance it created at once, whichever thread it uses: the
    // walk below a big home must not hold up the destruction, nor be killed.
    for (const auto& [destroyer, label] : editorClosesOrDestroyers)
    {
        // The entry without a destroyer only closes an editor, which this test does not cover.
        if (!destroyer)
            continue;
        TemporaryHome home;
        const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
        writeOneZoneInstrument(file, "Samples\\gone.wav");
        makeFolders(home.folder.getChildFile("Library/Samples"), slowFolders);
        // Installed before the processor exists, so any log line from its destruction is captured.
        const LoggedLines logged;
        auto processor = std::make_unique<CTrov>();
        SlowWalks walks(*processor, slowStepMilliseconds);
        processor->selectInstrument(-1, file.getFullPathName(), {}, false);
        // Destruction starts only once a step is counted, so it interrupts a walk already under
        // way.
        ASSERT_TRUE(walks.waitUntilWalking()) << label;

        const double milliseconds = destroyOn(*destroyer, processor);
        EXPECT_GE(milliseconds, 0.0) << label;
        // Under 1000 ms, against at least 6000 ms for the full walk: the destruction must stop the
        // walk rather than wait for it.
        EXPECT_LT(milliseconds, 1000.0) << label;
        EXPECT_FALSE(logged.text().contains("killing thread by force")) << label;
    }
}

TEST(MissingSampleSearch, ALaterSelectionStopsASlowSearchAndLoads)
{
    // The search of the superseded load stops; that load goes on without its sample, asks
    // nobody and reports nothing, and the selected instrument loads.
    struct Case
    {
        const char* label;
        bool withEditor; // selected then from a host thread, as the message thread serves
    };
    const Case cases[] = {
        {"a host's program change on the message thread, no editor", false},
        {"a selection from a host thread with an editor on screen", true},
    };
    for (const Case& c : cases)
    {
        TemporaryHome home;
        const juce::File missing = home.folder.getChildFile("Library/Missing.pnq");
        writeOneZoneInstrument(missing, "Samples\\gone.wav");
        makeFolders(home.folder.getChildFile("Library/Samples"), slowFolders);
        const juce::File later = home.folder.getChildFile("Library/Later.pnq");
        // Loading Later gives two groups, which tells its success apart from the one group of the
        // missing instrument.
        writeGroupsOnlyInstrument(later, "Later", "Velmorra");

        CTrov processor;
        SlowWalks walks(processor, slowStepMilliseconds);
        OpenChooser chooser;
        processor.askForSampleFolder = chooser.asker();
        int failures = 0;
        // Counts failure reports; the superseded load must not report, and the later one succeeds.
        processor.reportLoadFailure = [&failures](const juce::String&, const juce::String&)
        { ++failures; };
        FakeEditor editor(true);
        if (c.withEditor)
            processor.attachEditor(editor);
        processor.selectInstrument(-1, missing.getFullPathName(), {}, false);
        ASSERT_TRUE(walks.waitUntilWalking()) << c.label;

        std::atomic<double> selectionMilliseconds{-1.0};
        const auto selectLater = [&]
        {
            const Stopwatch stopwatch;
            processor.selectInstrument(-1, later.getFullPathName(), {}, false);
            selectionMilliseconds = stopwatch.elapsed();
        };
        std::thread host;
        // With an editor, the selection comes from another thread while this one serves messages,
        // as a host would do it.
        if (c.withEditor)
            host = std::thread(selectLater);
        else
            selectLater();
        runMessagesUntil([&] { return selectionMilliseconds >= 0.0; });
        if (host.joinable())
            host.join();
        EXPECT_LT(selectionMilliseconds, 1000.0) << c.label;
        // Fewer than 100 of the 200 steps, about 3000 ms at 30 ms a step: the walk stopped instead
        // of running out.
        EXPECT_LT(walks.count(), slowFolders / 2) << c.label;

        ASSERT_TRUE(waitServingMessages(processor)) << c.label;
        EXPECT_EQ(processor.getLoadedPath(), later.getFullPathName()) << c.label;
        EXPECT_TRUE(processor.didLastLoadSucceed()) << c.label;
        EXPECT_EQ(processor.engine.getNumGroups(), 2) << c.label;
        // No question opened, even with an editor on screen: the superseded load asks nobody.
        EXPECT_EQ(chooser.opened, 0) << c.label;
        EXPECT_EQ(failures, 0) << c.label;
        if (c.withEditor)
            processor.detachEditor(editor);
    }
}

TEST(MissingSampleSearch, ALaterSelectionClosesTheChooserOfTheLoadItReplacesOnly)
{
    TemporaryHome home;
    const juce::File first = home.folder.getChildFile("Library/First.pnq");
    const juce::File second = home.folder.getChildFile("Library/Second.pnq");
    writeOneZoneInstrument(first, "Samples\\first.wav");
    writeOneZoneInstrument(second, "Samples\\second.wav");
    CTrov processor;
    processor.getSettings()->setValue("missing folder",
                                      home.folder.getChildFile("Nowhere").getFullPathName());
    OpenChooser chooser;
    processor.askForSampleFolder = chooser.asker();
    FakeEditor editor(true);
    processor.attachEditor(editor);
    // The first load asks about first.wav, and its chooser stays open unanswered.
    processor.selectInstrument(-1, first.getFullPathName(), {}, false);
    runMessagesUntil([&] { return chooser.open.load(); });
    ASSERT_EQ(chooser.opened, 1);

    std::atomic<bool> selected{false};
    // A second selection from a host thread; the loop serves messages until it has returned and
    // its own question opened.
    std::thread host(
        [&]
        {
            processor.selectInstrument(-1, second.getFullPathName(), {}, false);
            selected = true;
        });
    runMessagesUntil([&] { return selected && chooser.opened == 2; });
    host.join();
    // 100 ms more of messages, so a stray question or a late close would show in the counts.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(chooser.opened, 2);
    EXPECT_EQ(chooser.alive, 1) << "the first question's window closed, the second's open";
    EXPECT_TRUE(processor.hasOpenQuestion());
    EXPECT_EQ(processor.getRequestedPath(), second.getFullPathName());

    // Detaching closes the second window too; the second load then ends, loaded without its
    // sample.
    processor.detachEditor(editor);
    EXPECT_EQ(chooser.alive, 0);
    EXPECT_TRUE(waitServingMessages(processor));
    EXPECT_EQ(processor.getLoadedPath(), second.getFullPathName());
}

TEST(MissingSampleSearch, TheFileSystemsRootIsNeverWalked)
{
    // A sample path that climbs to the root, or a remembered folder that is the root, would
    // have the search read every disk of the machine.
    TemporaryHome home;
    // A random name makes a file of that name unlikely anywhere, so a search that reached the root
    // would walk everything and still miss.
    const juce::String unique = juce::Uuid().toString();
    struct Case
    {
        const char* label;
        juce::String samplePath;
        juce::String remembered;
    };
    const Case cases[] = {
        {"the sample's own folder", "/gone-" + unique + ".wav",
         home.folder.getChildFile("Nowhere").getFullPathName()},
        {"the remembered folder", "Samples\\gone-" + unique + ".wav", "/"},
    };
    for (const Case& c : cases)
    {
        CTrov processor;
        // No asker, so the automatic places are the only work; a walk of the root would exceed the
        // 1000 ms limit.
        processor.askForSampleFolder = nullptr;
        processor.getSettings()->setValue("missing folder", c.remembered);
        // 0 ms per step: the hook only counts, so the time measured is the search's own.
        SlowWalks walks(processor, 0);
        const Stopwatch stopwatch;
        EXPECT_EQ(processor.resolveMissingSample(c.samplePath), juce::String()) << c.label;
        EXPECT_LT(stopwatch.elapsed(), 1000.0) << c.label;
        EXPECT_LE(walks.count(), 1) << c.label << ": at most the missing folder's step";
    }
}

TEST(MissingSampleSearch, TheAutomaticSearchesOfALoadShareTheirTimeAndTheUsersPickHasItsOwn)
{
    // Two missing samples, each below the remembered folder: the walk below the slow own
    // folder spends the load's time, so the remembered folder is not walked for the first.
    // The user may still be asked, and the pick is walked in time of its own, for the first
    // sample and the second alike: the user is asked once.
    constexpr int budgetMilliseconds = 300;
    constexpr int stepMilliseconds = 20;
    struct Case
    {
        const char* label;
        bool userAnswers;
        std::size_t zonesLoaded;
    };
    const Case cases[] = {
        {"nobody to ask", false, 0},
        {"the user picks the folder", true, 2},
    };
    for (const Case& c : cases)
    {
        TemporaryHome home;
        const juce::File file = home.folder.getChildFile("Library/Missing.pnq");
        trov::test::PnqInstrument instrument;
        instrument.name = "Missing";
        instrument.vendor = "Velmorra";
        auto& group = instrument.groups.emplace_back();
        group.name = "Main";
        group.zones.emplace_back().samplePath = "Samples\\one.wav";
        group.zones.emplace_back().samplePath = "Samples\\two.wav";
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
        makeFolders(home.folder.getChildFile("Library/Samples"), slowFolders);
        const juce::File remembered = home.folder.getChildFile("Remembered");
        writeTone(remembered.getChildFile("one.wav"));
        writeTone(remembered.getChildFile("two.wav"));

        CTrov processor;
        processor.getSettings()->setValue("missing folder", remembered.getFullPathName());
        // 300 ms are shared by all automatic walks of one load; 200 folders at 20 ms a step would
        // need 4000 ms, so the budget runs out inside the own-folder walk of one.wav.
        processor.missingSampleSearchLimits.automaticWalkPerLoad =
            std::chrono::milliseconds(budgetMilliseconds);
        SlowWalks walks(processor, stepMilliseconds);
        FakeEditor editor(true);
        processor.attachEditor(editor);
        int questions = 0;
        if (c.userAnswers)
            processor.askForSampleFolder = [&questions, pick = remembered.getFullPathName()](
                                               const juce::String&, const juce::File&,
                                               std::function<void(const juce::String&)> answer)
            {
                ++questions;
                answer(pick);
                return std::unique_ptr<UserQuestion::Window>();
            };
        else
            processor.askForSampleFolder = nullptr;
        const Stopwatch stopwatch;
        processor.selectInstrument(-1, file.getFullPathName(), {}, false);
        ASSERT_TRUE(waitServingMessages(processor)) << c.label;
        EXPECT_LT(stopwatch.elapsed(), 5000.0) << c.label;
        // Every step takes its time: the shared time holds so many steps, and the picks add
        // two, one each.
        EXPECT_LE(walks.count(), budgetMilliseconds / stepMilliseconds + 4) << c.label;
        EXPECT_TRUE(processor.didLastLoadSucceed()) << c.label;
        ASSERT_EQ(processor.engine.getNumGroups(), 1) << c.label;
        // With nobody to ask neither zone loads; with a user, the pick covers two.wav too, so both
        // load.
        EXPECT_EQ(processor.engine.groups[0]->zones.size(), c.zonesLoaded) << c.label;
        // One question although two samples miss: the second sample is found in the folder picked
        // for the first.
        EXPECT_EQ(questions, c.userAnswers ? 1 : 0) << c.label;
        processor.detachEditor(editor);
    }
}

TEST(EditorRefresh, EveryKindOfHostParameterAsksTheEditorToRefresh)
{
    TemporaryHome home;
    CTrov processor;
    // Waits until the loader is idle first, so nothing pending from construction is mistaken for a
    // request caused below.
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));
    FakeEditor editor(true);
    processor.attachEditor(editor);
    const struct
    {
        int index;
        const char* kind;
    } cases[] = {{0, "an instrument value"}, {6, "an effect switch"}, {23, "a group value"}};
    for (const auto& c : cases)
    {
        (void)processor.takeRefreshRequest();
        processor.getParameters()[c.index]->setValueNotifyingHost(1.0f);
        EXPECT_TRUE(processor.takeRefreshRequest()) << c.kind;
    }
    processor.detachEditor(editor);
}

TEST(LoadFailureBox, ComesOnlyWhileAnEditorIsAttached)
{
    TemporaryHome home;
    CTrov processor;
    ASSERT_TRUE(waitServingMessages(processor));
    int reports = 0;
    processor.reportLoadFailure = [&reports](const juce::String&, const juce::String&)
    { ++reports; };
    // The first pass keeps the editor until the load ends; the second detaches during the 200 ms
    // sleep, before the message thread has served the load's end.
    for (const bool closedBeforeTheLoadEnds : {false, true})
    {
        // A path of its own each time: a selection of the path already requested is no load.
        const juce::String missing =
            home.folder.getChildFile(closedBeforeTheLoadEnds ? "Gone.pnq" : "Nowhere.pnq")
                .getFullPathName();
        FakeEditor editor(true);
        processor.attachEditor(editor);
        processor.selectInstrument(-1, missing, {}, false);
        // The failed load hands its end to this thread, the message thread, and waits.
        juce::Thread::sleep(200);
        if (closedBeforeTheLoadEnds)
            processor.detachEditor(editor);
        // Serving messages lets the failed load finish either way, reported or not.
        ASSERT_TRUE(waitServingMessages(processor));
        if (!closedBeforeTheLoadEnds)
            processor.detachEditor(editor);
    }
    EXPECT_EQ(reports, 1) << "only the load whose editor stayed open reports its failure";
}

TEST(LoadFailureBox, IsAMessageInsideTheEditorThatNothingWaitsFor)
{
    TemporaryHome home;
    CTrov processor;
    ASSERT_TRUE(waitServingMessages(processor));
    FakeEditor editor(true);
    processor.attachEditor(editor);
    const juce::String missing = home.folder.getChildFile("Nowhere.pnq").getFullPathName();
    processor.selectInstrument(-1, missing, {}, false);
    // Serving messages lets the load end without anyone pressing OK, since the message is only
    // recorded.
    ASSERT_TRUE(waitServingMessages(processor));
    processor.detachEditor(editor);
    ASSERT_EQ(editor.messages.size(), 1u);
    EXPECT_EQ(editor.messages[0].title, processor.getProductName());
    EXPECT_EQ(editor.messages[0].text, "Unable to load this instrument: " + missing);
    EXPECT_EQ(editor.messages[0].buttons, juce::StringArray({"OK"}));
    // No colour is given to this message.
    EXPECT_FALSE(editor.messages[0].colour.has_value());
}
