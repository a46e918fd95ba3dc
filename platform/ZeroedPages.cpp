#include "platform/ZeroedPages.h"

#include <sys/mman.h>

namespace trov
{
void* allocateZeroedPages(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void freeZeroedPages(void* memory, std::size_t bytes)
{
    if (memory != nullptr)
        munmap(memory, bytes);
}
} // namespace trov
