#pragma once

#include "platform/ZeroedPages.h"

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

/**
    Buffers of samples zeroed by the allocator rather than by writing zeros. A large one comes
    straight from the system: its pages take no memory until something is written into them,
    so voice halves and silence cost nothing before a note plays, and a sample read over its
    memory is written once, by the read. A small one comes zeroed from the C runtime.
*/
struct ZeroedMemoryRelease
{
    std::size_t pageBytes = 0; // 0: from the C runtime

    void operator()(void* memory) const
    {
        if (pageBytes > 0)
            trov::freeZeroedPages(memory, pageBytes);
        else
            std::free(memory);
    }
};

template <typename T> using ZeroedBuffer = std::unique_ptr<T[], ZeroedMemoryRelease>;

/** Buffers from this many bytes on come from the system's pages. */
constexpr std::size_t zeroedPagesFrom = std::size_t{64} << 10;

/** Room for count zeroed values; null when count is 0 or the memory cannot be had. */
template <typename T> ZeroedBuffer<T> allocateZeroed(std::size_t count)
{
    static_assert(std::is_trivial_v<T>, "zero bytes must be a value of T");
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return ZeroedBuffer<T>(nullptr, ZeroedMemoryRelease{});
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= zeroedPagesFrom)
        return ZeroedBuffer<T>(static_cast<T*>(trov::allocateZeroedPages(bytes)),
                               ZeroedMemoryRelease{bytes});
    return ZeroedBuffer<T>(static_cast<T*>(std::calloc(count, sizeof(T))), ZeroedMemoryRelease{});
}
