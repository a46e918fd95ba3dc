/*
 * Keeps the restore under way behind a lock, with tickets so that only the latest restore's job
 * can clear it.
 */
#include "processor/PendingRestore.h"

std::uint64_t PendingRestore::begin(const juce::String& path, const juce::MemoryBlock& stateBlock)
{
    // Copied before locking, so the allocation holds up no other thread.
    juce::MemoryBlock block(stateBlock);
    const juce::ScopedLock guard(lock);
    currentTicket = ++lastTicket;
    underWay = true;
    currentPath = path;
    currentBlock.swapWith(block);
    return currentTicket;
}

void PendingRestore::end(std::uint64_t ticket)
{
    // Declared before the guard, so the old block is freed after unlocking.
    juce::MemoryBlock released;
    const juce::ScopedLock guard(lock);
    // A stale ticket does nothing, so a late job cannot forget a newer restore.
    if (ticket == 0 || ticket != currentTicket)
        return;
    currentTicket = 0;
    underWay = false;
    currentPath.clear();
    currentBlock.swapWith(released);
}

juce::String PendingRestore::path() const
{
    const juce::ScopedLock guard(lock);
    return currentTicket != 0 ? currentPath : juce::String();
}

bool PendingRestore::copy(juce::String& path, juce::MemoryBlock& stateBlock) const
{
    const juce::ScopedLock guard(lock);
    if (currentTicket == 0)
        return false;
    path = currentPath;
    stateBlock = currentBlock;
    return true;
}
