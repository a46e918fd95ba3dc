/*
 * Tests the shared streaming thread that instruments start and stop, and how it wakes its
 * registered clients. The first live instrument starts the thread and registers itself as a
 * client. Each further instrument adds a client to the same thread. The last one to go stops the
 * thread, and a new instrument then starts a fresh one. Between registering and unregistering,
 * every signal reaches every client.
 */
#include "engine/StreamingThread.h"
#include "engine/MInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
TEST(StreamingThread, FirstInstanceStartsItAndLastStopsIt)
{
    ASSERT_EQ(streamingInstanceCount(), 0);
    const auto startsBefore = streamingThreadStartCount();
    {
        auto first = std::make_unique<MInstrument>();
        EXPECT_TRUE(isStreamingThreadRunning());
        {
            MInstrument second;
            EXPECT_EQ(streamingInstanceCount(), 2);
            EXPECT_EQ(registeredThreadClientCount(), 2);
            // Both instruments share one thread, so the start count has grown by exactly one since
            // the test began.
            EXPECT_EQ(streamingThreadStartCount(), startsBefore + 1); // shared
        }
        EXPECT_TRUE(isStreamingThreadRunning());
        EXPECT_EQ(registeredThreadClientCount(), 1);
        // The thread still runs with one client left, so a signal is still accepted.
        EXPECT_TRUE(signalStreamingThread());
    }
    EXPECT_FALSE(isStreamingThreadRunning());
    EXPECT_EQ(registeredThreadClientCount(), 0);

    MInstrument again;
    EXPECT_TRUE(isStreamingThreadRunning());
    // A second start since the test began shows that a stopped thread is started again, not
    // reused.
    EXPECT_EQ(streamingThreadStartCount(), startsBefore + 2);
}

class CountingClient : public PNQThreadClient
{
public:
    void threadCallback() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(StreamingThread, WakeUpsServeEveryRegisteredClient)
{
    // Holds the thread running, because the test client alone never starts it.
    MInstrument keepsThreadAlive;
    CountingClient client;
    registerThreadClient(&client);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(signalStreamingThread());
    // Waits up to about five seconds for the three wake-ups to be served; a slow thread ends the
    // loop without failing.
    for (int spins = 0; client.calls.load() < 3 && spins < 5000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unregisterThreadClient(&client); // waits for a running callback
    const int served = client.calls.load();
    EXPECT_GE(served, 3);
    signalStreamingThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After the extra signal and a 20 ms pause, the count must not have moved past what was read
    // after unregistering.
    EXPECT_EQ(client.calls.load(), served); // never called after unregistering
}
} // namespace
