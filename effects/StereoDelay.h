#pragma once

#include "core/BiquadDesign.h"
#include "platform/ZeroedBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/**
    One second-order filter section in direct form I, designed from the low-pass and
    high-pass formulas of the audio-EQ cookbook. An undesigned section has all coefficients
    0 and so outputs 0.
*/
class Biquad
{
public:
    Biquad() = default;

    /**
        Computes the coefficients (computeBiquadCoefficients) and leaves the state alone. Only
        BiquadType::LowPass and BiquadType::HighPass are known; any other type, or a sample
        rate that is not a positive finite number, leaves the coefficients as they are. A
        frequency above 0.49 × rate is designed at 0.49 × rate: past Nyquist the formulas fold
        over and give an unstable or silent section (the fixed 12 kHz low-pass at low rates).
        The gain is not used by these two designs.
    */
    void design(int type, double frequency, double rate, double q, double gainDb);

    float process(float x) { return section.process(x); }

    /** Clears the state; the coefficients stay. */
    void clearHistory() { section.clearHistory(); }

    /** True when every remembered input and output is below level in magnitude. */
    bool stateIsBelow(float level) const;

private:
    BiquadState section;
};

/**
    Two independent recirculating delay lines (left and right) with a shared feedback gain.
    Each line's output is low-passed at 12 kHz and high-passed at 150 Hz, then mixed with the
    dry input by a smoothed wet share.

    A delay belongs to one thread at a time: the owner of the effect chain sets its values and
    processes it. A write index is wrapped against a length that never exceeds the line's
    capacity, so a change of length can never move a read or write outside the line.
*/
class StereoDelay
{
public:
    /** Samples per line: 8 s at 192 kHz. No length exceeds it. */
    static constexpr std::int32_t capacity = 1536000;
    /** Longest accepted time; a longer one is ignored and the line keeps its length. */
    static constexpr float maximumSeconds = 8.0f;

    StereoDelay();

    /**
        Clears the lines and tunes the mix ramp (10 ms) and the wet filters for a rate. Makes
        resident the part of the lines that times up to maximumSeconds at that rate reach, so
        that process() takes no page faults in them.
    */
    void prepare(double rate);

    /** Silences both lines and the last outputs, and rewinds both write indices. */
    void clear();

    /** clear(), and the wet filters forget their state too; lengths, feedback, mix and
        designs stay. For a delay whose state is no longer finite. */
    void clearHistory();

    /**
        The line's length becomes seconds × rate (single precision, truncated toward zero),
        limited to 0 .. capacity. A time above maximumSeconds, or one that is not a finite
        number, is ignored.
    */
    void setLeftTime(float seconds, float rate);
    void setRightTime(float seconds, float rate);

    /** Applied unchanged and without smoothing from the next sample on. */
    void setFeedback(float gain) { feedback = gain; }

    /** The new target of the wet share (0 dry .. 1 wet). */
    void setMix(float wetShare) { mix.setTargetValue(wetShare); }

    /** One stereo sample; the results are read with getOutputLeft() and getOutputRight(). */
    void process(float left, float right);

    /** A run of stereo samples in place: each becomes what process() would output for it. */
    void process(float* left, float* right, int numSamples);

    float getOutputLeft() const { return outputLeft; }
    float getOutputRight() const { return outputRight; }
    std::int32_t getLengthLeft() const { return lengthLeft; }
    std::int32_t getLengthRight() const { return lengthRight; }

    /**
        True when everything the delay would still play is below the silence level: each
        line's last period of writes was silent and nothing audible lies beyond its length
        (where a shrunk line left it), the wet filters' state is below the level too, and the
        mix ramp has arrived.
    */
    bool hasDecayed() const;

    /**
        For a delay that hasDecayed(): the wet filters forget their state and the lines are
        zeroed over the coming calls of zeroDecayedLines(), so that the delay then continues
        as one that only ever heard silence.
    */
    void forgetDecayedTail();

    /**
        Zeroes at most maxSamples more of each line's written part, from its end; true once
        both lines are all zeros. Until then the rest holds only values below the silence
        level. A delay line of 8 s costs milliseconds to clear, too long for one audio block.
    */
    bool zeroDecayedLines(std::int32_t maxSamples);

private:
    struct Line; // one line's samples and positions, held in registers over a run

    void makeReachableLinesResident(double rate);
    static void applyTime(std::int32_t& length, std::int64_t& silentWrites, float seconds,
                          float rate);

    std::int32_t writeIndexLeft = 0;
    std::int32_t writeIndexRight = 0;
    // One past the highest index written since the last clear: clearing stops there, so
    // that it costs the lines' used part, not their whole capacity.
    std::int32_t writtenEndLeft = 0;
    std::int32_t writtenEndRight = 0;
    // Silent writes in a row, and one past the highest index an audible value was written
    // to since the last clear.
    std::int64_t silentWritesLeft = 0;
    std::int64_t silentWritesRight = 0;
    std::int32_t audibleEndLeft = 0;
    std::int32_t audibleEndRight = 0;
    std::int32_t lengthLeft = 0;
    std::int32_t lengthRight = 0;
    float outputLeft = 0.0f;
    float outputRight = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float> mix;
    static ZeroedBuffer<float> allocateLine();

    ZeroedBuffer<float> bufferLeft;
    ZeroedBuffer<float> bufferRight;
    Biquad highPass[2];
    Biquad lowPass[2];
};
