#pragma once

#include <mutex>

namespace trov
{
/** The OS mutex and critical section of the original platform: a plain, non-recursive lock. */
using Mutex = std::mutex;
using ScopedLock = std::lock_guard<std::mutex>;
} // namespace trov
