#pragma once

#include "core/SpscRing.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

/**
    Which keys the host holds, for the editor's keys and note buttons: one flag per key of each
    of the 16 MIDI channels, set and cleared by the audio thread, read by the message thread.
    The keyboard shows states, not a history, so the editor takes every key as the host last
    left it however many notes came meanwhile: no note-off can be lost. Lock-free, no
    allocation.
*/
class HostKeyStates
{
public:
    struct KeyChange
    {
        int channel = 1; // 1 to 16
        int note = 0;
        bool on = false;
    };

    static constexpr int channels = 16;
    static constexpr int keys = 128;

    /** Audio thread; channelIndex 0 to 15, note 0 to 127. */
    void noteOn(int channelIndex, int note);
    void noteOff(int channelIndex, int note);
    void allNotesOff(int channelIndex);

    /** Message thread: calls changed(KeyChange) for each key that changed since the last take. */
    template <typename Callback> void takeChanges(Callback&& changed)
    {
        for (std::size_t word = 0; word < held.size(); ++word)
        {
            const std::uint64_t now = held[word].load(std::memory_order_acquire);
            std::uint64_t differing = now ^ shown[word];
            shown[word] = now;
            for (int bit = 0; differing != 0; ++bit, differing >>= 1)
                if ((differing & 1u) != 0)
                    changed(changeAt(word, bit, now));
        }
    }

    /** Message thread: an editor that opens starts with no key held and none shown. */
    void clear();

private:
    static constexpr int keysPerWord = 64;
    static constexpr std::size_t wordsPerChannel = keys / keysPerWord;

    static std::size_t wordOf(int channelIndex, int note);
    static std::uint64_t bitOf(int note);
    static KeyChange changeAt(std::size_t word, int bit, std::uint64_t now);

    std::array<std::atomic<std::uint64_t>, channels * wordsPerChannel> held{};
    // Reader side only: what the editor has been given.
    std::array<std::uint64_t, channels * wordsPerChannel> shown{};
};

/**
    Host MIDI that the audio thread hands to the editor for display. Notes set the key states
    above. Controllers and pitch bend go through a fixed ring of short messages, one writer (the
    audio thread) and one reader (the editor's timer on the message thread); when the editor
    falls behind, the newest are dropped, which costs only a knob's position. Never blocks and
    never allocates.
*/
class EditorMidiQueue
{
public:
    struct Message
    {
        std::uint8_t bytes[3] = {0, 0, 0};
    };

    static constexpr std::size_t capacity = 1024;

    /** Audio thread (a note-on of velocity 0 ends the note). False when a controller or bend
        found the ring full. */
    bool push(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    /** Message thread: the next controller or bend. False when nothing is waiting. */
    bool pop(Message& message);

    /** Message thread: see HostKeyStates::takeChanges. */
    template <typename Callback> void takeKeyChanges(Callback&& changed)
    {
        keyStates.takeChanges(std::forward<Callback>(changed));
    }

    /** Message thread: forgets what is waiting and the keys held (an editor that opens starts
        afresh). */
    void clear();

private:
    HostKeyStates keyStates;
    // At most capacity - 1 messages wait.
    SpscRing<Message, capacity - 1> ring;
};
