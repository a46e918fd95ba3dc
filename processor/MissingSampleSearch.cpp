#include "processor/MissingSampleSearch.h"

#include "platform/FileSystem.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

namespace MissingSampleSearch
{
namespace
{
bool hasTextName(const std::string& name)
{
    return trov::text::isValidUtf8(name.data(), name.size());
}

bool matchesAny(const juce::StringArray& patterns, const juce::String& name)
{
    for (const auto& pattern : patterns)
        if (name.matchesWildcard(pattern, true))
            return true;
    return false;
}
} // namespace

juce::String findFileInSearchPath(const juce::String& searchPath, const juce::String& pattern)
{
    juce::StringArray patterns;
    patterns.addTokens(pattern, ";,", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();
    if (patterns.isEmpty())
        return {};

    const juce::FileSearchPath folders(searchPath);
    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        const auto acceptFile = [&patterns](const std::string& name)
        { return hasTextName(name) && matchesAny(patterns, trov::text::fromBytes(name)); };
        const auto found = trov::findFilesBelow(toEngineString(folders[i].getFullPathName()),
                                                acceptFile, hasTextName, 1);
        if (!found.empty())
            return trov::text::fromBytes(found.front());
    }
    return {};
}

juce::String defaultRememberedFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
}

juce::String fileNameOf(const juce::String& path)
{
    const int separator = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    return path.substring(separator + 1);
}
} // namespace MissingSampleSearch
