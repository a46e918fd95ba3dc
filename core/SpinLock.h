#pragma once

#include <atomic>
#include <thread>

/**
    A lock for sections of a few instructions (no calls out, no I/O, no allocation) that the
    audio thread shares with other threads. Taking it spins briefly and then yields, so a
    holder that was preempted gets the core back. Meets the standard Lockable requirements,
    so std::lock_guard and std::unique_lock take it.
*/
class SpinLock
{
public:
    void lock() noexcept
    {
        for (int spins = 0; !try_lock(); ++spins)
        {
            if (spins > spinsBeforeYielding)
                std::this_thread::yield();
        }
    }

    bool try_lock() noexcept
    {
        // Read first: spinning on a plain load keeps the cache line shared until it is free.
        return !busy.load(std::memory_order_relaxed) &&
               !busy.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { busy.store(false, std::memory_order_release); }

private:
    static constexpr int spinsBeforeYielding = 64;
    std::atomic<bool> busy{false};
};
