/*
 * Turns outside bytes into juce::String so that JUCE only ever receives valid UTF-8. The bytes are
 * first cut at the first NUL, then checked by isValidUtf8. Valid bytes are handed to JUCE as they
 * are; anything else is rewritten byte by byte from ISO 8859-1 into UTF-8 first. fromCString and
 * the std::string overload both go through fromBytes, while fromLatin1 skips the check and always
 * rewrites.
 */
#include "processor/TextConversion.h"

#include <cstdint>
#include <cstring>

namespace trov::text
{
namespace
{
std::size_t lengthBeforeNul(const char* bytes, std::size_t length)
{
    // The first NUL ends the text: for "ab\0c" with length 4 the result is 2, and with no NUL the
    // whole length counts.
    const void* nul = std::memchr(bytes, 0, length);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes)
                          : length;
}

/** Bytes already known to be valid UTF-8 without NUL: JUCE copies them as they are. */
juce::String fromCheckedUtf8(const char* bytes, std::size_t length)
{
    if (length == 0)
        return {};
    return juce::String::fromUTF8(bytes, static_cast<int>(length));
}

std::string latin1AsUtf8(const char* bytes, std::size_t length)
{
    std::string utf8;
    // Each byte becomes at most two, so twice the length is the most the result can need.
    utf8.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80)
        {
            utf8.push_back(static_cast<char>(byte));
            continue;
        }
        // Bytes 0x80 to 0xFF become two bytes, C2 or C3 followed by a continuation byte: 0xE9
        // gives C3 A9.
        utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return utf8;
}
} // namespace

bool isValidUtf8(const char* text, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        std::uint32_t codePoint = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            minimum = 0x80;
            codePoint = lead & 0x1Fu;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            minimum = 0x800;
            codePoint = lead & 0x0Fu;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            minimum = 0x10000;
            codePoint = lead & 0x07u;
        }
        else
            return false;
        // The lead byte needs extra bytes after it; with that many or fewer left in total, the
        // sequence is cut short.
        if (length - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // Worked cases: E2 82 AC builds 2, then 0x82, then 0x20AC, above its 0x800 minimum, so it
        // passes. C0 80 gives 0, below 0x80, so it is overlong. ED A0 80 gives 0xD800, a
        // surrogate. Leads F5 to F7 pass the mask but give values above 0x10FFFF.
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

juce::String fromBytes(const char* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return {};
    length = lengthBeforeNul(bytes, length);
    if (isValidUtf8(bytes, length))
        return fromCheckedUtf8(bytes, length);
    // One invalid byte sends the whole text down this path, so valid sequences beside it are read
    // byte by byte too: C3 A9 FF becomes three characters.
    const std::string utf8 = latin1AsUtf8(bytes, length);
    return fromCheckedUtf8(utf8.data(), utf8.size());
}

juce::String fromBytes(const std::string& bytes)
{
    return fromBytes(bytes.data(), bytes.size());
}

juce::String fromCString(const char* bytes)
{
    return bytes != nullptr ? fromBytes(bytes, std::strlen(bytes)) : juce::String();
}

juce::String fromLatin1(const char* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return {};
    const std::string utf8 = latin1AsUtf8(bytes, lengthBeforeNul(bytes, length));
    return fromCheckedUtf8(utf8.data(), utf8.size());
}
} // namespace trov::text
