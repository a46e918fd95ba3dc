#pragma once

#include <memory>
#include <mutex>

/**
    Lets work that outlives its owner find out that the owner is gone. The owner keeps an
    AliveToken and calls end() first thing in its destruction; posted work holds a Watch and
    runs through ifAlive(), which holds the token's lock while the work runs, so end() waits
    for work that already started and no work starts after it.
*/
class AliveToken
{
    struct State
    {
        std::mutex mutex;
        bool alive = true;
    };

public:
    class Watch
    {
    public:
        /** Runs the function while the owner is alive; returns whether it ran. */
        template <typename Function> bool ifAlive(Function&& function) const
        {
            const std::lock_guard<std::mutex> guard(state->mutex);
            if (!state->alive)
                return false;
            function();
            return true;
        }

        bool isAlive() const
        {
            const std::lock_guard<std::mutex> guard(state->mutex);
            return state->alive;
        }

    private:
        friend class AliveToken;
        explicit Watch(std::shared_ptr<State> s) : state(std::move(s)) {}
        std::shared_ptr<State> state;
    };

    AliveToken() = default;
    AliveToken(const AliveToken&) = delete;
    AliveToken& operator=(const AliveToken&) = delete;
    ~AliveToken() { end(); }

    Watch watch() const { return Watch(state); }

    /** Waits for running work, then lets no more run. Idempotent. */
    void end()
    {
        const std::lock_guard<std::mutex> guard(state->mutex);
        state->alive = false;
    }

private:
    std::shared_ptr<State> state = std::make_shared<State>();
};
