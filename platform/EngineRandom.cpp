#include "platform/EngineRandom.h"

#include <atomic>

namespace trov
{
namespace
{
std::atomic<std::uint64_t> randomCounter{0x9e3779b97f4a7c15ULL};

// splitmix64: each call takes its own counter value, so concurrent callers never share a
// half-updated state and the sequence needs no lock.
std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
} // namespace

void seedEngineRandom(std::uint32_t seed)
{
    randomCounter.store(mix(seed), std::memory_order_relaxed);
}

std::uint32_t nextEngineRandom()
{
    const std::uint64_t value =
        randomCounter.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed);
    return static_cast<std::uint32_t>(mix(value) >> 33);
}
} // namespace trov
