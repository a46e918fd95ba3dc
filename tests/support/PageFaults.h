#pragma once

#include <sys/resource.h>

// ThreadSanitizer's runtime writes shadow memory of its own on the thread that first writes
// a page: a count of page faults would be partly its own. (AddressSanitizer only reads its
// shadow at our writes, and the touch that made our pages resident mapped it already.)
#if defined(__SANITIZE_THREAD__)
#define TROV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TROV_THREAD_SANITIZER 1
#endif
#endif

namespace trov::test
{
/** Whether page faults counted on a thread are ours alone. */
#ifdef TROV_THREAD_SANITIZER
constexpr bool pageFaultsAreCountable = false;
#else
constexpr bool pageFaultsAreCountable = true;
#endif

/** Why a count of page faults is skipped where it is not countable. */
constexpr const char* uncountablePageFaults =
    "ThreadSanitizer's runtime maps shadow memory of its own on the measured thread";

/** Minor page faults of the calling thread so far: pages the system mapped when first used. */
inline long minorFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
} // namespace trov::test
