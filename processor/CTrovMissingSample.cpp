#include "processor/CTrov.h"

#include "editor/AsyncChooser.h"

#include "processor/MissingSampleSearch.h"

namespace
{
constexpr int answerPollMilliseconds = 50;

/** The folder chooser, open until answered or closed. */
class SampleFolderChooser : public UserQuestion::Window
{
public:
    SampleFolderChooser(const juce::String& title, const juce::File& start,
                        std::function<void(const juce::String&)> answer)
        : chooser(AsyncChooser::open({title, start, "*", true}, std::move(answer)))
    {
    }

private:
    std::unique_ptr<AsyncChooser> chooser;
};

bool isMessageThreadOrLockedIt()
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->currentThreadHasLockedMessageManager();
}
} // namespace

std::unique_ptr<UserQuestion::Window>
CTrov::askForSampleFolderWithChooser(const juce::String& title, const juce::File& start,
                                     std::function<void(const juce::String&)> answer)
{
    return std::make_unique<SampleFolderChooser>(title, start, std::move(answer));
}

namespace
{
/** Whether the loader's job running on this thread, if any, was asked to stop. */
bool loaderJobShouldExit()
{
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}
} // namespace

juce::String CTrov::resolveMissingSample(const juce::String& path)
{
    juce::String remembered = settings->getValue(missingFolderKey, {});
    if (remembered.isEmpty())
        remembered = MissingSampleSearch::defaultRememberedFolder();

    // A later selection or the processor's end stops the walk; the load goes on without the
    // sample.
    const auto stopRequested = [this] { return destroying || loaderJobShouldExit(); };
    const auto& limits = missingSampleSearchLimits;
    const juce::String fileName = MissingSampleSearch::fileNameOf(path);
    const juce::String ownFolder = juce::File::isAbsolutePath(path)
                                       ? juce::File(path).getParentDirectory().getFullPathName()
                                       : juce::String();
    for (const juce::String& folder : {ownFolder, remembered})
    {
        // A folder the user picked during this load is walked in time of its own, as it was
        // when picked: the user chose it, and the load's samples are likely all there, even
        // after a fruitless walk has spent the load's shared time.
        std::chrono::steady_clock::duration pickedTimeLeft = limits.pickedFolderWalk;
        const bool pickedThisLoad = folder.isNotEmpty() && folder == folderPickedThisLoad;
        if (auto found = MissingSampleSearch::findFileWithinTime(
                folder, fileName, pickedThisLoad ? pickedTimeLeft : automaticSearchTimeLeft,
                stopRequested, limits.eachWalkStep);
            found.isNotEmpty())
            return found;
    }
    if (stopRequested())
        return {};

    const juce::String pick =
        askUserForSampleFolder("Locate Sample Folder for " + fileName, juce::File(remembered));
    if (pick.isEmpty() || stopRequested())
        return {};
    settings->setValue(missingFolderKey, pick);
    folderPickedThisLoad = pick;
    std::chrono::steady_clock::duration pickedTimeLeft = limits.pickedFolderWalk;
    return MissingSampleSearch::findFileWithinTime(pick, fileName, pickedTimeLeft, stopRequested,
                                                   limits.eachWalkStep);
}

juce::String CTrov::askUserForSampleFolder(const juce::String& title, const juce::File& start)
{
    auto question = std::make_shared<UserQuestion>();
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // Only tests search from here: waiting would stop the window that answers. A question
        // left open is closed, unless the processor went while it was being asked.
        const AliveToken::Watch watch = lifetime.watch();
        openSampleFolderQuestion(question, title, start);
        if (!question->isAnswered() && watch.isAlive())
            closeOpenQuestion();
        return question->getAnswer();
    }
    // Nobody to ask: a host that scans, renders or restores a session with the editor closed
    // never sees a window.
    if (!editorAttached)
        return {};
    juce::MessageManager::callAsync(
        [this, watch = lifetime.watch(), question, title, start]
        {
            // A question given up before its window opened opens none.
            if (question->isAnswered() ||
                !watch.ifAlive([&] { openSampleFolderQuestion(question, title, start); }))
                question->answer({});
        });
    while (!question->waitForAnswer(answerPollMilliseconds))
    {
        if (destroying)
            return {};
        if (loaderJobShouldExit())
        {
            giveUpQuestion(question);
            return {};
        }
    }
    return question->getAnswer();
}

void CTrov::giveUpQuestion(const std::shared_ptr<UserQuestion>& question)
{
    // Its window is closed where windows live, after the call that opens it (calls posted to
    // the message thread run in order). Only this question is closed: a later load may
    // already have opened its own.
    question->answer({});
    juce::MessageManager::callAsync(
        [this, watch = lifetime.watch(), question]
        {
            watch.ifAlive(
                [&]
                {
                    const std::lock_guard<std::mutex> guard(questionLock);
                    if (openQuestion == question)
                        openQuestion.reset();
                });
            question->close();
        });
}

void CTrov::openSampleFolderQuestion(const std::shared_ptr<UserQuestion>& question,
                                     const juce::String& title, const juce::File& start)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const EditorLink* editor = getEditor();
    if (!askForSampleFolder || editor == nullptr || !editor->isOnScreen())
    {
        question->answer({});
        return;
    }
    closeOpenQuestion();
    {
        const std::lock_guard<std::mutex> guard(questionLock);
        openQuestion = question;
    }
    // The window may run the event loop, from which a host may close the plug-in: it is
    // opened through a copy that outlives this processor, and nothing of the processor is
    // touched once it returns.
    const auto ask = askForSampleFolder;
    const std::weak_ptr<UserQuestion> asked = question;
    auto window = ask(title, start,
                      [asked](const juce::String& pick)
                      {
                          if (auto answered = asked.lock())
                              answered->answer(pick);
                      });
    // A window that answered at once is done; one still open stays until it is answered or
    // closed.
    if (window != nullptr && !question->isAnswered())
        question->keepWindow(std::move(window));
}

bool CTrov::hasOpenQuestion() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> guard(questionLock);
    return openQuestion != nullptr && !openQuestion->isAnswered();
}

std::shared_ptr<UserQuestion> CTrov::takeOpenQuestion()
{
    const std::lock_guard<std::mutex> guard(questionLock);
    return std::move(openQuestion);
}

void CTrov::closeOpenQuestion()
{
    if (auto question = takeOpenQuestion())
        question->close();
}

void CTrov::closeOpenQuestionOnDestruction()
{
    // A host may destroy the processor on a thread of its own, holding the message thread's
    // lock or not: the window is closed where windows may be touched, and the asker released
    // at once.
    if (isMessageThreadOrLockedIt())
    {
        closeOpenQuestion();
        return;
    }
    auto question = takeOpenQuestion();
    if (question == nullptr)
        return;
    question->answer({});
    juce::MessageManager::callAsync([question] { question->close(); });
}
