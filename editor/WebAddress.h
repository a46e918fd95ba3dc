#pragma once

#include <juce_core/juce_core.h>

/**
    A layout's website text comes from an instrument file. It is opened only as a web address:
    an http or https address as it is, and an address that names no scheme ("www.example.com",
    "example.com:8080/shop") as http. Any other scheme (file:, javascript:, ...), characters
    that no address holds unescaped (white space, control characters, '"', '`', '\') and a
    leading '-' are refused. The address reaches xdg-open as one argument, no shell between.
*/
namespace WebAddress
{
/** The address to open for the text, or empty when the text is refused. */
juce::String addressToOpen(const juce::String& text);
/** Opens the address in the default browser; false when it is refused or cannot be opened. */
bool open(const juce::String& text);
} // namespace WebAddress
