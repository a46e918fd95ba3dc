#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace trov
{
/** Opens a file named by a UTF-8 path, as fopen does; null when it cannot be opened. */
std::FILE* openFileUtf8(const char* path, const char* mode);

/** Raises the process's limit of open files to at least the given number, as far as allowed. */
void raiseOpenFileLimit(int minimum);

/** The current soft limit of open files of the process. */
long openFileLimit();

/** True when the UTF-8 path names an existing directory. */
bool directoryExists(const char* path);

/** True when the UTF-8 path names the file system's root folder, however it is spelled. */
bool isFileSystemRoot(const char* path);

/** How many entries of a folder's listing a walk reads between two checks of its stop. */
constexpr int walkEntriesBetweenStopChecks = 16;

/**
    The paths (as bytes) of the files at any depth below a folder whose names the filter
    accepts, in no particular order. Links are followed, but a folder already visited (a link
    cycle) is not entered again. Folders that cannot be read add nothing; a folder whose name
    the filter of folder names refuses is not entered. With a limit above 0 the walk stops
    once it has found that many. A stop, when given, is asked before each folder is opened
    and every walkEntriesBetweenStopChecks entries of a listing (a huge folder on a slow
    disk): once it answers true the walk ends at once, with what it found until then.
*/
std::vector<std::string> findFilesBelow(const std::string& folder,
                                        const std::function<bool(const std::string&)>& acceptFile,
                                        const std::function<bool(const std::string&)>& enterFolder,
                                        std::size_t limit = 0,
                                        const std::function<bool()>& shouldStop = {});
} // namespace trov
