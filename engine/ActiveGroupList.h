#pragma once

#include "core/SpinLock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class MGroup;

/**
    The groups that receive notes, in activation order, without duplicates.

    The message thread (the editor) and the loader change it and read it; each operation holds
    a short spin lock for a few instructions (no callbacks, no I/O inside), and the storage
    only grows under that lock, so no thread ever reads storage that another one frees or
    moves.

    The audio thread changes it too (group triggers) and reads it at every MIDI event, but
    never waits for that lock: a thread holding it may be preempted for as long as the system
    likes, and a real-time thread that spun on it would wait for a thread of lower priority.
    It works on a copy of its own instead. Each of its changes is made in that copy at once,
    and in the list too when the lock is free; otherwise the change is kept and made the next
    time the audio thread finds the lock free, in order, after whatever the holder did.
*/
class ActiveGroupList
{
public:
    /**
        Sets a group's activation flag as a change of the audio thread is made in the list.
        Called within the lock: no more than a store.
    */
    using MarkActive = void (*)(MGroup* group, bool active);

    explicit ActiveGroupList(MarkActive mark) : markActive(mark) {}

    /**
        Makes room for this many groups, in the list and in the audio thread's copy, so that
        later changes never allocate. Only while the audio thread renders nothing.
    */
    void reserve(std::size_t capacity);

    // Any thread but the audio thread; these wait out another thread's brief hold.
    /** Appends the group; false when it is already in the list. */
    bool add(MGroup* group);
    /** Removes the group, keeping the others' order; false when it was not in the list. */
    bool remove(MGroup* group);
    bool contains(const MGroup* group) const;
    void clear();
    std::size_t size() const;
    /** The group at the index, or null when the index is out of range. */
    MGroup* at(std::size_t index) const;
    /**
        Empties the list and forgets the audio thread's copy and kept changes: for when the
        groups are deleted, while the audio thread renders nothing.
    */
    void reset();

    // The audio thread only; these never wait and never allocate. Each change is made in the
    // audio thread's copy at once and sets its groups' flags as it is made in the list. Each
    // returns true when the list itself changed now: through this change, or kept ones made
    // before it.
    bool addFromAudioThread(MGroup* group);
    bool removeFromAudioThread(MGroup* group);
    bool clearFromAudioThread();
    /** Makes the kept changes if the lock is free now; true when the list changed. */
    bool makeKeptChangesFromAudioThread();
    /**
        Takes the list anew into the audio thread's copy when the lock is free and no change is
        kept; otherwise the copy stays as it was, with the audio thread's own changes made in
        it. Returns how many groups the copy holds.
    */
    std::size_t refreshAudioCopy();
    /** The audio thread's copy, refreshAudioCopy()'s count of groups. */
    MGroup* const* audioCopy() const { return copy.data(); }
    /** Whether changes wait to be made in the list; the audio thread, and tests. */
    bool hasKeptChanges() const { return clearFirst || !kept.empty(); }

private:
    // Tests hold the lock from another thread, as a holder that was preempted would.
    friend struct ActiveGroupListTesting;

    enum class Change : std::uint8_t
    {
        add,
        remove,
        moveToEnd // remove, then add: what an add after a remove does
    };
    struct KeptChange
    {
        MGroup* group;
        Change change;
    };

    // Within the lock.
    bool addLocked(MGroup* group);
    bool removeLocked(MGroup* group);
    bool makeKeptChangesLocked();
    bool makeLocked(const KeptChange& change);
    // The audio thread: its copy and the changes it keeps.
    void changeCopy(const KeptChange& change);
    void keep(const KeptChange& change);
    bool changeFromAudioThread(const KeptChange& change);

    mutable SpinLock busy;
    std::vector<MGroup*> groups;
    const MarkActive markActive;

    // The audio thread's alone (reserve() and reset() aside, while it renders nothing).
    std::vector<MGroup*> copy; // sized to the capacity; copyCount of them used
    std::size_t copyCount = 0;
    // One entry for each group at most, in the order the changes are to be made; a clear
    // comes before all of them, since it undoes whatever was kept before it.
    std::vector<KeptChange> kept;
    bool clearFirst = false;
};
