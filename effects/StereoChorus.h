#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>

/** Sine oscillator that sweeps one chorus delay. */
class ChorusLfo
{
public:
    /** sin(phase), then the phase advances by one increment and wraps into [0, 2π). */
    float tick();

    /** The phase as after `steps` ticks, without their values. */
    void skip(int steps);

    void setFrequency(float hertz);
    void setSampleRate(double rate);
    void updateIncrement();

    float getFrequency() const { return frequency; }

private:
    void advance();

    const float twoPi = 4.0f * std::acos(0.0f);
    float frequency = 0.0f;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float increment = 0.0f;
};

/**
    Circular delay line with linearly interpolated reads at fractional distances. A line
    without samples (before the first resize, after release) reads 0 and ignores writes.
*/
class ChorusDelayLine
{
public:
    ChorusDelayLine() = default;

    /** Replaces the samples by n zeros; the write index is kept and reduced at the next write. */
    void resize(int n);
    void clear();
    void release();

    std::int32_t getLength() const { return length; }

    /** The value `distance` samples behind the write index; distance 1 is the newest sample. */
    float read(float distance) const;

    void write(float value);

    /** The write index as after n writes, without them: for a line of zeros, the same. */
    void skip(int n);

private:
    std::int32_t writeIndex = 0;
    std::int32_t length = 0;
    std::unique_ptr<float[]> samples;
};

/**
    Cross-coupled stereo chorus: each channel passes a short line (about 100 to 310 samples)
    swept by its own oscillator, and each line is fed with its input plus 0.45 times the other
    line's output. The delays are counted in samples and do not scale with the sample rate.

    The owning chain sets the oscillator rates and the depth and mix targets directly, on the
    thread that processes the chorus.
*/
class StereoChorus
{
public:
    StereoChorus();

    /** Reallocates both lines for 0.1 s at the rate and returns the oscillators to 0.7/0.9 Hz. */
    void prepare(float rate);

    /** One stereo sample in place. */
    void process(float& left, float& right);

    /** A run of stereo samples in place, each as process() would make it. */
    void process(float* left, float* right, int numSamples);

    /**
        True when the lines hold only values below the silence level (each was written
        silently for a whole line's length) and the ramps have arrived.
    */
    bool hasDecayed() const;

    /** For a chorus that hasDecayed(): silences both lines; the oscillators run on. */
    void forgetDecayedTail();

    /**
        For a chorus that rests in silence with cleared lines: the oscillators and the write
        positions as after numSamples of processing, so that it resumes exactly in step.
    */
    void skipSilence(int numSamples);

    /** Silences both lines; the oscillators, ramps and line lengths stay. For a chorus whose
        lines hold values that are not finite. */
    void clearLines();

    /** The delays, in samples, used at the last sample. */
    float getDelayLeft() const { return delayLeft; }
    float getDelayRight() const { return delayRight; }

    /** Modulation depth, 0 .. 1. */
    juce::SmoothedValue<float> depth;
    /** Wet share, 0 (dry) .. 1 (wet). */
    juce::SmoothedValue<float> mix;
    ChorusLfo lfoLeft;
    ChorusLfo lfoRight;

private:
    void processSample(float& left, float& right, double sineLeft, double sineRight);

    const float baseDelay = 0.5f;
    const float crossFeedback = 0.45f;
    float delayLeft = 0.0f;
    float delayRight = 0.0f;
    ChorusDelayLine lineLeft;
    ChorusDelayLine lineRight;
    // Silent writes in a row into each line.
    std::int64_t silentWritesLeft = 0;
    std::int64_t silentWritesRight = 0;
};
