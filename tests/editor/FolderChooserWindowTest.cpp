/*
 * Checks FolderChooserWindow against the same answer table as FileChooserWindow: the start
 * folder's path on Open, an empty string on Cancel or the close button, one answer for two Opens
 * and none when deleted unanswered. Its constructor takes only a title, a start folder and the
 * callback. It needs no display check here.
 */
#include "editor/FolderChooserWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(FolderChooserWindow, AnswersOnceWithTheFolderShownOrEmptyAndNeverWhenDeletedUnanswered)
{
    const juce::File start = juce::File::getSpecialLocation(juce::File::tempDirectory);
    struct Case
    {
        const char* label;
        void (*act)(FolderChooserWindow&);
        std::vector<juce::String> expected;
    };
    // The expected vector lists every call made, so a duplicate answer or an answer from the
    // destructor would fail the comparison.
    const Case cases[] = {
        {"Open", [](FolderChooserWindow& w) { w.finish(true); }, {start.getFullPathName()}},
        {"Cancel", [](FolderChooserWindow& w) { w.finish(false); }, {juce::String()}},
        {"the close button",
         [](FolderChooserWindow& w) { w.closeButtonPressed(); },
         {juce::String()}},
        {"Open twice",
         [](FolderChooserWindow& w)
         {
             w.finish(true);
             w.finish(true);
         },
         {start.getFullPathName()}},
        {"deleted unanswered", [](FolderChooserWindow&) {}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<juce::String> answers;
        auto window = std::make_unique<FolderChooserWindow>("Locate Sample Folder for x.wav", start,
                                                            [&answers](const juce::String& pick)
                                                            { answers.push_back(pick); });
        EXPECT_FALSE(window->isCurrentlyModal()) << c.label;
        EXPECT_EQ(window->getName(), juce::String("Locate Sample Folder for x.wav")) << c.label;
        c.act(*window);
        // Reset before comparing, so that a call made during destruction would show up in answers.
        window.reset();
        EXPECT_EQ(answers, c.expected) << c.label;
    }
}
