#pragma once

// Inner loops that gain from wider vectors are compiled twice: for any x86-64 and for AVX2,
// chosen when they run, so that the builds users install run on every x86-64 machine. Both
// versions do the same single-precision operations lane by lane, and AVX2 alone brings no
// fused multiply-add that would round differently, so they compute the same values.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TROV_WIDE_TARGET __attribute__((target("avx2")))
#endif
#if defined(__GNUC__) || defined(__clang__)
#define TROV_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TROV_ALWAYS_INLINE inline
#endif

namespace widevectors
{
/** True when the AVX2 loops run: the processor has AVX2 and tests allow them. */
bool inUse();

/** Tests run the loops for any x86-64 on every machine by allowing no wide vectors. */
void allow(bool allowed);
} // namespace widevectors
