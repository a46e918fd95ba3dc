#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A layout drawn with the player surface alone, or why it could not be. */
struct LayoutPicture
{
    juce::Image image;
    juce::String error;
};

/**
    Builds the player surface from a layout document and an instrument background picture
    (file bytes; none: the engine's default document, the built-in background) in the
    plug-ins' look, without a plug-in or an editor, and paints it into an image. The widgets
    show their values before any engine binding. Message thread.
*/
LayoutPicture renderLayout(const std::optional<juce::MemoryBlock>& layout,
                           const std::optional<juce::MemoryBlock>& background);
