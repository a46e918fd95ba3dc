#pragma once

#include "core/RelaxedField.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>

/**
    Sine oscillator that sweeps one chorus delay. The frequency and the increment may be
    changed from another thread while tick() runs on the audio thread; each is a whole 32-bit
    value.
*/
class ChorusLfo
{
public:
    /** sin(phase), then the phase advances by one increment and wraps into [0, 2π). */
    float tick();

    void setFrequency(float hertz);
    void setSampleRate(double rate);
    void updateIncrement();

    float getFrequency() const { return frequency; }

private:
    const float twoPi = 4.0f * std::acos(0.0f);
    RelaxedField<float> frequency{0.0f};
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    RelaxedField<float> increment{0.0f};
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

    /** The value `distance` samples behind the write index; distance 1 is the newest sample. */
    float read(float distance) const;

    void write(float value);

private:
    std::int32_t writeIndex = 0;
    std::int32_t length = 0;
    std::unique_ptr<float[]> samples;
};

/**
    Cross-coupled stereo chorus: each channel passes a short line (about 100 to 310 samples)
    swept by its own oscillator, and each line is fed with its input plus 0.45 times the other
    line's output. The delays are counted in samples and do not scale with the sample rate.

    The owning chain sets the oscillator rates and the depth and mix targets directly; those
    writes may come from another thread while process() runs.
*/
class StereoChorus
{
public:
    StereoChorus();

    /** Reallocates both lines for 0.1 s at the rate and returns the oscillators to 0.7/0.9 Hz. */
    void prepare(float rate);

    /** One stereo sample in place. */
    void process(float& left, float& right);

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
    const float baseDelay = 0.5f;
    const float crossFeedback = 0.45f;
    float delayLeft = 0.0f;
    float delayRight = 0.0f;
    ChorusDelayLine lineLeft;
    ChorusDelayLine lineRight;
};
