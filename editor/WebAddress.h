#pragma once

#include <juce_core/juce_core.h>

/**
    A layout's website text comes from an instrument file: it is opened only when it is a
    plain http or https address (no white space, quotes or control characters), by handing it
    to xdg-open as one argument.
*/
namespace WebAddress
{
bool isSafeToOpen(const juce::String& text);
/** Opens the address in the default browser; false when it is refused or cannot be opened. */
bool open(const juce::String& text);
} // namespace WebAddress
