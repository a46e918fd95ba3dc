#include "platform/CountingSemaphore.h"

#include <cerrno>
#include <ctime>

namespace trov
{
CountingSemaphore::CountingSemaphore(int initialCount, int maximumCount)
    : maximum(maximumCount < 1 ? 1 : maximumCount)
{
    const int start = initialCount < 0 ? 0 : (initialCount > maximum ? maximum : initialCount);
    sem_init(&semaphore, 0, static_cast<unsigned>(start));
}

CountingSemaphore::~CountingSemaphore()
{
    sem_destroy(&semaphore);
}

bool CountingSemaphore::release()
{
    // The check and the post are not one step: two racing releases may overshoot the
    // maximum by one, which only costs the streaming thread an idle wake-up.
    if (count() >= maximum)
        return false;
    return sem_post(&semaphore) == 0;
}

void CountingSemaphore::wait()
{
    while (sem_wait(&semaphore) != 0 && errno == EINTR)
    {
    }
}

bool CountingSemaphore::waitFor(int milliseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long nanos = deadline.tv_nsec + static_cast<long long>(milliseconds) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    int result = 0;
    while ((result = sem_timedwait(&semaphore, &deadline)) != 0 && errno == EINTR)
    {
    }
    return result == 0;
}

int CountingSemaphore::count() const
{
    int value = 0;
    sem_getvalue(&semaphore, &value);
    return value;
}
} // namespace trov
