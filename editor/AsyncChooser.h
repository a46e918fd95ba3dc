#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    A file or folder chooser that holds no modal state: the system's own where it has one (a
    process of its own, placed above the plug-in's window), else FileChooserWindow. Nothing
    waits for it: the answer comes later, on the message thread, with the full path picked or
    the empty text when cancelled. Deleting it closes it; an answer still to come is then
    dropped. Message thread only.
*/
class AsyncChooser
{
public:
    struct Request
    {
        juce::String title;
        juce::File start;
        juce::String filePattern = "*";
        bool choosesFolder = false;
    };
    using Answer = std::function<void(const juce::String& path)>;

    static std::unique_ptr<AsyncChooser> open(const Request& request, Answer answer);
    virtual ~AsyncChooser() = default;
};
