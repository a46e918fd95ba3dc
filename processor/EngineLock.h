#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/**
    The lock over what a load replaces (the engine's groups, zones and voices). Threads that
    may wait lock(); lockUnlessHeldLong() stops waiting once the holder marks its hold long; a
    thread that must not wait, the audio thread among them, only tries, or posts a request
    that the holder carries out before it lets go: an anyHolder kind by any holder, a
    holderThatMayWait kind (it allocates or waits) only by one that came through lock(),
    lockUnlessHeldLong() or postAndServe(). A kind posted again before it is served is served
    once. The edit thread's edits are made at once or kept, in order, for its next
    flushEdits(); one kept across a replacement is dropped.
*/
class EngineLock
{
public:
    enum class Server
    {
        anyHolder,
        holderThatMayWait
    };

    struct RequestKind
    {
        Server server;
        /** Carries the request out, told whether it runs on the audio thread. */
        std::function<void(bool onAudioThread)> serve;
    };

    /** The right to the engine while it lives; on release, serves what is pending first. */
    class Holder
    {
    public:
        Holder() = default;
        Holder(Holder&& other) noexcept;
        Holder& operator=(Holder&& other) noexcept;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { release(); }

        explicit operator bool() const { return owner != nullptr; }

        /** The hold will last: threads in lockUnlessHeldLong() stop waiting. From lock(). */
        void markLong();
        /** What the lock guards has been replaced: edits kept until now are dropped. */
        void markReplaced();
        /** Serves what this holder may serve, then lets go. */
        void release();

    private:
        friend class EngineLock;
        Holder(EngineLock& lock, bool servesEveryKind) : owner(&lock), servesAll(servesEveryKind) {}

        EngineLock* owner = nullptr;
        bool servesAll = false;
    };

    /** The request kinds, at most 32, fixed for the lock's life (every thread reads them). */
    explicit EngineLock(std::vector<RequestKind> requestKinds);
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    /**
        Waits as long as the holder keeps the lock. Never the audio thread, and never a thread
        that holds the lock already (none of these calls nest).
    */
    Holder lock();
    /**
        Waits while the holder keeps the lock briefly; none (at once or as soon as the holder
        marks its hold long) while it keeps it long. Never from a real-time call.
    */
    Holder lockUnlessHeldLong();
    /** The lock if it is free this moment, otherwise none. Any thread; never waits. */
    Holder tryLock();

    /**
        Any thread, the audio thread included; never waits. Publishes a request and, if the
        lock is free, serves every pending request that any holder may serve. A kind that may
        wait, posted here, is left for the next thread that locks.
    */
    void post(int kind);
    /**
        A thread that may allocate and wait a moment: the host's preparation (prepareToPlay)
        is one even when it runs on the audio thread, which renders nothing meanwhile.
        Publishes a request and sees every pending request served: now, or by the holder
        that may wait and has the lock. Waits, yielding, only while a try holds the lock.
    */
    void postAndServe(int kind);
    /** Whether a request of the kind waits to be served; for checks and tests. */
    bool isPending(int kind) const;

    /** processBlock, first thing: the calling thread is the one that renders. */
    void noteAudioThread();
    bool isAudioThread() const;

    /** The edit thread only: makes the edit now if the lock is free, else keeps it. */
    void edit(std::function<void()> change);
    /** The edit thread only: makes the kept edits, in order, if the lock is free now. */
    void flushEdits();

private:
    struct Edit
    {
        std::function<void()> change;
        unsigned replacement;
    };

    bool acquire(std::uint32_t how);
    std::uint32_t howThisThreadTries() const;
    void waitForChange(bool untilHeldLong);
    void wakeWaiters();
    void serve(std::uint32_t servable);
    void unlock();
    void letGo(bool servesAll);
    void settleByTrying();
    void settleAsHolderThatMayWait();

    const std::vector<RequestKind> kinds;
    std::uint32_t anyHolderKinds = 0;
    std::uint32_t everyKind = 0;

    std::atomic<std::uint32_t> state{0};
    std::atomic<std::uint32_t> pending{0};
    std::atomic<std::thread::id> audioThread{};
    std::atomic<unsigned> replacements{0};

    // Threads in lock() or lockUnlessHeldLong() sleep here while a thread other than the
    // audio thread holds the lock; that holder's release wakes them.
    std::atomic<int> waiters{0};
    std::mutex waitMutex;
    std::condition_variable changed;

    std::vector<Edit> edits; // the edit thread only
};
