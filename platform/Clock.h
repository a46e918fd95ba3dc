#pragma once

#include <cstdint>

namespace trov
{
/** Milliseconds of a monotonic clock, with sub-millisecond resolution. */
double millisecondClock();

/** Whole seconds of the wall clock since the epoch: the seed of the engine's random generator. */
std::uint32_t secondsSinceEpoch();
} // namespace trov
