#include "engine/StreamingThread.h"

#include "engine/LookupTables.h"
#include "platform/Clock.h"
#include "platform/CountingSemaphore.h"
#include "platform/EngineRandom.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
constexpr int maximumWakeUps = 999;

struct StreamingState
{
    std::mutex registryMutex; // guards clients; held while callbacks run
    std::vector<PNQThreadClient*> clients;

    std::mutex lifetimeMutex; // guards the instance count and the thread's start and stop
    int instanceCount = 0;
    std::atomic<bool> quit{false};
    std::atomic<bool> passRequested{false}; // a pass is asked for and has not begun
    std::atomic<bool> anotherPass{false};   // a callback of this pass left a request
    std::shared_ptr<trov::CountingSemaphore> semaphore;
    std::thread thread;
    std::int64_t threadStarts = 0;
};

StreamingState& state()
{
    // Never destroyed: engines in static objects of a host may outlive this translation
    // unit's statics at process exit.
    static StreamingState* shared = new StreamingState();
    return *shared;
}

void serveClients(StreamingState& s)
{
    std::lock_guard<std::mutex> lock(s.registryMutex);
    for (std::size_t i = 0; i < s.clients.size(); ++i)
        s.clients[i]->threadCallback();
}

void runStreamingThread(std::shared_ptr<trov::CountingSemaphore> semaphore)
{
    StreamingState& s = state();
    while (!s.quit.load())
    {
        semaphore->wait();
        if (s.quit.load())
            break;
        // Requests posted before this point are served by the pass; later ones ask again.
        bool again = true;
        while (again && !s.quit.load())
        {
            s.passRequested.exchange(false, std::memory_order_acq_rel);
            s.anotherPass.store(false, std::memory_order_relaxed);
            serveClients(s);
            again = s.anotherPass.load(std::memory_order_relaxed);
        }
    }
}

void startThread(StreamingState& s)
{
    s.quit = false;
    s.passRequested = false;
    s.anotherPass = false;
    s.semaphore = std::make_shared<trov::CountingSemaphore>(0, maximumWakeUps);
    buildLookupTables();
    trov::seedEngineRandom(trov::secondsSinceEpoch());
    try
    {
        s.thread = std::thread(runStreamingThread, s.semaphore);
        ++s.threadStarts;
    }
    catch (const std::system_error&)
    {
        // Without a thread, streaming voices play their preload and then silence; the
        // engine has no channel to report it.
    }
}

void stopThread(StreamingState& s)
{
    s.quit = true;
    if (s.semaphore)
        s.semaphore->release();
    // Joined, never killed: the thread may hold a file or a voice's mutex.
    if (s.thread.joinable())
        s.thread.join();
}
} // namespace

void registerThreadClient(PNQThreadClient* client)
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    s.clients.push_back(client);
}

void unregisterThreadClient(PNQThreadClient* client)
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    auto found = std::find(s.clients.begin(), s.clients.end(), client);
    if (found != s.clients.end())
        s.clients.erase(found);
}

void retainStreamingThread()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.lifetimeMutex);
    if (++s.instanceCount == 1)
        startThread(s);
}

void releaseStreamingThread()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.lifetimeMutex);
    if (--s.instanceCount <= 0)
    {
        s.instanceCount = 0;
        stopThread(s);
    }
}

bool signalStreamingThread()
{
    // Called from the audio thread: reads the semaphore pointer without the lifetime lock.
    // It is replaced only while no engine instance exists, and an instance that signals
    // keeps the thread retained.
    StreamingState& s = state();
    trov::CountingSemaphore* semaphore = s.semaphore.get();
    return semaphore != nullptr && semaphore->release();
}

void requestStreamingPass()
{
    StreamingState& s = state();
    if (!s.passRequested.exchange(true, std::memory_order_acq_rel))
        signalStreamingThread();
}

void requestAnotherStreamingPass()
{
    state().anotherPass.store(true, std::memory_order_relaxed);
}

int streamingInstanceCount()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.lifetimeMutex);
    return s.instanceCount;
}

bool isStreamingThreadRunning()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.lifetimeMutex);
    return s.thread.joinable();
}

int registeredThreadClientCount()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    return static_cast<int>(s.clients.size());
}

std::int64_t streamingThreadStartCount()
{
    StreamingState& s = state();
    std::lock_guard<std::mutex> lock(s.lifetimeMutex);
    return s.threadStarts;
}
