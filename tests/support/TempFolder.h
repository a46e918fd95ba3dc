#pragma once

#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace trov::test
{
/** A fresh folder below the system's temporary folder, removed with everything in it. */
class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "trov")
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string pathOf(const std::string& relative) const { return folder + "/" + relative; }

    /** Writes bytes to a file of the folder (making its subfolders) and returns its path. */
    std::string write(const std::string& relative, const Bytes& bytes) const
    {
        const std::string file = pathOf(relative);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
        EXPECT_TRUE(writeBytesToFile(file, bytes)) << file;
        return file;
    }

private:
    std::string folder;
};
} // namespace trov::test
