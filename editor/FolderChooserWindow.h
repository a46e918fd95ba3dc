#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A folder chooser in a window of its own that never enters a modal state: whoever owns it
    closes it by deleting it, at once and on the message thread. JUCE's VST2 wrapper on Linux
    keeps an editor that has a modal window open alive until the plug-in's messages run
    again, which may be never once the host has closed the editor; this window lets the
    editor go and goes with it. Answers once: with the folder picked ("Open"), or with the
    empty text ("Cancel", the window's close button).
*/
class FolderChooserWindow : public juce::DocumentWindow
{
public:
    FolderChooserWindow(const juce::String& title, const juce::File& start,
                        std::function<void(const juce::String&)> answer);
    ~FolderChooserWindow() override;

    void closeButtonPressed() override;

    /** The folder the user would pick now: the one typed or selected, else the one shown. */
    juce::File getFolder() const;
    /** Answers with the folder (empty: cancelled) and hides the window; later calls do nothing. */
    void finish(bool picked);

private:
    class Content;
    Content* content = nullptr; // owned by the window
    std::function<void(const juce::String&)> answer;
};
