#include "tests/engine/EngineTesting.h"
#include "tests/engine/LockHeldElsewhere.h"

#include <gtest/gtest.h>

namespace
{
using heldlock::LockHeldElsewhere;
using heldlock::promptlySeconds;
using heldlock::secondsTakenBy;

// The queue's lock held by another thread (the editor queueing a note, preempted) while the
// audio thread queues the host's events and renders.
class MidiQueueWhileHeld : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        MGroup* group = engine.getGroup(0);
        addZone(group, constantSample, 60, 60, 60); // plays 0.5
        const std::string quieter = folder.write("quieter.wav", constantWav(8192, 44100));
        addZone(group, quieter, 62, 62, 62); // plays 0.25
    }

    void hostNoteOn(int note, int offset)
    {
        engine.queueMidiEventFromAudioThread(0x90, 0, static_cast<std::uint8_t>(note), 127, offset);
    }
};

TEST_F(MidiQueueWhileHeld, TheHostsEventsPlayInTheirBlockAndTheOthersFollowInTheNext)
{
    const struct
    {
        const char* label;
        bool heldThroughTheBlock; // else let go between queueing and rendering
        float expectedAtStart;    // the other thread's note 62 at offset 0: this block or not
    } cases[] = {
        {"let go before the block", false, 0.25f},
        {"held through the block", true, 0.0f},
    };
    for (const auto& c : cases)
    {
        engine.stopAllVoices();
        render(2, 64);
        noteOn(62, 127, 0); // the other thread's, queued before it holds the queue
        enginetest::Channels out;
        {
            LockHeldElsewhere editor(engine.queueLock);
            EXPECT_LT(secondsTakenBy([&] { hostNoteOn(60, 20); }), promptlySeconds) << c.label;
            if (!c.heldThroughTheBlock)
                editor.letGo();
            EXPECT_LT(secondsTakenBy([&] { out = render(2, 128); }), promptlySeconds) << c.label;
        }
        EXPECT_EQ(out[0][0], c.expectedAtStart) << c.label;
        EXPECT_EQ(out[0][20], c.expectedAtStart + 0.5f) << c.label;

        // Nothing is lost: the other thread's note plays from the next block's start.
        out = render(2, 64);
        EXPECT_EQ(out[0][0], 0.75f) << c.label;
    }
}

TEST_F(MidiQueueWhileHeld, AControllerResetFromTheHostNeverWaitsForTheQueue)
{
    engine.queueMidiEventFromAudioThread(0xB0, 0, 1, 100, 0);
    render(2, 64);
    ASSERT_EQ(engine.controllerValues[1], 100);
    {
        LockHeldElsewhere editor(engine.queueLock);
        const double took = secondsTakenBy(
            [&]
            {
                // Handled within the first block, which queues the reset's events for the
                // second.
                engine.queueMidiEventFromAudioThread(0xB0, 0, 121, 0, 0);
                render(2, 64);
                render(2, 64);
            });
        EXPECT_LT(took, promptlySeconds);
    }
    EXPECT_EQ(engine.controllerValues[1], 0);
}
} // namespace
