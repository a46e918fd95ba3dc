#include "engine/MZone.h"

#include "core/ValueLimits.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"

#include <algorithm>
#include <cmath>

// The envelope, gain and pan coefficients a zone's voices apply, from its settings and its
// group's.

namespace
{
// The group gain at or below which a group is silent.
constexpr float groupMuteDecibels = -30.0f;
// Sustain decibels added per unit of the group's sustain scale above 1.
constexpr float sustainScaleDecibels = 30.0f;

/**
    Per-sample coefficient of a one-pole envelope stage that covers about timeMs: the time
    constant is timeMs × sampleRate / 1000 samples. A stage with no time (or with a rate that
    gives it no samples) is instant.
*/
float stageCoefficient(float timeMs, float sampleRate, float whenNoTime)
{
    if (!(timeMs > 0.0f))
        return whenNoTime;
    const float samples = timeMs * sampleRate / 1000.0f;
    if (!(samples > 0.0f))
        return 1.0f;
    return 1.0f - std::exp(-1.0f / samples);
}

float decibelsToLinear(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}
} // namespace

void MZone::deriveCoefficients()
{
    const GroupSettings* groupSettings = group != nullptr ? &group->settings : nullptr;
    const float attackScale = groupSettings != nullptr ? groupSettings->attackScale.load() : 1.0f;
    const float decayScale = groupSettings != nullptr ? groupSettings->decayScale.load() : 1.0f;
    const float sustainScale = groupSettings != nullptr ? groupSettings->sustainScale.load() : 1.0f;
    const float releaseScale = groupSettings != nullptr ? groupSettings->releaseScale.load() : 1.0f;
    const float groupGain = groupSettings != nullptr ? groupSettings->gain.load() : 0.0f;
    const float groupPan = groupSettings != nullptr ? groupSettings->pan.load() : 0.0f;
    const float rate = instrument.sampleRate;

    const float attack = attackScale * settings.attack;
    float decay = decayScale * settings.decay;
    float release = releaseScale * settings.release;
    const float sustainDecibels =
        std::min(0.0f, settings.sustain + (sustainScale - 1.0f) * sustainScaleDecibels);
    // A level below full needs some decay to reach it; a release is never instant except on
    // a one-shot zone, whose release does not sound.
    if (sustainDecibels < 0.0f && decay == 0.0f)
        decay = 1.0f;
    if (release <= 0.0f && settings.loopMode != LoopMode::OneShot)
        release = 1.0f;

    derived.attack = stageCoefficient(attack, rate, 1.0f);
    derived.decay = stageCoefficient(decay, rate, 0.0f);
    derived.release = stageCoefficient(release, rate, 0.0f);
    derived.sustainLevel = decibelsToLinear(sustainDecibels);

    // Gains and pans come raw from files and hosts: a value that is not a number counts as
    // 0 dB or the centre, and no level gives a gain beyond the engine's maximum.
    const float zoneGain = valuelimits::limitDecibels(settings.gain);
    if (groupSettings == nullptr)
        derived.outputGain = decibelsToLinear(zoneGain);
    else if (groupGain <= groupMuteDecibels)
        derived.outputGain = 0.0f;
    else
        derived.outputGain = decibelsToLinear(
            valuelimits::limitDecibels(valuelimits::limitDecibels(groupGain) + zoneGain));

    const float pan = valuelimits::limitPan(valuelimits::numberOrZero(settings.pan) +
                                            valuelimits::numberOrZero(groupPan));
    derived.panLeft = pan <= 0.0f ? 1.0f : 1.0f - pan;
    derived.panRight = pan <= 0.0f ? 1.0f + pan : 1.0f;
}
