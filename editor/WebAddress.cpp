#include "editor/WebAddress.h"

#include "platform/Launch.h"

namespace WebAddress
{
bool isSafeToOpen(const juce::String& text)
{
    const juce::String lower = text.toLowerCase();
    const bool web = lower.startsWith("http://") || lower.startsWith("https://");
    if (!web || text.length() <= juce::String("https://").length())
        return false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\')
            return false;
    }
    return true;
}

bool open(const juce::String& text)
{
    if (!isSafeToOpen(text))
        return false;
    return trov::launchDetached({"xdg-open", text.toStdString()});
}
} // namespace WebAddress
