/*
 * A folder-only chooser. Content holds a browser that lists and selects directories with no
 * filter, plus Open and Cancel buttons. Their clicks, their Return and Escape keys and the close
 * button all end in finish. finish calls the answer at most once, with the selected folder's path
 * or the empty text, and hides the window; the window owns Content through setContentOwned.
 */
#include "editor/FolderChooserWindow.h"

#include <utility>

namespace
{
constexpr int windowWidth = 600;
constexpr int windowHeight = 500;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 28;
constexpr int margin = 8;
constexpr int folderFlags =
    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
} // namespace

class FolderChooserWindow::Content : public juce::Component
{
public:
    // The buttons keep a reference to the window, which owns this component and so outlives it.
    Content(FolderChooserWindow& window, const juce::File& start)
        : browser(folderFlags, start, nullptr, nullptr)
    {
        addAndMakeVisible(browser);
        addAndMakeVisible(openButton);
        addAndMakeVisible(cancelButton);
        openButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
        cancelButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
        openButton.onClick = [&window] { window.finish(true); };
        cancelButton.onClick = [&window] { window.finish(false); };
        setSize(windowWidth, windowHeight);
    }

    void resized() override
    {
        // At 600 by 500 the browser gets 584 by 448, above a 28-high row with Cancel rightmost and
        // Open 8 to its left, each 100 wide.
        auto area = getLocalBounds().reduced(margin);
        auto buttons = area.removeFromBottom(buttonHeight);
        area.removeFromBottom(margin);
        browser.setBounds(area);
        cancelButton.setBounds(buttons.removeFromRight(buttonWidth));
        buttons.removeFromRight(margin);
        openButton.setBounds(buttons.removeFromRight(buttonWidth));
    }

    juce::FileBrowserComponent browser;
    juce::TextButton openButton{"Open"};
    juce::TextButton cancelButton{"Cancel"};
};

FolderChooserWindow::FolderChooserWindow(const juce::String& title, const juce::File& start,
                                         std::function<void(const juce::String&)> answerWith)
    : juce::DocumentWindow(title,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::closeButton),
      answer(std::move(answerWith))
{
    setUsingNativeTitleBar(true);
    content = new Content(*this, start);
    setContentOwned(content, true);
    setResizable(true, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

FolderChooserWindow::~FolderChooserWindow()
{
    // Deleted unanswered, it gives no answer: its owner answers for it.
    answer = nullptr;
}

void FolderChooserWindow::closeButtonPressed()
{
    finish(false);
}

juce::File FolderChooserWindow::getFolder() const
{
    const auto& browser = content->browser;
    // With nothing selected this is an empty File, whose path is the empty text, so Open then
    // answers as Cancel would.
    return browser.getNumSelectedFiles() > 0 ? browser.getSelectedFile(0) : juce::File();
}

void FolderChooserWindow::finish(bool picked)
{
    if (!answer)
        return;
    // Cleared before the call, so a repeated finish does nothing.
    const auto answerOnce = std::exchange(answer, nullptr);
    setVisible(false);
    answerOnce(picked ? getFolder().getFullPathName() : juce::String());
}
