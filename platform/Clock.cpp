/*
 * Reads two standard clocks: a monotonic one in fractional milliseconds, and whole wall-clock
 * seconds.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>

namespace trov
{
double millisecondClock()
{
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only differences between readings mean anything.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::uint32_t secondsSinceEpoch()
{
    // Converting to unsigned 32 bits keeps the low 32 bits of time_t.
    return static_cast<std::uint32_t>(std::time(nullptr));
}
} // namespace trov
