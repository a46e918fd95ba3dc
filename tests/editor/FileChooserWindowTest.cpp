/*
 * Tests that a FileChooserWindow, open without being modal and kept on top, calls its answer
 * callback at most once. Open gives the folder shown, and Cancel or the close button give an empty
 * string. Deleting an unanswered window gives nothing. Open in file mode with no file selected
 * gives no answer. AsyncChooser::open returns a non-modal chooser that, once deleted and the
 * message loop pumped, has neither answered nor left a window on the desktop. Each test is skipped
 * when no X display can be opened.
 */
#include "editor/FileChooserWindow.h"
#include "editor/AsyncChooser.h"

#include "XDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Directory selection: with nothing picked, Open answers with the start folder itself, as the
// "Open" case expects.
constexpr int folderFlags =
    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
// File-only selection: Open with no file selected is expected to give no answer at all, which the
// second test relies on.
constexpr int fileFlags =
    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
} // namespace

TEST(FileChooserWindow, AnswersOnceWithTheFolderShownOrEmptyAndNeverWhenDeletedUnanswered)
{
    TROV_SKIP_WITHOUT_X_DISPLAY();
    const juce::File start = juce::File::getSpecialLocation(juce::File::tempDirectory);
    struct Case
    {
        const char* label;
        void (*act)(FileChooserWindow&);
        std::vector<juce::String> expected;
    };
    // Each case acts on a fresh window and then deletes it. "Open twice" expects a single answer,
    // so a second finish is ignored. "deleted unanswered" expects no call, so destruction never
    // reports on its own.
    const Case cases[] = {
        {"Open", [](FileChooserWindow& w) { w.finish(true); }, {start.getFullPathName()}},
        {"Cancel", [](FileChooserWindow& w) { w.finish(false); }, {juce::String()}},
        {"the close button",
         [](FileChooserWindow& w) { w.closeButtonPressed(); },
         {juce::String()}},
        {"Open twice",
         [](FileChooserWindow& w)
         {
             w.finish(true);
             w.finish(true);
         },
         {start.getFullPathName()}},
        {"deleted unanswered", [](FileChooserWindow&) {}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<juce::String> answers;
        // answers is declared before window so it outlives the callback that captures it by
        // reference.
        auto window = std::make_unique<FileChooserWindow>(
            "Locate Sample Folder for x.wav", start, "*", folderFlags,
            [&answers](const juce::String& pick) { answers.push_back(pick); });
        EXPECT_FALSE(window->isCurrentlyModal()) << c.label;
        EXPECT_TRUE(window->isAlwaysOnTop()) << c.label;
        EXPECT_EQ(window->getName(), juce::String("Locate Sample Folder for x.wav")) << c.label;
        c.act(*window);
        // Deleting the window before the comparison means an answer given from the destructor
        // would be counted.
        window.reset();
        EXPECT_EQ(answers, c.expected) << c.label;
    }
}

TEST(FileChooserWindow, ForAFileOpenWithNothingSelectedWaitsAndCancelAnswersEmpty)
{
    TROV_SKIP_WITHOUT_X_DISPLAY();
    const juce::File start = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::vector<juce::String> answers;
    FileChooserWindow window("Open Instrument", start, "*.pnq", fileFlags,
                             [&answers](const juce::String& pick) { answers.push_back(pick); });
    // No file has been selected yet, so the choice is the default, empty juce::File.
    EXPECT_EQ(window.getChoice(), juce::File());
    window.finish(true);
    EXPECT_TRUE(answers.empty()) << "a file chooser answered without a file";
    // An Open that could not answer leaves the window up, so Cancel can still end it.
    EXPECT_TRUE(window.isVisible());
    window.finish(false);
    EXPECT_EQ(answers, std::vector<juce::String>{juce::String()});
}

TEST(AsyncChooser, ClosedByDeletionWithoutAnswerAndLeavesNoWindow)
{
    TROV_SKIP_WITHOUT_X_DISPLAY();
    auto& desktop = juce::Desktop::getInstance();
    const int windowsBefore = desktop.getNumComponents();
    // Both modes, folder and file, must leave no window behind.
    for (const bool folder : {true, false})
    {
        int answers = 0;
        auto chooser = AsyncChooser::open(
            {"Locate instrument folder", juce::File::getSpecialLocation(juce::File::tempDirectory),
             "*", folder},
            [&answers](const juce::String&) { ++answers; });
        ASSERT_NE(chooser, nullptr);
        // The chooser must not block the rest of the UI, so no component may be modal.
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
        chooser.reset();
        // Pumping messages for 20 ms lets any deferred answer or deferred window removal happen
        // before the counts are checked.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_EQ(answers, 0);
        EXPECT_EQ(desktop.getNumComponents(), windowsBefore);
    }
}
