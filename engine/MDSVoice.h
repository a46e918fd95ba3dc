#pragma once

#include "engine/FrameSource.h"
#include "engine/MVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/**
    A voice that plays the first bufferFrames frames of a note from its zone's preload and
    every later frame from two stream halves that the process-wide streaming thread refills
    from disk while the voice plays the other half.

    The audio thread never takes a lock here and never waits for the disk: it posts requests
    through one atomic word holding the note's generation and the count of pending requests.
    The streaming thread serves them under the voice's mutex and drops the bookkeeping of a
    fill whose note was replaced while it ran, so a restart never loses its own request.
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

    /** Counts a request for a half (-1: both) and wakes the streaming thread. */
    void requestFill(std::int32_t half);
    /** Refills one half from the file position that follows what was read last. */
    void fillHalf(std::int32_t half);
    /** The streaming thread's work for this voice: serves at most one pending request. */
    void serviceStream();

    std::int32_t getBufferFrames() const { return halfFrames; }
    bool isSixteenBit() const { return halvesSixteenBit; }
    /** False when the halves could not be allocated; such a voice plays only its preload. */
    bool hasBuffers() const;
    std::int32_t getPendingRequests() const;
    std::int32_t getCurrentHalf() const { return currentHalf; }
    double getStreamPosition() const { return streamPosition; }

    /**
        Tests serve fills at once on the calling thread instead of waking the streaming
        thread, so that a streamed note renders deterministically.
    */
    void setServedSynchronously(bool synchronous) { servedSynchronously = synchronous; }

private:
    template <int Quality, typename Sample, bool Mono> class StreamFrames;

    /** The frames of a half (-1: the preload in the zone's memory), as getFrame reads them. */
    FrameSource sourceOf(std::int32_t half) const;
    static std::uint64_t packState(std::uint32_t generation, std::uint32_t pending)
    {
        return (static_cast<std::uint64_t>(generation) << 32) | pending;
    }
    void wakeStreamingThread();
    bool canStream(const MZone* streamedZone) const;
    std::uint64_t positionAfterPreload() const;
    template <typename Sample>
    void copyIntoHalf(std::unique_ptr<RelaxedField<Sample>[]>& half, const Sample* staged);

    // Audio-thread state of the note.
    double streamPosition = 0.0;
    std::int32_t currentHalf = -1;

    // Shared with the streaming thread.
    std::atomic<std::uint64_t> requestState{0}; // note generation << 32 | pending requests
    std::atomic<std::int32_t> requestedHalf{-1};
    std::atomic<std::uint64_t> restartPosition{0};
    std::atomic<MZone*> restartZone{nullptr};

    // Streaming-thread state.
    std::mutex mutex;
    std::uint64_t readPosition = 0;
    std::uint32_t servedGeneration = 0;
    MZone* fillZone = nullptr;
    // Fills read the file into staging first: the audio thread may be reading the half
    // (a late fill) and must see whole samples, never a buffer that fread is writing.
    std::unique_ptr<std::int16_t[]> staging16;
    std::unique_ptr<float[]> stagingFloat;

    std::int32_t halfFrames;
    bool halvesSixteenBit;
    std::unique_ptr<RelaxedField<std::int16_t>[]> shortHalves[2];
    std::unique_ptr<RelaxedField<float>[]> floatHalves[2];
    bool servedSynchronously = false;
};
