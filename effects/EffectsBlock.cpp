#include "effects/EffectsBlock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr float rightChorusRateRatio = 1.2f;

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

/** Mixes and widths keep their raw value, but a value that is not a number becomes 0: it would
    turn every later output sample into NaN. */
float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}
} // namespace

void EffectsBlock::prepare(double rate)
{
    sampleRate = rate;
    reverb.setSampleRate(rate);
    chorus.prepare(static_cast<float>(rate));
    for (AmpChannel& channel : distortion)
        channel.reset();
    for (AmpChannel& channel : cabinet)
        channel.reset();
    delay.prepare(rate);
    reverb.reset();
}

void EffectsBlock::setParameters(const InstrumentSettings& settings)
{
    // The four flags are always updated; a unit's values are applied only while it is
    // enabled, so a disabled unit gets the current values at the update that enables it.
    const bool distortionEnabled = settings.distortionEnabled != 0;
    const bool delayEnabled = settings.delayEnabled != 0;
    const bool chorusEnabled = settings.chorusEnabled != 0;
    const bool reverbEnabled = settings.reverbEnabled != 0;
    setOn(distortionOn, distortionEnabled);
    setOn(delayOn, delayEnabled);
    setOn(chorusOn, chorusEnabled);
    setOn(reverbOn, reverbEnabled);

    if (distortionEnabled)
        applyDistortion(settings);
    setOn(cabinetOn, settings.cabinetEnabled != 0);
    if (delayEnabled)
        applyDelay(settings);
    if (chorusEnabled)
        applyChorus(settings);
    if (reverbEnabled)
        applyReverb(settings);
    stagedVersion.fetch_add(1, std::memory_order_release);
}

void EffectsBlock::takeOverStagedValues()
{
    if (delayStaged.exchange(false))
        delay.setMix(stagedDelayMix);
    if (chorusStaged.exchange(false))
    {
        chorus.depth.setTargetValue(stagedChorusDepth);
        chorus.mix.setTargetValue(stagedChorusMix);
    }
    if (reverbStaged.exchange(false))
    {
        juce::Reverb::Parameters parameters;
        parameters.roomSize = stagedReverbRoom;
        parameters.damping = stagedReverbDamping;
        parameters.wetLevel = stagedReverbWet;
        parameters.dryLevel = 1.0f - parameters.wetLevel;
        parameters.width = stagedReverbWidth;
        parameters.freezeMode = 0.0f;
        reverb.setParameters(parameters);
    }
}

void EffectsBlock::setTempo(float bpm, int newDenominator)
{
    tempo = bpm;
    denominator = newDenominator;
}

void EffectsBlock::processSample(float& left, float& right)
{
    const std::uint32_t version = stagedVersion.load(std::memory_order_acquire);
    if (version != takenVersion)
    {
        takenVersion = version;
        takeOverStagedValues();
    }
    if (isOn(distortionOn))
    {
        distortion[0].processDistortion(left);
        distortion[1].processDistortion(right);
    }
    if (isOn(cabinetOn))
    {
        cabinet[0].processCabinet(left);
        cabinet[1].processCabinet(right);
    }
    if (isOn(delayOn))
    {
        delay.process(left, right);
        left = delay.getOutputLeft();
        right = delay.getOutputRight();
    }
    if (isOn(chorusOn))
        chorus.process(left, right);
    if (isOn(reverbOn))
        reverb.processStereo(&left, &right, 1);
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
}

void EffectsBlock::applyDistortion(const InstrumentSettings& settings)
{
    const float drive = settings.distortionDrive;
    const float inputGain = settings.distortionGain;
    const float wetShare = settings.distortionMix;
    for (AmpChannel& channel : distortion)
    {
        channel.setDrive(drive, sampleRate);
        channel.setInputGain(inputGain);
        channel.setMix(wetShare);
    }
}

void EffectsBlock::applyDelay(const InstrumentSettings& settings)
{
    const float freeTime = settings.delayTime;
    const auto rate = static_cast<float>(sampleRate.load());
    delay.setLeftTime(delaySeconds(settings.delayLeftNoteValue, freeTime), rate);
    delay.setRightTime(delaySeconds(settings.delayRightNoteValue, freeTime), rate);
    delay.setFeedback(limitToUnitRange(settings.delayFeedback));
    stagedDelayMix = finiteOrZero(settings.delayMix);
    delayStaged = true;
}

void EffectsBlock::applyChorus(const InstrumentSettings& settings)
{
    const float rate = settings.chorusFrequency;
    chorus.lfoLeft.setFrequency(rate);
    chorus.lfoRight.setFrequency(rate * rightChorusRateRatio);
    stagedChorusDepth = limitToUnitRange(settings.chorusMod);
    stagedChorusMix = finiteOrZero(settings.chorusMix);
    chorusStaged = true;
}

void EffectsBlock::applyReverb(const InstrumentSettings& settings)
{
    stagedReverbRoom = limitToUnitRange(settings.reverbSize);
    stagedReverbDamping = limitToUnitRange(settings.reverbDamping);
    stagedReverbWet = finiteOrZero(settings.reverbMix);
    stagedReverbWidth = finiteOrZero(settings.reverbWidth);
    reverbStaged = true;
}

float EffectsBlock::delaySeconds(std::int32_t noteValue, float freeTime) const
{
    const float bpm = tempo;
    if (noteValue < DelayNoteValue::Whole || noteValue > DelayNoteValue::SixtyFourthTriplet ||
        !(bpm > 0.0f))
        return freeTime;

    // The tempo counts beats of the denominator's note value, so a whole note lasts
    // denominator beats.
    const double wholeNote = static_cast<double>(denominator.load()) * 60.0 / bpm;
    const double seconds = wholeNote / NoteValueDivisors[noteValue - 1];
    // Kept within float's range so that an absurd tempo becomes a long (ignored) time.
    return static_cast<float>(
        std::clamp(seconds, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}
