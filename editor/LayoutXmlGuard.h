#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    Layout text is checked before JUCE's XmlDocument sees it, for what that parser cannot
    survive:
    - It expands entities declared in a DOCTYPE's internal subset recursively, without a
      depth limit (an entity naming itself exhausts the stack), and it looks every entity
      reference up in the subset's tokens, one by one (quadratic time).
    - It recurses once per element level, two stack frames per level.
    - A processing instruction followed by text inside an element makes it loop for ever.
    - An "&" with no ";" after it makes it search to the end of the text, and in text
      content it goes on to the next "&": many of them take quadratic time.
    - It keeps every attribute name in JUCE's global string pool, a sorted array that takes
      time proportional to its size for each new name; and each element costs a hundred
      bytes or more before the surface makes a component of it.
    Layouts have three levels (the root, "Images", an image), a few dozen elements and no use
    for a DOCTYPE or processing instructions.
*/
namespace trov::xmlguard
{
/**
    The deepest element nesting passed to the parser. A layout needs three levels; 256 take
    the parser about 100 KB of stack (under 512 KB with AddressSanitizer), well inside what a
    host gives its message thread.
*/
constexpr int maximumNesting = 256;

/**
    Elements and attributes a layout may have, counted as "<" and "=" characters (each element
    and each attribute the parser makes takes one of them): far more than any skin needs,
    and still only a fraction of a second of the string pool's work.
*/
constexpr int maximumElements = 32768;
constexpr int maximumAttributes = 32768;

/** Work allowed for searches that find no ";", counted in characters scanned. */
constexpr juce::int64 maximumEntitySearchWork = juce::int64{1} << 26;

/** Why the text must not be parsed, as a message for the user; nothing when it may be. */
std::optional<juce::String> findHazard(const juce::String& text);

/**
    The nesting depth the parser may reach on the text: exact for well-formed markup, and from
    the first construct this check does not follow on, an upper bound (one level for each "<"
    still to come). Stops counting once it exceeds the limit.
*/
int boundNestingDepth(const juce::String& text, int limit = maximumNesting);
} // namespace trov::xmlguard
