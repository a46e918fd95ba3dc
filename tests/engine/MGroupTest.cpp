/*
 * Tests how a group indexes its zones and chooses among them. Zones are made from one small ramp
 * file in a temporary folder, given key and velocity ranges, and handed to MGroup::addZone.
 * addZone fills zoneTable, whose cell for a note and velocity from 0 to 127 lists the matching
 * zones in the order they were added. pickZone chooses from a cell according to the group's
 * zoneSelection, and nextStackZone walks a cell in order. deleteZones empties the group and stops
 * the instrument's sounding voices.
 */
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/engine/ZoneTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace zonetest;

namespace
{
// Inclusive key and velocity bounds for a zone; the defaults cover every note and velocity.
struct Range
{
    std::int32_t keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
};

/** A group of zones made from one small sample, with the ranges given. */
class GroupFixture : public ::testing::Test
{
protected:
    // Makes a zone from the fixture's sample, sets its ranges and passes it to the given group.
    // The unique_ptr is released into addZone, and the raw pointer is returned so tests can
    // compare picks against it.
    MZone* addZone(MGroup& target, Range range)
    {
        std::unique_ptr<MZone> zone = makeZone(engine, samplePath, {true, true, 16});
        EXPECT_TRUE(zone->isOpened());
        zone->settings.keyLow = range.keyLow;
        zone->settings.keyHigh = range.keyHigh;
        zone->settings.velocityLow = range.velocityLow;
        zone->settings.velocityHigh = range.velocityHigh;
        MZone* added = zone.get();
        EXPECT_TRUE(target.addZone(zone.release()));
        return added;
    }

    MZone* addZone(Range range) { return addZone(group, range); }

    // Copies the cell into a vector so whole lists can be compared with EXPECT_EQ.
    std::vector<MZone*> cell(int note, int velocity) const
    {
        const ZoneCell zones = group.zoneTable.cell(note, velocity);
        return std::vector<MZone*>(zones.begin(), zones.end());
    }

    TempFolder folder;
    // Initialised after folder, because members are built in declaration order and the file is
    // written into that folder.
    std::string samplePath = folder.write("zone.wav", rampWav(32, 1));
    MInstrument engine;
    MGroup group;
};

using ZoneList = std::vector<MZone*>;

TEST_F(GroupFixture, ZoneTableListsEveryZoneInTheCellsOfItsRangesInOrder)
{
    MZone* a = addZone({60, 64, 0, 127});
    MZone* b = addZone({62, 70, 0, 63});
    // Ranges from a file may lie outside 0..127: only the cells that exist are listed.
    MZone* c = addZone({-20, 300, 100, 500});
    // Its low key lies above its high key, so this range holds no note and the zone is expected in
    // no cell.
    MZone* reversed = addZone({70, 60, 0, 127});
    (void)reversed;

    EXPECT_EQ(cell(60, 0), (ZoneList{a}));
    // At velocity 127, b's range of 0..63 misses and c's range, clipped to 100..127, matches,
    // giving a then c in order of addition.
    EXPECT_EQ(cell(64, 127), (ZoneList{a, c}));
    EXPECT_EQ(cell(62, 63), (ZoneList{a, b}));
    EXPECT_EQ(cell(62, 64), (ZoneList{a}));
    EXPECT_EQ(cell(62, 100), (ZoneList{a, c}));
    EXPECT_EQ(cell(0, 100), (ZoneList{c}));
    EXPECT_EQ(cell(127, 127), (ZoneList{c}));
    EXPECT_EQ(cell(59, 50), ZoneList{});
    // A note or velocity outside 0..127 gives an empty cell.
    EXPECT_EQ(cell(128, 0), ZoneList{});
    EXPECT_EQ(cell(0, -1), ZoneList{});

    // Every cell holds exactly the zones whose ranges hold its note and velocity.
    for (int note = 0; note < 128; ++note)
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            ZoneList expected;
            // group.zones is in order of addition, so the expected list has the order the table
            // must keep.
            for (MZone* zone : group.zones)
                if (zone->settings.keyLow <= note && note <= zone->settings.keyHigh &&
                    zone->settings.velocityLow <= velocity &&
                    velocity <= zone->settings.velocityHigh)
                    expected.push_back(zone);
            ASSERT_EQ(cell(note, velocity), expected) << note << "/" << velocity;
        }
}

TEST_F(GroupFixture, NotesOutsideTheGroupsRangesFindNoZone)
{
    // This zone covers everything, so only the group's own ranges can exclude a note.
    addZone({0, 127, 0, 127});
    // A group range from a file may reach past 127; such notes still index nothing.
    group.settings.keyLow = 60;
    group.settings.keyHigh = 255;
    group.settings.velocityLow = 10;
    group.settings.velocityHigh = 255;
    for (std::int32_t selection :
         {ZoneSelection::RoundRobin, ZoneSelection::RandomRobin, ZoneSelection::TotalRandom})
    {
        group.settings.zoneSelection = selection;
        // Every selection mode must agree. 60/10 sits exactly on both lower bounds, 59 and
        // velocity 9 fall just below them, and note 200 and velocity 255 lie inside the group's
        // range but past the table.
        EXPECT_NE(group.pickZone(60, 10), nullptr);
        EXPECT_EQ(group.pickZone(59, 100), nullptr);
        EXPECT_EQ(group.pickZone(60, 9), nullptr);
        EXPECT_EQ(group.pickZone(200, 100), nullptr);
        EXPECT_EQ(group.pickZone(100, 255), nullptr);
    }
    EXPECT_EQ(group.nextStackZone(59, 100), nullptr);
    EXPECT_EQ(group.nextStackZone(255, 255), nullptr);
}

TEST_F(GroupFixture, RoundRobinCyclesThroughTheCellWithOneCounterForTheGroup)
{
    group.settings.zoneSelection = ZoneSelection::RoundRobin;
    MZone* a = addZone({60, 61});
    MZone* b = addZone({60, 61});
    // Note 60's cell is {a, b, c} and note 61's is {a, b}.
    MZone* c = addZone({60, 60});

    ZoneList picks;
    for (int i = 0; i < 5; ++i)
        picks.push_back(group.pickZone(60, 100));
    // The picks b, c, a, b, c are indices 1, 2, 0, 1, 2, so the first pick is index 1, not 0.
    EXPECT_EQ(picks, (ZoneList{b, c, a, b, c}));
    // The last pick was index 2 of note 60's cell; note 61's cell of two continues at 1.
    EXPECT_EQ(group.pickZone(61, 100), b);
    EXPECT_EQ(group.pickZone(61, 100), a);
}

TEST_F(GroupFixture, RandomRobinNeverRepeatsWithinACellOfTwoOrMore)
{
    group.settings.zoneSelection = ZoneSelection::RandomRobin;
    MZone* a = addZone({60, 61});
    MZone* b = addZone({60, 61});
    // Note 60's cell is {a, b}, note 61's is {a, b, c}, and note 62's is only {c}.
    MZone* c = addZone({61, 62});

    for (int note : {60, 61})
    {
        SCOPED_TRACE(note);
        const ZoneCell zones = group.zoneTable.cell(note, 100);
        std::vector<int> timesPicked(zones.size(), 0);
        // Reset for each note, so the no-repeat rule is checked within one cell's run of picks.
        MZone* previous = nullptr;
        for (int i = 0; i < 2000; ++i)
        {
            MZone* picked = group.pickZone(static_cast<std::uint8_t>(note), 100);
            // Over 2000 picks no zone may follow itself, and every zone of the cell must still
            // turn up at least once.
            ASSERT_NE(picked, previous) << "pick " << i;
            const auto index = static_cast<std::size_t>(
                std::find(zones.begin(), zones.end(), picked) - zones.begin());
            // A pick from outside the cell gives an index equal to the cell's size and fails here.
            ASSERT_LT(index, timesPicked.size());
            ++timesPicked[index];
            previous = picked;
        }
        for (int times : timesPicked)
            EXPECT_GT(times, 0);
    }
    (void)a;
    (void)b;
    // A cell of one zone gives that zone every time.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(group.pickZone(62, 100), c);
}

TEST_F(GroupFixture, TotalRandomMayRepeatAndReachesEveryZone)
{
    MZone* a = addZone({60, 60});
    MZone* b = addZone({60, 60});
    // Selections above Total Random act as Total Random.
    const std::int32_t selections[] = {ZoneSelection::TotalRandom, 7};
    for (std::int32_t selection : selections)
    {
        group.settings.zoneSelection = selection;
        int repeats = 0;
        int picksOfA = 0;
        MZone* previous = nullptr;
        // Over 200 picks between two zones, the test expects at least one immediate repeat and at
        // least one pick of each zone.
        for (int i = 0; i < 200; ++i)
        {
            MZone* picked = group.pickZone(60, 1);
            ASSERT_TRUE(picked == a || picked == b);
            repeats += picked == previous ? 1 : 0;
            picksOfA += picked == a ? 1 : 0;
            previous = picked;
        }
        EXPECT_GT(repeats, 0);
        EXPECT_GT(picksOfA, 0);
        EXPECT_LT(picksOfA, 200);
    }
}

TEST_F(GroupFixture, StackGivesEveryZoneOfTheCellInOrderThenNone)
{
    MZone* a = addZone({60, 60});
    MZone* b = addZone({60, 60});
    MZone* c = addZone({60, 61});
    for (int round = 0; round < 2; ++round)
    {
        ZoneList stack;
        // The loop ends at the first null, which marks the end of the cell.
        while (MZone* zone = group.nextStackZone(60, 64))
            stack.push_back(zone);
        // The second round yields the same list, so after the null the walk starts again from the
        // first zone.
        EXPECT_EQ(stack, (ZoneList{a, b, c}));
    }
    // Note 61's cell holds only c, followed by null; note 50 has no zones at all.
    EXPECT_EQ(group.nextStackZone(61, 64), c);
    EXPECT_EQ(group.nextStackZone(61, 64), nullptr);
    EXPECT_EQ(group.nextStackZone(50, 64), nullptr);
}

TEST_F(GroupFixture, AddedZonesFollowTheGroupsGainAndPan)
{
    // A null zone is refused and adds nothing.
    EXPECT_FALSE(group.addZone(nullptr));
    EXPECT_TRUE(group.zones.empty());

    group.settings.gain = -6.0f;
    MZone* zone = addZone({});
    EXPECT_EQ(zone->group, &group);
    // -6 dB is 10^(-6/20) ≈ 0.501187; the zone takes the group's gain when it is added.
    EXPECT_NEAR(zone->coefficients().outputGain, 0.501187f, 1e-5f);

    group.settings.gain = -40.0f;
    group.settings.pan = -0.5f;
    // Changed group settings reach zones that are already added only through
    // updateZoneCoefficients.
    group.updateZoneCoefficients();
    EXPECT_EQ(zone->coefficients().outputGain, 0.0f);
    // Panning left by 0.5 lowers the right side to 1 - 0.5 = 0.5.
    EXPECT_NEAR(zone->coefficients().panRight, 0.5f, 1e-6f);
}

/** A voice that can be made to sound and records how it is stopped. */
class RecordingVoice : public MVoice
{
public:
    using MVoice::MVoice;

    // Sets the zone and the active flag directly, so the voice counts as sounding without
    // rendering any audio.
    void play(MZone* playing)
    {
        zone = playing;
        active = true;
    }

    // Records each call before forwarding it, so the test can check its order against finish.
    void clearQueuedNote() override
    {
        calls.push_back("clearQueuedNote");
        MVoice::clearQueuedNote();
    }

    void finish() override
    {
        calls.push_back("finish");
        MVoice::finish();
    }

    std::vector<std::string> calls;
};

TEST_F(GroupFixture, DeleteZonesEmptiesEveryCellAndStopsTheInstrumentsVoices)
{
    MZone* deleted = addZone({});
    addZone({60, 72});
    MGroup other;
    MZone* kept = addZone(other, {});

    // Deleting the default pool leaves the instrument with only the three recording voices.
    engine.deleteVoices();
    std::vector<RecordingVoice*> voices;
    for (int i = 0; i < 3; ++i)
    {
        voices.push_back(new RecordingVoice(engine));
        // Each voice goes into the instrument's own list, and a raw pointer is kept for
        // inspection.
        engine.voices.emplace_back(voices.back());
    }
    voices[0]->play(deleted);
    // Voice 1 plays a zone of the other group, yet it is expected to stop too; voice 2 stays idle.
    voices[1]->play(kept);

    group.deleteZones();

    EXPECT_TRUE(group.zones.empty());
    for (int note = 0; note < 128; ++note)
        for (int velocity = 0; velocity < 128; ++velocity)
            ASSERT_TRUE(group.zoneTable.cell(note, velocity).empty()) << note << "/" << velocity;
    EXPECT_EQ(group.pickZone(60, 100), nullptr);
    EXPECT_EQ(group.nextStackZone(60, 100), nullptr);

    // Every sounding voice stopped, its queued note dropped first so that finishing could
    // not start a note on a deleted zone; idle voices are left alone.
    for (RecordingVoice* voice : {voices[0], voices[1]})
    {
        EXPECT_FALSE(voice->isActive());
        ASSERT_GE(voice->calls.size(), 2u);
        EXPECT_EQ(voice->calls[0], "clearQueuedNote");
        EXPECT_EQ(voice->calls[1], "finish");
    }
    EXPECT_TRUE(voices[2]->calls.empty());

    // The group can be filled again.
    MZone* refilled = addZone({});
    // The new zone stands alone at 0/0, so no deleted zone lingers in the table.
    EXPECT_EQ(cell(0, 0), (ZoneList{refilled}));
}
} // namespace
