#pragma once

#include <juce_core/juce_core.h>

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
    passed over: they could not be named in the answer.
*/
juce::String findFileInSearchPath(const juce::String& searchPath, const juce::String& pattern);

/** The remembered folder when none was picked yet: the user's home folder. */
juce::String defaultRememberedFolder();

/** The file-name part of a sample path, after its last '/' or '\'. */
juce::String fileNameOf(const juce::String& path);
} // namespace MissingSampleSearch
