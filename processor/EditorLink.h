#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/**
    What the processor asks of its editor. The editor registers itself with
    CTrov::attachEditor once it is complete and leaves with CTrov::detachEditor first thing in
    its destructor, both on the message thread. The processor calls these operations only on
    the message thread and only while the editor is attached: calls from other threads are
    posted there and find out on arrival whether an editor is still attached.
*/
class EditorLink
{
public:
    virtual ~EditorLink() = default;

    virtual void setLoadingOverlayColour(std::int32_t argb) = 0;
    /** Shows the loading overlay after the delay, or at once with 0 if a load still runs. */
    virtual void showLoadingOverlay(int delayMilliseconds) = 0;
    virtual void hideLoadingOverlay() = 0;
    virtual void setLoadingProgress(float fraction) = 0;
    /** Rebuilds the player surface from the engine after a successful load. */
    virtual void rebuildPlayer() = 0;
    /** Whether the host shows the editor in a window now, where the user may be asked. */
    virtual bool isOnScreen() const = 0;
};

/**
    Host MIDI that the audio thread hands to the editor for display (keys, note buttons,
    controller knobs): a fixed ring of short messages, one writer (the audio thread) and one
    reader (the editor's timer on the message thread). Never blocks and never allocates; when
    the editor falls behind, the newest messages are dropped, which costs only display.
*/
class EditorMidiQueue
{
public:
    struct Message
    {
        std::uint8_t bytes[3] = {0, 0, 0};
    };

    static constexpr std::size_t capacity = 1024;

    /** Audio thread. False when the ring is full. */
    bool push(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        const std::size_t write = writeIndex.load(std::memory_order_relaxed);
        const std::size_t next = (write + 1) % capacity;
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        ring[write].bytes[0] = status;
        ring[write].bytes[1] = data1;
        ring[write].bytes[2] = data2;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    /** Message thread. False when nothing is waiting. */
    bool pop(Message& message)
    {
        const std::size_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        message = ring[read];
        readIndex.store((read + 1) % capacity, std::memory_order_release);
        return true;
    }

    /** Message thread: forgets what is waiting (an editor that opens starts afresh). */
    void clear()
    {
        Message ignored;
        while (pop(ignored))
        {
        }
    }

private:
    std::array<Message, capacity> ring{};
    std::atomic<std::size_t> writeIndex{0};
    std::atomic<std::size_t> readIndex{0};
};
