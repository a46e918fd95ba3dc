#include "core/AliveToken.h"
#include "core/ChangeCounter.h"
#include "core/Mailbox.h"
#include "core/SnapshotMailbox.h"
#include "core/SpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A value whose parts must always agree: a reader that sees a mix of two posts finds it.
struct Coefficients
{
    std::uint64_t serial;
    float values[7];

    static Coefficients make(std::uint64_t serial)
    {
        Coefficients c{serial, {}};
        for (float& v : c.values)
            v = static_cast<float>(serial);
        return c;
    }

    bool consistent() const
    {
        for (float v : values)
            if (v != static_cast<float>(serial))
                return false;
        return true;
    }
};

/** The reader's side of a race: takes while the writers run and once after, checking each. */
template <typename Box, typename T, typename Check>
void takeUntilWritersFinish(Box& box, const std::atomic<int>& finished, int writers, T& seen,
                            Check&& check)
{
    while (finished.load() < writers)
        if (box.take(seen))
            check();
    if (box.take(seen))
        check();
}
/** What the reader of a race between counting writers saw. */
struct CountingRace
{
    bool inOrder = true;      // no older count arrived after a newer one
    std::uint64_t newest = 0; // the last count taken, once the writers had finished
};

/** Writers that each count a shared state up and hand it over (change() does both) against
    the reader. */
template <typename Box, typename Change>
CountingRace raceCountingWriters(Box& box, int writers, std::uint64_t changesEach, Change&& change)
{
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back(
            [&]
            {
                for (std::uint64_t i = 0; i < changesEach; ++i)
                    change();
                finished.fetch_add(1);
            });
    CountingRace race;
    std::uint64_t seen = 0;
    takeUntilWritersFinish(box, finished, writers, seen,
                           [&]
                           {
                               race.inOrder &= seen >= race.newest;
                               race.newest = seen;
                           });
    for (auto& t : threads)
        t.join();
    return race;
}

/** A source that writers change in place; a snapshot can be told to keep its poster's turn
    after reading, as a poster preempted there would. */
struct CountingSource
{
    std::atomic<std::uint64_t> state{0};
    mutable std::atomic<bool> holdAfterReading{false};
    mutable std::atomic<bool> read{false};

    static std::uint64_t snapshotOf(const CountingSource& source)
    {
        const std::uint64_t value = source.state.load(std::memory_order_relaxed);
        source.read = true;
        while (source.holdAfterReading)
            std::this_thread::yield();
        return value;
    }
};

using CountingMailbox = SnapshotMailbox<CountingSource, std::uint64_t, &CountingSource::snapshotOf>;
} // namespace

TEST(Mailbox, ReaderTakesTheNewestValueOnceAndNothingBeforeAPost)
{
    Mailbox<int> box(5);
    int value = 0;
    EXPECT_FALSE(box.take(value));
    EXPECT_EQ(value, 0);

    box.post(1);
    box.post(2);
    EXPECT_TRUE(box.hasMail());
    ASSERT_TRUE(box.take(value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(box.take(value));
    EXPECT_FALSE(box.hasMail());

    box.post(3);
    ASSERT_TRUE(box.take(value));
    EXPECT_EQ(value, 3);
}

// The reader's thread posts without waiting: while another poster builds its value, the try
// neither builds nor publishes, and the other poster's value arrives whole.
TEST(Mailbox, ATryWhileAnotherPosterHasItsTurnBuildsAndPublishesNothing)
{
    Mailbox<int> box(0);
    std::atomic<bool> building{false}, finish{false};
    std::thread poster(
        [&]
        {
            box.postWith(
                [&]
                {
                    building = true;
                    while (!finish)
                        std::this_thread::yield();
                    return 7;
                });
        });
    while (!building)
        std::this_thread::yield();
    bool built = false;
    EXPECT_FALSE(box.tryPostWith(
        [&]
        {
            built = true;
            return 8;
        }));
    EXPECT_FALSE(built);
    EXPECT_FALSE(box.hasMail());
    finish = true;
    poster.join();

    int value = 0;
    ASSERT_TRUE(box.take(value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(box.tryPostWith([] { return 9; }));
    ASSERT_TRUE(box.take(value));
    EXPECT_EQ(value, 9);
}

TEST(Mailbox, ConcurrentWritersNeverHandTheReaderAMixedValue)
{
    Mailbox<Coefficients> box(Coefficients::make(0));
    constexpr int writers = 3;
    constexpr std::uint64_t postsEach = 20000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back(
            [&, w]
            {
                for (std::uint64_t i = 1; i <= postsEach; ++i)
                    box.post(Coefficients::make(i * writers + static_cast<std::uint64_t>(w)));
                finished.fetch_add(1);
            });

    std::uint64_t takes = 0;
    std::uint64_t newestFromEach[writers] = {};
    Coefficients seen{};
    auto check = [&]
    {
        ASSERT_TRUE(seen.consistent()) << "serial " << seen.serial;
        const auto writer = seen.serial % writers;
        // One writer's values arrive in the order it posted them.
        EXPECT_GT(seen.serial, newestFromEach[writer]);
        newestFromEach[writer] = seen.serial;
        ++takes;
    };
    takeUntilWritersFinish(box, finished, writers, seen, check);
    for (auto& t : threads)
        t.join();

    EXPECT_GT(takes, 0u);
    // All posts were made before the last take: the reader ends on a writer's last value.
    EXPECT_GE(seen.serial, postsEach * writers);
}

// Posters that each change shared state and then post a snapshot of it, as the settings'
// writers do: built within the posting turn, a snapshot never arrives after a newer one, and
// the reader ends on the state after every change.
TEST(Mailbox, SnapshotsBuiltWithinTheTurnArriveInTheOrderTheyWereTaken)
{
    Mailbox<std::uint64_t> box(0);
    std::atomic<std::uint64_t> state{0};
    constexpr int posters = 4;
    constexpr std::uint64_t postsEach = 20000;
    const CountingRace race =
        raceCountingWriters(box, posters, postsEach,
                            [&]
                            {
                                state.fetch_add(1, std::memory_order_relaxed);
                                box.postWith([&] { return state.load(std::memory_order_relaxed); });
                            });

    EXPECT_TRUE(race.inOrder) << "an older snapshot arrived after a newer one";
    EXPECT_EQ(race.newest, postsEach * posters);
}

// A change announced while another poster, which read the source before it, has the turn:
// neither the announcement nor the reader waits, and the change reaches the reader once that
// turn has ended.
TEST(SnapshotMailbox, AChangeAnnouncedDuringAnotherTurnNeverWaitsAndArrivesAtTheNextTake)
{
    CountingSource source;
    CountingMailbox box;
    source.state = 1;
    source.holdAfterReading = true;
    std::thread poster([&] { box.announce(source); });
    while (!source.read)
        std::this_thread::yield();

    source.state = 2;
    box.announce(source);
    std::uint64_t value = 0;
    EXPECT_FALSE(box.take(value)) << "nothing is published while the turn is taken";
    EXPECT_TRUE(box.hasMail()) << "the change is owed";

    source.holdAfterReading = false;
    poster.join();
    ASSERT_TRUE(box.take(value));
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(box.take(value));
    EXPECT_FALSE(box.hasMail());
}

TEST(SnapshotMailbox, ConcurrentChangesArriveInOrderAndTheReaderEndsOnTheLast)
{
    CountingSource source;
    CountingMailbox box;
    constexpr int writers = 4;
    constexpr std::uint64_t changesEach = 20000;
    const CountingRace race =
        raceCountingWriters(box, writers, changesEach,
                            [&]
                            {
                                source.state.fetch_add(1, std::memory_order_relaxed);
                                box.announce(source);
                            });

    EXPECT_TRUE(race.inOrder) << "an older snapshot arrived after a newer one";
    EXPECT_EQ(race.newest, changesEach * writers);
    EXPECT_FALSE(box.hasMail());
}

TEST(ChangeCounter, FirstTakeDerivesAndEveryLaterChangeIsSeenOnce)
{
    ChangeCounter changes;
    EXPECT_TRUE(changes.takeChange());
    EXPECT_FALSE(changes.takeChange());
    changes.markChanged();
    changes.markChanged();
    EXPECT_TRUE(changes.takeChange());
    EXPECT_FALSE(changes.takeChange());
    changes.forceChange();
    EXPECT_TRUE(changes.takeChange());
}

TEST(ChangeCounter, OwnerNeverKeepsAResultOlderThanTheNewestChange)
{
    // The writer stores a value, then marks; the owner derives its copy after every take.
    ChangeCounter changes;
    std::atomic<int> source{0};
    int derived = -1;
    constexpr int last = 50000;
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= last; ++i)
            {
                source.store(i, std::memory_order_relaxed);
                changes.markChanged();
            }
        });
    while (derived != last)
    {
        if (changes.takeChange())
        {
            const int now = source.load(std::memory_order_relaxed);
            EXPECT_GE(now, derived);
            derived = now;
        }
    }
    writer.join();
    // The last value may have been read before its own mark landed: that take is still due.
    changes.takeChange();
    EXPECT_FALSE(changes.takeChange());
}

TEST(SpinLock, KeepsEveryIncrementOfFourThreads)
{
    SpinLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 50000; ++i)
                {
                    const std::lock_guard<SpinLock> guard(lock);
                    ++counter;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 200000);

    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(AliveToken, WorkRunsWhileAliveAndNeverAfterTheEnd)
{
    auto token = std::make_unique<AliveToken>();
    const AliveToken::Watch watch = token->watch();
    int runs = 0;
    EXPECT_TRUE(watch.ifAlive([&] { ++runs; }));
    EXPECT_TRUE(watch.isAlive());

    token.reset(); // the owner's destruction ends the token; the watch outlives it
    EXPECT_FALSE(watch.ifAlive([&] { ++runs; }));
    EXPECT_FALSE(watch.isAlive());
    EXPECT_EQ(runs, 1);
}

TEST(AliveToken, AnOwnerDestroyedInsideItsOwnWorkEndsTheTokenWithoutWaiting)
{
    // A host may close the plug-in from the event loop of a dialog that the work opened, on
    // the work's own thread: the end must neither wait for that work nor let more run.
    auto token = std::make_unique<AliveToken>();
    const AliveToken::Watch watch = token->watch();
    bool aliveBefore = false;
    bool aliveAfter = true;
    bool nestedRan = true;
    EXPECT_TRUE(watch.ifAlive(
        [&]
        {
            aliveBefore = watch.isAlive();
            token.reset();
            aliveAfter = watch.isAlive();
            nestedRan = watch.ifAlive([] {});
        }));
    EXPECT_TRUE(aliveBefore);
    EXPECT_FALSE(aliveAfter);
    EXPECT_FALSE(nestedRan);
    // Once the work has returned, its lock is free for every thread again.
    bool ranElsewhere = true;
    std::thread other([&] { ranElsewhere = watch.ifAlive([] {}) || watch.isAlive(); });
    other.join();
    EXPECT_FALSE(ranElsewhere);
}

TEST(AliveToken, EndWaitsForWorkThatAlreadyStarted)
{
    AliveToken token;
    const AliveToken::Watch watch = token.watch();
    std::atomic<bool> started{false};
    std::atomic<bool> workDone{false};
    std::thread worker(
        [&]
        {
            watch.ifAlive(
                [&]
                {
                    started = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    workDone = true;
                });
        });
    while (!started)
        std::this_thread::yield();
    token.end();
    EXPECT_TRUE(workDone.load());
    worker.join();
}
