#pragma once

#include "effects/AmpChannel.h"
#include "effects/StereoChorus.h"
#include "effects/StereoDelay.h"
#include "core/SettingsRecords.h"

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
    fixed order, each behind its own enable flag. A disabled unit does not run and keeps its
    state, so enabling it again resumes where it stopped.

    processSample() runs on the audio thread. setParameters() and setTempo() run on whichever
    thread changed the settings or the tempo, without a lock, while audio is processed: every
    member they write is one whole value, so a sample sees each unit either before or after
    the update. The ramps (JUCE smoothed values) and the reverb's parameters are not such
    values: setParameters() stages them and the audio thread takes them over before its next
    sample. prepare() runs while no audio is processed.
*/
class EffectsBlock
{
public:
    EffectsBlock() = default;

    /** Tunes every unit for a sample rate and clears the delay, chorus and reverb state. The
        settings are applied again only by the next setParameters(). */
    void prepare(double rate);

    /** Applies the effect fields; a disabled unit gets its values when it is next enabled. */
    void setParameters(const InstrumentSettings& settings);

    /** Host tempo and time-signature denominator for the delay's note values. */
    void setTempo(float bpm, int newDenominator);

    void processSample(float& left, float& right);

    /**
        Silences what every unit remembers of earlier samples (delay and chorus lines, drive
        and wet filters, cabinet convolvers, reverb), enabled or not, without allocating;
        settings and ramps stay. The audio thread calls it when the chain's output was not
        finite: a value past the float range that reached a unit's state would stay there.
    */
    void clearHistory();

private:
    void applyDistortion(const InstrumentSettings& settings);
    void applyDelay(const InstrumentSettings& settings);
    void applyChorus(const InstrumentSettings& settings);
    void applyReverb(const InstrumentSettings& settings);
    float delaySeconds(std::int32_t noteValue, float freeTime) const;
    void takeOverStagedValues();

    static bool isOn(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }
    static void setOn(std::atomic<bool>& flag, bool enabled)
    {
        flag.store(enabled, std::memory_order_relaxed);
    }

    juce::Reverb reverb;
    StereoDelay delay;
    AmpChannel distortion[2];
    AmpChannel cabinet[2];
    StereoChorus chorus;
    RelaxedField<double> sampleRate{48000.0};
    std::atomic<bool> distortionOn{false};
    std::atomic<bool> delayOn{false};
    std::atomic<bool> chorusOn{false};
    std::atomic<bool> reverbOn{false};
    std::atomic<bool> cabinetOn{false};
    RelaxedField<float> tempo{120.0f};
    RelaxedField<std::int32_t> denominator{4};

    // Values staged by setParameters() for the audio thread, with one flag per unit that
    // has staged values and a version that tells the audio thread to look.
    RelaxedField<float> stagedDelayMix{0.0f};
    RelaxedField<float> stagedChorusDepth{0.0f};
    RelaxedField<float> stagedChorusMix{0.0f};
    RelaxedField<float> stagedReverbRoom{0.0f};
    RelaxedField<float> stagedReverbDamping{0.0f};
    RelaxedField<float> stagedReverbWet{0.0f};
    RelaxedField<float> stagedReverbWidth{0.0f};
    std::atomic<bool> delayStaged{false};
    std::atomic<bool> chorusStaged{false};
    std::atomic<bool> reverbStaged{false};
    std::atomic<std::uint32_t> stagedVersion{0};
    std::uint32_t takenVersion = 0; // audio thread only
};
