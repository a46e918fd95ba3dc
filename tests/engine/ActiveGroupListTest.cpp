#include "engine/ActiveGroupList.h"
#include "engine/MGroup.h"
#include "tests/engine/EngineTesting.h"
#include "tests/engine/LockHeldElsewhere.h"
#include "tests/engine/RecordingDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

struct ActiveGroupListTesting
{
    static SpinLock& lockOf(ActiveGroupList& list) { return list.busy; }
};

namespace
{
using heldlock::LockHeldElsewhere;
using heldlock::promptlySeconds;
using heldlock::secondsTakenBy;

void markActive(MGroup* group, bool active)
{
    group->settings.active = active ? 1 : 0;
}

enum class Op
{
    add,
    remove,
    clear
};
struct Step
{
    Op op;
    int group; // ignored by clear
};

/** Four groups, the first three active in order, and a list over them. */
struct ListOfFour
{
    ListOfFour()
    {
        list.reserve(groups.size());
        for (std::size_t i = 0; i < 3; ++i)
        {
            list.add(&groups[i]);
            groups[i].settings.active = 1;
        }
        list.refreshAudioCopy();
    }

    bool run(const Step& step)
    {
        MGroup* group = &groups[static_cast<std::size_t>(step.group)];
        switch (step.op)
        {
        case Op::add:
            return list.addFromAudioThread(group);
        case Op::remove:
            return list.removeFromAudioThread(group);
        case Op::clear:
            return list.clearFromAudioThread();
        }
        return false;
    }

    int indexOf(const MGroup* group) const
    {
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (&groups[i] == group)
                return static_cast<int>(i);
        return -1;
    }

    /** The list's groups by index, in order. */
    std::vector<int> listed() const
    {
        std::vector<int> indices;
        for (std::size_t i = 0; MGroup* group = list.at(i); ++i)
            indices.push_back(indexOf(group));
        return indices;
    }

    /** The audio thread's copy by index, in order. */
    std::vector<int> copied(std::size_t count) const
    {
        std::vector<int> indices;
        for (std::size_t i = 0; i < count; ++i)
            indices.push_back(indexOf(list.audioCopy()[i]));
        return indices;
    }

    /** The indices of the groups whose flag says active, in index order. */
    std::vector<int> flagged() const
    {
        std::vector<int> indices;
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (groups[i].settings.active != 0)
                indices.push_back(static_cast<int>(i));
        return indices;
    }

    std::array<MGroup, 4> groups;
    ActiveGroupList list{&markActive};
};

std::vector<int> sorted(std::vector<int> indices)
{
    std::sort(indices.begin(), indices.end());
    return indices;
}

// The audio thread's changes, made while another thread holds the list, must end as the same
// changes made with the list free: same groups, same order, same flags, only later.
TEST(ActiveGroupList, AudioThreadChangesNeverWaitForAHolderAndEndAsIfMadeAtOnce)
{
    const struct
    {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"add a new group", {{Op::add, 3}}},
        {"add one already there", {{Op::add, 1}}},
        {"remove", {{Op::remove, 0}}},
        {"remove one not there", {{Op::remove, 3}}},
        {"remove then add: moves to the end", {{Op::remove, 0}, {Op::add, 0}}},
        {"add then remove", {{Op::add, 3}, {Op::remove, 3}}},
        {"add twice", {{Op::add, 3}, {Op::add, 3}}},
        {"remove twice, add", {{Op::remove, 1}, {Op::remove, 1}, {Op::add, 1}}},
        {"remove, add, add", {{Op::remove, 1}, {Op::add, 1}, {Op::add, 1}}},
        {"clear", {{Op::clear, 0}}},
        {"key switch", {{Op::clear, 0}, {Op::add, 2}}},
        {"changes before a clear are undone",
         {{Op::add, 3}, {Op::remove, 0}, {Op::clear, 0}, {Op::add, 1}, {Op::add, 0}}},
        {"interleaved",
         {{Op::remove, 1},
          {Op::add, 3},
          {Op::add, 1},
          {Op::remove, 0},
          {Op::add, 0},
          {Op::remove, 3}}},
    };
    for (const auto& c : cases)
    {
        ListOfFour reference;
        const std::vector<int> before = reference.listed();
        for (const Step& step : c.steps)
            reference.run(step);
        ASSERT_FALSE(reference.list.hasKeptChanges()) << c.label;

        ListOfFour contended;
        std::size_t copyCount = 0;
        {
            LockHeldElsewhere holder(ActiveGroupListTesting::lockOf(contended.list));
            const double took = secondsTakenBy(
                [&]
                {
                    for (const Step& step : c.steps)
                        EXPECT_FALSE(contended.run(step)) << c.label;
                    copyCount = contended.list.refreshAudioCopy();
                    EXPECT_FALSE(contended.list.makeKeptChangesFromAudioThread()) << c.label;
                });
            EXPECT_LT(took, promptlySeconds) << c.label;
        }
        // The audio thread played on with its changes made in its copy...
        EXPECT_EQ(contended.copied(copyCount), reference.listed()) << c.label;
        // ...while the list and the flags waited for its next turn.
        EXPECT_EQ(contended.listed(), (std::vector<int>{0, 1, 2})) << c.label;
        EXPECT_EQ(contended.flagged(), (std::vector<int>{0, 1, 2})) << c.label;

        EXPECT_EQ(contended.list.makeKeptChangesFromAudioThread(), reference.listed() != before)
            << c.label;
        EXPECT_FALSE(contended.list.hasKeptChanges()) << c.label;
        EXPECT_EQ(contended.listed(), reference.listed()) << c.label;
        EXPECT_EQ(contended.flagged(), sorted(reference.listed())) << c.label;
        EXPECT_EQ(reference.flagged(), sorted(reference.listed())) << c.label;
        EXPECT_EQ(contended.copied(contended.list.refreshAudioCopy()), reference.listed())
            << c.label;
    }
}

TEST(ActiveGroupList, KeptChangesComeAfterWhatTheHolderChangedAndWithTheNextChangeMade)
{
    ListOfFour groups;
    {
        LockHeldElsewhere holder(ActiveGroupListTesting::lockOf(groups.list));
        groups.run({Op::remove, 0});
        groups.run({Op::add, 3});
    }
    // The other thread's change, made as it held the list: a restore's, say.
    groups.list.remove(&groups.groups[1]);
    EXPECT_EQ(groups.listed(), (std::vector<int>{0, 2}));
    // Until the kept changes are made, the audio thread plays what it last saw, with its own
    // changes: not what the other thread did meanwhile.
    EXPECT_EQ(groups.copied(groups.list.refreshAudioCopy()), (std::vector<int>{1, 2, 3}));

    // The next change the audio thread makes with the list free makes the kept ones first:
    // 0 removed, 3 added after what is there, then 2 removed.
    EXPECT_TRUE(groups.run({Op::remove, 2}));
    EXPECT_FALSE(groups.list.hasKeptChanges());
    EXPECT_EQ(groups.listed(), (std::vector<int>{3}));
    EXPECT_EQ(groups.copied(groups.list.refreshAudioCopy()), (std::vector<int>{3}));
}

TEST(ActiveGroupList, ResetForgetsTheAudioThreadsCopyAndKeptChanges)
{
    ListOfFour groups;
    {
        LockHeldElsewhere holder(ActiveGroupListTesting::lockOf(groups.list));
        groups.run({Op::add, 3});
    }
    ASSERT_TRUE(groups.list.hasKeptChanges());
    // The groups are about to be deleted: nothing of them may be kept or played.
    groups.list.reset();
    EXPECT_FALSE(groups.list.hasKeptChanges());
    EXPECT_FALSE(groups.list.makeKeptChangesFromAudioThread());
    EXPECT_EQ(groups.list.size(), 0u);
    EXPECT_EQ(groups.list.refreshAudioCopy(), 0u);
}

// The engine's audio path: a key switch arriving while the loader holds the active list.
class GroupSwitchWhileHeld : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        engine.setDelegate(&delegate);
        first = engine.getGroup(0);
        first->settings.trigger = GroupTrigger::Note;
        first->settings.triggerNote = 37;
        addZone(first, constantSample, 60, 60, 60); // plays 0.5
        second = engine.addGroup("switched to");
        second->settings.trigger = GroupTrigger::Note;
        second->settings.triggerNote = 36;
        const std::string quieter = folder.write("quieter.wav", constantWav(8192, 44100));
        addZone(second, quieter, 60, 60, 60); // plays 0.25
        render(2, 64);
        ASSERT_EQ(engine.activeGroups.size(), 1u);
        ASSERT_EQ(engine.activeGroups.at(0), first);
    }

    RecordingDelegate delegate;
    MGroup* first = nullptr;
    MGroup* second = nullptr;
};

TEST_F(GroupSwitchWhileHeld, TheBlockRendersAtOnceWithTheSwitchAndTheListFollowsNextBlock)
{
    enginetest::Channels out;
    {
        LockHeldElsewhere loader(ActiveGroupListTesting::lockOf(engine.activeGroups));
        noteOn(36, 100, 0);
        noteOn(60, 127, 10);
        EXPECT_LT(secondsTakenBy([&] { out = render(2, 128); }), promptlySeconds);
    }
    // The note after the switch played in the group switched to.
    EXPECT_EQ(firstNonZero(out[0]), 10);
    EXPECT_EQ(out[0][10], 0.25f);
    // The list and the flags wait for the next block.
    EXPECT_EQ(engine.activeGroups.at(0), first);
    EXPECT_EQ(engine.activeGroups.size(), 1u);
    EXPECT_EQ(second->settings.active, 0);
    const int notifiedBefore = delegate.groupChanges;

    render(2, 64);
    EXPECT_EQ(engine.activeGroups.size(), 1u);
    EXPECT_EQ(engine.activeGroups.at(0), second);
    EXPECT_EQ(first->settings.active, 0);
    EXPECT_EQ(second->settings.active, 1);
    EXPECT_GT(delegate.groupChanges, notifiedBefore);
}
} // namespace
