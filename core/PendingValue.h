#pragma once

#include <atomic>
#include <type_traits>

/**
    One value waiting to be taken, or none: an atomic optional whose post and take never wait.
    Any thread posts, replacing a value not yet taken; any thread takes, and exactly one take
    receives each posted value. Every value is a value, NaN and 0 included: emptiness is a
    state of its own. For values of up to four bytes, held with their state in one lock-free
    atomic word.
*/
template <typename T> class PendingValue
{
    struct Entry
    {
        T value;
        bool present;
    };
    static_assert(std::is_trivially_copyable_v<T>, "values are copied between threads as bytes");
    static_assert(std::atomic<Entry>::is_always_lock_free, "a post must never wait");

public:
    /** Any thread: the value for the next take(), replacing one still waiting. */
    void post(T value) noexcept { entry.store(Entry{value, true}, std::memory_order_release); }

    /** Any thread: true with the waiting value, which no later take receives again. */
    bool take(T& value) noexcept
    {
        const Entry taken = entry.exchange(empty(), std::memory_order_acq_rel);
        if (taken.present)
            value = taken.value;
        return taken.present;
    }

    /** Whether a value waits; any thread, for checks and tests. */
    bool hasValue() const noexcept { return entry.load(std::memory_order_acquire).present; }

private:
    static constexpr Entry empty() noexcept { return Entry{T{}, false}; }

    std::atomic<Entry> entry{empty()};
};
