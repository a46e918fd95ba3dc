#pragma once

#include <cstdint>

namespace trov
{
/**
    The engine's own pseudo-random generator for zone selection. It is process-wide, seeded
    once by the first engine instance, lock-free and safe to call from several audio threads
    at once (the C library's rand() takes a lock and shares its state with the whole host).
*/
void seedEngineRandom(std::uint32_t seed);

/** The next value, 0..0x7fffffff. */
std::uint32_t nextEngineRandom();
} // namespace trov
