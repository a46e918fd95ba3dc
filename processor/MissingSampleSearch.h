#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

/*
    The search for a sample file that an instrument names but that cannot be opened: below the
    file's own folder, then below the folder the user last picked, then in a folder the user
    is asked for.
*/
namespace MissingSampleSearch
{
/**
    The full path of the first file at any depth below the folders of a ';'-separated search
    path whose name matches the pattern (JUCE wildcards, ignoring case; ',' or ';' separate
    several patterns), or the empty text. Files and folders whose names are not UTF-8 are
    passed over: they could not be named in the answer. The file system's root is never
    walked: a search below it would read every disk the machine has. A stop, when given, is
    asked at each step of the walk (see trov::findFilesBelow); once it answers true the
    search ends with what it found until then.
*/
juce::String findFileInSearchPath(const juce::String& searchPath, const juce::String& pattern,
                                  const std::function<bool()>& shouldStop = {});

/** How long searches may walk, so that a load never spends minutes in them. */
struct Limits
{
    /** The walking time the automatic searches (own folder, remembered folder) of a load share. */
    std::chrono::milliseconds automaticWalkPerLoad{10000};
    /** The walking time of the search below a folder the user picked. */
    std::chrono::milliseconds pickedFolderWalk{10000};
    /** Tests: runs at each step of a walk at which it may stop, to make the walk slow. */
    std::function<void()> eachWalkStep;
};

/**
    findFileInSearchPath for at most the time left, which it lessens by the time it walked;
    nothing, at once, when no time is left. It also ends when stopRequested answers true.
*/
juce::String findFileWithinTime(const juce::String& searchPath, const juce::String& pattern,
                                std::chrono::steady_clock::duration& timeLeft,
                                const std::function<bool()>& stopRequested,
                                const std::function<void()>& eachWalkStep);

/** The remembered folder when none was picked yet: the user's home folder. */
juce::String defaultRememberedFolder();

/** The file-name part of a sample path, after its last '/' or '\'. */
juce::String fileNameOf(const juce::String& path);
} // namespace MissingSampleSearch
