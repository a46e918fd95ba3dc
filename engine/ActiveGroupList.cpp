#include "engine/ActiveGroupList.h"

#include <algorithm>
#include <thread>

ActiveGroupList::SpinLock::SpinLock(std::atomic_flag& f) : flag(f)
{
    for (int spins = 0; flag.test_and_set(std::memory_order_acquire); ++spins)
    {
        if (spins > 64)
            std::this_thread::yield();
    }
}

ActiveGroupList::SpinLock::~SpinLock()
{
    flag.clear(std::memory_order_release);
}

void ActiveGroupList::reserve(std::size_t capacity)
{
    // Allocate outside the lock; swap the storage in under it.
    std::vector<MGroup*> larger;
    {
        SpinLock lock(busy);
        if (groups.capacity() >= capacity)
            return;
    }
    larger.reserve(capacity);
    SpinLock lock(busy);
    if (groups.capacity() >= capacity)
        return;
    larger.assign(groups.begin(), groups.end());
    groups.swap(larger);
    // "larger" now holds the old storage and frees it after the lock is released.
}

bool ActiveGroupList::add(MGroup* group)
{
    SpinLock lock(busy);
    if (std::find(groups.begin(), groups.end(), group) != groups.end())
        return false;
    if (groups.size() == groups.capacity())
        return false; // never reallocate here: the owner reserves room for every group
    groups.push_back(group);
    return true;
}

bool ActiveGroupList::remove(MGroup* group)
{
    SpinLock lock(busy);
    auto found = std::find(groups.begin(), groups.end(), group);
    if (found == groups.end())
        return false;
    groups.erase(found);
    return true;
}

bool ActiveGroupList::contains(const MGroup* group) const
{
    SpinLock lock(busy);
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

void ActiveGroupList::clear()
{
    SpinLock lock(busy);
    groups.clear();
}

std::size_t ActiveGroupList::size() const
{
    SpinLock lock(busy);
    return groups.size();
}

MGroup* ActiveGroupList::at(std::size_t index) const
{
    SpinLock lock(busy);
    return index < groups.size() ? groups[index] : nullptr;
}

std::size_t ActiveGroupList::copyTo(MGroup** destination, std::size_t maxCount) const
{
    SpinLock lock(busy);
    const std::size_t count = std::min(maxCount, groups.size());
    std::copy_n(groups.begin(), count, destination);
    return count;
}
