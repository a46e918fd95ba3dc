#pragma once

#include "core/RelaxedField.h"
#include "engine/VoiceRun.h"

#include <cstdint>

class MInstrument;
class MZone;

/**
    One voice of the engine: plays one zone for one note at a time, reading the zone's
    sample at a fractional position with the envelope, velocity gain, the zone's gain and
    pan, its loop, and a pitch increment that follows glide, pitch bend and the pitch LFO.
    A voice stolen while it sounds keeps one queued note, which starts once it has faded.

    The render loop has a voice render whole runs of samples (renderRun) with the values all
    voices share computed once per sample; render() gives the same samples one at a time.
*/
class MVoice
{
public:
    static constexpr float attackTarget = 1.5873016f;
    static constexpr float releaseTarget = -0.5873016f;
    static constexpr float fastReleaseCoefficient = 0.02242f;
    static constexpr double gainRampStep = 0.01;

    explicit MVoice(MInstrument& owner);
    virtual ~MVoice();

    MVoice(const MVoice&) = delete;
    MVoice& operator=(const MVoice&) = delete;

    virtual bool startNote(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity,
                           std::uint8_t newChannel);
    virtual bool render(float& left, float& right);
    virtual MZone* getZone() const { return zone; }
    virtual bool isActive() const { return active; }
    virtual bool isReleasing() const { return releasing; }
    virtual void release();
    virtual void fastRelease();
    virtual void finish();
    virtual void steal();
    virtual void clearQueuedNote();
    virtual std::uint8_t getNote() const { return note; }
    virtual std::uint8_t getChannel() const { return channel; }
    virtual double getStartTime() const { return startTime; }
    virtual void setStartTime(double milliseconds) { startTime = milliseconds; }
    virtual bool isHeld() const { return held; }
    virtual void setHeld(bool value) { held = value; }
    virtual bool hasQueuedNote(std::uint8_t queued, std::uint8_t queuedOnChannel) const;
    virtual void updateEnvelope();
    virtual void getInterpolatedFrame(double at, float& left, float& right);
    virtual void getFrame(std::uint64_t index, float& left, float& right, bool otherHalf);

    /**
        Renders samples from .. to - 1 of a run, as render would one by one, and adds each
        frame that sounds to left and right scaled by the run's mix gains. Stops after a
        sample in which the note finished (a queued note may have started, maybe on another
        output pair) and returns the sample to continue with; to when the run is done. An
        idle voice renders nothing.
    */
    virtual std::int32_t renderRun(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                                   float* left, float* right);

    void updatePitchIncrement();
    bool isStealing() const { return stealing; }
    float getEnvelope() const { return envelope; }
    double getPosition() const { return position; }
    double getIncrement() const { return increment; }
    double getGainLeft() const { return gainLeft; }
    double getGainRight() const { return gainRight; }
    float getVelocityGain() const { return velocityGain; }
    float getGlideRatio() const { return glideRatio; }

protected:
    /** The note's state in locals and the values a run reads once (VoiceSteps.h). */
    struct RunState;

    /** The pitch inputs of the sample being rendered, for a queued note that starts in it. */
    struct PitchInputs
    {
        float pitchRatio;
        float lfoPitchRatio;
    };

    /**
        Runs the steps of render over samples from .. to - 1; Frames reads the interpolated
        frame. Stops after a sample in which the note finished, setting finished.
    */
    template <typename Frames, typename Output>
    std::int32_t runSteps(Frames& frames, Output& output, const VoiceRunInputs& inputs,
                          std::int32_t from, std::int32_t to, bool& finished);
    /**
        The same steps while the gains stand at their targets: the note's state is followed
        sample by sample while the frames around each position are gathered, then all of them
        are interpolated and mixed in one pass. Stops before a sample that finishes the note,
        that the frames cannot gather directly, or when the gains move; returns that sample.
    */
    template <typename Frames>
    std::int32_t runGathered(Frames& frames, const VoiceRunInputs& inputs, std::int32_t from,
                             std::int32_t to, float* left, float* right);
    /** The increments and glide ratios after each of count samples from first. */
    void followPitch(const RunState& s, const VoiceRunInputs& inputs, std::int32_t first,
                     std::int32_t count, double* increments, float* glideRatios) const;
    /** renderRun with a reader that can gather frames directly. */
    template <typename Frames>
    std::int32_t renderWith(Frames& frames, const VoiceRunInputs& inputs, std::int32_t from,
                            std::int32_t to, float* left, float* right);
    /**
        renderRun with frames read by Reader<quality, sample type, mono>, constructed from
        readerArguments: the one place that picks the inner loops of the voice's
        interpolation quality, sample type (16-bit when shortSamples) and channel count. A
        quality without inner loops renders through the frame operations.
    */
    template <template <int, typename, bool> class Reader, typename... Arguments>
    std::int32_t renderLaidOut(bool shortSamples, const VoiceRunInputs& inputs, std::int32_t from,
                               std::int32_t to, float* left, float* right,
                               Arguments&... readerArguments);
    /** renderRun through the virtual frame operations, for any voice. */
    std::int32_t renderRunGeneric(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                                  float* left, float* right);
    double pitchIncrement(float pitchRatio, float lfoPitchRatio) const;
    /** finish, with a queued note starting at the given sample's pitch inputs. */
    void finishAt(const PitchInputs& pitch);

    MInstrument& instrument;

    MZone* zone = nullptr;
    bool mono = false;
    bool streaming = false;
    bool sixteenBit = false;
    std::int32_t bufferFrames = 0;
    std::int32_t interpolationQuality = 0;
    // Flags that other threads flip (reset, all notes off) are single bytes read and
    // written whole.
    RelaxedField<bool> active{false};
    RelaxedField<bool> releasing{false};
    bool attacking = false;
    RelaxedField<bool> held{false};
    double startTime = 0.0;
    RelaxedField<bool> stealing{false};
    RelaxedField<bool> fastReleasing{false};
    MZone* queuedZone = nullptr;
    std::uint8_t queuedNote = 0;
    std::uint8_t queuedVelocity = 0;
    std::uint8_t queuedChannel = 0;
    double increment = 1.0;
    double baseRatio = 1.0;
    double position = 0.0;
    std::uint8_t note = 0;
    std::uint8_t glideBaseNote = 0;
    std::uint8_t channel = 0;
    double gainLeft = 0.0;
    double gainRight = 0.0;
    float envelope = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideDuration = 0.0f;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    // Set while finish runs inside a run, whose samples each have their own pitch inputs.
    const PitchInputs* finishingPitch = nullptr;

private:
    RunState loadRunState() const;
    void storeRunState(const RunState& state);
    float lfoPitchRatioNow() const;
    void startSound(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity);
    void stopAndStartQueuedNote();
};
