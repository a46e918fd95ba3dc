#pragma once

#include "core/SpinLock.h"

#include <chrono>
#include <future>
#include <thread>

// What the tests of the audio thread's locks share: a lock held by another thread, and a
// bound on how long a call that must not wait for it may take.
namespace heldlock
{
// A call that waited for the holder would take holdLimit; a call that goes on without the
// lock takes microseconds. The bound between them is generous for a shared, sanitized run.
constexpr auto holdLimit = std::chrono::seconds(5);
constexpr double promptlySeconds = 1.0;

/**
    Holds a lock on a thread of its own, as a thread preempted inside its short section would,
    until let go (at most holdLimit).
*/
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere(SpinLock& lock)
        : holder(
              [this, &lock]
              {
                  lock.lock();
                  held.set_value();
                  letGoSignal.wait_for(holdLimit);
                  lock.unlock();
              })
    {
        heldSignal.wait();
    }
    ~LockHeldElsewhere() { letGo(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    void letGo()
    {
        if (!holder.joinable())
            return;
        letGoPromise.set_value();
        holder.join();
    }

private:
    std::promise<void> held;
    std::future<void> heldSignal = held.get_future();
    std::promise<void> letGoPromise;
    std::future<void> letGoSignal = letGoPromise.get_future();
    std::thread holder;
};

template <typename Call> double secondsTakenBy(Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace heldlock
