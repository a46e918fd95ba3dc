#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A file or folder chooser in a window of its own that never enters a modal state: whoever
    owns it closes it by deleting it, at once and on the message thread. JUCE's VST2 wrapper on
    Linux keeps an editor that has a modal window open alive until the plug-in's messages run
    again, which may be never once the host has closed the editor; this window lets the editor
    go and goes with it. It stays above other windows while it is open, so that a click on the
    host's window cannot bury it. Answers once: with the full path picked ("Open", or a
    double-click on a file), or with the empty text ("Cancel", the window's close button).
*/
class FileChooserWindow : public juce::DocumentWindow
{
public:
    /** flags: juce::FileBrowserComponent's, open mode with files or folders selectable. */
    FileChooserWindow(const juce::String& title, const juce::File& start,
                      const juce::String& filePattern, int flags,
                      std::function<void(const juce::String&)> answer);
    ~FileChooserWindow() override;

    void closeButtonPressed() override;

    /**
        What "Open" would pick now: the file or folder selected; with nothing selected, the
        folder shown when folders are chosen, else nothing.
    */
    juce::File getChoice() const;
    /**
        Answers with the choice (picked) or the empty text, and hides the window; later calls
        do nothing. "Open" with nothing to pick leaves the window open.
    */
    void finish(bool picked);

private:
    class Content;
    Content* content = nullptr; // owned by the window
    const bool choosesFolders;
    std::function<void(const juce::String&)> answer;
};
