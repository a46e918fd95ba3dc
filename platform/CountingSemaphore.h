#pragma once

#include <cstdint>
#include <semaphore.h>

namespace trov
{
/**
    A counting semaphore with a maximum count. Releasing never blocks (the audio thread
    releases it); a release that would raise the count beyond the maximum fails and
    returns false, leaving the count as it was.
*/
class CountingSemaphore
{
public:
    CountingSemaphore(int initialCount, int maximumCount);
    ~CountingSemaphore();

    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    bool release();
    void wait();
    /** Waits at most the given time; true when the count was taken. */
    bool waitFor(int milliseconds);
    int count() const;

private:
    mutable sem_t semaphore;
    int maximum;
};
} // namespace trov
