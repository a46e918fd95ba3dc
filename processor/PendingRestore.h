#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

/**
    The host state a restore is about to apply. A restore is applied later, on the loader
    thread, but a host may save, take an undo snapshot or read the current program at once:
    until the restore's job has applied it (or its load failed, or a later selection dropped
    it), that is the state the host must get back, not the one it replaces.

    Each restore gets a ticket; its job hands the ticket back when it ends, which forgets the
    restore unless a later one has taken its place. Any thread but the audio thread.
*/
class PendingRestore
{
public:
    /** Records a restore of the path with its state block; returns its ticket (never 0). */
    std::uint64_t begin(const juce::String& path, const juce::MemoryBlock& stateBlock);
    /** The job of the ticket's restore has ended; 0 stands for no restore and does nothing. */
    void end(std::uint64_t ticket);
    /** Whether a restore is under way. Any thread, the audio thread included: never waits. */
    bool isUnderWay() const { return underWay.load(); }
    /** The path of the restore under way; empty when none is. */
    juce::String path() const;
    /** Copies the restore under way into path and stateBlock; false (and nothing copied) if none.
     */
    bool copy(juce::String& path, juce::MemoryBlock& stateBlock) const;

private:
    mutable juce::CriticalSection lock;
    std::atomic<bool> underWay{false};
    std::uint64_t lastTicket = 0;
    std::uint64_t currentTicket = 0; // 0 while no restore is under way
    juce::String currentPath;
    juce::MemoryBlock currentBlock;
};
