#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float rampStep = 0.01f;

// Moves value one step toward target, landing on it when closer than a step.
float rampToward(float value, float target)
{
    if (std::fabs(value - target) < rampStep)
        return target;
    return value < target ? value + rampStep : value - rampStep;
}

void clip(float& sample)
{
    if (sample > 1.0f)
        sample = 1.0f;
    else if (sample < -1.0f)
        sample = -1.0f;
}
} // namespace

void MInstrument::render(float* const* channels, std::int32_t numChannels, std::int32_t numSamples)
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;
    for (std::int32_t c = 0; c < numChannels; ++c)
        std::memset(channels[c], 0, sizeof(float) * static_cast<std::size_t>(numSamples));
    // Mixing needs a stereo pair.
    if (shuttingDown || numChannels < 2)
        return;

    const std::int32_t pairs = numChannels / 2;
    for (std::int32_t i = 0; i < numSamples; ++i)
    {
        processMidiEvents(i, i == numSamples - 1);
        renderSample(channels, numChannels, pairs, i);
    }
}

void MInstrument::renderSample(float* const* channels, std::int32_t numChannels, std::int32_t pairs,
                               std::int32_t i)
{
    pitchRamping = true;
    const float pitchTarget = pitchRatioTarget;
    if (pitchRatio == pitchTarget)
        pitchRamping = false;
    else
        pitchRatio = rampToward(pitchRatio, pitchTarget);
    masterGain = rampToward(masterGain, masterGainTarget);

    const float v = lfo.tick();
    lfoValue = v;
    const std::int32_t lfoTarget = settings.lfoTarget;
    if (lfoTarget == LfoTarget::Expression)
    {
        masterGain = std::fabs(v * settings.lfoDepth * 0.5f + 0.5f);
    }
    else if (lfoTarget == LfoTarget::Pan)
    {
        const float p = v * settings.lfoDepth;
        settings.pan = p;
        if (p <= 0.0f)
        {
            panGainLeft = 1.0f;
            panGainRight = std::fabs(p + 1.0f);
        }
        else
        {
            panGainRight = 1.0f;
            panGainLeft = std::fabs(1.0f - p);
        }
    }

    for (std::int32_t j = 0; j < audibleVoiceCount(); ++j)
    {
        MVoice* voice = voiceArray[j];
        float left = 0.0f, right = 0.0f;
        if (!voice->render(left, right))
            continue;
        const MZone* zone = voice->getZone();
        std::int32_t pair = 0;
        if (zone != nullptr && zone->group != nullptr)
            pair = zone->group->settings.outputPair;
        // A pair outside the block's channels, negative ones included, plays on pair 0.
        if (pair < 0 || 2 * static_cast<std::int64_t>(pair) + 1 >= numChannels)
            pair = 0;
        channels[2 * pair][i] += left * masterGain * panGainLeft;
        channels[2 * pair + 1][i] += right * masterGain * panGainRight;
    }

    const bool clipping = settings.clipOutput != 0;
    for (std::int32_t k = 0; k < pairs; ++k)
    {
        float& left = channels[2 * k][i];
        float& right = channels[2 * k + 1][i];
        if (k == 0)
        {
            if (isMasterFilterOn())
            {
                left = masterFilterLeft.process(left);
                right = masterFilterRight.process(right);
            }
            effects.processSample(left, right);
        }
        if (clipping)
        {
            clip(left);
            clip(right);
        }
    }
}
