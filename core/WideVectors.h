#pragma once

// Inner loops that gain from wider vectors are compiled twice: for any x86-64 and for AVX2,
// chosen when they run, so that the builds users install run on every x86-64 machine. Both
// versions do the same single-precision operations lane by lane, and AVX2 alone brings no
// fused multiply-add that would round differently, so they compute the same values.

// A build for processors with fused multiply-add (-mfma, -march=x86-64-v3 and the like) lets
// the compiler fuse a * b + c everywhere, each place rounded once instead of twice, wherever
// it likes: the two versions of a loop would no longer compute the same values, and the
// reverb would no longer match juce::Reverb to the bit. Such a build must not pass unnoticed.
#ifdef __FMA__
#error "fused multiply-add breaks the bit-exact loops: build without -mfma or -march=x86-64-v3"
#endif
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
