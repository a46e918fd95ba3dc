#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/*
    The one way bytes from outside (instrument files, host chunks, settings, file names, the
    engine's texts) become a juce::String. JUCE builds a String from UTF-8 without checking it
    and, on invalid input (lone continuation bytes, overlong forms, bytes above F4), counts
    fewer bytes than it then copies: a heap overrun. Here valid UTF-8 is kept as it is and
    anything else is read byte by byte as ISO 8859-1, which always yields a valid text.
*/
namespace trov::text
{
/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isValidUtf8(const char* bytes, std::size_t length);

/** The text of bytes up to the first NUL or the length, whichever comes first. */
juce::String fromBytes(const char* bytes, std::size_t length);
juce::String fromBytes(const std::string& bytes);

/** The text of a NUL-terminated byte string; a null pointer gives the empty text. */
juce::String fromCString(const char* bytes);

/** Bytes taken as ISO 8859-1 (each byte one character), up to the first NUL or the length. */
juce::String fromLatin1(const char* bytes, std::size_t length);
} // namespace trov::text
