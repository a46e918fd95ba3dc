#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/**
    A message for the user, shown inside the editor until dismissed: nothing waits for it.
    The first button answers Return, the last Escape; every button only closes the message.
*/
struct EditorMessage
{
    juce::String title;
    juce::String text;
    juce::StringArray buttons{"OK"};
    /** The box's colour (ARGB), its text then in the contrasting black or white; none: the look's.
     */
    std::optional<std::uint32_t> colour;
};

/**
    What the processor asks of its editor. The editor registers itself with
    CTrov::attachEditor once it is complete and leaves with CTrov::detachEditor first thing in
    its destructor, both on the message thread. The processor calls these operations only on
    the message thread and only while the editor is attached: calls from other threads are
    posted there and find out on arrival whether an editor is still attached.
*/
class EditorLink
{
public:
    virtual ~EditorLink() = default;

    virtual void setLoadingOverlayColour(std::int32_t argb) = 0;
    /** Shows the loading overlay after the delay, or at once with 0 if a load still runs. */
    virtual void showLoadingOverlay(int delayMilliseconds) = 0;
    virtual void hideLoadingOverlay() = 0;
    virtual void setLoadingProgress(float fraction) = 0;
    /** Rebuilds the player surface from the engine after a successful load. */
    virtual void rebuildPlayer() = 0;
    /** Whether the host shows the editor in a window now, where the user may be asked. */
    virtual bool isOnScreen() const = 0;
    /** Shows the message over the editor's content and returns at once. */
    virtual void showMessage(const EditorMessage& message) = 0;
};
