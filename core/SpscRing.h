#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

/**
    A single-producer single-consumer ring (SPSC ring) of up to `capacity` whole values: one
    thread pushes, one other thread pops, in order. Neither ever waits or allocates; a push
    that finds the ring full drops the value it was given and returns false.
*/
template <typename T, std::size_t capacity> class SpscRing
{
    static_assert(std::is_trivially_copyable_v<T>, "values are copied between threads as bytes");
    static_assert(capacity > 0);

public:
    /** The producer only. False, dropping the value, when the ring is full. */
    bool push(const T& value) noexcept
    {
        const std::size_t write = writeIndex.load(std::memory_order_relaxed);
        const std::size_t next = following(write);
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[write] = value;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    /** The consumer only. False when nothing waits. */
    bool pop(T& value) noexcept
    {
        const std::size_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        value = slots[read];
        readIndex.store(following(read), std::memory_order_release);
        return true;
    }

    /** The consumer only: drops everything that waits now. */
    void clear() noexcept
    {
        readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
    }

private:
    // One slot stays free, so that a full ring and an empty one have different indices.
    static constexpr std::size_t slotCount = capacity + 1;

    static constexpr std::size_t following(std::size_t index) noexcept
    {
        return index + 1 == slotCount ? 0 : index + 1;
    }

    std::array<T, slotCount> slots{};
    std::atomic<std::size_t> writeIndex{0}; // the producer's
    std::atomic<std::size_t> readIndex{0};  // the consumer's
};
