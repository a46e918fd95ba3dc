#include "platform/CountingSemaphore.h"
#include "platform/EngineRandom.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <set>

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
