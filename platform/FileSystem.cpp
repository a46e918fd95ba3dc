#include "platform/FileSystem.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace trov
{
std::FILE* openFileUtf8(const char* path, const char* mode)
{
    // Linux file names are byte strings: a UTF-8 path needs no conversion.
    if (path == nullptr || mode == nullptr || path[0] == '\0')
        return nullptr;
    return std::fopen(path, mode);
}

void raiseOpenFileLimit(int minimum)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(minimum);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted)
    {
        limit.rlim_cur =
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) ? wanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

long openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

bool directoryExists(const char* path)
{
    struct stat info
    {
    };
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace trov
