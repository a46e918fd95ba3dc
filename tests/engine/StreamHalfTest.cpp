#include "engine/StreamHalf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace
{
constexpr std::size_t halfValues = 4096;

std::int16_t patternValue(std::uint64_t ticket, std::size_t i)
{
    return static_cast<std::int16_t>((ticket * 7919 + i * 31) & 0x7FFF);
}

TEST(StreamHalf, GivesItsSamplesOnlyForTheTicketWhoseFillIsComplete)
{
    StreamHalf<std::int16_t> half;
    ASSERT_TRUE(half.allocate(halfValues));
    const std::uint64_t first = streamTicket(1, 0);
    const std::uint64_t second = streamTicket(1, 2);
    EXPECT_EQ(half.getState(), StreamHalf<std::int16_t>::State::empty);
    EXPECT_EQ(half.readyData(first), nullptr);

    std::int16_t* samples = half.beginFill(first);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples[0], 0); // zeroed by the allocator
    EXPECT_EQ(half.getState(), StreamHalf<std::int16_t>::State::filling);
    EXPECT_EQ(half.readyData(first), nullptr); // not while it is written
    half.finishFill(first);
    EXPECT_EQ(half.readyData(first), samples);
    EXPECT_EQ(half.readyData(second), nullptr);             // another part of the stream
    EXPECT_EQ(half.readyData(streamTicket(2, 0)), nullptr); // the same part of another note

    half.release(second); // not the fill it holds: nothing happens
    EXPECT_EQ(half.readyData(first), samples);
    half.release(first);
    EXPECT_EQ(half.getState(), StreamHalf<std::int16_t>::State::empty);
    EXPECT_EQ(half.readyData(first), nullptr);
}

TEST(StreamHalf, AReaderOnAnotherThreadSeesEveryReadyFillWhole)
{
    // The writer fills the half again and again, each fill with a pattern of its own; the
    // reader takes the half whenever it is ready for the fill it waits for, checks that every
    // sample belongs to that fill, and releases it for the next. Run under the thread
    // sanitizer, this also shows that the stamp orders the plain writes before the reads.
    StreamHalf<std::int16_t> half;
    ASSERT_TRUE(half.allocate(halfValues));
    constexpr std::uint32_t fills = 300;
    std::atomic<std::uint32_t> released{0};
    std::thread writer(
        [&]
        {
            for (std::uint32_t part = 0; part < fills; ++part)
            {
                // A fill begins once the reader is done with the one before.
                while (released.load(std::memory_order_acquire) < part)
                    std::this_thread::yield();
                const std::uint64_t ticket = streamTicket(7, part);
                std::int16_t* samples = half.beginFill(ticket);
                for (std::size_t i = 0; i < halfValues; ++i)
                    samples[i] = patternValue(ticket, i);
                half.finishFill(ticket);
            }
        });

    std::uint32_t wrongSamples = 0;
    for (std::uint32_t part = 0; part < fills; ++part)
    {
        const std::uint64_t ticket = streamTicket(7, part);
        const std::int16_t* samples = nullptr;
        while ((samples = half.readyData(ticket)) == nullptr)
            std::this_thread::yield();
        for (std::size_t i = 0; i < halfValues; ++i)
            wrongSamples += samples[i] != patternValue(ticket, i) ? 1 : 0;
        half.release(ticket);
        released.store(part + 1, std::memory_order_release);
    }
    writer.join();
    EXPECT_EQ(wrongSamples, 0u);
}

TEST(StreamRequests, ARestartDropsTheRequestsOfTheNoteBefore)
{
    StreamRequests requests;
    const std::uint32_t first = requests.restart(1);
    requests.add();
    EXPECT_EQ(requests.pending(), 2u);
    StreamRequests::Snapshot seen = requests.peek();
    EXPECT_EQ(seen.generation, first);
    EXPECT_EQ(seen.pending, 2u);

    requests.markServed(first);
    EXPECT_EQ(requests.pending(), 1u);

    // A new note while a fill of the old one runs: serving the old request must not eat
    // the new note's own.
    const std::uint32_t second = requests.restart(1);
    EXPECT_NE(second, first);
    requests.markServed(first);
    EXPECT_EQ(requests.pending(), 1u);
    requests.markServed(second);
    EXPECT_EQ(requests.pending(), 0u);
    requests.markServed(second); // nothing left to serve
    EXPECT_EQ(requests.pending(), 0u);

    // A note that does not stream still starts a generation of its own.
    EXPECT_NE(requests.restart(0), second);
    EXPECT_EQ(requests.pending(), 0u);
}
} // namespace
