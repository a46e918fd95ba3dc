#pragma once

#include <cstdio>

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
} // namespace trov
