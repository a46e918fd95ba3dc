#pragma once

#include <memory>
#include <mutex>

/**
    Lets work that outlives its owner find out that the owner is gone. The owner keeps an
    AliveToken and calls end() first thing in its destruction; posted work holds a Watch and
    runs through ifAlive(), which holds the token's lock while the work runs, so end() waits
    for work that already started and no work starts after it.

    The work may itself run the thread's event loop (a modal dialog), and the owner may be
    destroyed from inside that loop, on the same thread. end() cannot wait for work further up
    its own thread's stack: it ends the token at once instead, and the work learns of it from
    isAlive() when the dialog returns, before it touches its owner again. Asked from inside
    the work, isAlive() and a nested ifAlive() take no lock either: the work already holds it.
*/
class AliveToken
{
    struct State
    {
        std::mutex mutex;
        bool alive = true; // under the mutex
    };

    /** A token whose work this thread runs now, innermost first. */
    struct Running
    {
        const State* state;
        const Running* outer;
    };

    static const Running*& innermostRunning()
    {
        static thread_local const Running* innermost = nullptr;
        return innermost;
    }

    /** Whether this thread runs work of the token, and so holds its lock further up. */
    static bool runsWorkOf(const State* state)
    {
        for (const Running* running = innermostRunning(); running != nullptr;
             running = running->outer)
            if (running->state == state)
                return true;
        return false;
    }

    /** The token's lock, unless this thread runs its work and so holds it further up. */
    static std::unique_lock<std::mutex> lockUnlessHeldHere(State& state)
    {
        std::unique_lock<std::mutex> guard(state.mutex, std::defer_lock);
        if (!runsWorkOf(&state))
            guard.lock();
        return guard;
    }

public:
    class Watch
    {
    public:
        /** Runs the function while the owner is alive; returns whether it ran. */
        template <typename Function> bool ifAlive(Function&& function) const
        {
            const auto guard = lockUnlessHeldHere(*state);
            if (!state->alive)
                return false;
            const Running running{state.get(), innermostRunning()};
            const RunningOnThisThread mark(running);
            function();
            return true;
        }

        bool isAlive() const
        {
            const auto guard = lockUnlessHeldHere(*state);
            return state->alive;
        }

    private:
        friend class AliveToken;
        explicit Watch(std::shared_ptr<State> s) : state(std::move(s)) {}

        /** Marks the work as this thread's while it runs, also when it throws. */
        class RunningOnThisThread
        {
        public:
            explicit RunningOnThisThread(const Running& running) : outer(running.outer)
            {
                innermostRunning() = &running;
            }
            ~RunningOnThisThread() { innermostRunning() = outer; }
            RunningOnThisThread(const RunningOnThisThread&) = delete;
            RunningOnThisThread& operator=(const RunningOnThisThread&) = delete;

        private:
            const Running* outer;
        };

        std::shared_ptr<State> state;
    };

    AliveToken() = default;
    AliveToken(const AliveToken&) = delete;
    AliveToken& operator=(const AliveToken&) = delete;
    ~AliveToken() { end(); }

    Watch watch() const { return Watch(state); }

    /**
        Waits for running work, then lets no more run. Idempotent. From inside the token's
        own work (its thread holds the lock) it ends the token without waiting.
    */
    void end()
    {
        const auto guard = lockUnlessHeldHere(*state);
        state->alive = false;
    }

private:
    std::shared_ptr<State> state = std::make_shared<State>();
};
