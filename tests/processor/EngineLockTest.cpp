#include "processor/EngineLock.h"
#include "core/Mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Server = EngineLock::Server;

// Long enough for a thread that wrongly went ahead to have done so.
constexpr auto settleTime = std::chrono::milliseconds(30);

void waitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

/** Counts holds and serves that overlap: the lock must make every one of them exclusive. */
class ExclusionCheck
{
public:
    class Inside
    {
    public:
        explicit Inside(ExclusionCheck& check) : owner(check)
        {
            if (owner.inside.fetch_add(1) != 0)
                owner.overlaps.fetch_add(1);
        }
        ~Inside() { owner.inside.fetch_sub(1); }

    private:
        ExclusionCheck& owner;
    };

    int overlapsSeen() const { return overlaps.load(); }

private:
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

/** What one request kind was served with, and where. Written by the serves, under the lock. */
struct ServeLog
{
    std::vector<int> values;
    int serves = 0;
    int onAudioThread = 0;
    int misreportedThread = 0;
    // For a poster that waits until its request is served before it posts the next.
    std::atomic<int> lastValue{-1};
};

/** Three kinds as the processor has them: two writes that any holder serves, one that may wait. */
struct ThreeKinds
{
    enum Kind
    {
        audioWrite,
        hostWrite,
        rateChange
    };

    ThreeKinds()
        : lock({{Server::anyHolder, [this](bool onAudio) { take(audioWrites, audioLog, onAudio); }},
                {Server::anyHolder, [this](bool onAudio) { take(hostWrites, hostLog, onAudio); }},
                {Server::holderThatMayWait,
                 [this](bool onAudio) { take(rates, rateLog, onAudio); }}})
    {
    }

    void take(Mailbox<int>& box, ServeLog& log, bool onAudio)
    {
        const ExclusionCheck::Inside inside(exclusion);
        const bool really = std::this_thread::get_id() == audioThreadId.load();
        if (onAudio != really)
            ++log.misreportedThread;
        if (really)
            ++log.onAudioThread;
        ++log.serves;
        int value = 0;
        if (box.take(value))
        {
            log.values.push_back(value);
            log.lastValue = value;
        }
    }

    Mailbox<int> audioWrites{-1};
    Mailbox<int> hostWrites{-1};
    Mailbox<int> rates{-1};
    // Read after the threads are joined.
    ServeLog audioLog;
    ServeLog hostLog;
    ServeLog rateLog;
    ExclusionCheck exclusion;
    std::atomic<std::thread::id> audioThreadId{};
    EngineLock lock;
};

std::vector<int> countingUpTo(int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(i);
    return values;
}
} // namespace

TEST(EngineLock, TwoThreadsHaveEveryRequestServedOnceInOrderAndTheAudioThreadNothingThatMayWait)
{
    ThreeKinds k;
    constexpr int hostRounds = 3000;
    std::atomic<bool> audioStarted{false};
    std::atomic<bool> hostDone{false};
    std::atomic<int> audioPosts{0};

    // The audio thread only tries: it posts a write whenever its last one has been served, and
    // now and then holds the lock for a moment, as a parameter read does.
    std::thread audio(
        [&]
        {
            k.audioThreadId = std::this_thread::get_id();
            k.lock.noteAudioThread();
            audioStarted = true;
            for (int i = 0; !hostDone.load(); ++i)
            {
                const int next = audioPosts.load();
                if (k.audioLog.lastValue.load() == next - 1)
                {
                    k.audioWrites.post(next);
                    audioPosts = next + 1;
                    k.lock.post(ThreeKinds::audioWrite);
                }
                if (i % 3 == 0)
                    if (auto holder = k.lock.tryLock())
                    {
                        const ExclusionCheck::Inside inside(k.exclusion);
                    }
            }
        });

    // The host posts writes and waits for each to be served, changes the rate as a host's
    // preparation does, and holds the lock as a load or a state capture does.
    waitUntil(audioStarted);
    for (int i = 0; i < hostRounds; ++i)
    {
        k.hostWrites.post(i);
        k.lock.post(ThreeKinds::hostWrite);
        while (k.hostLog.lastValue.load() != i)
            std::this_thread::yield();

        k.rates.post(i);
        k.lock.postAndServe(ThreeKinds::rateChange);
        EXPECT_FALSE(k.lock.isPending(ThreeKinds::rateChange));

        if (i % 4 == 0)
        {
            auto holder = i % 8 == 0 ? k.lock.lock() : k.lock.lockUnlessHeldLong();
            ASSERT_TRUE(holder);
            const ExclusionCheck::Inside inside(k.exclusion);
        }
    }
    hostDone = true;
    audio.join();

    EXPECT_EQ(k.exclusion.overlapsSeen(), 0);
    for (int kind : {ThreeKinds::audioWrite, ThreeKinds::hostWrite, ThreeKinds::rateChange})
        EXPECT_FALSE(k.lock.isPending(kind)) << "kind " << kind;
    EXPECT_EQ(k.hostLog.values, countingUpTo(hostRounds));
    EXPECT_EQ(k.rateLog.values, countingUpTo(hostRounds));
    EXPECT_EQ(k.audioLog.values, countingUpTo(audioPosts.load()));
    EXPECT_EQ(k.rateLog.onAudioThread, 0);
    for (const ServeLog* log : {&k.audioLog, &k.hostLog, &k.rateLog})
        EXPECT_EQ(log->misreportedThread, 0);
    // The audio thread served too: the checks above are not empty.
    EXPECT_GT(audioPosts.load(), 0);
    EXPECT_GT(k.audioLog.onAudioThread + k.hostLog.onAudioThread, 0);
}

TEST(EngineLock, ARequestThatMayWaitIsLeftByTheAudioThreadAndServedByItsPoster)
{
    ThreeKinds k;
    std::atomic<bool> held{false};
    std::atomic<bool> serveReturned{false};
    std::thread audio(
        [&]
        {
            k.audioThreadId = std::this_thread::get_id();
            k.lock.noteAudioThread();
            auto holder = k.lock.tryLock();
            ASSERT_TRUE(holder);
            held = true;
            while (!k.lock.isPending(ThreeKinds::rateChange))
                std::this_thread::yield();
            std::this_thread::sleep_for(settleTime);
            // The poster waits for this hold to end rather than leave the request to it.
            EXPECT_FALSE(serveReturned.load());
        });
    waitUntil(held);
    k.rates.post(48000);
    k.lock.postAndServe(ThreeKinds::rateChange);
    serveReturned = true;
    audio.join();

    EXPECT_EQ(k.rateLog.values, std::vector<int>{48000});
    EXPECT_EQ(k.rateLog.onAudioThread, 0);
}

TEST(EngineLock, AHolderServesOnReleaseWhatItMayInTheKindsOrder)
{
    struct Case
    {
        const char* what;
        bool holderMayWait;
        std::vector<int> served;
        bool rateLeft;
    };
    const Case cases[] = {
        {"a holder that locked serves every kind", true, {1, 2, 3}, false},
        {"a try serves the writes and leaves the rate", false, {1, 2}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ThreeKinds k;
        std::vector<int> order;
        // Posted from another thread while this one holds, in the reverse of the kinds' order.
        auto holder = c.holderMayWait ? k.lock.lock() : k.lock.tryLock();
        ASSERT_TRUE(holder);
        std::thread poster(
            [&]
            {
                k.rates.post(3);
                k.lock.post(ThreeKinds::rateChange);
                k.hostWrites.post(2);
                k.lock.post(ThreeKinds::hostWrite);
                k.audioWrites.post(1);
                k.lock.post(ThreeKinds::audioWrite);
            });
        poster.join();
        EXPECT_TRUE(k.audioLog.values.empty() && k.hostLog.values.empty());
        holder.release();

        for (const ServeLog* log : {&k.audioLog, &k.hostLog, &k.rateLog})
            order.insert(order.end(), log->values.begin(), log->values.end());
        EXPECT_EQ(order, c.served);
        EXPECT_EQ(k.lock.isPending(ThreeKinds::rateChange), c.rateLeft);
        // The next thread that locks serves what was left.
        k.lock.lock().release();
        EXPECT_EQ(k.rateLog.values, std::vector<int>{3});
    }
}

TEST(EngineLock, AKindPostedAgainBeforeItIsServedIsServedOnceWithTheNewestValue)
{
    ThreeKinds k;
    {
        auto holder = k.lock.lock();
        std::thread poster(
            [&]
            {
                for (int value : {7, 8})
                {
                    k.hostWrites.post(value);
                    k.lock.post(ThreeKinds::hostWrite);
                }
            });
        poster.join();
    }
    EXPECT_EQ(k.hostLog.serves, 1);
    EXPECT_EQ(k.hostLog.values, std::vector<int>{8});
    EXPECT_EQ(k.audioLog.serves + k.rateLog.serves, 0);
}

TEST(EngineLock, AStateCaptureWaitsForABriefHoldButNotForALongOne)
{
    struct Case
    {
        const char* what;
        bool holdTurnsLong;
        bool captureGetsTheLock;
    };
    const Case cases[] = {
        {"a brief hold ends and the capture gets the lock", false, true},
        {"a hold marked long sends the capture away", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EngineLock lock({});
        std::atomic<bool> held{false};
        std::atomic<bool> captureDone{false};
        std::atomic<bool> gotIt{false};
        std::thread holderThread(
            [&]
            {
                auto holder = lock.lock();
                held = true;
                std::this_thread::sleep_for(settleTime);
                EXPECT_FALSE(captureDone.load()) << c.what;
                if (c.holdTurnsLong)
                {
                    holder.markLong();
                    waitUntil(captureDone);
                }
            });
        waitUntil(held);
        gotIt = static_cast<bool>(lock.lockUnlessHeldLong());
        captureDone = true;
        holderThread.join();
        EXPECT_EQ(gotIt.load(), c.captureGetsTheLock);
    }
}

TEST(EngineLock, TheAudioThreadOnlyTriesButAStateCaptureThereWaitsForABriefHold)
{
    EngineLock lock({});
    auto holder = lock.lock();
    std::atomic<bool> tried{false};
    std::atomic<bool> released{false};
    std::thread audio(
        [&]
        {
            lock.noteAudioThread();
            EXPECT_TRUE(lock.isAudioThread());
            // A try returns at once, without the lock.
            EXPECT_FALSE(lock.tryLock());
            tried = true;
            // A host that renders offline saves its state from the same thread: the capture
            // must wait out a brief hold, or it hands over a stale state.
            const bool gotIt = static_cast<bool>(lock.lockUnlessHeldLong());
            EXPECT_TRUE(gotIt);
            EXPECT_TRUE(released.load());
        });
    waitUntil(tried);
    std::this_thread::sleep_for(settleTime);
    released = true;
    holder.release();
    audio.join();
    EXPECT_FALSE(lock.isAudioThread());
}

TEST(EngineLock, EditsWaitForTheLockInOrderAndAreDroppedAcrossAReplacement)
{
    EngineLock lock({});
    std::vector<int> made;
    lock.edit([&] { made.push_back(1); });
    EXPECT_EQ(made, std::vector<int>{1});

    std::atomic<bool> held{false};
    std::atomic<bool> editsHandedIn{false};
    std::atomic<bool> replace{false};
    const auto holdWhileEditing = [&]
    {
        return std::thread(
            [&]
            {
                auto holder = lock.lock();
                held = true;
                waitUntil(editsHandedIn);
                if (replace.load())
                    holder.markReplaced();
            });
    };

    std::thread holderThread = holdWhileEditing();
    waitUntil(held);
    lock.edit([&] { made.push_back(2); });
    lock.edit([&] { made.push_back(3); });
    lock.flushEdits();
    EXPECT_EQ(made, std::vector<int>{1});
    editsHandedIn = true;
    holderThread.join();
    lock.flushEdits();
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3}));

    held = false;
    editsHandedIn = false;
    replace = true;
    holderThread = holdWhileEditing();
    waitUntil(held);
    lock.edit([&] { made.push_back(4); });
    editsHandedIn = true;
    holderThread.join();
    lock.flushEdits();
    lock.edit([&] { made.push_back(5); });
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3, 5}));
}
