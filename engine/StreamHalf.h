#pragma once

#include "platform/ZeroedBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

/*
    The two hand-offs between a streaming voice on the audio thread and the streaming thread
    that fills its halves from disk.
*/

/**
    Names one fill of a voice's stream: the generation of the note (a new one for every note
    the voice starts) and the part of its stream (0 for the frames right after the preload,
    1 for the next bufferFrames frames, ...). Only the low 62 bits are kept.
*/
inline std::uint64_t streamTicket(std::uint32_t generation, std::uint32_t part)
{
    return static_cast<std::uint64_t>(generation) << 30 | (part & 0x3FFFFFFFu);
}

/**
    One half of a streaming voice's double buffer: plain sample memory and an atomic stamp
    saying which fill (ticket) it holds and how far that fill is: empty, filling or ready.

    The streaming thread marks the half filling, writes the samples and marks it ready with a
    release; the audio thread reads the samples only after it has seen ready for the ticket it
    expects (acquire), so it reads plain memory that is complete, never a buffer being
    written. A half that is not ready for the ticket when the voice needs it is an underrun:
    the voice plays silence instead of stale frames, and counts it.
*/
template <typename Sample> class StreamHalf
{
public:
    enum class State : std::uint64_t
    {
        empty = 0,
        filling = 1,
        ready = 2,
    };

    /** Room for values samples, zeroed by the allocator; false when it cannot be had. */
    bool allocate(std::size_t values)
    {
        samples = allocateZeroed<Sample>(values);
        return samples != nullptr;
    }
    bool isAllocated() const { return samples != nullptr; }

    /** Streaming thread: the buffer to write the ticket's fill into; not ready until finished. */
    Sample* beginFill(std::uint64_t ticket)
    {
        // Acquire: the audio thread's reads of the fill before, released when it was done
        // with them, come before these writes.
        stamp.exchange(stampOf(ticket, State::filling), std::memory_order_acquire);
        return samples.get();
    }

    /** Streaming thread: publishes the fill; whoever sees it ready sees all its samples. */
    void finishFill(std::uint64_t ticket)
    {
        stamp.store(stampOf(ticket, State::ready), std::memory_order_release);
    }

    /** Audio thread: the samples when the half holds the ticket's fill complete, else null. */
    const Sample* readyData(std::uint64_t ticket) const
    {
        return stamp.load(std::memory_order_acquire) == stampOf(ticket, State::ready)
                   ? samples.get()
                   : nullptr;
    }

    /**
        Audio thread: done reading the ticket's fill, so the half is empty until the next one.
        A half that does not hold that fill ready (a late fill still running) is left alone.
    */
    void release(std::uint64_t ticket)
    {
        std::uint64_t expected = stampOf(ticket, State::ready);
        stamp.compare_exchange_strong(expected, stampOf(ticket, State::empty),
                                      std::memory_order_release, std::memory_order_relaxed);
    }

    State getState() const { return static_cast<State>(stamp.load() & stateMask); }
    std::uint64_t getTicket() const { return stamp.load() >> 2; }

private:
    static constexpr std::uint64_t stateMask = 3;

    static std::uint64_t stampOf(std::uint64_t ticket, State state)
    {
        return ticket << 2 | static_cast<std::uint64_t>(state);
    }

    ZeroedBuffer<Sample> samples;
    // On a cache line of its own: the streaming thread marks one half while the audio
    // thread reads the other's stamp and both halves' sample pointers.
    alignas(64) std::atomic<std::uint64_t> stamp{stampOf(0, State::empty)};
};

/**
    The fill requests of a streaming voice in one atomic word: the generation of the note they
    belong to and how many are pending. The audio thread starts a generation with every new
    note (dropping the requests of the note before) and adds one request each time it leaves a
    half; the streaming thread serves them one at a time and counts one served only while its
    note is still the voice's, so a note that restarts the voice during a fill keeps its own
    request. Never waits: both sides only load, store and compare-exchange the word.
*/
class StreamRequests
{
public:
    struct Snapshot
    {
        std::uint32_t generation;
        std::uint32_t pending;
    };

    /**
        Audio thread: a new note with this many requests; returns its generation. What the
        audio thread wrote before is seen by the streaming thread once it sees the generation.
    */
    std::uint32_t restart(std::uint32_t pending)
    {
        const std::uint32_t generation = generationOf(word.load(std::memory_order_relaxed)) + 1;
        word.store(pack(generation, pending), std::memory_order_release);
        return generation;
    }

    /** Audio thread: one more request of the current note. */
    void add() { word.fetch_add(1, std::memory_order_release); }

    /** Streaming thread: the current note and its pending requests. */
    Snapshot peek() const
    {
        const std::uint64_t now = word.load(std::memory_order_acquire);
        return {generationOf(now), static_cast<std::uint32_t>(now & pendingMask)};
    }

    /** Streaming thread: one request of the generation served; nothing once another note came. */
    void markServed(std::uint32_t generation)
    {
        std::uint64_t now = word.load(std::memory_order_relaxed);
        while (generationOf(now) == generation && (now & pendingMask) > 0 &&
               !word.compare_exchange_weak(now, now - 1, std::memory_order_relaxed))
        {
        }
    }

    std::uint32_t pending() const { return static_cast<std::uint32_t>(word.load() & pendingMask); }

private:
    static constexpr std::uint64_t pendingMask = 0xFFFFFFFFull;

    static std::uint64_t pack(std::uint32_t generation, std::uint32_t pending)
    {
        return static_cast<std::uint64_t>(generation) << 32 | pending;
    }
    static std::uint32_t generationOf(std::uint64_t value)
    {
        return static_cast<std::uint32_t>(value >> 32);
    }

    std::atomic<std::uint64_t> word{0};
};
