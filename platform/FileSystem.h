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

/**
    The paths (as bytes) of the files at any depth below a folder whose names the filter
    accepts, in no particular order. Links are followed, but a folder already visited (a link
    cycle) is not entered again. Folders that cannot be read add nothing; a folder whose name
    the filter of folder names refuses is not entered. With a limit above 0 the walk stops
    once it has found that many.
*/
std::vector<std::string> findFilesBelow(const std::string& folder,
                                        const std::function<bool(const std::string&)>& acceptFile,
                                        const std::function<bool(const std::string&)>& enterFolder,
                                        std::size_t limit = 0);
} // namespace trov
