#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/**
    The chain's reverb: Freeverb as juce::Reverb computes it, to the bit. The same tuning, the
    same single-precision steps in the same order (JUCE's denormal guard included), the same
    10 ms smoothing of damping, feedback and gains, and the same parameter record. Only the
    work is arranged for speed: each channel's eight combs take their step side by side, and
    the filters' positions wrap by a comparison where juce::Reverb divides.

    Eight comb filters per channel, fed with (left + right) × 0.015, run in parallel and four
    allpasses in series; the right channel's filters are 23 samples (at 44.1 kHz) longer.
    setSampleRate() and the constructor allocate; everything else runs without allocating.
*/
class StereoReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    /** JUCE's default parameters at 44.1 kHz. */
    StereoReverb();

    void setParameters(const Parameters& newParameters);
    const Parameters& getParameters() const { return parameters; }

    /** Sizes the filters for a rate (clearing them) and ends the ramps at their targets. */
    void setSampleRate(double rate);

    /** Clears every filter's samples; positions and ramps stay. */
    void reset();

    /** True while damping, feedback or a gain is still on its way to the latest target. */
    bool isRamping() const;

    /** A run of stereo samples in place. */
    void processStereo(float* left, float* right, int numSamples);

    static constexpr int combCount = 8;
    static constexpr int allPassCount = 4;

    /** Freeverb's tuning: filter lengths at 44.1 kHz, the right channel's longer by the
        stereo spread, and the gain of what goes into the combs, (left + right) × inputGain. */
    static constexpr short combTunings[combCount] = {1116, 1188, 1277, 1356,
                                                     1422, 1491, 1557, 1617};
    static constexpr short allPassTunings[allPassCount] = {556, 441, 341, 225};
    static constexpr int stereoSpread = 23;
    static constexpr float inputGain = 0.015f;

    /** A filter's length at a rate, as juce::Reverb makes it from the whole rate; at least one
        sample, where juce::Reverb would divide by 0. */
    static int lengthAt(double rate, int tuning);

    /** The combs' feedback for a room size, when not frozen. */
    static float feedbackFor(float roomSize);

    /** One channel's combs: their samples one after another in one block of memory. */
    struct CombBank
    {
        std::vector<float> samples;
        std::int32_t offset[combCount] = {};
        std::int32_t size[combCount] = {};
        std::int32_t index[combCount] = {};
        float last[combCount] = {};
    };

    struct AllPass
    {
        std::vector<float> buffer;
        int index = 0;
    };

private:
    Parameters parameters;
    float gain = 0.015f;
    CombBank combs[2];
    AllPass allPasses[2][allPassCount];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
