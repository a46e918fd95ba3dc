#include "engine/MZone.h"

#include "core/ValueLimits.h"
#include "engine/MEmbeddedSoundFile.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace
{
constexpr float defaultReleaseMs = 100.0f;
constexpr float sixteenBitScale = 32768.0f;
// The group gain at or below which a group is silent.
constexpr float groupMuteDecibels = -30.0f;
// Sustain decibels added per unit of the group's sustain scale above 1.
constexpr float sustainScaleDecibels = 30.0f;

/** Zero-filled room for frames × channels values, or null when it cannot be had. */
template <typename Sample>
std::unique_ptr<Sample[]> allocateFrames(std::uint64_t frames, int channels)
{
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(Sample) /
                                static_cast<std::uint64_t>(channels);
    if (frames == 0 || frames > limit)
        return nullptr;
    const auto values = static_cast<std::size_t>(frames * static_cast<std::uint64_t>(channels));
    return std::unique_ptr<Sample[]>(new (std::nothrow) Sample[values]());
}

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

/**
    A blended 16-bit value: the kept part truncated toward zero, then the sum truncated
    again, held within the 16-bit range (a float crossfade source may hold anything).
*/
std::int16_t blendSixteenBit(std::int16_t value, float source, float weight)
{
    const float kept = std::trunc(static_cast<float>(value) * (1.0f - weight));
    const float sum = std::trunc(kept + source * sixteenBitScale * weight);
    if (!(sum == sum))
        return 0;
    return static_cast<std::int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
}

float blendFloat(float value, float source, float weight)
{
    return value * (1.0f - weight) + source * weight;
}
} // namespace

MZone::MZone(MInstrument& owner, const std::string& path, std::FILE* container,
             std::int64_t blockOffset)
    : instrument(owner)
{
    std::memset(static_cast<void*>(&settings), 0, sizeof(settings));
    streaming = instrument.settings.streaming != 0;
    sixteenBit = instrument.settings.sixteenBit != 0;
    // The instrument keeps its buffer size within what a voice can allocate; a zone made
    // before that check still gets a usable preload.
    preloadFrames = std::clamp(instrument.settings.bufferFrames.load(),
                               MInstrument::minimumBufferFrames, MInstrument::maximumBufferFrames);
    open(path, container, blockOffset);
}

MZone::~MZone()
{
    stopInstrumentVoices();
}

void MZone::stopInstrumentVoices()
{
    // A voice's queued note may name this zone: drop it before finishing, or finishing
    // would start it.
    for (auto& voice : instrument.voices)
    {
        if (voice != nullptr && voice->isActive())
        {
            voice->clearQueuedNote();
            voice->finish();
        }
    }
}

bool MZone::open(const std::string& path, std::FILE* container, std::int64_t blockOffset)
{
    // Memory and crossfade source belong to the previous sample, if any, and may not even
    // match the new one's channel count.
    opened = false;
    floatMemory.reset();
    shortMemory.reset();
    memoryFrames = 0;
    crossfadeFrames = 0;
    if (container != nullptr)
        soundFile.reset(new (std::nothrow) MEmbeddedSoundFile());
    else
        soundFile.reset(new (std::nothrow) MWaveFile());
    if (soundFile == nullptr)
        return false;

    const bool readerOpened = soundFile->open(path, container, blockOffset);
    const std::int32_t channels = soundFile->getNumChannels();
    mono = channels == 1;
    // Kept here for the voices: the streaming thread reopens the reader, which rewrites its
    // format fields while the audio thread starts notes.
    sampleRate = soundFile->getSampleRate();
    if (!readerOpened)
        return false;
    if (channels < 1 || channels > maxChannels)
    {
        soundFile->close();
        return false;
    }

    takeDefaultsFromFile();
    // A loop from the file's "smpl" chunk can lie anywhere; the preload follows it.
    clampPoints();
    const bool loaded = streaming ? preload() : loadWholeSample();
    soundFile->close();
    if (!loaded)
        return false;
    updateCoefficients();
    opened = true;
    return true;
}

void MZone::takeDefaultsFromFile()
{
    const std::uint64_t frames = soundFile->getNumFrames();
    settings.end = frames > 0 ? frames - 1 : 0;
    settings.loopMode = LoopMode::PlayToEnd;
    settings.attack = 0.0f;
    settings.decay = 0.0f;
    settings.sustain = 0.0f;
    settings.release = defaultReleaseMs;
    if (soundFile->hasLoop())
    {
        settings.loopMode = LoopMode::Loop;
        settings.loopStart = static_cast<std::uint64_t>(soundFile->getLoopStart());
        settings.loopEnd = static_cast<std::uint64_t>(soundFile->getLoopEnd());
    }
    else
    {
        settings.loopStart = 0;
        settings.loopEnd = settings.end.load();
    }
    if (soundFile->hasSampleChunk())
        settings.rootKey = static_cast<std::int8_t>(soundFile->getUnityNote());
}

void MZone::clampPoints()
{
    // A sample without frames is treated as one silent frame: its memory holds one frame,
    // so every point below stays meaningful and no count wraps.
    const std::uint64_t frames = std::max<std::uint64_t>(soundFile->getNumFrames(), 1);
    std::uint64_t start = settings.start;
    std::uint64_t end = settings.end;
    std::uint64_t loopStart = settings.loopStart;
    std::uint64_t loopEnd = settings.loopEnd;

    if (end >= frames)
        end = frames - 1;
    if (start >= frames)
        start = frames - 1;
    if (end == 0)
        end = 1;
    if (start >= end)
        start = end - 1;
    if (loopEnd > end)
        loopEnd = end;
    if (loopStart < start)
        loopStart = start;
    if (loopEnd == 0)
        loopEnd = 1;
    if (loopStart >= loopEnd)
        loopStart = loopEnd - 1;
    // A loop that ends at or before the start point cannot be reached from it (and would
    // give the reads a negative first segment): loop the whole played range instead.
    if (loopStart < start)
    {
        loopStart = start;
        loopEnd = end;
    }

    settings.start = start;
    settings.end = end;
    settings.loopStart = loopStart;
    settings.loopEnd = loopEnd;
}

void MZone::validatePoints()
{
    if (soundFile == nullptr)
        return;
    clampPoints();
    // The crossfade source first: the preload blends it into its loop passes.
    crossfadeFrames = 0;
    if (settings.loopCrossfade != 0)
        loadCrossfadeSource();
    if (streaming)
        preload();
}

void MZone::loadCrossfadeSource()
{
    std::fill(std::begin(crossfade), std::end(crossfade), 0.0f);
    // A loop that starts early has fewer frames before it: blend over what there is rather
    // than fading the loop end toward silence.
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t frames = std::min(maxCrossfadeFrames, loopStart);
    if (frames == 0 || !reopenReader())
        return;
    soundFile->seekFrame(loopStart - frames);
    const int channels = getNumChannels();
    float* first = crossfade + (maxCrossfadeFrames - frames) * static_cast<std::uint64_t>(channels);
    readBlockAs(first, frames, 0);
    soundFile->close();
    crossfadeFrames = frames;
}

bool MZone::reopenReader()
{
    if (soundFile == nullptr)
        return false;
    soundFile->reopen();
    // Buffers are sized by the channel count of the first open.
    return soundFile->isOpen() && soundFile->getNumChannels() == getNumChannels();
}

bool MZone::preload()
{
    return sixteenBit ? preloadAs(shortMemory) : preloadAs(floatMemory);
}

template <typename Sample> bool MZone::preloadAs(std::unique_ptr<Sample[]>& memory)
{
    if (!reopenReader())
        return false;
    const auto frames = static_cast<std::uint64_t>(preloadFrames);
    std::unique_ptr<Sample[]> filled = allocateFrames<Sample>(frames, getNumChannels());
    if (filled == nullptr)
    {
        soundFile->close();
        return false;
    }
    readLooped(settings.start, filled.get());
    soundFile->close();
    memory = std::move(filled);
    memoryFrames = frames;
    return true;
}

bool MZone::loadWholeSample()
{
    return sixteenBit ? loadWholeSampleAs(shortMemory) : loadWholeSampleAs(floatMemory);
}

template <typename Sample> bool MZone::loadWholeSampleAs(std::unique_ptr<Sample[]>& memory)
{
    if (soundFile == nullptr || !soundFile->isOpen())
        return false;
    const std::uint64_t sampleFrames = soundFile->getNumFrames();
    // At least one frame, so that frame access always has a last frame to give.
    const std::uint64_t frames = std::max<std::uint64_t>(sampleFrames, 1);
    std::unique_ptr<Sample[]> filled = allocateFrames<Sample>(frames, getNumChannels());
    if (filled == nullptr)
    {
        soundFile->close();
        return false;
    }
    soundFile->seekFrame(0);
    readBlockAs(filled.get(), sampleFrames, 0);
    soundFile->close();
    memory = std::move(filled);
    memoryFrames = frames;
    return true;
}

std::uint64_t MZone::readLooped(std::uint64_t position, std::int16_t* destination)
{
    return readLoopedAs(position, destination);
}

std::uint64_t MZone::readLooped(std::uint64_t position, float* destination)
{
    return readLoopedAs(position, destination);
}

template <typename Sample>
std::uint64_t MZone::readLoopedAs(std::uint64_t position, Sample* destination)
{
    // A reader that cannot be reopened reads nothing: the destination is zeroed below and
    // the position stays where it was.
    reopenReader();
    if (soundFile != nullptr)
        soundFile->seekFrame(position);

    const auto frames = static_cast<std::uint64_t>(preloadFrames);
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t loopEnd = settings.loopEnd;
    // Points taken from a file may not have been validated: a loop without length is
    // read as no loop.
    const bool looping = settings.loopMode >= LoopMode::Loop && loopStart < loopEnd;
    const bool reachesLoopEnd = position >= loopEnd || frames > loopEnd - position;

    std::uint64_t next = position;
    if (looping && reachesLoopEnd)
    {
        const std::uint64_t loopFrames = loopEnd - loopStart;
        const std::uint64_t firstFrames = position < loopEnd ? loopEnd - position : 0;
        const std::uint64_t remaining = frames - firstFrames;
        const std::uint64_t passes = remaining / loopFrames;
        const std::uint64_t remainder = remaining % loopFrames;
        const auto channels = static_cast<std::uint64_t>(getNumChannels());

        std::uint64_t filled = 0;
        if (firstFrames > 0)
        {
            readBlockAs(destination, firstFrames, 0);
            blendLoopEnd(destination, firstFrames, firstFrames);
            filled = firstFrames;
        }
        if (passes > 0)
        {
            if (soundFile != nullptr)
                soundFile->seekFrame(loopStart);
            readBlockAs(destination, loopFrames, filled);
            blendLoopEnd(destination, filled + loopFrames, loopFrames);
            // Every pass reads the same frames: copy the first rather than seeking and
            // reading again, which a very short loop would do thousands of times.
            const Sample* firstPass = destination + filled * channels;
            filled += loopFrames;
            for (std::uint64_t pass = 1; pass < passes; ++pass)
            {
                std::copy(firstPass, firstPass + loopFrames * channels,
                          destination + filled * channels);
                filled += loopFrames;
            }
        }
        if (soundFile != nullptr)
            soundFile->seekFrame(loopStart);
        next = loopStart;
        if (remainder > 0)
            next += readBlockAs(destination, remainder, filled);
    }
    else
        next = position + readBlockAs(destination, frames, 0);

    if (soundFile != nullptr)
        soundFile->close();
    return next;
}

template <typename Sample>
void MZone::blendLoopEnd(Sample* destination, std::uint64_t endFrame,
                         std::uint64_t segmentFrames) const
{
    if (settings.loopCrossfade == 0 || crossfadeFrames == 0)
        return;
    const std::uint64_t frames = std::min(crossfadeFrames, segmentFrames);
    applyLoopCrossfade(destination, endFrame - frames, frames);
}

std::uint64_t MZone::readBlock(std::int16_t* destination, std::uint64_t frames,
                               std::uint64_t atFrame)
{
    return readBlockAs(destination, frames, atFrame);
}

std::uint64_t MZone::readBlock(float* destination, std::uint64_t frames, std::uint64_t atFrame)
{
    return readBlockAs(destination, frames, atFrame);
}

template <typename Sample>
std::uint64_t MZone::readBlockAs(Sample* destination, std::uint64_t frames, std::uint64_t atFrame)
{
    if (destination == nullptr || frames == 0)
        return 0;
    const auto channels = static_cast<std::uint64_t>(getNumChannels());
    Sample* first = destination + atFrame * channels;
    std::uint64_t delivered = 0;
    if (soundFile != nullptr)
    {
        if constexpr (std::is_same_v<Sample, float>)
            delivered = soundFile->readFramesFloat(first, frames);
        else
            delivered = soundFile->readFrames16(first, frames);
    }
    delivered = std::min(delivered, frames);
    // A closed reader leaves the destination alone: whatever it held must not be played.
    std::fill(first + delivered * channels, first + frames * channels, Sample(0));
    return delivered;
}

void MZone::applyLoopCrossfade(std::int16_t* destination, std::uint64_t atFrame,
                               std::uint64_t frames) const
{
    frames = std::min(frames, maxCrossfadeFrames);
    const auto channels = static_cast<std::uint64_t>(getNumChannels());
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const float weight = static_cast<float>(i) / static_cast<float>(frames);
        const float* source = crossfade + (maxCrossfadeFrames - frames + i) * channels;
        std::int16_t* frame = destination + (atFrame + i) * channels;
        for (std::uint64_t c = 0; c < channels; ++c)
            frame[c] = blendSixteenBit(frame[c], source[c], weight);
    }
}

void MZone::applyLoopCrossfade(float* destination, std::uint64_t atFrame,
                               std::uint64_t frames) const
{
    frames = std::min(frames, maxCrossfadeFrames);
    const auto channels = static_cast<std::uint64_t>(getNumChannels());
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const float weight = static_cast<float>(i) / static_cast<float>(frames);
        const float* source = crossfade + (maxCrossfadeFrames - frames + i) * channels;
        float* frame = destination + (atFrame + i) * channels;
        for (std::uint64_t c = 0; c < channels; ++c)
            frame[c] = blendFloat(frame[c], source[c], weight);
    }
}

void MZone::getFrame(std::uint64_t index, float& left, float& right) const
{
    getFrameSource().read(index, left, right);
}

FrameSource MZone::getFrameSource() const
{
    FrameSource source;
    source.shorts = shortMemory.get();
    source.floats = floatMemory.get();
    source.frames = memoryFrames;
    source.channels = getNumChannels();
    return source;
}

void MZone::deriveCoefficients()
{
    const GroupSettings* groupSettings = group != nullptr ? &group->settings : nullptr;
    const float attackScale = groupSettings != nullptr ? groupSettings->attackScale.load() : 1.0f;
    const float decayScale = groupSettings != nullptr ? groupSettings->decayScale.load() : 1.0f;
    const float sustainScale = groupSettings != nullptr ? groupSettings->sustainScale.load() : 1.0f;
    const float releaseScale = groupSettings != nullptr ? groupSettings->releaseScale.load() : 1.0f;
    const float groupGain = groupSettings != nullptr ? groupSettings->gain.load() : 0.0f;
    const float groupPan = groupSettings != nullptr ? groupSettings->pan.load() : 0.0f;
    const float sampleRate = instrument.sampleRate;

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

    derived.attack = stageCoefficient(attack, sampleRate, 1.0f);
    derived.decay = stageCoefficient(decay, sampleRate, 0.0f);
    derived.release = stageCoefficient(release, sampleRate, 0.0f);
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
