/*
 * Builds the chooser window: a Content component holds a file browser filtered by the pattern,
 * with Open and Cancel buttons. The window owns Content through setContentOwned and keeps a raw
 * pointer to it for getChoice. Every way out ends in finish: the buttons, their Return and Escape
 * keys, a double-click on a file and the close button. finish answers at most once and hides the
 * window.
 */
#include "editor/FileChooserWindow.h"

#include <utility>

namespace
{
constexpr int windowWidth = 600;
constexpr int windowHeight = 500;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 28;
constexpr int margin = 8;
} // namespace

class FileChooserWindow::Content : public juce::Component, private juce::FileBrowserListener
{
public:
    Content(FileChooserWindow& owner, const juce::File& start, const juce::String& filePattern,
            int flags)
        : window(owner), filter(filePattern, "*", {}), browser(flags, start, &filter, nullptr)
    {
        addAndMakeVisible(browser);
        // Removed again in the destructor, before the browser member is destroyed.
        browser.addListener(this);
        addAndMakeVisible(openButton);
        addAndMakeVisible(cancelButton);
        openButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
        cancelButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
        openButton.onClick = [&owner] { owner.finish(true); };
        cancelButton.onClick = [&owner] { owner.finish(false); };
        setSize(windowWidth, windowHeight);
    }

    ~Content() override { browser.removeListener(this); }

    void resized() override
    {
        // At 600 by 500 the area is 584 by 484: a 28-high button row at its foot, an 8 gap, and
        // the browser in the 448 above; Cancel takes the right 100, and Open the 100 to the left
        // of an 8 gap.
        auto area = getLocalBounds().reduced(margin);
        auto buttons = area.removeFromBottom(buttonHeight);
        area.removeFromBottom(margin);
        browser.setBounds(area);
        cancelButton.setBounds(buttons.removeFromRight(buttonWidth));
        buttons.removeFromRight(margin);
        openButton.setBounds(buttons.removeFromRight(buttonWidth));
    }

    FileChooserWindow& window;
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    juce::TextButton openButton{"Open"};
    juce::TextButton cancelButton{"Cancel"};

private:
    void selectionChanged() override {}
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void browserRootChanged(const juce::File&) override {}
    void fileDoubleClicked(const juce::File& file) override
    {
        // A double-click on a folder finishes nothing.
        if (!file.isDirectory())
            window.finish(true);
    }
};

FileChooserWindow::FileChooserWindow(const juce::String& title, const juce::File& start,
                                     const juce::String& filePattern, int flags,
                                     std::function<void(const juce::String&)> answerWith)
    : juce::DocumentWindow(title,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::closeButton),
      choosesFolders((flags & juce::FileBrowserComponent::canSelectFiles) == 0),
      answer(std::move(answerWith))
{
    setUsingNativeTitleBar(true);
    content = new Content(*this, start, filePattern, flags);
    setContentOwned(content, true);
    setResizable(true, false);
    // Centres at the size that setContentOwned gave the window from its content.
    centreWithSize(getWidth(), getHeight());
    setAlwaysOnTop(true);
    setVisible(true);
    toFront(true);
}

FileChooserWindow::~FileChooserWindow()
{
    // Deleted unanswered, it gives no answer: its owner answers for it.
    answer = nullptr;
}

void FileChooserWindow::closeButtonPressed()
{
    finish(false);
}

juce::File FileChooserWindow::getChoice() const
{
    const auto& browser = content->browser;
    if (browser.getNumSelectedFiles() > 0)
        return browser.getSelectedFile(0);
    return choosesFolders ? browser.getRoot() : juce::File();
}

void FileChooserWindow::finish(bool picked)
{
    if (!answer)
        return;
    const juce::File choice = picked ? getChoice() : juce::File();
    // Open with nothing to pick returns before the answer is cleared, so the window stays open and
    // can still answer.
    if (picked && choice == juce::File())
        return;
    // The answer is cleared before it is called, so a second finish, from inside it or from a
    // later click, does nothing.
    const auto answerOnce = std::exchange(answer, nullptr);
    setVisible(false);
    answerOnce(choice.getFullPathName());
}
