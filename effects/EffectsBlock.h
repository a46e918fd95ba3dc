#pragma once

#include "core/SettingsRecords.h"
#include "core/SnapshotMailbox.h"
#include "effects/AmpChannel.h"
#include "effects/EffectParameters.h"
#include "effects/ReverbTail.h"
#include "effects/Silence.h"
#include "effects/StereoChorus.h"
#include "effects/StereoDelay.h"
#include "effects/StereoReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/**
    Item index of a delay line's note-value choice. UseTime takes the free delay time; the
    others are note values synchronised to the host tempo.
*/
struct DelayNoteValue
{
    enum : std::int32_t
    {
        UseTime = 0,
        Whole = 1,
        Half = 2,
        Quarter = 3,
        Eighth = 4,
        Sixteenth = 5,
        ThirtySecond = 6,
        SixtyFourth = 7,
        HalfTriplet = 8,
        QuarterTriplet = 9,
        EighthTriplet = 10,
        SixteenthTriplet = 11,
        ThirtySecondTriplet = 12,
        SixtyFourthTriplet = 13
    };
};

/** How many of each synchronised note value fit in a whole note, indexed by note value − 1. */
inline constexpr float NoteValueDivisors[13] = {1.0f, 2.0f, 4.0f,  8.0f,  16.0f, 32.0f, 64.0f,
                                                3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 96.0f};

/**
    The effect chain of output pair 0: distortion, cabinet, delay, chorus and reverb, in that
    order, each behind its own enable flag; a disabled unit keeps its state.

    One owner processes it: the audio thread, or prepare() while nothing is processed.
    setParameters() and setTempo() may run on any thread, the owner's included, and never
    wait; the owner derives from the newest whole settings at its next block. Only prepare()
    allocates. Once every enabled unit's tail has decayed below the smallest 24-bit step, the
    chain rests, giving exact zeros for silent input, until audible input or changed settings.
*/
class EffectsBlock
{
public:
    EffectsBlock() = default;

    EffectsBlock(const EffectsBlock&) = delete;
    EffectsBlock& operator=(const EffectsBlock&) = delete;

    /**
        Tunes every unit for a sample rate and clears the delay, chorus and reverb state; the
        owner only, while nothing is processed. Settings handed over before are applied
        first, at the rate they were given for; after that they are derived again only from
        the next setParameters().
    */
    void prepare(double rate);

    /** Hands the effect fields to the owner, read within the hand-over's turn so that the
        last one handed over is the newest; a disabled unit gets its values when it is next
        enabled. Any thread; never waits. The settings may be read until a later hand-over
        or the owner's block after it, so they must live as long as the chain (the engine
        hands over its own). */
    void setParameters(const InstrumentSettings& settings);

    /** Host tempo and time-signature denominator for the delay's note values, used from the
        next setParameters() on. Any thread. */
    void setTempo(float bpm, int newDenominator);

    /** The chain over a block of stereo samples, in place. The owner only. */
    void processBlock(float* left, float* right, int numSamples);

    /** One stereo sample in place: processBlock() of one sample. */
    void processSample(float& left, float& right) { processBlock(&left, &right, 1); }

    /**
        True when a silent block (every sample below silenceLevel) would come out as exact
        zeros and change nothing in the chain but what skipSilentBlock() keeps in step: no
        unit is enabled, or the chain rests; and no settings wait. The owner only.
    */
    bool isIdle() const;

    /**
        Instead of processBlock() for a silent block while isIdle(): the caller writes the
        zeros. Keeps in step what moves on in silence. Settings that arrived meanwhile wait
        for the next processBlock(). The owner only.
    */
    void skipSilentBlock(int numSamples);

    /**
        Silences what every unit remembers of earlier samples (delay and chorus lines, drive
        and wet filters, cabinet convolvers, reverb), enabled or not, without allocating;
        settings and ramps stay. The owner calls it when the chain's output was not finite: a
        value past the float range that reached a unit's state would stay there.
    */
    void clearHistory();

private:
    /** Runs at most this long keep a block's samples in the first-level cache from unit to
        unit, and let the rest begin within one run. */
    static constexpr int longestRun = 256;

    void takeHandedOver();
    void apply(const EffectParameters& parameters);
    void applyDistortion(const EffectParameters& parameters);
    void applyDelay(const EffectParameters& parameters);
    void applyChorus(const EffectParameters& parameters);
    void applyReverb(const EffectParameters& parameters);
    float delaySeconds(std::int32_t noteValue, float freeTime) const;

    void processRun(float* left, float* right, int numSamples);
    bool anyUnitOn() const;
    bool tailsHaveDecayed() const;
    void beginRest();
    void restThrough(int numSamples);

    StereoReverb reverb;
    StereoDelay delay;
    AmpChannel distortion[2];
    AmpChannel cabinet[2];
    StereoChorus chorus;
    double sampleRate = 48000.0;
    bool distortionOn = false;
    bool delayOn = false;
    bool chorusOn = false;
    bool reverbOn = false;
    bool cabinetOn = false;
    HostTempo tempo;

    SnapshotMailbox<InstrumentSettings, EffectParameters, &EffectParameters::of> parameterMail;
    std::atomic<HostTempo> wantedTempo{HostTempo{}};
    static_assert(std::atomic<HostTempo>::is_always_lock_free);

    // What the units' values were last derived from; none since prepare() while hasApplied is
    // false, as they depend on the rate too.
    EffectParameters appliedParameters;
    HostTempo appliedTempo;
    bool hasApplied = false;

    // Rest: what tells that each unit's tail has decayed, and whether the chain rests.
    SilentRun cabinetInput;
    ReverbTail reverbTail;
    bool resting = false;
    bool linesZeroed = true;
};
