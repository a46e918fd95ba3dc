#include "core/PendingValue.h"
#include "core/SpscRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// A message whose parts must always agree: a pop that sees a half-written slot finds it.
struct Stamped
{
    std::uint32_t serial;
    std::uint32_t copies[3];

    static Stamped make(std::uint32_t serial) { return {serial, {serial, serial, serial}}; }

    bool consistent() const
    {
        return copies[0] == serial && copies[1] == serial && copies[2] == serial;
    }
};
} // namespace

// The values that "nothing waits" used to be spelt with (NaN, 0) are values like any other.
TEST(PendingValue, EveryValueIsTakenOnceAndNothingIsTakenBeforeAPost)
{
    const float values[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), -1.5f,
                            std::numeric_limits<float>::infinity()};
    for (const float posted : values)
    {
        PendingValue<float> pending;
        float taken = 7.0f;
        EXPECT_FALSE(pending.hasValue());
        EXPECT_FALSE(pending.take(taken));
        EXPECT_EQ(taken, 7.0f) << "an empty take leaves the destination alone";

        pending.post(123.0f);
        pending.post(posted); // replaces the value not yet taken
        EXPECT_TRUE(pending.hasValue()) << posted;
        ASSERT_TRUE(pending.take(taken)) << posted;
        EXPECT_TRUE(taken == posted || (std::isnan(taken) && std::isnan(posted))) << posted;
        EXPECT_FALSE(pending.take(taken)) << posted;
        EXPECT_FALSE(pending.hasValue()) << posted;
    }
}

// One poster and two takers, as a host's thread and two holders of the engine in turn: no
// value is taken twice, each taker sees the poster's order, and the last value is not lost.
TEST(PendingValue, ConcurrentTakersNeverReceiveAValueTwiceAndTheLastOneWaits)
{
    PendingValue<std::uint32_t> pending;
    constexpr std::uint32_t last = 100000;
    std::atomic<bool> posting{true};
    std::vector<std::uint32_t> takenBy[2];
    const auto taker = [&](std::vector<std::uint32_t>& taken)
    {
        std::uint32_t value = 0;
        while (posting.load())
            if (pending.take(value))
                taken.push_back(value);
    };
    std::thread first(taker, std::ref(takenBy[0]));
    std::thread second(taker, std::ref(takenBy[1]));
    for (std::uint32_t value = 1; value <= last; ++value)
        pending.post(value);
    posting = false;
    first.join();
    second.join();
    std::uint32_t remaining = 0;
    if (pending.take(remaining))
        takenBy[0].push_back(remaining);

    std::vector<bool> seen(last + 1, false);
    for (const auto& taken : takenBy)
    {
        for (std::size_t i = 0; i < taken.size(); ++i)
        {
            ASSERT_FALSE(seen[taken[i]]) << "value " << taken[i] << " taken twice";
            seen[taken[i]] = true;
            EXPECT_TRUE(i == 0 || taken[i] > taken[i - 1]) << "value " << taken[i];
        }
    }
    EXPECT_TRUE(seen[last]) << "the last value posted was never taken";
}

TEST(SpscRing, HoldsItsCapacityInOrderAndDropsWhatArrivesWhenFull)
{
    SpscRing<int, 3> ring;
    int value = 0;
    EXPECT_FALSE(ring.pop(value));
    // Many rounds, so that the indices wrap around the storage.
    for (int round = 0; round < 10; ++round)
    {
        const int base = round * 10;
        EXPECT_TRUE(ring.push(base + 1));
        EXPECT_TRUE(ring.push(base + 2));
        EXPECT_TRUE(ring.push(base + 3));
        EXPECT_FALSE(ring.push(base + 4)) << "round " << round;
        for (int expected = base + 1; expected <= base + 3; ++expected)
        {
            ASSERT_TRUE(ring.pop(value));
            EXPECT_EQ(value, expected);
        }
        EXPECT_FALSE(ring.pop(value)) << "the dropped value arrived in round " << round;
    }

    ring.push(1);
    ring.push(2);
    ring.clear();
    EXPECT_FALSE(ring.pop(value));
    EXPECT_TRUE(ring.push(3));
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 3);
}

// A producer that retries whenever the ring is full: the consumer receives every message
// whole, once and in order.
TEST(SpscRing, TheConsumerReceivesEveryMessageWholeAndInOrder)
{
    SpscRing<Stamped, 64> ring;
    constexpr std::uint32_t count = 200000;
    std::thread producer(
        [&]
        {
            for (std::uint32_t serial = 0; serial < count; ++serial)
                while (!ring.push(Stamped::make(serial)))
                    std::this_thread::yield();
        });

    std::uint32_t received = 0;
    std::uint32_t faults = 0;
    Stamped message{};
    while (received < count)
    {
        if (!ring.pop(message))
            continue;
        faults += message.consistent() && message.serial == received ? 0u : 1u;
        ++received;
    }
    producer.join();
    EXPECT_EQ(faults, 0u) << "messages torn, lost, repeated or out of order";
    EXPECT_FALSE(ring.pop(message));
}
