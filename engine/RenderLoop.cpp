#include "core/PanLaw.h"
#include "engine/LookupTables.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "engine/StreamingThread.h"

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

/** Limits to -1..1 and leaves what is not a number as it is. */
void clip(float* samples, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        samples[i] = std::min(std::max(samples[i], -1.0f), 1.0f);
}

bool allFinite(const float* samples, std::int32_t count)
{
    bool finite = true;
    for (std::int32_t i = 0; i < count; ++i)
        finite &= valuelimits::isFiniteValue(samples[i]);
    return finite;
}

/** Clipping leaves a NaN as it is: the host gets silence for every sample that is not finite. */
void silenceNonFinite(float* samples, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        samples[i] = valuelimits::finiteOrZero(samples[i]);
}

bool isPositiveZero(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0;
}

/** Every sample +0.0, bit for bit: what the mix holds when nothing sounds. */
bool holdsOnlyZeros(const float* samples, std::int32_t count)
{
    std::uint32_t any = 0;
    for (std::int32_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        any |= bits;
    }
    return any == 0;
}

/** A history of zeros that a zero input keeps at zeros: the filter's output stays silent. */
bool restsAtZero(const BiquadState& filter)
{
    BiquadState probe = filter;
    const float output = probe.process(0.0f);
    return isPositiveZero(filter.x1) && isPositiveZero(filter.x2) && isPositiveZero(filter.y1) &&
           isPositiveZero(filter.y2) && isPositiveZero(output);
}

/** The bit of an output pair in a run's set of sounding pairs; pairs past 63 share them all. */
std::uint64_t pairBit(std::int32_t pair)
{
    return pair < 64 ? std::uint64_t{1} << pair : ~std::uint64_t{0};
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

    blockLength = numSamples;
    // Group changes that found another thread holding the active list are made once it is
    // free: the next block, or a later one.
    if (activeGroups.makeKeptChangesFromAudioThread())
        notifyActiveGroupsChanged();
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
    const bool voicesSound = anyVoiceSounds();
    computeRunValues(count, voicesSound);
    const std::uint64_t soundingPairs =
        voicesSound ? mixVoices(channels, numChannels, first, count) : 0;
    wakeStreamingThreadIfAsked();
    finishPairs(channels, numChannels, first, count, soundingPairs);
}

void MInstrument::wakeStreamingThreadIfAsked()
{
    // One wake-up a run at most: waking the thread is a system call, and it serves every
    // voice's pending refills in one pass anyway.
    if (!streamingPassWanted)
        return;
    streamingPassWanted = false;
    requestStreamingPass();
}

bool MInstrument::anyVoiceSounds() const
{
    const std::int32_t voiceCount = audibleVoiceCount();
    for (std::int32_t j = 0; j < voiceCount; ++j)
        if (voiceAt(j)->isActive())
            return true;
    return false;
}

void MInstrument::computeRunValues(std::int32_t count, bool voicesRead)
{
    // What other threads change is read once per run: a change takes effect where a run
    // starts, as it would at a sample boundary.
    const float pitchTarget = pitchRatioTarget;
    const float gainTarget = masterGainTarget;
    const std::int32_t lfoTarget = settings.lfoTarget;
    const float lfoDepth = settings.lfoDepth;
    // A depth from a file may be anything: the gain and pan stay ones the ramps come back from.
    const float depth = valuelimits::finiteOrZero(lfoDepth);
    const bool lfoMovesPitch = lfoDepth > 0.0f;
    float panLeft = panGainLeft;
    float panRight = panGainRight;
    float lfoPan = 0.0f;
    float v = lfoValue;
    bool ramping = pitchRamping;
    bool anyPitchMoves = false;
    for (std::int32_t i = 0; i < count; ++i)
    {
        ramping = pitchRatio != pitchTarget;
        if (ramping)
            pitchRatio = rampToward(pitchRatio, pitchTarget);
        masterGain = rampToward(masterGain, gainTarget);

        v = lfo.tick();
        if (lfoTarget == LfoTarget::Expression)
        {
            masterGain = std::min(std::fabs(v * depth * 0.5f + 0.5f), valuelimits::maximumGain);
        }
        else if (lfoTarget == LfoTarget::Pan)
        {
            lfoPan = v * depth;
            const valuelimits::PanGains pan = valuelimits::panGainsOf(lfoPan);
            panLeft = pan.left;
            panRight = pan.right;
        }
        // Without a voice sounding nobody reads what each voice would read at this sample.
        if (!voicesRead)
            continue;
        runValues.pitchRatio[i] = pitchRatio;
        runValues.lfoPitchRatio[i] =
            lfoTarget == LfoTarget::Pitch ? semitonesToRatio(v * lfoDepth) : 1.0f;
        runValues.pitchMoves[i] = ramping || lfoMovesPitch;
        anyPitchMoves = anyPitchMoves || runValues.pitchMoves[i];
        runValues.masterGain[i] = masterGain;
        runValues.panGainLeft[i] = panLeft;
        runValues.panGainRight[i] = panRight;
    }
    runValues.anyPitchMoves = anyPitchMoves;
    pitchRamping = ramping;
    lfoValue = v;
    if (lfoTarget == LfoTarget::Pan)
    {
        settings.pan = lfoPan;
        panGainLeft = panLeft;
        panGainRight = panRight;
    }
}

std::uint64_t MInstrument::mixVoices(float* const* channels, std::int32_t numChannels,
                                     std::int32_t first, std::int32_t count)
{
    const VoiceRunInputs inputs = runValues.inputs();
    const std::int32_t voiceCount = audibleVoiceCount();
    std::uint64_t soundingPairs = 0;
    for (std::int32_t j = 0; j < voiceCount; ++j)
    {
        MVoice* voice = voiceAt(j);
        // A run stops early when the note finished; a queued note may go on, maybe on
        // another pair.
        std::int32_t next = 0;
        while (next < count && voice->isActive())
        {
            const std::int32_t pair = outputPairOf(*voice, numChannels);
            soundingPairs |= pairBit(pair);
            next = voice->renderRun(inputs, next, count, channels[2 * pair] + first,
                                    channels[2 * pair + 1] + first);
        }
    }
    return soundingPairs;
}

void MInstrument::finishPairs(float* const* channels, std::int32_t numChannels, std::int32_t first,
                              std::int32_t count, std::uint64_t soundingPairs)
{
    const std::int32_t pairs = numChannels / 2;
    const bool clipping = settings.clipOutput != 0;
    float* left = channels[0] + first;
    float* right = channels[1] + first;
    const bool firstPairSounds = (soundingPairs & 1u) != 0;
    // The filter and the effects would keep a sample that is not finite in their state for
    // ever. A pair that no voice played on holds the zeros it was cleared to.
    if (firstPairSounds)
    {
        silenceNonFinite(left, count);
        silenceNonFinite(right, count);
    }
    filterFirstPair(left, right, count, firstPairSounds);
    processEffects(left, right, count);
    const bool firstPairSpoilt = !allFinite(left, count) || !allFinite(right, count);
    if (clipping)
    {
        clip(left, count);
        clip(right, count);
    }
    if (firstPairSpoilt)
    {
        silenceNonFinite(left, count);
        silenceNonFinite(right, count);
    }
    // The other pairs: only those that some voice played on hold more than zeros.
    for (std::int32_t k = 1; k < pairs; ++k)
    {
        if ((soundingPairs & pairBit(k)) == 0)
            continue;
        for (float* samples : {channels[2 * k] + first, channels[2 * k + 1] + first})
        {
            if (clipping)
                clip(samples, count);
            silenceNonFinite(samples, count);
        }
    }
    recoverMasterChain(firstPairSpoilt);
}

void MInstrument::filterFirstPair(float* left, float* right, std::int32_t count, bool sounding)
{
    if (!isMasterFilterOn())
        return;
    // Silence into a filter at rest gives silence and leaves it at rest.
    if (!sounding && restsAtZero(masterFilterLeft) && restsAtZero(masterFilterRight))
        return;
    for (std::int32_t i = 0; i < count; ++i)
        left[i] = masterFilterLeft.process(left[i]);
    for (std::int32_t i = 0; i < count; ++i)
        right[i] = masterFilterRight.process(right[i]);
}

void MInstrument::processEffects(float* left, float* right, std::int32_t count)
{
    // Nothing sounding into a chain at rest: its output would be these zeros, so skip its work.
    if (effects.isIdle() && holdsOnlyZeros(left, count) && holdsOnlyZeros(right, count))
    {
        effects.skipSilentBlock(count);
        return;
    }
    effects.processBlock(left, right, count);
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
