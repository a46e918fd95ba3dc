#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/**
    The lock over what an instrument load replaces (the engine's groups, zones and voices), and
    the work that threads which must not wait for it leave to whoever holds it.

    Holding. A thread that may wait locks: lock(), or lockUnlessHeldLong() when it needs an
    answer soon. A thread that must not wait only tries: tryLock(). The audio thread, rendering,
    only ever tries. A holder that keeps the lock for long (a load takes seconds, and as long as a
    missing-sample dialog stays open) says so with Holder::markLong(), and threads waiting in
    lockUnlessHeldLong() stop waiting.

    Requests. Work that needs the lock but whose caller cannot wait for it is posted: the poster
    carries it out at once when it can take the lock, otherwise the holder does before it lets
    go. Each kind of request says who may carry it out:
    - anyHolder: it neither allocates nor waits when the audio thread carries it out (a
      parameter's value write). Every holder serves it, the audio thread included.
    - holderThatMayWait: it may allocate or wait (a sample-rate change resizes the effect
      lines). Only a thread that came through lock(), lockUnlessHeldLong() or postAndServe()
      serves it, never a try, and so never the audio thread, not even before processBlock has
      said which thread that is (a VST3 host applies parameter changes before its first
      block). Its poster calls postAndServe(), which sees it served now or leaves it to such a
      holder; it never leaves it to one that cannot serve it.
    Pending kinds are served in the order of the list given at construction. A kind posted
    again before it is served is served once, so a request's value travels separately (in an
    atomic) and the newest value is the one applied.

    The audio thread. processBlock calls noteAudioThread() first, so the lock knows which
    thread renders: the releases of its tries wake nobody (a thread waiting meanwhile yields
    instead of sleeping, since the audio thread's holds last a moment), and each request kind
    learns whether it runs there. The thread stays noted when rendering stops, and a host that
    renders offline may save its state from that same thread, so lockUnlessHeldLong() waits
    there as on any other: no real-time call makes it.

    Edits. One thread that must never wait for a load (the message thread) hands its edits
    here: each is made at once if the lock is free, or kept, in order, for that thread's next
    flushEdits(). An edit kept across a replacement (Holder::markReplaced) is dropped: it was
    meant for what is gone.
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
