#include "core/PanLaw.h"
#include "engine/LookupTables.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <algorithm>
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

bool bothFinite(float left, float right)
{
    return valuelimits::isFiniteValue(left) & valuelimits::isFiniteValue(right);
}

/** Clipping leaves a NaN as it is: the host gets silence for every sample that is not finite. */
void silenceNonFinite(float* samples, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        samples[i] = valuelimits::finiteOrZero(samples[i]);
}

/** The output pair a voice plays on: its group's, or pair 0 when that is not in the block. */
std::int32_t outputPairOf(const MVoice& voice, std::int32_t numChannels)
{
    const MZone* zone = voice.getZone();
    std::int32_t pair = 0;
    if (zone != nullptr && zone->group != nullptr)
        pair = zone->group->settings.outputPair;
    // A pair outside the block's channels, negative ones included, plays on pair 0.
    if (pair < 0 || 2 * static_cast<std::int64_t>(pair) + 1 >= numChannels)
        pair = 0;
    return pair;
}
} // namespace

// The block is rendered in runs that end where the next MIDI event is due. Within a run the
// values that all voices share (pitch and gain ramps, LFO) are computed sample by sample
// first, then each voice renders the whole run in voice order, then the pairs are filtered,
// processed and clipped. Every output sample therefore sums the same voices in the same order
// as a loop that does all of it sample by sample, and comes out bit for bit the same.
void MInstrument::render(float* const* channels, std::int32_t numChannels, std::int32_t numSamples)
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1)
        return;
    for (std::int32_t c = 0; c < numChannels; ++c)
        std::memset(channels[c], 0, sizeof(float) * static_cast<std::size_t>(numSamples));
    // Mixing needs a stereo pair.
    if (shuttingDown || numChannels < 2)
        return;

    std::int32_t i = 0;
    while (i < numSamples)
    {
        processMidiEvents(i, i == numSamples - 1);
        const std::int32_t end = std::min({std::max(nextEventSample(numSamples), i + 1), numSamples,
                                           i + VoiceRunValues::maxSamples});
        renderRun(channels, numChannels, i, end - i);
        i = end;
    }
}

void MInstrument::renderRun(float* const* channels, std::int32_t numChannels, std::int32_t first,
                            std::int32_t count)
{
    applyLfoChanges();
    applyMasterFilterChanges();
    computeRunValues(count);
    mixVoices(channels, numChannels, first, count);
    finishPairs(channels, numChannels, first, count);
}

void MInstrument::computeRunValues(std::int32_t count)
{
    runValues.anyPitchMoves = false;
    for (std::int32_t i = 0; i < count; ++i)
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
            // A depth from a file may be anything: the gain stays one that the master gain's
            // ramp can come back from.
            const float depth = valuelimits::finiteOrZero(settings.lfoDepth);
            masterGain = std::min(std::fabs(v * depth * 0.5f + 0.5f), valuelimits::maximumGain);
        }
        else if (lfoTarget == LfoTarget::Pan)
        {
            const float p = v * valuelimits::finiteOrZero(settings.lfoDepth);
            settings.pan = p;
            const valuelimits::PanGains pan = valuelimits::panGainsOf(p);
            panGainLeft = pan.left;
            panGainRight = pan.right;
        }

        // What each voice would read from the instrument at this sample.
        runValues.pitchRatio[i] = pitchRatio;
        runValues.lfoPitchRatio[i] =
            lfoTarget == LfoTarget::Pitch ? semitonesToRatio(getLfoPitchAmount()) : 1.0f;
        runValues.pitchMoves[i] = pitchRamping || settings.lfoDepth > 0.0f;
        runValues.anyPitchMoves = runValues.anyPitchMoves || runValues.pitchMoves[i];
        runValues.masterGain[i] = masterGain;
        runValues.panGainLeft[i] = panGainLeft;
        runValues.panGainRight[i] = panGainRight;
    }
}

void MInstrument::mixVoices(float* const* channels, std::int32_t numChannels, std::int32_t first,
                            std::int32_t count)
{
    const VoiceRunInputs inputs = runValues.inputs();
    const std::int32_t voiceCount = audibleVoiceCount();
    for (std::int32_t j = 0; j < voiceCount; ++j)
    {
        MVoice* voice = voiceArray[j];
        // A run stops early when the note finished; a queued note may go on, maybe on
        // another pair.
        std::int32_t next = 0;
        while (next < count && voice->isActive())
        {
            const std::int32_t pair = outputPairOf(*voice, numChannels);
            next = voice->renderRun(inputs, next, count, channels[2 * pair] + first,
                                    channels[2 * pair + 1] + first);
        }
    }
}

void MInstrument::finishPairs(float* const* channels, std::int32_t numChannels, std::int32_t first,
                              std::int32_t count)
{
    const std::int32_t pairs = numChannels / 2;
    const bool clipping = settings.clipOutput != 0;
    const bool filtering = isMasterFilterOn();
    bool firstPairSpoilt = false;
    bool anySpoilt = false;
    for (std::int32_t i = first; i < first + count; ++i)
    {
        for (std::int32_t k = 0; k < pairs; ++k)
        {
            float& left = channels[2 * k][i];
            float& right = channels[2 * k + 1][i];
            if (k == 0)
            {
                // The filter and the effects would keep such a sample in their state for ever.
                left = valuelimits::finiteOrZero(left);
                right = valuelimits::finiteOrZero(right);
                if (filtering)
                {
                    left = masterFilterLeft.process(left);
                    right = masterFilterRight.process(right);
                }
                effects.processSample(left, right);
                firstPairSpoilt |= !bothFinite(left, right);
            }
            if (clipping)
            {
                clip(left);
                clip(right);
            }
            anySpoilt |= !bothFinite(left, right);
        }
    }
    if (anySpoilt)
        for (std::int32_t c = 0; c < 2 * pairs; ++c)
            silenceNonFinite(channels[c] + first, count);
    recoverMasterChain(firstPairSpoilt);
}

void MInstrument::recoverMasterChain(bool outputSpoilt)
{
    // A value too large for a float (huge samples or gains meeting a resonance, an echo or
    // the reverb's combs) leaves state that is not finite and would stay so: start afresh.
    if (outputSpoilt || !masterFilterLeft.hasFiniteHistory() ||
        !masterFilterRight.hasFiniteHistory())
    {
        masterFilterLeft.clearHistory();
        masterFilterRight.clearHistory();
    }
    if (outputSpoilt)
        effects.clearHistory();
}
