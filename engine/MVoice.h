#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class MInstrument;
class MZone;

/**
    One voice of the engine.

    Interim: playback (start, pitch, envelope, interpolation, release, steal) lands with
    the voices' own work; until then a voice never sounds, and this class holds only what
    the engine's voice pool needs: stopping at once and reporting whether it is active.
*/
class MVoice
{
public:
    explicit MVoice(MInstrument& owner);
    virtual ~MVoice();

    MVoice(const MVoice&) = delete;
    MVoice& operator=(const MVoice&) = delete;

    bool isActive() const { return active; }
    MZone* getZone() const { return zone; }

    /** Stops at once and drops any queued note. */
    virtual void finish();

    /** Drops the note queued during a steal, so that finishing the voice does not start it. */
    virtual void clearQueuedNote();

    /** Produces one stereo frame; false when the voice is silent. */
    virtual bool render(float& left, float& right);

protected:
    MInstrument& instrument;
    MZone* zone = nullptr;
    bool active = false;
};

/**
    A voice that streams its sample from disk through two buffer halves.

    Interim: the halves are allocated and zero-filled as the engine's configuration says;
    filling them lands with disk streaming.
*/
class MDSVoice : public MVoice
{
public:
    MDSVoice(MInstrument& owner, std::int32_t bufferFrames, bool sixteenBit);

    std::int32_t getBufferFrames() const { return bufferFrames; }
    bool isSixteenBit() const { return sixteenBit; }
    /** False when the halves could not be allocated; the voice then never plays. */
    bool hasBuffers() const;

private:
    std::mutex mutex;
    std::int32_t bufferFrames;
    bool sixteenBit;
    std::unique_ptr<std::int16_t[]> halves16[2];
    std::unique_ptr<float[]> halvesFloat[2];
};
