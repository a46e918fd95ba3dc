#pragma once

#include <atomic>
#include <cstdint>

/**
    A generation counter: tells one owner thread that values it derives something from have
    changed. Writers store their new values first and then call markChanged(); the owner calls
    takeChange() before it reads them and derives anew when it returns true. The counter's
    release and acquire order the writes before the reads, and a change that lands while the
    owner derives is seen at its next take, so the owner never keeps a result older than the
    newest change.

    Deriving in one owner means two threads never compute the same derived set at once and
    no reader ever sees half of one.
*/
class ChangeCounter
{
public:
    /** Any thread, after storing the changed values. */
    void markChanged() { changes.fetch_add(1, std::memory_order_release); }

    /** The owner only: true once for every series of changes since its last take. */
    bool takeChange()
    {
        const std::uint32_t now = changes.load(std::memory_order_acquire);
        if (now == taken)
            return false;
        taken = now;
        return true;
    }

    /** The owner only: makes the next takeChange() return true. */
    void forceChange() { taken = changes.load(std::memory_order_relaxed) - 1; }

private:
    std::atomic<std::uint32_t> changes{1}; // differs from taken: the first take derives
    std::uint32_t taken = 0;               // owner only
};
