#pragma once

#include "core/SpinLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

/**
    A triple buffer: hands the newest of a series of whole values to one reader that must
    never wait (the audio thread). Any thread may post, the reader's too (between its takes);
    one thread at a time takes, the caller keeping readers in turn. A value is copied whole
    into a slot of its own and published with one atomic exchange, so the reader sees either
    the earlier value or the new one, never a mix; values posted between two takes are
    replaced by the newest. Posters take turns on a short spin lock held while one record is
    built and copied, so a post waits at most for other posters' copies, never for the reader,
    and the values are published in the order their turns came: the last one posted is the
    last one built.

    Three slots: the reader's, the posters', and the one in between that changes hands.
*/
template <typename T> class Mailbox
{
    static_assert(std::is_trivially_copyable_v<T>, "values are copied between threads as bytes");

public:
    Mailbox() = default;
    explicit Mailbox(const T& initial) : slots{initial, initial, initial} {}

    /** Publishes a value for the reader's next take(). Any thread, the reader's between its
        takes. */
    void post(const T& value)
    {
        postWith([&value] { return value; });
    }

    /**
        Publishes make()'s value, built within the posters' turn: a record read from shared
        settings is then never published after one read later, so an older snapshot cannot
        replace a newer one. make() must be as short as a copy: no calls out, no waiting, no
        allocation. Any thread, as post().
    */
    template <typename Make> void postWith(Make&& make)
    {
        const std::lock_guard<SpinLock> turn(posters);
        publish(make());
    }

    /**
        As postWith(), but never waits: returns false, having published nothing and called
        nothing, while another poster has its turn. For a poster that must not wait (the
        reader's own thread), whose caller sees to it that the value still arrives.
    */
    template <typename Make> bool tryPostWith(Make&& make)
    {
        const std::unique_lock<SpinLock> turn(posters, std::try_to_lock);
        if (!turn.owns_lock())
            return false;
        publish(make());
        return true;
    }

    /** The reader only, one thread at a time: true with the newest value when one was posted
        since the last take. */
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
    /** Within a poster's turn. */
    void publish(const T& value)
    {
        slots[writerSlot] = value;
        const std::uint8_t previous =
            middle.exchange(writerSlot | freshBit, std::memory_order_acq_rel);
        writerSlot = previous & slotMask;
    }

    static constexpr std::uint8_t freshBit = 4;
    static constexpr std::uint8_t slotMask = 3;

    T slots[3]{};
    std::uint8_t writerSlot = 0; // under the posters' lock
    std::uint8_t readerSlot = 1; // the reader's
    std::atomic<std::uint8_t> middle{2};
    SpinLock posters;
};
