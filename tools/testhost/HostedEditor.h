#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    A hosted plug-in's editor opened as a host opens it: created by the processor, put on the
    desktop at the screen's top left and shown; closed and deleted with this object. Message
    thread only.
*/
class HostedEditor
{
public:
    explicit HostedEditor(juce::AudioPluginInstance& plugin);
    /** Closes the editor once it has settled (see waitUntilSettled). */
    ~HostedEditor();

    bool isOpen() const { return editor != nullptr; }
    juce::AudioProcessorEditor& component() { return *editor; }
    juce::Rectangle<int> bounds() const { return editor->getLocalBounds(); }

    /** Runs the message loop until the editor has the size; false on time-out. */
    bool waitForSize(int width, int height, int timeoutMilliseconds);

private:
    /**
        JUCE's VST3 hosting on Linux answers each resize of the plug-in's window with a call it
        posts for later and that does not check whether the window still exists
        (XEmbedComponent): deleting the editor right after the plug-in resized it (as it does
        once its surface is built) lets that call touch freed memory. Closing waits until the
        editor's size has held for a moment, which lets those calls run first.
    */
    void waitUntilSettled();

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE(HostedEditor)
};
