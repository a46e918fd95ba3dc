#pragma once

#include "engine/FrameSource.h"
#include "engine/MVoice.h"
#include "engine/StreamHalf.h"
#include "engine/StreamReader.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

/**
    A voice that plays the first bufferFrames frames of a note from its zone's preload and
    every later frame from two stream halves that the process-wide streaming thread refills
    from disk while the voice plays the other half.

    The audio thread never takes a lock here and never waits for the disk: it posts requests
    (StreamRequests) and reads a half only once the half says that the fill it expects is
    complete (StreamHalf). The stream is cut into parts of bufferFrames frames after the
    preload; part p lives in half p % 2, and each request has the streaming thread fill the
    next part in order, so a half is refilled only after the voice has left it. A part that
    is not there when the voice needs it is an underrun: counted, and played as silence.
*/
class MDSVoice : public MVoice
{
public:
    MDSVoice(MInstrument& owner, std::int32_t bufferFrames, bool sixteenBit);
    ~MDSVoice() override;

    bool startNote(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity,
                   std::uint8_t newChannel) override;
    void getInterpolatedFrame(double ignored, float& left, float& right) override;
    void getFrame(std::uint64_t index, float& left, float& right, bool otherHalf) override;
    std::int32_t renderRun(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                           float* left, float* right) override;

    /**
        Counts a request for the next part of the stream, for the half just left, and has the
        streaming thread woken for it in good time.
    */
    void requestFill();
    /** The streaming thread's work for this voice: serves at most one pending request. */
    void serviceStream();
    /**
        Closes the sample file kept open for the fills. Not while the streaming thread may
        serve the voice (its owner holds the instrument's structure lock).
    */
    void closeStreamFile();

    std::int32_t getBufferFrames() const { return halfFrames; }
    bool isSixteenBit() const { return halvesSixteenBit; }
    /**
        False when the halves could not be allocated; such a voice plays its preload and then
        silence, counted as underruns.
    */
    bool hasBuffers() const;
    std::int32_t getPendingRequests() const;
    std::int32_t getCurrentHalf() const { return currentHalf; }
    double getStreamPosition() const { return streamPosition; }
    /** Parts of the stream this voice needed before their fill was complete. Any thread. */
    std::uint64_t getUnderrunCount() const { return underruns.load(std::memory_order_relaxed); }

    /**
        Tests serve fills at once on the calling thread instead of waking the streaming
        thread, so that a streamed note renders deterministically.
    */
    void setServedSynchronously(bool synchronous) { servedSynchronously = synchronous; }

private:
    template <int Quality, typename Sample, bool Mono> class StreamFrames;

    /**
        The frames of a part of the stream as the audio thread reads them: the preload for
        part -1, else the part's half once its fill is complete; an empty view (silence) and
        one counted underrun when it is not.
    */
    FrameSource partSource(std::int64_t part);
    /** A part's frames once its fill is complete, else null; counts nothing. */
    template <typename Sample> const Sample* readyData(std::int64_t part) const;
    /** A half's worth of silence of the halves' kind (null for the other kind). */
    template <typename Sample> const Sample* silence() const;
    /** Moves the stream on to a half, as the stream position reaches it. */
    void enterHalf(std::int32_t half);
    void countUnderrun(std::int64_t part);
    void wakeStreamingThread();
    /** Wakes the streaming thread for a refill request once it is due and still pending. */
    void wakeIfDue();
    bool canStream(const MZone* streamedZone) const;
    std::uint64_t positionAfterPreload() const;
    void fillNextPart();

    // The audio thread reads and writes the note's state for every run; the streaming thread
    // writes its own state and the requests. Each group lives on cache lines of its own, so
    // that neither thread waits for a line the other has just taken.
    static constexpr std::size_t cacheLine = 64;

    // Audio-thread state of the note.
    double streamPosition = 0.0;
    std::int32_t currentHalf = -1;
    std::int64_t currentPart = -1; // -1 while the preload plays
    // The current part's frames once a run has seen its fill complete, else null.
    const void* currentPartFrames = nullptr;
    std::uint32_t generation = 0; // of the note, from the requests
    std::int64_t underrunPart = -1;
    bool wakeDue = false; // a refill request waits for its wake-up
    double wakeDueAt = 0.0;
    std::atomic<std::uint64_t> underruns{0}; // written by the audio thread only

    /**
        Where the gathering runs test the stream for a new half: not before the stream
        position reaches from, and then for a quotient of nextQuotient or more. Below from the
        half cannot change, and the per-sample steps, which test at every sample, switch halves
        only past it: each run goes on with the test where the run before left it. A note's
        first test computes the half as getInterpolatedFrame does.
    */
    struct HalfTest
    {
        double nextQuotient = -HUGE_VAL;
        double from = 0.0;
    };
    HalfTest halfTest;

    // Set once; read by both threads, on a line that the audio thread does not write.
    alignas(cacheLine) std::int32_t halfFrames;
    bool halvesSixteenBit;
    bool servedSynchronously = false;
    // Read in place of a part that is not there, so that an underrun costs no more than
    // playing; never written, so its pages stay the system's shared zero page.
    ZeroedBuffer<std::int16_t> silentShorts;
    ZeroedBuffer<float> silentFloats;

    // Shared with the streaming thread.
    alignas(cacheLine) StreamRequests requests;
    std::atomic<std::uint64_t> restartPosition{0};
    std::atomic<MZone*> restartZone{nullptr};

    // Streaming-thread state, under the mutex.
    alignas(cacheLine) std::mutex mutex;
    std::uint32_t servedGeneration = 0;
    std::uint32_t nextPart = 0; // the part the next fill writes
    StreamReader reader;

    // Each half's fill state changes once per fill.
    alignas(cacheLine) StreamHalf<std::int16_t> shortHalves[2];
    StreamHalf<float> floatHalves[2];
};

/** Underruns of every streaming voice of an engine so far. Any thread, for tests and benchmarks. */
std::uint64_t countStreamUnderruns(const MInstrument& engine);
