#pragma once

// The effects' inner loops that gain from wider vectors are compiled twice: for any x86-64 and
// for AVX2, chosen when the effects run. Both versions do the same single-precision operations
// lane by lane, and AVX2 alone brings no fused multiply-add that would round differently, so
// they compute the same values.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TROV_EFFECTS_WIDE_TARGET __attribute__((target("avx2")))
#endif
#if defined(__GNUC__) || defined(__clang__)
#define TROV_EFFECTS_INLINE inline __attribute__((always_inline))
#else
#define TROV_EFFECTS_INLINE inline
#endif

namespace effectvectors
{
/** True when the effects run their AVX2 loops: the processor has AVX2 and tests allow it. */
bool wideInUse();

/** Tests run the loops for any x86-64 on every machine by allowing no wide vectors. */
void allowWide(bool allowed);
} // namespace effectvectors
