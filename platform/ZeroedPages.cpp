/*
 * Hands out anonymous zeroed pages and touches one byte per page so that later reads or writes
 * take no page fault. Memory from allocateZeroedPages must be returned through freeZeroedPages
 * with the same byte count.
 */
#include "platform/ZeroedPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace trov
{
void* allocateZeroedPages(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // Private anonymous mappings start zeroed, so no zeros need to be written.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

namespace
{
std::size_t pageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 bytes when the system does not report a page size.
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}
} // namespace

void mapForReading(const void* memory, std::size_t bytes)
{
    if (memory == nullptr || bytes == 0)
        return;
    const std::size_t step = pageSize();
    const auto* bytesToRead = static_cast<const volatile unsigned char*>(memory);
    // With 5000 bytes and 4096-byte pages, offsets 0 and 4096 are read, then byte 4999, which
    // reaches a last page the stepping misses when the memory does not start on a page boundary.
    for (std::size_t offset = 0; offset < bytes; offset += step)
        (void)bytesToRead[offset];
    (void)bytesToRead[bytes - 1];
}

void mapForWriting(void* memory, std::size_t bytes)
{
    if (memory == nullptr || bytes == 0)
        return;
    const std::size_t step = pageSize();
    // Volatile, so that the compiler cannot drop a store of the value just loaded.
    auto* bytesToWrite = static_cast<volatile unsigned char*>(memory);
    for (std::size_t offset = 0; offset < bytes; offset += step)
        bytesToWrite[offset] = bytesToWrite[offset];
    bytesToWrite[bytes - 1] = bytesToWrite[bytes - 1];
}

void freeZeroedPages(void* memory, std::size_t bytes)
{
    // munmap needs the length that was mapped, hence the byte count as it was asked for.
    if (memory != nullptr)
        munmap(memory, bytes);
}
} // namespace trov
