#pragma once

#include "core/SpinLock.h"

#include <cstddef>
#include <vector>

class MGroup;

/**
    The groups that receive notes, in activation order, without duplicates.

    The audio thread (group triggers), the message thread (the editor) and the loader change
    it while the audio thread reads it at every MIDI event. Every operation holds a short
    spin lock for a few instructions (no callbacks, no I/O inside), and the storage only
    grows under that lock, so no thread ever reads storage that another one frees or moves.
*/
class ActiveGroupList
{
public:
    /** Makes room for this many groups, so that later changes never allocate. */
    void reserve(std::size_t capacity);

    /** Appends the group; false when it is already in the list. */
    bool add(MGroup* group);
    /** Removes the group, keeping the others' order; false when it was not in the list. */
    bool remove(MGroup* group);
    bool contains(const MGroup* group) const;
    void clear();

    std::size_t size() const;
    /** The group at the index, or null when the index is out of range. */
    MGroup* at(std::size_t index) const;
    /** Copies up to maxCount entries in order; returns how many. Never allocates. */
    std::size_t copyTo(MGroup** destination, std::size_t maxCount) const;

private:
    mutable SpinLock busy;
    std::vector<MGroup*> groups;
};
