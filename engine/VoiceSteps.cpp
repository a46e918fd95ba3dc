/*
 * Computes a run of steady positions as whole frames and fractions, each from its own product.
 * When wide vectors are in use, the loop runs in a copy compiled for the wide target, and
 * otherwise in the plain one. Both copies run the same loop body.
 */
#include "engine/VoiceSteps.h"

namespace
{
TROV_ALWAYS_INLINE void positionsSideBySide(double at, double increment, std::int32_t count,
                                            std::int32_t* __restrict wholes,
                                            float* __restrict fractions)
{
    for (std::int32_t j = 0; j < count; ++j)
    {
        // Below 2^31 (ExactSteps): the whole frames fit 32 bits.
        const double p = at + j * increment;
        // Truncation equals floor here because the positions passed in are not negative. For
        // example, p = 5.75 gives whole 5 and fraction 0.75.
        const auto whole = static_cast<std::int32_t>(p);
        wholes[j] = whole;
        fractions[j] = static_cast<float>(p - static_cast<double>(whole));
    }
}

#ifdef TROV_WIDE_TARGET
TROV_WIDE_TARGET void positionsWide(double at, double increment, std::int32_t count,
                                    std::int32_t* __restrict wholes, float* __restrict fractions)
{
    positionsSideBySide(at, increment, count, wholes, fractions);
}
#endif
} // namespace

void voicesteps::steadyPositions(double at, double increment, std::int32_t count,
                                 std::int32_t* wholes, float* fractions)
{
#ifdef TROV_WIDE_TARGET
    // The choice is made at run time, so one build serves machines with and without the wide
    // instructions.
    if (widevectors::inUse())
    {
        positionsWide(at, increment, count, wholes, fractions);
        return;
    }
#endif
    positionsSideBySide(at, increment, count, wholes, fractions);
}
