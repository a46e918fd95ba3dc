/*
 * Wraps POSIX calls for opening files, reading and raising the open-file limit, testing folders,
 * and searching a tree for files. findFilesBelow trims trailing slashes from its folder and hands
 * it to a FolderWalk, which lists each folder with readdir, collects the regular files the filter
 * accepts, and enters accepted subfolders depth-first. Across the recursion the walk shares a set
 * of device and inode pairs, the found paths and a stop flag that stays set once raised, so a
 * folder reached twice through links is listed once.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <set>
#include <utility>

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
    // An unlimited soft limit needs no raise; otherwise the raise is capped by the hard limit:
    // with a soft limit of 1024, a hard limit of 4096 and a minimum of 8192, the soft limit
    // becomes 4096.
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
    // An unlimited limit is reported as -1, the same as a failed query.
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

bool directoryExists(const char* path)
{
    struct stat info
    {
    };
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFileSystemRoot(const char* path)
{
    struct stat info
    {
    };
    struct stat root
    {
    };
    // Comparing device and inode with those of "/" matches any spelling of the root, such as
    // "/tmp/.." or a link to it.
    return path != nullptr && stat(path, &info) == 0 && stat("/", &root) == 0 &&
           info.st_dev == root.st_dev && info.st_ino == root.st_ino;
}

namespace
{
using FolderIdentity = std::pair<dev_t, ino_t>;

struct FolderWalk
{
    const std::function<bool(const std::string&)>& acceptFile;
    const std::function<bool(const std::string&)>& enterFolder;
    const std::function<bool()>& shouldStop;
    std::size_t limit;
    // Device and inode of each folder listed, so a link cycle ends instead of recursing forever.
    std::set<FolderIdentity> visited;
    std::vector<std::string> found;
    bool stopped = false;

    // A limit of 0 means no limit; with a limit of 3 the walk ends once the third file is found.
    bool full() const { return limit > 0 && found.size() >= limit; }

    /** Asks the stop, once it has been given; the answer sticks. */
    bool stopAsked()
    {
        if (!stopped && shouldStop)
            stopped = shouldStop();
        return stopped;
    }

    void walk(const std::string& folder)
    {
        struct stat info
        {
        };
        // stat follows links, so the identity recorded is that of the folder a link leads to.
        if (full() || stopAsked() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !visited.insert({info.st_dev, info.st_ino}).second)
            return;
        DIR* directory = opendir(folder.c_str());
        if (directory == nullptr)
            return;
        std::vector<std::string> subfolders;
        int entriesSinceCheck = 0;
        while (const dirent* entry = readdir(directory))
        {
            if (full())
                break;
            // With the interval of 16, the stop is asked at the 16th, 32nd, 48th entry and so on,
            // counting "." and "..".
            if (++entriesSinceCheck == walkEntriesBetweenStopChecks)
            {
                entriesSinceCheck = 0;
                if (stopAsked())
                    break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            // Because stat follows links, a link to a folder is entered like a folder and a broken
            // link is skipped.
            if (stat(path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode))
            {
                if (enterFolder(name))
                    subfolders.push_back(path);
            }
            else if (S_ISREG(info.st_mode) && acceptFile(name))
                found.push_back(path);
        }
        closedir(directory);
        // Entered after the folder is closed, so deep trees never hold many folders open.
        for (const std::string& subfolder : subfolders)
            walk(subfolder);
    }
};
} // namespace

std::vector<std::string> findFilesBelow(const std::string& folder,
                                        const std::function<bool(const std::string&)>& acceptFile,
                                        const std::function<bool(const std::string&)>& enterFolder,
                                        std::size_t limit, const std::function<bool()>& shouldStop)
{
    FolderWalk walk{acceptFile, enterFolder, shouldStop, limit, {}, {}};
    std::string root = folder;
    // Trimming stops at one character, so "/" stays "/", while "a/b//" becomes "a/b" and its files
    // are named "a/b/x".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    walk.walk(root);
    return std::move(walk.found);
}
} // namespace trov
