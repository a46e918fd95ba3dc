#include "processor/EngineLock.h"

#include <cassert>
#include <utility>

namespace
{
// The lock's state word. A request and the state are published and read in one total order
// (sequentially consistent), so a poster that finds the lock held and a holder that lets go
// never both miss each other: one of them sees the other and serves.
constexpr std::uint32_t heldBit = 1;
// The holder came through lock(), lockUnlessHeldLong() or postAndServe(): it serves every kind.
constexpr std::uint32_t mayWaitBit = 2;
constexpr std::uint32_t longBit = 4;
// The holder is the audio thread: its release wakes nobody.
constexpr std::uint32_t audioBit = 8;

constexpr std::size_t maximumKinds = 32;

std::uint32_t bitOf(int kind)
{
    assert(kind >= 0 && static_cast<std::size_t>(kind) < maximumKinds);
    return 1u << static_cast<unsigned>(kind);
}
} // namespace

static_assert(std::atomic<std::thread::id>::is_always_lock_free,
              "the audio thread compares its id without a lock");

// Holder -------------------------------------------------------------------------------------

EngineLock::Holder::Holder(Holder&& other) noexcept
    : owner(std::exchange(other.owner, nullptr)), servesAll(other.servesAll)
{
}

EngineLock::Holder& EngineLock::Holder::operator=(Holder&& other) noexcept
{
    if (this != &other)
    {
        release();
        owner = std::exchange(other.owner, nullptr);
        servesAll = other.servesAll;
    }
    return *this;
}

void EngineLock::Holder::markLong()
{
    assert(owner != nullptr && servesAll);
    owner->state.fetch_or(longBit);
    owner->wakeWaiters();
}

void EngineLock::Holder::markReplaced()
{
    assert(owner != nullptr);
    owner->replacements.fetch_add(1);
}

void EngineLock::Holder::release()
{
    if (EngineLock* lock = std::exchange(owner, nullptr))
        lock->letGo(servesAll);
}

// EngineLock ---------------------------------------------------------------------------------

EngineLock::EngineLock(std::vector<RequestKind> requestKinds) : kinds(std::move(requestKinds))
{
    assert(kinds.size() <= maximumKinds);
    for (std::size_t i = 0; i < kinds.size(); ++i)
    {
        const std::uint32_t bit = bitOf(static_cast<int>(i));
        everyKind |= bit;
        if (kinds[i].server == Server::anyHolder)
            anyHolderKinds |= bit;
    }
}

bool EngineLock::acquire(std::uint32_t how)
{
    std::uint32_t expected = 0;
    return state.compare_exchange_strong(expected, heldBit | how);
}

std::uint32_t EngineLock::howThisThreadTries() const
{
    return isAudioThread() ? audioBit : 0;
}

EngineLock::Holder EngineLock::lock()
{
    while (!acquire(mayWaitBit))
        waitForChange(false);
    return Holder(*this, true);
}

EngineLock::Holder EngineLock::lockUnlessHeldLong()
{
    for (;;)
    {
        if (acquire(mayWaitBit))
            return Holder(*this, true);
        if ((state.load() & longBit) != 0)
            return {};
        waitForChange(true);
    }
}

EngineLock::Holder EngineLock::tryLock()
{
    if (!acquire(howThisThreadTries()))
        return {};
    return Holder(*this, false);
}

void EngineLock::waitForChange(bool untilHeldLong)
{
    const auto worthLooking = [this, untilHeldLong]
    {
        const std::uint32_t now = state.load();
        return (now & heldBit) == 0 || (now & audioBit) != 0 ||
               (untilHeldLong && (now & longBit) != 0);
    };
    // The audio thread holds for a moment and its release wakes nobody: yield meanwhile.
    if ((state.load() & audioBit) != 0)
    {
        std::this_thread::yield();
        return;
    }
    waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> guard(waitMutex);
        changed.wait(guard, worthLooking);
    }
    waiters.fetch_sub(1);
}

void EngineLock::wakeWaiters()
{
    // The state changed before the count is read: a waiter that counted itself too late to be
    // seen here looks at the state under the mutex and finds the change.
    if (waiters.load() == 0)
        return;
    {
        const std::lock_guard<std::mutex> guard(waitMutex);
    }
    changed.notify_all();
}

void EngineLock::serve(std::uint32_t servable)
{
    const std::uint32_t taken = pending.fetch_and(~servable) & servable;
    if (taken == 0)
        return;
    const bool onAudioThread = isAudioThread();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if ((taken & bitOf(static_cast<int>(i))) != 0)
            kinds[i].serve(onAudioThread);
}

void EngineLock::unlock()
{
    if ((state.exchange(0) & audioBit) == 0)
        wakeWaiters();
}

void EngineLock::letGo(bool servesAll)
{
    serve(servesAll ? everyKind : anyHolderKinds);
    unlock();
    // Requests posted after the serve found the lock still held: their posters left them here.
    if (servesAll)
        settleAsHolderThatMayWait();
    else
        settleByTrying();
}

void EngineLock::settleByTrying()
{
    // A try that fails leaves the requests to the holder, which looks again when it lets go.
    while ((pending.load() & anyHolderKinds) != 0 && acquire(howThisThreadTries()))
    {
        serve(anyHolderKinds);
        unlock();
    }
}

void EngineLock::settleAsHolderThatMayWait()
{
    for (;;)
    {
        const std::uint32_t waiting = pending.load();
        if (waiting == 0)
            return;
        if (acquire(mayWaitBit))
        {
            serve(everyKind);
            unlock();
            continue;
        }
        const std::uint32_t now = state.load();
        if ((now & heldBit) == 0)
            continue;
        // That holder serves every kind when it lets go.
        if ((now & mayWaitBit) != 0)
            return;
        // A try holds the lock: it serves what any holder may, but not the rest.
        if ((waiting & ~anyHolderKinds) == 0)
            return;
        std::this_thread::yield();
    }
}

void EngineLock::post(int kind)
{
    pending.fetch_or(bitOf(kind));
    settleByTrying();
}

void EngineLock::postAndServe(int kind)
{
    pending.fetch_or(bitOf(kind));
    settleAsHolderThatMayWait();
}

bool EngineLock::isPending(int kind) const
{
    return (pending.load() & bitOf(kind)) != 0;
}

void EngineLock::noteAudioThread()
{
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool EngineLock::isAudioThread() const
{
    return audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void EngineLock::edit(std::function<void()> change)
{
    edits.push_back({std::move(change), replacements.load()});
    flushEdits();
}

void EngineLock::flushEdits()
{
    if (edits.empty())
        return;
    Holder holder = tryLock();
    if (!holder)
        return;
    // An edit may hand over another (a refresh, for one): take the list first.
    std::vector<Edit> due;
    due.swap(edits);
    for (const Edit& kept : due)
        if (kept.replacement == replacements.load())
            kept.change();
}
