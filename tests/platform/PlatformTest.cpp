#include "platform/CountingSemaphore.h"
#include "platform/EngineRandom.h"
#include "platform/FileSystem.h"
#include "platform/ZeroedPages.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{
TEST(CountingSemaphore, ReleasesStopAtTheMaximum)
{
    trov::CountingSemaphore semaphore(0, 3);
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_FALSE(semaphore.release());
    EXPECT_EQ(semaphore.count(), 3);
    semaphore.wait();
    EXPECT_TRUE(semaphore.waitFor(10));
    EXPECT_TRUE(semaphore.waitFor(10));
    EXPECT_FALSE(semaphore.waitFor(10));
}

long minorFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Reads a byte of every page; the sum of what it read. */
unsigned readEveryPage(const void* memory, std::size_t bytes)
{
    const auto* data = static_cast<const volatile unsigned char*>(memory);
    unsigned sum = 0;
    for (std::size_t offset = 0; offset < bytes; offset += 1024)
        sum += data[offset];
    return sum;
}

// Silence that the audio thread reads at an underrun: mapped beforehand, reading it takes no
// page faults, and it stays zero.
TEST(ZeroedPages, PagesMappedForReadingAreReadWithoutFaults)
{
    constexpr std::size_t bytes = std::size_t{1} << 20;
    void* mapped = trov::allocateZeroedPages(bytes);
    void* untouched = trov::allocateZeroedPages(bytes);
    ASSERT_NE(mapped, nullptr);
    ASSERT_NE(untouched, nullptr);
    trov::mapForReading(mapped, bytes);

    long before = minorFaultsOfThisThread();
    EXPECT_EQ(readEveryPage(mapped, bytes), 0u);
    const long mappedFaults = minorFaultsOfThisThread() - before;
    before = minorFaultsOfThisThread();
    EXPECT_EQ(readEveryPage(untouched, bytes), 0u);
    const long untouchedFaults = minorFaultsOfThisThread() - before;
    EXPECT_LE(mappedFaults, 1) << "untouched memory took " << untouchedFaults;
    trov::mapForReading(nullptr, bytes);
    trov::freeZeroedPages(mapped, bytes);
    trov::freeZeroedPages(untouched, bytes);
}

/** Writes a byte of every page, and of the last byte. */
void writeEveryPage(void* memory, std::size_t bytes, unsigned char value)
{
    auto* data = static_cast<volatile unsigned char*>(memory);
    for (std::size_t offset = 0; offset < bytes; offset += 1024)
        data[offset] = value;
    data[bytes - 1] = value;
}

// A buffer that the audio thread writes: mapped for writing beforehand, writing it takes no
// page faults, to its last byte, and what it held before stays.
TEST(ZeroedPages, PagesMappedForWritingAreWrittenWithoutFaultsAndKeepTheirValues)
{
    constexpr std::size_t bytes = (std::size_t{1} << 20) + 100; // ends within a page
    auto* mapped = static_cast<unsigned char*>(trov::allocateZeroedPages(bytes));
    void* untouched = trov::allocateZeroedPages(bytes);
    ASSERT_NE(mapped, nullptr);
    ASSERT_NE(untouched, nullptr);
    mapped[5000] = 7;
    trov::mapForWriting(mapped, bytes);
    EXPECT_EQ(mapped[5000], 7);
    EXPECT_EQ(mapped[4096], 0);

    long before = minorFaultsOfThisThread();
    writeEveryPage(mapped, bytes, 1);
    const long mappedFaults = minorFaultsOfThisThread() - before;
    before = minorFaultsOfThisThread();
    writeEveryPage(untouched, bytes, 1);
    const long untouchedFaults = minorFaultsOfThisThread() - before;
    EXPECT_LE(mappedFaults, 1) << "untouched memory took " << untouchedFaults;
    trov::mapForWriting(nullptr, bytes);
    trov::freeZeroedPages(mapped, bytes);
    trov::freeZeroedPages(untouched, bytes);
}

TEST(EngineRandom, SeededSequencesRepeatAndStayInRange)
{
    trov::seedEngineRandom(1234);
    std::uint32_t first[16];
    for (auto& value : first)
        value = trov::nextEngineRandom();
    trov::seedEngineRandom(1234);
    std::set<std::uint32_t> distinct;
    for (auto value : first)
    {
        EXPECT_EQ(trov::nextEngineRandom(), value);
        EXPECT_LE(value, 0x7fffffffu);
        distinct.insert(value);
    }
    EXPECT_GT(distinct.size(), 12u);
}

TEST(FileSystem, OpenFileLimitIsRaised)
{
    trov::raiseOpenFileLimit(2048);
    const long limit = trov::openFileLimit();
    EXPECT_TRUE(limit == -1 || limit >= 1024); // hard limits may cap it
    EXPECT_TRUE(trov::directoryExists("/tmp"));
    EXPECT_FALSE(trov::directoryExists("/definitely/not/here"));
    EXPECT_EQ(trov::openFileUtf8("", "rb"), nullptr);
}

TEST(FileSystem, TheRootIsRecognisedHoweverItIsSpelled)
{
    for (const char* root : {"/", "//", "/.", "/tmp/.."})
        EXPECT_TRUE(trov::isFileSystemRoot(root)) << root;
    for (const char* other : {"/tmp", "", "/definitely/not/here"})
        EXPECT_FALSE(trov::isFileSystemRoot(other)) << other;
    EXPECT_FALSE(trov::isFileSystemRoot(nullptr));
}

/** The files a walk finds below the folder when its stop answers true from the nth check on. */
struct StoppedWalk
{
    std::vector<std::string> found;
    int checks = 0;
};

StoppedWalk walkStoppingAtCheck(const std::string& folder, int stoppingCheck)
{
    StoppedWalk walk;
    const auto any = [](const std::string&) { return true; };
    walk.found =
        trov::findFilesBelow(folder, any, any, 0, [&] { return ++walk.checks >= stoppingCheck; });
    std::sort(walk.found.begin(), walk.found.end());
    return walk;
}

// A walk below a big home on a slow disk must end soon after it is asked to, keeping what it
// found: asked before each folder and every few entries of one long listing.
TEST(FileSystem, AWalkStopsWhenAskedAndKeepsWhatItFoundBefore)
{
    const trov::test::TempFolder tree("trov-walk");
    const std::string top = tree.write("top.wav", {1});
    for (const char* sub : {"a/one.wav", "b/two.wav", "c/three.wav"})
        tree.write(sub, {1});
    constexpr int longListing = 10 * trov::walkEntriesBetweenStopChecks;
    const trov::test::TempFolder wide("trov-wide");
    for (int i = 0; i < longListing; ++i)
        wide.write("f" + std::to_string(i), {1});

    const StoppedWalk atOnce = walkStoppingAtCheck(tree.path(), 1);
    EXPECT_TRUE(atOnce.found.empty());
    EXPECT_EQ(atOnce.checks, 1) << "no folder is opened once stopped";

    const StoppedWalk afterTheTopFolder = walkStoppingAtCheck(tree.path(), 2);
    EXPECT_EQ(afterTheTopFolder.found, std::vector<std::string>{top});
    EXPECT_EQ(afterTheTopFolder.checks, 2) << "the walk ends at the first stop";

    const StoppedWalk never = walkStoppingAtCheck(tree.path(), 1000);
    EXPECT_EQ(never.found.size(), 4u);
    EXPECT_EQ(never.checks, 4) << "one check before each of the four folders";

    const StoppedWalk insideAListing = walkStoppingAtCheck(wide.path(), 2);
    EXPECT_FALSE(insideAListing.found.empty());
    EXPECT_LT(insideAListing.found.size(), std::size_t{trov::walkEntriesBetweenStopChecks});
    EXPECT_EQ(walkStoppingAtCheck(wide.path(), 1000).found.size(), std::size_t{longListing});
}
} // namespace
