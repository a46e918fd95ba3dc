/*
 * Tests EditorMidiQueue, which carries MIDI from the thread calling push to an editor thread.
 * Note-ons and note-offs are folded into per-key states, which the editor collects as changes
 * through takeKeyChanges, while other messages wait in a ring and are read in order with pop.
 * ShownKeys stands in for the editor, applying every change and failing on any change that leaves
 * a key as it was. The tests cover floods larger than the ring, notes that start and end between
 * looks, all-notes-off, clear, and both threads running at once.
 */
#include "processor/EditorMidiQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
using KeyChange = HostKeyStates::KeyChange;

/** The keys as the editor sees them after applying every change it took. */
struct ShownKeys
{
    // Indexed by channel minus one and note, so keys on MIDI channels 1 to 16 map to rows 0 to 15.
    bool on[16][128] = {};
    int changes = 0;

    void take(EditorMidiQueue& queue)
    {
        queue.takeKeyChanges(
            [this](const KeyChange& key)
            {
                ASSERT_GE(key.channel, 1);
                ASSERT_LE(key.channel, 16);
                // Every reported change must flip its key, so a repeated or redundant report fails
                // here.
                ASSERT_NE(on[key.channel - 1][key.note], key.on) << "a change that changes nothing";
                on[key.channel - 1][key.note] = key.on;
                ++changes;
            });
    }

    int held() const
    {
        int count = 0;
        for (const auto& channel : on)
            for (bool key : channel)
                count += key ? 1 : 0;
        return count;
    }
};

// type supplies the status byte's high nibble and channel the low one; 16 channels × 128 notes
// gives 2,048 pushes.
void pushEveryKey(EditorMidiQueue& queue, int type, std::uint8_t velocity)
{
    for (int channel = 0; channel < 16; ++channel)
        for (int note = 0; note < 128; ++note)
            queue.push(static_cast<std::uint8_t>(type | channel), static_cast<std::uint8_t>(note),
                       velocity);
}

// Pops until the ring reports nothing left.
std::vector<EditorMidiQueue::Message> popAll(EditorMidiQueue& queue)
{
    std::vector<EditorMidiQueue::Message> messages;
    EditorMidiQueue::Message message;
    while (queue.pop(message))
        messages.push_back(message);
    return messages;
}
} // namespace

TEST(EditorMidiQueue, AFloodOfNotesLeavesEveryKeyAsTheHostLeftIt)
{
    auto queue = std::make_unique<EditorMidiQueue>();
    ShownKeys shown;

    // More notes between two looks than any ring holds: 2,048 note-ons, then 2,048 note-offs.
    pushEveryKey(*queue, 0x90, 100);
    shown.take(*queue);
    EXPECT_EQ(shown.held(), 16 * 128);
    pushEveryKey(*queue, 0x80, 0);
    shown.take(*queue);
    EXPECT_EQ(shown.held(), 0);
    // 2,048 note-ons plus 2,048 note-offs, each reported once.
    EXPECT_EQ(shown.changes, 2 * 16 * 128);

    // On and off again before the editor looks: nothing to show.
    pushEveryKey(*queue, 0x90, 100);
    pushEveryKey(*queue, 0x90, 0); // a note-on of velocity 0 ends the note
    shown.take(*queue);
    // The count is unchanged from the 4,096 above, so a key switched on and off between two takes
    // yields no change.
    EXPECT_EQ(shown.changes, 2 * 16 * 128);

    // Notes never wait behind controllers filling the ring.
    for (std::size_t i = 0; i < EditorMidiQueue::capacity + 10; ++i)
        queue->push(0xB0, 7, static_cast<std::uint8_t>(i % 128));
    queue->push(0x93, 60, 1);
    shown.take(*queue);
    EXPECT_TRUE(shown.on[3][60]);
    // The ring keeps one message fewer than capacity.
    EXPECT_EQ(popAll(*queue).size(), EditorMidiQueue::capacity - 1) << "the newest are dropped";
}

TEST(EditorMidiQueue, ControllersAndBendsPassInOrderAndAllNotesOffEndsItsChannel)
{
    auto queue = std::make_unique<EditorMidiQueue>();
    ShownKeys shown;
    queue->push(0x90, 60, 100);
    queue->push(0x91, 60, 100);
    queue->push(0x91, 200, 100); // no such key
    queue->push(0xB0, 7, 127);
    queue->push(0xE0, 0, 64);
    shown.take(*queue);
    // Only the two valid note-ons count; the controller and the bend are not keys.
    EXPECT_EQ(shown.held(), 2);

    queue->push(0xB1, 123, 0); // all notes off on MIDI channel 2
    shown.take(*queue);
    EXPECT_TRUE(shown.on[0][60]);
    EXPECT_FALSE(shown.on[1][60]);

    const auto messages = popAll(*queue);
    // The note-ons never enter the ring, leaving the controller, the bend and the all-notes-off.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].bytes[0], 0xB0);
    EXPECT_EQ(messages[0].bytes[2], 127);
    EXPECT_EQ(messages[1].bytes[0], 0xE0);
    EXPECT_EQ(messages[2].bytes[0], 0xB1) << "all notes off still reaches controller knobs";
    EXPECT_EQ(messages[2].bytes[1], 123);
}

TEST(EditorMidiQueue, ClearForgetsTheKeysAndWhatWaits)
{
    auto queue = std::make_unique<EditorMidiQueue>();
    ShownKeys shown;
    queue->push(0x90, 60, 100);
    shown.take(*queue);
    queue->push(0x90, 61, 100);
    queue->push(0xB0, 1, 1);
    queue->clear(); // a new editor with nothing shown
    ShownKeys fresh;
    fresh.take(*queue);
    EXPECT_EQ(fresh.changes, 0);
    EXPECT_TRUE(popAll(*queue).empty());
    // After clear, the queue treats note 60 as off, so a note-off for it reports nothing.
    queue->push(0x80, 60, 0); // its note-off, not shown anywhere, changes nothing
    fresh.take(*queue);
    EXPECT_EQ(fresh.changes, 0);
}

TEST(EditorMidiQueue, TheEditorEndsWithTheHostsKeysWhileBothThreadsRun)
{
    auto queue = std::make_unique<EditorMidiQueue>();
    bool expected[16][128] = {};
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            // A fixed seed makes every run push the same sequence.
            std::mt19937 random(23);
            for (int i = 0; i < 200000; ++i)
            {
                const int channel = static_cast<int>(random() % 16);
                const int note = static_cast<int>(random() % 128);
                // Kind 0 (one in sixteen) ends the whole channel with controller 123; odd kinds
                // are note-ons and the other even kinds are note-offs.
                const int kind = static_cast<int>(random() % 16);
                if (kind == 0)
                {
                    queue->push(static_cast<std::uint8_t>(0xB0 | channel), 123, 0);
                    for (bool& key : expected[channel])
                        key = false;
                    continue;
                }
                const bool on = kind % 2 == 1;
                queue->push(static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel),
                            static_cast<std::uint8_t>(note), on ? 100 : 0);
                // expected is written only on this thread and is read only after join, which
                // orders those reads after every write.
                expected[channel][note] = on;
            }
            done = true;
        });
    ShownKeys shown;
    while (!done)
    {
        shown.take(*queue);
        // Draining the ring as well keeps it from filling while the flood runs.
        popAll(*queue);
    }
    audio.join();
    // A last take after join picks up changes pushed after the loop's final look.
    shown.take(*queue);
    for (int channel = 0; channel < 16; ++channel)
        for (int note = 0; note < 128; ++note)
            ASSERT_EQ(shown.on[channel][note], expected[channel][note]) << channel << " " << note;
}
