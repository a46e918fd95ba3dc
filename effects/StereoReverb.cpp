/*
 * Runs Freeverb over stereo blocks in place. For each sample, left and right are mixed into one
 * input scaled by gain, each channel's eight combs take it and their outputs are summed, four
 * allpasses follow in series, and the two wet results are crossed into the outputs with smoothed
 * dry and wet gains. setSampleRate() sizes and zeroes the comb banks and allpasses and settles the
 * ramps. setParameters() sets the ramp targets and the input gain. processStereo() runs the loop
 * compiled for wide vectors when those are in use, otherwise the generic build of the same loop.
 */
#include "effects/StereoReverb.h"

#include "core/WideVectors.h"
#include "effects/RampLength.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// These map the parameter record onto gains: wet × 3, dry × 2, and room size 0 .. 1 onto feedback
// 0.7 .. 0.98, with damping × 0.4.
constexpr float wetScaleFactor = 3.0f;
constexpr float dryScaleFactor = 2.0f;
constexpr float roomScaleFactor = 0.28f;
constexpr float roomOffset = 0.7f;
constexpr float dampScaleFactor = 0.4f;

using CombBank = StereoReverb::CombBank;
constexpr int combCount = StereoReverb::combCount;

bool isFrozen(float freezeMode)
{
    return freezeMode >= 0.5f;
}

// Lays the eight combs end to end in one vector, each offset being the sum of the sizes before it.
// At 44.1 kHz with spread 0 the offsets are 0, 1116, 2304, … and the total is 11024.
void sizeBank(CombBank& bank, double rate, int spread)
{
    std::int32_t total = 0;
    bool resized = false;
    for (int j = 0; j < combCount; ++j)
    {
        const int size = StereoReverb::lengthAt(rate, StereoReverb::combTunings[j] + spread);
        resized |= size != bank.size[j];
        bank.offset[j] = total;
        bank.size[j] = size;
        total += size;
    }
    // Positions are rewound only when storage changes; with unchanged sizes each index is still
    // below its comb's size. The samples and damping states are zeroed either way.
    if (resized || bank.samples.size() != static_cast<std::size_t>(total))
    {
        bank.samples.assign(static_cast<std::size_t>(total), 0.0f);
        std::fill(bank.index, bank.index + combCount, 0);
    }
    std::fill(bank.samples.begin(), bank.samples.end(), 0.0f);
    std::fill(bank.last, bank.last + combCount, 0.0f);
}

// As for the combs, the position is rewound only when the length changes, and the buffer is zeroed
// in both cases.
void sizeAllPass(StereoReverb::AllPass& allPass, int size)
{
    if (static_cast<int>(allPass.buffer.size()) != size)
    {
        allPass.index = 0;
        allPass.buffer.assign(static_cast<std::size_t>(size), 0.0f);
    }
    std::fill(allPass.buffer.begin(), allPass.buffer.end(), 0.0f);
}

// Freeverb's allpass with a fixed 0.5 gain. It stores input + 0.5 × delayed, returns delayed −
// input, and wraps its position by comparison.
inline float allPassStep(StereoReverb::AllPass& allPass, float input)
{
    float* buffer = allPass.buffer.data();
    const float bufferedValue = buffer[allPass.index];
    float temp = input + (bufferedValue * 0.5f);
    JUCE_UNDENORMALISE(temp);
    buffer[allPass.index] = temp;
    if (++allPass.index == static_cast<int>(allPass.buffer.size()))
        allPass.index = 0;
    return bufferedValue - input;
}

#if defined(__GNUC__)
// 32 bytes are eight 32-bit lanes, one per comb (combCount is 8).
typedef float Lanes __attribute__((vector_size(32)));
typedef std::int32_t IndexLanes __attribute__((vector_size(32)));

/** One bank's positions and feedback states, held in registers over a run. */
struct BankLanes
{
    // Copies each comb's position and damping state into lanes. The destructor writes them back,
    // so the bank's index and last hold the truth again only once this object is gone; samples are
    // written in place throughout.
    explicit BankLanes(CombBank& owner) : bank(owner), samples(owner.samples.data())
    {
        for (int j = 0; j < combCount; ++j)
        {
            offset[j] = owner.offset[j];
            size[j] = owner.size[j];
            index[j] = owner.index[j];
            last[j] = owner.last[j];
        }
    }

    ~BankLanes()
    {
        for (int j = 0; j < combCount; ++j)
        {
            bank.index[j] = index[j];
            bank.last[j] = last[j];
        }
    }

    BankLanes(const BankLanes&) = delete;
    BankLanes& operator=(const BankLanes&) = delete;

    /**
        All eight combs take their step: each lane does what juce::Reverb's comb does, in the
        same order (its guard against denormals included); returns the outputs summed in comb
        order, as juce::Reverb adds them.
    */
    TROV_ALWAYS_INLINE float step(float input, float damp, float feedbackLevel)
    {
        // Each lane's position in the shared block: its comb's start plus its own index.
        const IndexLanes position = offset + index;
        Lanes output{}; // the loop sets every lane: zeroed only to say so to the compiler
        for (int j = 0; j < combCount; ++j)
            output[j] = samples[position[j]];
        const float keep = 1.0f - damp;
        last = (output * keep) + (last * damp);
        // The same add and subtract of 0.1 that JUCE_UNDENORMALISE does, lane by lane: a value far
        // below 0.1 rounds away to 0.
        last += 0.1f;
        last -= 0.1f;
        Lanes temp = input + (last * feedbackLevel);
        temp += 0.1f;
        temp -= 0.1f;
        // Summed one comb after another rather than across lanes, because float addition depends
        // on order and the sum must match juce::Reverb to the bit.
        float sum = 0.0f;
        for (int j = 0; j < combCount; ++j)
        {
            samples[position[j]] = temp[j];
            sum += output[j];
        }
        index += 1;
        // Lanes whose index has reached their size go back to 0, the rest keep theirs.
        index = index == size ? IndexLanes{} : index;
        return sum;
    }

    CombBank& bank;
    float* const samples;
    IndexLanes offset, size, index;
    Lanes last;
};

#else
/** The combs' steps one by one, for a compiler without vector extensions. */
struct BankLanes
{
    explicit BankLanes(CombBank& owner) : bank(owner) {}

    float step(float input, float damp, float feedbackLevel)
    {
        float sum = 0.0f;
        for (int j = 0; j < combCount; ++j)
        {
            float* samples = bank.samples.data() + bank.offset[j];
            const float output = samples[bank.index[j]];
            float last = (output * (1.0f - damp)) + (bank.last[j] * damp);
            JUCE_UNDENORMALISE(last);
            float temp = input + (last * feedbackLevel);
            JUCE_UNDENORMALISE(temp);
            samples[bank.index[j]] = temp;
            bank.last[j] = last;
            if (++bank.index[j] == bank.size[j])
                bank.index[j] = 0;
            sum += output;
        }
        return sum;
    }

    CombBank& bank;
};
#endif

// Per sample, each ramp advances exactly once, in the order damping, feedback, dry, wet1, wet2.
// Both banks see the same input and the same damping and feedback values.
TROV_ALWAYS_INLINE void
processCombsAndAllPasses(CombBank (&combs)[2], StereoReverb::AllPass (&allPasses)[2][4], float gain,
                         juce::SmoothedValue<float>& damping, juce::SmoothedValue<float>& feedback,
                         juce::SmoothedValue<float>& dryGain, juce::SmoothedValue<float>& wetGain1,
                         juce::SmoothedValue<float>& wetGain2, float* left, float* right,
                         int numSamples)
{
    BankLanes bankL(combs[0]);
    BankLanes bankR(combs[1]);
    for (int i = 0; i < numSamples; ++i)
    {
        // When frozen, gain is 0, so the combs only recirculate what they already hold.
        const float input = (left[i] + right[i]) * gain;
        const float damp = damping.getNextValue();
        const float feedbackLevel = feedback.getNextValue();

        float outL = bankL.step(input, damp, feedbackLevel);
        float outR = bankR.step(input, damp, feedbackLevel);

        for (int j = 0; j < StereoReverb::allPassCount; ++j)
        {
            outL = allPassStep(allPasses[0][j], outL);
            outR = allPassStep(allPasses[1][j], outR);
        }

        const float dry = dryGain.getNextValue();
        const float wet1 = wetGain1.getNextValue();
        const float wet2 = wetGain2.getNextValue();

        // wet2 crosses in the other channel. At width 1, wet2 is 0 and wet1 is 3 × wetLevel; at
        // width 0, each output gets 1.5 × wetLevel of both channels.
        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }
}
#ifdef TROV_WIDE_TARGET
// The same loop compiled for the wide target. Because the body is inlined here, its lane
// operations use that target's instructions.
TROV_WIDE_TARGET void processCombsAndAllPassesWide(
    CombBank (&combs)[2], StereoReverb::AllPass (&allPasses)[2][4], float gain,
    juce::SmoothedValue<float>& damping, juce::SmoothedValue<float>& feedback,
    juce::SmoothedValue<float>& dryGain, juce::SmoothedValue<float>& wetGain1,
    juce::SmoothedValue<float>& wetGain2, float* left, float* right, int numSamples)
{
    processCombsAndAllPasses(combs, allPasses, gain, damping, feedback, dryGain, wetGain1, wetGain2,
                             left, right, numSamples);
}
#endif
} // namespace

// The rate is truncated to whole hertz before scaling. At 48000 Hz, tuning 1116 gives 53568000 /
// 44100 = 1214 samples; a rate of 0, NaN or infinity gives 1.
int StereoReverb::lengthAt(double rate, int tuning)
{
    // Rates beyond any host's size as the highest the chorus lines take, 1.536 MHz, so that
    // an absurd rate neither overflows nor allocates without end.
    const double usable = std::isfinite(rate) ? std::clamp(rate, 0.0, 1536000.0) : 0.0;
    const auto integerRate = static_cast<std::int64_t>(usable);
    return std::max(static_cast<int>((integerRate * tuning) / 44100), 1);
}

// For example, a room size of 0.5 gives 0.5 × 0.28 + 0.7 = 0.84.
float StereoReverb::feedbackFor(float roomSize)
{
    return roomSize * roomScaleFactor + roomOffset;
}

// Parameters come first: setSampleRate() then settles every ramp at the targets just set, so
// processing starts without a ramp.
StereoReverb::StereoReverb()
{
    setParameters(Parameters());
    setSampleRate(44100.0);
}

void StereoReverb::setParameters(const Parameters& newParameters)
{
    const float wet = newParameters.wetLevel * wetScaleFactor;
    dryGain.setTargetValue(newParameters.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue(0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTargetValue(0.5f * wet * (1.0f - newParameters.width));

    // Freezing stops new input from entering the combs.
    gain = isFrozen(newParameters.freezeMode) ? 0.0f : inputGain;
    parameters = newParameters;

    if (isFrozen(parameters.freezeMode))
    {
        // With no damping and a feedback of 1, each comb repeats its content unchanged.
        damping.setTargetValue(0.0f);
        feedback.setTargetValue(1.0f);
    }
    else
    {
        damping.setTargetValue(parameters.damping * dampScaleFactor);
        feedback.setTargetValue(feedbackFor(parameters.roomSize));
    }
}

// The right channel's lengths come from the tuning plus 23, scaled to the rate like the left's.
void StereoReverb::setSampleRate(double rate)
{
    sizeBank(combs[0], rate, 0);
    sizeBank(combs[1], rate, stereoSpread);
    for (int i = 0; i < allPassCount; ++i)
    {
        sizeAllPass(allPasses[0][i], lengthAt(rate, allPassTunings[i]));
        sizeAllPass(allPasses[1][i], lengthAt(rate, allPassTunings[i] + stereoSpread));
    }
    // 10 ms, as juce::Reverb smooths.
    for (juce::SmoothedValue<float>* ramp : {&damping, &feedback, &dryGain, &wetGain1, &wetGain2})
        ramp->reset(rampStepsAt(rate));
}

// Positions and comb indices stay where they are, so the filters go on from wherever they had
// reached, now over silence.
void StereoReverb::reset()
{
    for (CombBank& bank : combs)
    {
        std::fill(bank.samples.begin(), bank.samples.end(), 0.0f);
        std::fill(bank.last, bank.last + combCount, 0.0f);
    }
    for (auto& channel : allPasses)
        for (AllPass& allPass : channel)
            std::fill(allPass.buffer.begin(), allPass.buffer.end(), 0.0f);
}

bool StereoReverb::isRamping() const
{
    return damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing() ||
           wetGain1.isSmoothing() || wetGain2.isSmoothing();
}

// Both branches process the whole run with identical per-sample arithmetic; only the instructions
// chosen differ.
void StereoReverb::processStereo(float* left, float* right, int numSamples)
{
#if defined(__GNUC__) && defined(TROV_WIDE_TARGET)
    if (widevectors::inUse())
    {
        processCombsAndAllPassesWide(combs, allPasses, gain, damping, feedback, dryGain, wetGain1,
                                     wetGain2, left, right, numSamples);
        return;
    }
#endif
    processCombsAndAllPasses(combs, allPasses, gain, damping, feedback, dryGain, wetGain1, wetGain2,
                             left, right, numSamples);
}
