#include "editor/WebAddress.h"

#include "platform/Launch.h"

namespace WebAddress
{
namespace
{
bool isAsciiLetter(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

bool isSchemeCharacter(juce::juce_wchar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

/** Control characters (C0, DEL, C1), blanks and the characters an address must escape. */
bool isRefusedCharacter(juce::juce_wchar c)
{
    return c <= ' ' || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '`' || c == '\\';
}

/** "example.com:8080" or "localhost:80/x": the colon starts a port, not a scheme's end. */
bool startsWithPort(const juce::String& afterColon)
{
    int digits = 0;
    while (isAsciiDigit(afterColon[digits]))
        ++digits;
    const juce::juce_wchar next = afterColon[digits];
    return digits > 0 && (next == 0 || next == '/' || next == '?' || next == '#');
}

/** The scheme the text names (as written), or empty when it names none. */
juce::String schemeOf(const juce::String& text)
{
    const int colon = text.indexOfChar(':');
    if (colon <= 0 || !isAsciiLetter(text[0]))
        return {};
    for (int i = 1; i < colon; ++i)
        if (!isSchemeCharacter(text[i]))
            return {};
    if (startsWithPort(text.substring(colon + 1)))
        return {};
    return text.substring(0, colon);
}

bool holdsRefusedCharacter(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (isRefusedCharacter(*p))
            return true;
    return false;
}
} // namespace

juce::String addressToOpen(const juce::String& text)
{
    // A leading '-' would read as an option to the program that opens it.
    if (text.isEmpty() || text[0] == '-' || holdsRefusedCharacter(text))
        return {};
    const juce::String scheme = schemeOf(text);
    if (scheme.isEmpty())
        return "http://" + text;
    const bool web = scheme.equalsIgnoreCase("http") || scheme.equalsIgnoreCase("https");
    const juce::String rest = text.substring(scheme.length() + 1);
    if (!web || !rest.startsWith("//") || rest.length() <= 2)
        return {};
    return text;
}

bool open(const juce::String& text)
{
    const juce::String address = addressToOpen(text);
    if (address.isEmpty())
        return false;
    return trov::launchDetached({"xdg-open", address.toStdString()});
}
} // namespace WebAddress
