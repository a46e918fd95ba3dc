/*
 * Host MIDI for the editor is split in two: notes become one flag per key, packed 64 keys to an
 * atomic word and two words per channel, while every other message goes through a fixed
 * single-writer ring. The audio thread calls push; the message thread pops messages, takes key
 * changes and clears.
 */
#include "processor/EditorMidiQueue.h"

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the audio thread sets the keys without a lock");

namespace
{
constexpr int noteOffType = 0x80;
constexpr int noteOnType = 0x90;
constexpr int controllerType = 0xB0;
constexpr int allNotesOffController = 123;
} // namespace

// HostKeyStates ----------------------------------------------------------------------------

std::size_t HostKeyStates::wordOf(int channelIndex, int note)
{
    // Channel index times two, plus which half of the 128 keys: channel index 3 and note 70 give 3
    // * 2 + 70 / 64 = word 7.
    return static_cast<std::size_t>(channelIndex & 0x0F) * wordsPerChannel +
           static_cast<std::size_t>((note & 0x7F) / keysPerWord);
}

std::uint64_t HostKeyStates::bitOf(int note)
{
    return std::uint64_t{1} << ((note & 0x7F) % keysPerWord);
}

HostKeyStates::KeyChange HostKeyStates::changeAt(std::size_t word, int bit, std::uint64_t now)
{
    KeyChange change;
    // The reverse of wordOf: word 7 and bit 6 give channel 7 / 2 + 1 = 4 and note (7 % 2) * 64 + 6
    // = 70.
    change.channel = static_cast<int>(word / wordsPerChannel) + 1;
    change.note = static_cast<int>(word % wordsPerChannel) * keysPerWord + bit;
    change.on = ((now >> bit) & 1u) != 0;
    return change;
}

void HostKeyStates::noteOn(int channelIndex, int note)
{
    held[wordOf(channelIndex, note)].fetch_or(bitOf(note), std::memory_order_release);
}

void HostKeyStates::noteOff(int channelIndex, int note)
{
    held[wordOf(channelIndex, note)].fetch_and(~bitOf(note), std::memory_order_release);
}

void HostKeyStates::allNotesOff(int channelIndex)
{
    // wordOf with note 0 is the channel's first word, so this zeroes both of its words.
    for (std::size_t i = 0; i < wordsPerChannel; ++i)
        held[wordOf(channelIndex, 0) + i].store(0, std::memory_order_release);
}

void HostKeyStates::clear()
{
    for (std::size_t word = 0; word < held.size(); ++word)
    {
        held[word].store(0, std::memory_order_release);
        shown[word] = 0;
    }
}

// EditorMidiQueue --------------------------------------------------------------------------

bool EditorMidiQueue::push(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const int type = status & 0xF0;
    const int channelIndex = status & 0x0F;
    const bool isNote = type == noteOnType || type == noteOffType;
    // A note number outside MIDI's names no key.
    if (isNote && data1 >= HostKeyStates::keys)
        return true;
    if (type == noteOnType && data2 > 0)
    {
        keyStates.noteOn(channelIndex, data1);
        return true;
    }
    // A note-on with velocity 0 reaches here and clears the key like a note-off.
    if (isNote)
    {
        keyStates.noteOff(channelIndex, data1);
        return true;
    }
    // All-notes-off clears the channel's keys and still goes through the ring like any other
    // controller.
    if (type == controllerType && data1 == allNotesOffController)
        keyStates.allNotesOff(channelIndex);
    return ring.push(Message{{status, data1, data2}});
}

bool EditorMidiQueue::pop(Message& message)
{
    return ring.pop(message);
}

void EditorMidiQueue::clear()
{
    ring.clear();
    keyStates.clear();
}
