/*
 * Searches the folders of a search path, in their order, for the first file whose name matches any
 * of several wildcard patterns. It can wrap that search in a shared time budget: the deadline is
 * checked through the stop callback the walk asks at each step, and the time spent comes off the
 * caller's budget.
 */
#include "processor/MissingSampleSearch.h"

#include "platform/FileSystem.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

#include <algorithm>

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

juce::String findFileInSearchPath(const juce::String& searchPath, const juce::String& pattern,
                                  const std::function<bool()>& shouldStop)
{
    juce::StringArray patterns;
    // Tokens split at ';' or ',', and quotes keep a separator inside a pattern; with no pattern
    // left, nothing is walked.
    patterns.addTokens(pattern, ";,", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();
    if (patterns.isEmpty())
        return {};

    const juce::FileSearchPath folders(searchPath);
    const auto acceptFile = [&patterns](const std::string& name)
    { return hasTextName(name) && matchesAny(patterns, trov::text::fromBytes(name)); };
    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        const std::string folder = toEngineString(folders[i].getFullPathName());
        if (trov::isFileSystemRoot(folder.c_str()))
            continue;
        const auto found = trov::findFilesBelow(folder, acceptFile, hasTextName, 1, shouldStop);
        if (!found.empty())
            return trov::text::fromBytes(found.front());
    }
    return {};
}

juce::String findFileWithinTime(const juce::String& searchPath, const juce::String& pattern,
                                std::chrono::steady_clock::duration& timeLeft,
                                const std::function<bool()>& stopRequested,
                                const std::function<void()>& eachWalkStep)
{
    using Clock = std::chrono::steady_clock;
    if (timeLeft <= Clock::duration::zero())
        return {};
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeLeft;
    const auto shouldStop = [&]
    {
        if (eachWalkStep)
            eachWalkStep();
        // The test hook runs before the clock is read, so the time it takes counts against the
        // deadline.
        return stopRequested() || Clock::now() >= deadline;
    };
    const juce::String found = findFileInSearchPath(searchPath, pattern, shouldStop);
    // Clamped so the budget never drops below zero: 10 s left and a 3 s walk leave 7 s, and a walk
    // that overruns its deadline leaves 0.
    timeLeft -= std::min(timeLeft, Clock::now() - start);
    return found;
}

juce::String defaultRememberedFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
}

juce::String fileNameOf(const juce::String& path)
{
    // With no separator both indices are -1, and substring(0) returns the whole path.
    const int separator = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    return path.substring(separator + 1);
}
} // namespace MissingSampleSearch
