#pragma once

#include "core/Mailbox.h"

#include <atomic>
#include <cstdint>

/**
    A Mailbox of snapshots of a source that writers change in place and then announce: a
    triple buffer whose writers never wait. An announcement whose post finds another poster's
    turn is not lost: that poster serves it if it reads the source afterwards, otherwise it
    stays owed and the reader's next take() serves it first. The snapshot is built within the
    posting turn, so an older snapshot never replaces a newer one. The source must outlive
    later announcements and the take after them.
*/
template <typename Source, typename T, T (*snapshotOf)(const Source&)> class SnapshotMailbox
{
public:
    /** Any thread, after changing the source; never waits. */
    void announce(const Source& source)
    {
        announced.store(&source, std::memory_order_release);
        announcements.fetch_add(1, std::memory_order_acq_rel);
        tryPostSnapshot();
    }

    /** The reader only, as Mailbox::take(): serves an owed announcement unless a poster has
        the turn just now (then a later take looks again), and takes the newest snapshot. */
    bool take(T& value)
    {
        if (isOwed())
            tryPostSnapshot();
        return mail.take(value);
    }

    /** Whether a snapshot or an owed announcement waits for the reader. */
    bool hasMail() const { return mail.hasMail() || isOwed(); }

private:
    bool isOwed() const
    {
        return announcements.load(std::memory_order_acquire) !=
               served.load(std::memory_order_relaxed);
    }

    void tryPostSnapshot()
    {
        // The count is read before the source: every announcement it covers changed the
        // source before this snapshot reads it.
        mail.tryPostWith(
            [this]
            {
                served.store(announcements.load(std::memory_order_acquire),
                             std::memory_order_relaxed);
                return snapshotOf(*announced.load(std::memory_order_acquire));
            });
    }

    Mailbox<T> mail;
    std::atomic<const Source*> announced{nullptr};
    std::atomic<std::uint32_t> announcements{0};
    std::atomic<std::uint32_t> served{0}; // written within a posting turn
};
