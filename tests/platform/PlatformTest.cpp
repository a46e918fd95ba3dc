#include "platform/CountingSemaphore.h"
#include "platform/EngineRandom.h"
#include "platform/FileSystem.h"
#include "platform/ZeroedPages.h"

#include <gtest/gtest.h>

#include <set>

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
} // namespace
