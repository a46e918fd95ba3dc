#pragma once

#include "core/SpinLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

/**
    Hands the newest of a series of whole values to one reader that must never wait (the
    audio thread), from any number of other threads. A value is copied whole into a slot of
    its own and published with one atomic exchange, so the reader sees either the earlier
    value or the new one, never a mix; values posted between two takes are replaced by the
    newest. Writers take turns on a short spin lock held for one copy; the reader never posts.

    Three slots: the reader's, the writer's, and the one in between that changes hands.
*/
template <typename T> class Mailbox
{
    static_assert(std::is_trivially_copyable_v<T>, "values are copied between threads as bytes");

public:
    Mailbox() = default;
    explicit Mailbox(const T& initial) : slots{initial, initial, initial} {}

    /** Publishes a value for the reader's next take(). Any thread but the reader's. */
    void post(const T& value)
    {
        const std::lock_guard<SpinLock> turn(writers);
        slots[writerSlot] = value;
        const std::uint8_t previous =
            middle.exchange(writerSlot | freshBit, std::memory_order_acq_rel);
        writerSlot = previous & slotMask;
    }

    /** The reader only: true with the newest value when one was posted since the last take. */
    bool take(T& value)
    {
        if ((middle.load(std::memory_order_relaxed) & freshBit) == 0)
            return false;
        const std::uint8_t previous = middle.exchange(readerSlot, std::memory_order_acq_rel);
        readerSlot = previous & slotMask;
        value = slots[readerSlot];
        return true;
    }

    /** Whether a value waits to be taken; any thread, for checks and tests. */
    bool hasMail() const { return (middle.load(std::memory_order_acquire) & freshBit) != 0; }

private:
    static constexpr std::uint8_t freshBit = 4;
    static constexpr std::uint8_t slotMask = 3;

    T slots[3]{};
    std::uint8_t writerSlot = 0; // under the writers' lock
    std::uint8_t readerSlot = 1; // the reader's
    std::atomic<std::uint8_t> middle{2};
    SpinLock writers;
};
