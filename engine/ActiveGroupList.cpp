#include "engine/ActiveGroupList.h"

#include <algorithm>
#include <mutex>

void ActiveGroupList::reserve(std::size_t capacity)
{
    // The audio thread's storage is written in full now, so that it never meets a page of it
    // mapped for the first time.
    if (copy.size() < capacity)
        copy.resize(capacity);
    const std::size_t keptCount = kept.size();
    kept.resize(std::max(capacity, keptCount));
    kept.resize(keptCount);
    // Allocate outside the lock; swap the storage in under it.
    std::vector<MGroup*> larger;
    {
        const std::lock_guard<SpinLock> lock(busy);
        if (groups.capacity() >= capacity)
            return;
    }
    larger.reserve(capacity);
    const std::lock_guard<SpinLock> lock(busy);
    if (groups.capacity() >= capacity)
        return;
    larger.assign(groups.begin(), groups.end());
    groups.swap(larger);
    // "larger" now holds the old storage and frees it after the lock is released.
}

bool ActiveGroupList::add(MGroup* group)
{
    const std::lock_guard<SpinLock> lock(busy);
    return addLocked(group);
}

bool ActiveGroupList::remove(MGroup* group)
{
    const std::lock_guard<SpinLock> lock(busy);
    return removeLocked(group);
}

bool ActiveGroupList::contains(const MGroup* group) const
{
    const std::lock_guard<SpinLock> lock(busy);
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

void ActiveGroupList::clear()
{
    const std::lock_guard<SpinLock> lock(busy);
    groups.clear();
}

std::size_t ActiveGroupList::size() const
{
    const std::lock_guard<SpinLock> lock(busy);
    return groups.size();
}

MGroup* ActiveGroupList::at(std::size_t index) const
{
    const std::lock_guard<SpinLock> lock(busy);
    return index < groups.size() ? groups[index] : nullptr;
}

void ActiveGroupList::reset()
{
    clear();
    copyCount = 0;
    kept.clear();
    clearFirst = false;
}

bool ActiveGroupList::addLocked(MGroup* group)
{
    if (std::find(groups.begin(), groups.end(), group) != groups.end())
        return false;
    if (groups.size() == groups.capacity())
        return false; // never reallocate here: the owner reserves room for every group
    groups.push_back(group);
    return true;
}

bool ActiveGroupList::removeLocked(MGroup* group)
{
    auto found = std::find(groups.begin(), groups.end(), group);
    if (found == groups.end())
        return false;
    groups.erase(found);
    return true;
}

// The audio thread -----------------------------------------------------------------------------

bool ActiveGroupList::addFromAudioThread(MGroup* group)
{
    return changeFromAudioThread({group, Change::add});
}

bool ActiveGroupList::removeFromAudioThread(MGroup* group)
{
    return changeFromAudioThread({group, Change::remove});
}

bool ActiveGroupList::clearFromAudioThread()
{
    copyCount = 0;
    const std::unique_lock<SpinLock> lock(busy, std::try_to_lock);
    if (!lock.owns_lock())
    {
        // Whatever was kept before is undone by the clear.
        kept.clear();
        clearFirst = true;
        return false;
    }
    const bool changed = makeKeptChangesLocked() || !groups.empty();
    for (MGroup* group : groups)
        markActive(group, false);
    groups.clear();
    return changed;
}

bool ActiveGroupList::makeKeptChangesFromAudioThread()
{
    if (!hasKeptChanges())
        return false;
    const std::unique_lock<SpinLock> lock(busy, std::try_to_lock);
    return lock.owns_lock() && makeKeptChangesLocked();
}

std::size_t ActiveGroupList::refreshAudioCopy()
{
    // While changes are kept, the copy holds them and the list does not yet.
    if (hasKeptChanges())
        return copyCount;
    const std::unique_lock<SpinLock> lock(busy, std::try_to_lock);
    if (lock.owns_lock())
    {
        copyCount = std::min(groups.size(), copy.size());
        std::copy_n(groups.begin(), copyCount, copy.begin());
    }
    return copyCount;
}

bool ActiveGroupList::changeFromAudioThread(const KeptChange& change)
{
    changeCopy(change);
    const std::unique_lock<SpinLock> lock(busy, std::try_to_lock);
    if (!lock.owns_lock())
    {
        keep(change);
        return false;
    }
    const bool keptChangesMade = makeKeptChangesLocked();
    return makeLocked(change) || keptChangesMade;
}

bool ActiveGroupList::makeKeptChangesLocked()
{
    bool changed = false;
    if (clearFirst)
    {
        changed = !groups.empty();
        for (MGroup* group : groups)
            markActive(group, false);
        groups.clear();
        clearFirst = false;
    }
    for (const KeptChange& change : kept)
        changed = makeLocked(change) || changed;
    kept.clear();
    return changed;
}

bool ActiveGroupList::makeLocked(const KeptChange& change)
{
    const bool removed = change.change != Change::add && removeLocked(change.group);
    const bool added = change.change != Change::remove && addLocked(change.group);
    if (removed || added)
        markActive(change.group, added);
    return removed || added;
}

void ActiveGroupList::changeCopy(const KeptChange& change)
{
    MGroup** const end = copy.data() + copyCount;
    MGroup** const found = std::find(copy.data(), end, change.group);
    if (change.change == Change::add && found != end)
        return;
    if (found != end)
    {
        std::copy(found + 1, end, found);
        --copyCount;
    }
    if (change.change != Change::remove && copyCount < copy.size())
        copy[copyCount++] = change.group;
}

void ActiveGroupList::keep(const KeptChange& change)
{
    // Only the net effect of a group's changes is kept, where its position in the list is
    // decided: an add after an add changes nothing, a remove undoes what came before it, and
    // an add after a remove moves the group to the end even if it was there all along.
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&change](const KeptChange& k) { return k.group == change.group; });
    Change net = change.change;
    if (found != kept.end())
    {
        const bool wasPresentAfter = found->change != Change::remove;
        if (change.change == Change::add && wasPresentAfter)
            return;
        if (change.change == Change::remove && !wasPresentAfter)
            return;
        if (change.change == Change::add)
            net = Change::moveToEnd;
        kept.erase(found);
    }
    // One entry per group at most, and the owner reserves room for every group: this never
    // allocates. A group beyond that room is left out rather than allocated for.
    if (kept.size() < kept.capacity())
        kept.push_back({change.group, net});
}
