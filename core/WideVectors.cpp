#include "core/WideVectors.h"

#include <atomic>

namespace
{
bool processorHasWideVectors()
{
#ifdef TROV_WIDE_TARGET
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

bool widevectors::inUse()
{
    return processorWide && wideAllowed.load(std::memory_order_relaxed);
}

void widevectors::allow(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}
