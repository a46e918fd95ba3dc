#include "engine/ActiveGroupList.h"

#include <algorithm>
#include <mutex>

void ActiveGroupList::reserve(std::size_t capacity)
{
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
    if (std::find(groups.begin(), groups.end(), group) != groups.end())
        return false;
    if (groups.size() == groups.capacity())
        return false; // never reallocate here: the owner reserves room for every group
    groups.push_back(group);
    return true;
}

bool ActiveGroupList::remove(MGroup* group)
{
    const std::lock_guard<SpinLock> lock(busy);
    auto found = std::find(groups.begin(), groups.end(), group);
    if (found == groups.end())
        return false;
    groups.erase(found);
    return true;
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

std::size_t ActiveGroupList::copyTo(MGroup** destination, std::size_t maxCount) const
{
    const std::lock_guard<SpinLock> lock(busy);
    const std::size_t count = std::min(maxCount, groups.size());
    std::copy_n(groups.begin(), count, destination);
    return count;
}
