#include "engine/VoiceSteps.h"

#include <atomic>

namespace
{
bool processorHasWideVectors()
{
#ifdef TROV_VOICE_WIDE_TARGET
    // May run before the runtime's own check: initialise it first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

const bool processorWide = processorHasWideVectors();
std::atomic<bool> wideAllowed{true};
} // namespace

bool voicesteps::wideVectorsInUse()
{
    return processorWide && wideAllowed.load(std::memory_order_relaxed);
}

void voicesteps::allowWideVectors(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}

namespace
{
TROV_VOICE_INLINE void positionsSideBySide(double at, double increment, std::int32_t count,
                                           std::int32_t* __restrict wholes,
                                           float* __restrict fractions)
{
    for (std::int32_t j = 0; j < count; ++j)
    {
        // Below 2^31 (ExactSteps): the whole frames fit 32 bits.
        const double p = at + j * increment;
        const auto whole = static_cast<std::int32_t>(p);
        wholes[j] = whole;
        fractions[j] = static_cast<float>(p - static_cast<double>(whole));
    }
}

#ifdef TROV_VOICE_WIDE_TARGET
TROV_VOICE_WIDE_TARGET void positionsWide(double at, double increment, std::int32_t count,
                                          std::int32_t* __restrict wholes,
                                          float* __restrict fractions)
{
    positionsSideBySide(at, increment, count, wholes, fractions);
}
#endif
} // namespace

void voicesteps::steadyPositions(double at, double increment, std::int32_t count,
                                 std::int32_t* wholes, float* fractions)
{
#ifdef TROV_VOICE_WIDE_TARGET
    if (wideVectorsInUse())
    {
        positionsWide(at, increment, count, wholes, fractions);
        return;
    }
#endif
    positionsSideBySide(at, increment, count, wholes, fractions);
}
