#pragma once

#include <cstdint>

/** What the process-wide streaming thread calls, for each registered engine, when woken. */
class PNQThreadClient
{
public:
    virtual void threadCallback() = 0;

protected:
    ~PNQThreadClient() = default;
};

/*
    One streaming thread per process serves every engine instance. The first instance to
    retain it builds the lookup tables, seeds the engine's random generator and starts the
    thread; the last to release it stops the thread (quit flag, one wake-up, join).

    The registry lock is held while the thread runs callbacks, so unregistering a client
    waits until a callback that is running for it has returned: a client is never called
    after unregisterThreadClient returns.
*/
void registerThreadClient(PNQThreadClient* client);
void unregisterThreadClient(PNQThreadClient* client);
void retainStreamingThread();
void releaseStreamingThread();

/** Wakes the streaming thread once; false when the wake-up count is at its maximum (999). */
bool signalStreamingThread();

/**
    Asks for a pass of the streaming thread over every client, for requests posted before it:
    wakes the thread only when no pass is asked for yet, so that a burst of requests costs one
    wake-up and one pass instead of one each. Never blocks; the audio thread's call.
*/
void requestStreamingPass();

/**
    From a client's callback: some request is left after this pass (a client serves one per
    pass), so the thread makes another pass before it sleeps.
*/
void requestAnotherStreamingPass();

/** Process-wide state, for tests. */
int streamingInstanceCount();
bool isStreamingThreadRunning();
int registeredThreadClientCount();
/** Counts streaming threads started in this process so far. */
std::int64_t streamingThreadStartCount();
