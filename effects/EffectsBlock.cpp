#include "effects/EffectsBlock.h"

#include "core/ValueLimits.h"
#include "effects/CabinetImpulseResponse.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
constexpr float rightChorusRateRatio = 1.2f;

// A cabinet's output depends on no input older than its response.
constexpr std::int64_t cabinetMemory = cabinetImpulseResponseLength;

// Samples of each delay line zeroed per run while resting: about 8 µs of writes, so that
// clearing even an 8 s line never stretches a block.
constexpr std::int32_t lineZeroingPerRun = 16384;

/**
    Limits a setting to 0 .. 1. Settings arrive raw from instrument files and host state; a
    delay feedback above 1 grows without end, a reverb room above about 1.07 or a damping
    of NaN or above 2.5 turns the reverb's combs unstable for good (until the next prepare),
    and a chorus depth far beyond 1 would sweep the delay across the whole line. NaN counts
    as 0.
*/
float limitToUnitRange(float value)
{
    return value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
}

/**
    Mixes, widths and gains keep their raw value up to ±maximumGain, far beyond any control's
    range; past it a unit's gains, derived by multiplying several of these, could overflow to
    infinity, and infinity times a silent sample is a NaN that stays in the output for good.
    Infinity and NaN pass unchanged, for the caller to handle.
*/
float limitGain(float value)
{
    return valuelimits::isFiniteValue(value)
               ? std::clamp(value, -valuelimits::maximumGain, valuelimits::maximumGain)
               : value;
}

/** A mix or width as the delay, chorus and reverb take it: infinity and NaN become 0, as they
    would turn every later output sample into NaN. */
float limitedGainOrZero(float value)
{
    return limitGain(valuelimits::finiteOrZero(value));
}

/** Compares records bit for bit, so that a NaN field equals itself. */
template <typename T> bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// Both records hold 4-byte fields only: no padding bytes, which a copy need not keep, make two
// equal records differ.
static_assert(sizeof(EffectParameters) == 20 * 4 && sizeof(HostTempo) == 2 * 4);
} // namespace

void EffectsBlock::prepare(double rate)
{
    // Settings handed over before the new rate were meant for the old one.
    takeHandedOver();
    sampleRate = rate;
    reverb.setSampleRate(rate);
    chorus.prepare(static_cast<float>(rate));
    for (AmpChannel& channel : distortion)
        channel.reset(rate);
    for (AmpChannel& channel : cabinet)
        channel.reset(rate);
    delay.prepare(rate);
    reverb.reset();

    // Setting the rate ended the reverb's ramps; the cabinets keep their history.
    reverbTail.prepare(rate);
    resting = false;
    linesZeroed = true;
    // The units' values depend on the rate: the next settings are derived anew, even unchanged.
    hasApplied = false;
}

void EffectsBlock::setParameters(const InstrumentSettings& settings)
{
    parameterMail.announce(settings);
}

void EffectsBlock::setTempo(float bpm, int newDenominator)
{
    wantedTempo.store(HostTempo{bpm, newDenominator}, std::memory_order_relaxed);
}

void EffectsBlock::takeHandedOver()
{
    EffectParameters parameters;
    const bool handedOver = parameterMail.take(parameters);
    // The tempo after the settings: a tempo set before them is seen with them.
    tempo = wantedTempo.load(std::memory_order_relaxed);
    if (!handedOver)
        return;
    // Automation and tempo changes hand the same settings over again and again: derived
    // anew they would change nothing, so they leave the chain as it is, resting or not.
    if (hasApplied && sameBits(parameters, appliedParameters) && sameBits(tempo, appliedTempo))
        return;
    apply(parameters);
    appliedParameters = parameters;
    appliedTempo = tempo;
    hasApplied = true;
    resting = false;
}

void EffectsBlock::apply(const EffectParameters& parameters)
{
    // The four flags are always updated; a unit's values are applied only while it is
    // enabled, so a disabled unit gets the current values at the update that enables it.
    distortionOn = parameters.distortionEnabled != 0;
    delayOn = parameters.delayEnabled != 0;
    chorusOn = parameters.chorusEnabled != 0;
    reverbOn = parameters.reverbEnabled != 0;

    if (distortionOn)
        applyDistortion(parameters);
    cabinetOn = parameters.cabinetEnabled != 0;
    if (delayOn)
        applyDelay(parameters);
    if (chorusOn)
        applyChorus(parameters);
    if (reverbOn)
        applyReverb(parameters);
}

void EffectsBlock::applyDistortion(const EffectParameters& parameters)
{
    for (AmpChannel& channel : distortion)
    {
        channel.setDrive(parameters.distortionDrive, sampleRate);
        channel.setInputGain(limitGain(parameters.distortionGain));
        channel.setMix(limitGain(parameters.distortionMix));
    }
}

void EffectsBlock::applyDelay(const EffectParameters& parameters)
{
    const float freeTime = parameters.delayTime;
    const auto rate = static_cast<float>(sampleRate);
    delay.setLeftTime(delaySeconds(parameters.delayLeftNoteValue, freeTime), rate);
    delay.setRightTime(delaySeconds(parameters.delayRightNoteValue, freeTime), rate);
    delay.setFeedback(limitToUnitRange(parameters.delayFeedback));
    delay.setMix(limitedGainOrZero(parameters.delayMix));
}

void EffectsBlock::applyChorus(const EffectParameters& parameters)
{
    const float rate = parameters.chorusFrequency;
    chorus.lfoLeft.setFrequency(rate);
    chorus.lfoRight.setFrequency(rate * rightChorusRateRatio);
    chorus.depth.setTargetValue(limitToUnitRange(parameters.chorusMod));
    chorus.mix.setTargetValue(limitedGainOrZero(parameters.chorusMix));
}

void EffectsBlock::applyReverb(const EffectParameters& parameters)
{
    StereoReverb::Parameters reverbParameters;
    reverbParameters.roomSize = limitToUnitRange(parameters.reverbSize);
    reverbParameters.damping = limitToUnitRange(parameters.reverbDamping);
    reverbParameters.wetLevel = limitedGainOrZero(parameters.reverbMix);
    reverbParameters.dryLevel = 1.0f - reverbParameters.wetLevel;
    reverbParameters.width = limitedGainOrZero(parameters.reverbWidth);
    reverbParameters.freezeMode = 0.0f;
    reverb.setParameters(reverbParameters);
    reverbTail.setRoomSize(reverbParameters.roomSize);
}

float EffectsBlock::delaySeconds(std::int32_t noteValue, float freeTime) const
{
    const float bpm = tempo.bpm;
    if (noteValue < DelayNoteValue::Whole || noteValue > DelayNoteValue::SixtyFourthTriplet ||
        !(bpm > 0.0f))
        return freeTime;

    // The tempo counts beats of the denominator's note value, so a whole note lasts
    // denominator beats.
    const double wholeNote = static_cast<double>(tempo.denominator) * 60.0 / bpm;
    const double seconds = wholeNote / NoteValueDivisors[noteValue - 1];
    // Kept within float's range so that an absurd tempo becomes a long (ignored) time.
    return static_cast<float>(
        std::clamp(seconds, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

void EffectsBlock::processBlock(float* left, float* right, int numSamples)
{
    takeHandedOver();
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, longestRun);
        processRun(left + done, right + done, count);
        done += count;
    }
}

void EffectsBlock::processRun(float* left, float* right, int numSamples)
{
    if (resting)
    {
        if (isSilent(left, right, numSamples))
        {
            restThrough(numSamples);
            std::fill(left, left + numSamples, 0.0f);
            std::fill(right, right + numSamples, 0.0f);
            return;
        }
        resting = false;
    }

    // Each unit takes the whole run in turn: every unit depends only on its own state and
    // on the previous unit's output for the same sample.
    if (distortionOn)
        AmpChannel::processDistortion(distortion[0], distortion[1], left, right, numSamples);
    if (cabinetOn)
    {
        cabinetInput.follow(left, right, numSamples);
        cabinet[0].processCabinet(left, numSamples);
        cabinet[1].processCabinet(right, numSamples);
    }
    if (delayOn)
        delay.process(left, right, numSamples);
    if (chorusOn)
        chorus.process(left, right, numSamples);
    if (reverbOn)
    {
        reverbTail.follow(left, right, numSamples);
        reverb.processStereo(left, right, numSamples);
    }

    if (tailsHaveDecayed())
        beginRest();
}

bool EffectsBlock::anyUnitOn() const
{
    return distortionOn || cabinetOn || delayOn || chorusOn || reverbOn;
}

bool EffectsBlock::tailsHaveDecayed() const
{
    // The units that take longest to decay first, so that a sounding chain asks little.
    // The reverb ramps its gains and feedback over 10 ms of processing; until they arrive its
    // output still changes with them.
    return anyUnitOn() && (!reverbOn || (reverbTail.hasDecayed() && !reverb.isRamping())) &&
           (!delayOn || delay.hasDecayed()) &&
           (!cabinetOn || cabinetInput.length() >= cabinetMemory) &&
           (!chorusOn || chorus.hasDecayed()) &&
           (!distortionOn || (distortion[0].hasDecayed() && distortion[1].hasDecayed()));
}

void EffectsBlock::beginRest()
{
    // Only the enabled units: a disabled one keeps its state, audible or not, until it is
    // enabled again.
    if (distortionOn)
        for (AmpChannel& channel : distortion)
            channel.clearHistory();
    if (cabinetOn)
    {
        for (AmpChannel& channel : cabinet)
            channel.forgetCabinetHistory();
        cabinetInput.assumeSilentSince(cabinetMemory);
    }
    if (delayOn)
    {
        delay.forgetDecayedTail();
        linesZeroed = delay.zeroDecayedLines(lineZeroingPerRun);
    }
    if (chorusOn)
        chorus.forgetDecayedTail();
    if (reverbOn)
    {
        reverb.reset();
        reverbTail.clear();
    }
    resting = true;
}

void EffectsBlock::restThrough(int numSamples)
{
    // What keeps time in silence moves on: the cabinets' place in their blocks decides how
    // their sums round, the chorus oscillators and write positions where it reads.
    if (cabinetOn)
        for (AmpChannel& channel : cabinet)
            channel.skipCabinetSilence(numSamples);
    if (chorusOn)
        chorus.skipSilence(numSamples);
    if (delayOn && !linesZeroed)
        linesZeroed = delay.zeroDecayedLines(lineZeroingPerRun);
}

bool EffectsBlock::isIdle() const
{
    return (resting || !anyUnitOn()) && !parameterMail.hasMail();
}

void EffectsBlock::skipSilentBlock(int numSamples)
{
    if (resting)
    {
        for (int done = 0; done < numSamples; done += longestRun)
            restThrough(std::min(numSamples - done, longestRun));
        return;
    }
    if (!anyUnitOn())
        return;
    // Not idle after all: the silence goes through the units like any other block.
    float left[longestRun], right[longestRun];
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(numSamples - done, longestRun);
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        processRun(left, right, count);
        done += count;
    }
}

void EffectsBlock::clearHistory()
{
    for (AmpChannel& channel : distortion)
        channel.clearHistory();
    for (AmpChannel& channel : cabinet)
        channel.clearHistory();
    delay.clearHistory();
    chorus.clearLines();
    reverb.reset();
    reverbTail.clear();
}
