#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingThread.h"
#include "engine/VoiceSteps.h"

#include <cmath>
#include <new>

namespace
{
constexpr std::uint64_t pendingMask = 0xFFFFFFFFull;
}

MDSVoice::MDSVoice(MInstrument& owner, std::int32_t frames, bool useSixteenBit)
    : MVoice(owner), halfFrames(frames), halvesSixteenBit(useSixteenBit)
{
    // Room for two channels per half; a failed allocation leaves the voice without halves
    // instead of throwing into the host.
    const std::size_t values = static_cast<std::size_t>(halfFrames) * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (halvesSixteenBit)
            shortHalves[half].reset(new (std::nothrow) RelaxedField<std::int16_t>[values]());
        else
            floatHalves[half].reset(new (std::nothrow) RelaxedField<float>[values]());
    }
    if (halvesSixteenBit)
        staging16.reset(new (std::nothrow) std::int16_t[values]());
    else
        stagingFloat.reset(new (std::nothrow) float[values]());
}

MDSVoice::~MDSVoice()
{
    // A fill in progress holds the mutex; wait for it before the halves go.
    std::lock_guard<std::mutex> lock(mutex);
}

bool MDSVoice::hasBuffers() const
{
    if (halvesSixteenBit)
        return shortHalves[0] != nullptr && shortHalves[1] != nullptr && staging16 != nullptr;
    return floatHalves[0] != nullptr && floatHalves[1] != nullptr && stagingFloat != nullptr;
}

std::int32_t MDSVoice::getPendingRequests() const
{
    return static_cast<std::int32_t>(requestState.load() & pendingMask);
}

bool MDSVoice::canStream(const MZone* streamedZone) const
{
    // The zone writes preloadFrames frames per block: they must fit the halves.
    return streamedZone != nullptr && hasBuffers() &&
           streamedZone->getPreloadFrames() == halfFrames;
}

std::uint64_t MDSVoice::positionAfterPreload() const
{
    const ZoneSettings& points = zone->settings;
    const std::uint64_t start = points.start;
    const std::uint64_t afterPreload = start + static_cast<std::uint64_t>(halfFrames);
    const std::uint64_t loopStart = points.loopStart;
    const std::uint64_t loopEnd = points.loopEnd;
    if (points.loopMode >= LoopMode::Loop && afterPreload > loopEnd && loopEnd > loopStart)
        return loopStart + (afterPreload - loopEnd) % (loopEnd - loopStart);
    return afterPreload;
}

bool MDSVoice::startNote(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity,
                         std::uint8_t newChannel)
{
    if (newZone == nullptr)
        return false;
    if (stealing || active)
        return MVoice::startNote(newZone, newNote, velocity, newChannel);

    const bool started = MVoice::startNote(newZone, newNote, velocity, newChannel);
    // The halves decide the geometry of the stream, whatever the settings say now.
    bufferFrames = halfFrames;
    sixteenBit = halvesSixteenBit;
    streamPosition = 0.0;
    currentHalf = -1;
    if (!started || !canStream(zone))
        return started;

    // The streaming thread takes the zone and position over when it sees the new generation.
    restartZone.store(zone, std::memory_order_relaxed);
    restartPosition.store(positionAfterPreload(), std::memory_order_relaxed);
    requestedHalf.store(-1, std::memory_order_relaxed);
    const std::uint32_t generation = static_cast<std::uint32_t>(requestState.load() >> 32) + 1;
    requestState.store(packState(generation, 1), std::memory_order_release);
    wakeStreamingThread();
    return started;
}

void MDSVoice::requestFill(std::int32_t half)
{
    requestedHalf.store(half, std::memory_order_relaxed);
    requestState.fetch_add(1, std::memory_order_release);
    wakeStreamingThread();
}

void MDSVoice::wakeStreamingThread()
{
    if (servedSynchronously)
        serviceStream();
    else
        signalStreamingThread();
}

void MDSVoice::getInterpolatedFrame(double, float& left, float& right)
{
    MVoice::getInterpolatedFrame(streamPosition, left, right);
    streamPosition += increment;
    const double frames = static_cast<double>(halfFrames);
    if (streamPosition < frames)
        return;
    const auto h =
        static_cast<std::int32_t>(std::fmod(std::floor((streamPosition - frames) / frames), 2.0));
    if (h == currentHalf)
        return;
    // Keep the last frame of the part just finished: the first interpolation of the next
    // part reads it as its previous frame.
    getFrame(static_cast<std::uint64_t>(halfFrames - 1), lastLeft, lastRight, false);
    const std::int32_t finished = currentHalf;
    currentHalf = h;
    if (finished != -1 && canStream(zone))
        requestFill(finished);
}

FrameSource MDSVoice::sourceOf(std::int32_t half) const
{
    if (zone == nullptr)
        return FrameSource{};
    if (half == -1 || !hasBuffers())
        return zone->getFrameSource();
    FrameSource source;
    if (halvesSixteenBit)
        source.sharedShorts = shortHalves[half].get();
    else
        source.sharedFloats = floatHalves[half].get();
    source.frames = static_cast<std::uint64_t>(halfFrames);
    source.channels = zone->getNumChannels();
    return source;
}

void MDSVoice::getFrame(std::uint64_t index, float& left, float& right, bool otherHalf)
{
    std::int32_t half = currentHalf;
    if (otherHalf)
        half = currentHalf == 0 ? 1 : 0;
    sourceOf(half).read(index, left, right);
}

template <typename Sample>
void MDSVoice::copyIntoHalf(std::unique_ptr<RelaxedField<Sample>[]>& half, const Sample* staged)
{
    const std::size_t values = static_cast<std::size_t>(halfFrames) * 2;
    RelaxedField<Sample>* destination = half.get();
    for (std::size_t i = 0; i < values; ++i)
        destination[i].store(staged[i]);
}

/**
    Gathers from the stream as getInterpolatedFrame reads it, with the stream position, the
    half-switch test and the current part's frames kept in the reader for the run: the frames
    around each position come straight from the current part while all four lie inside it. The
    edges (the previous part's last frame, the other half's first frames) are left to the
    per-sample steps.
*/
template <int Quality, typename Sample, bool Mono> class MDSVoice::StreamFrames
{
public:
    static constexpr int quality = Quality;
    using Window = voicesteps::FrameWindow<Sample, Mono>;
    using Gathered = voicesteps::GatheredRun<Sample, Mono>;

    explicit StreamFrames(MDSVoice& streamed) : voice(streamed) { load(); }

    /**
        Gathers the raw frames around the stream positions of up to count samples while the
        voice's position steps as in MemoryFrames::gatherRun; stops before a sample that reaches
        the end point or whose frames do not all lie inside the current part. The stream
        advances after each gathered sample as after a read, switching halves on the way.
    */
    template <bool PitchFollows>
    std::int32_t gatherRun(const voicesteps::PositionLimits& limits, double& position,
                           double& increment, const double* increments, std::int32_t count,
                           Window* __restrict windows, float* __restrict fractions)
    {
        // The stream's state in locals: the halves' values are atomic loads, which the
        // compiler would otherwise follow with reloads of every member.
        double at = position;
        double streamed = streamPosition;
        std::uint64_t start = windowStart;
        double check = checkFrom;
        std::uint64_t inner = lastInner;
        const Sample* plain = plainData;
        const RelaxedField<Sample>* shared = sharedData;
        std::int32_t k = 0;
        for (; k < count; ++k)
        {
            const double nextIncrement = PitchFollows ? increments[k] : increment;
            double next;
            if (!limits.step(at, nextIncrement, next) ||
                !(streamed < voicesteps::maxGatheredPosition))
                break;
            const std::uint64_t whole = voicesteps::wholeFramesOf(streamed);
            std::uint64_t index = whole - start;
            if (index >= wrap)
            {
                start = whole - whole % wrap;
                index = whole - start;
            }
            if (index - 1 >= inner)
                break;
            const std::uint64_t first = (index - 1) * (Mono ? 1 : 2);
            if (shared != nullptr)
                windows[k].copyFrom(shared + first);
            else
                windows[k].copyFrom(plain + first);
            fractions[k] = static_cast<float>(streamed - static_cast<double>(whole));
            // The stream moves by the increment the sample starts with.
            streamed += increment;
            if (streamed >= check)
            {
                streamPosition = streamed;
                testHalf();
                check = checkFrom;
                inner = lastInner;
                plain = plainData;
                shared = sharedData;
            }
            at = next;
            increment = nextIncrement;
        }
        position = at;
        streamPosition = streamed;
        windowStart = start;
        return k;
    }

    void store() { voice.streamPosition = streamPosition; }

    void load()
    {
        streamPosition = voice.streamPosition;
        wrap = static_cast<std::uint64_t>(voice.bufferFrames);
        frames = static_cast<double>(voice.halfFrames);
        windowStart = 0;
        // The first test of the run computes the half as getInterpolatedFrame does.
        nextQuotient = -HUGE_VAL;
        checkFrom = frames;
        refreshSources();
    }

private:
    void refreshSources()
    {
        current = voice.sourceOf(voice.currentHalf);
        // The preload is the zone's memory, the halves are shared with the streaming thread.
        plainData = current.data<Sample>();
        sharedData = current.data<RelaxedField<Sample>>();
        const std::uint64_t inside = std::min(wrap, current.frames);
        const bool direct = plainData != nullptr || sharedData != nullptr;
        lastInner = direct && inside >= 3 ? inside - 3 : 0;
    }

    /** Switches to the half that the stream position has reached, as getInterpolatedFrame. */
    void testHalf()
    {
        const double quotient = std::floor((streamPosition - frames) / frames);
        if (quotient < nextQuotient)
            return;
        nextQuotient = quotient + 1.0;
        const double nextBoundary = frames * (quotient + 2.0);
        checkFrom = nextBoundary - nextBoundary * 0x1p-40;
        const auto half = static_cast<std::int32_t>(std::fmod(quotient, 2.0));
        if (half != voice.currentHalf)
            switchTo(half);
    }

    void switchTo(std::int32_t half)
    {
        // Keep the last frame of the part just finished: the first interpolation of the next
        // part reads it as its previous frame.
        current.read(static_cast<std::uint64_t>(voice.halfFrames - 1), voice.lastLeft,
                     voice.lastRight);
        const std::int32_t finished = voice.currentHalf;
        voice.currentHalf = half;
        refreshSources();
        if (finished != -1 && voice.canStream(voice.zone))
            voice.requestFill(finished);
    }

    MDSVoice& voice;
    double streamPosition = 0.0;
    std::uint64_t wrap = 1;
    double frames = 1.0;
    std::uint64_t windowStart = 0; // a multiple of wrap at or below the position
    double nextQuotient = 0.0;
    double checkFrom = 0.0;
    FrameSource current;
    const Sample* plainData = nullptr;
    const RelaxedField<Sample>* sharedData = nullptr;
    std::uint64_t lastInner = 0;
};

std::int32_t MDSVoice::renderRun(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                                 float* left, float* right)
{
    if (!active)
        return to;
    if (!streaming || bufferFrames <= 0 || zone == nullptr || mono != (zone->getNumChannels() == 1))
        return renderRunGeneric(inputs, from, to, left, right);
    std::int32_t next = to;
    const bool laidOut = voicesteps::withLayout(
        interpolationQuality, halvesSixteenBit, mono,
        [&](auto layout)
        {
            using L = decltype(layout);
            StreamFrames<L::quality, typename L::SampleType, L::mono> frames(*this);
            return renderWith(frames, inputs, from, to, left, right);
        },
        next);
    return laidOut ? next : renderRunGeneric(inputs, from, to, left, right);
}

void MDSVoice::fillHalf(std::int32_t half)
{
    if (half < 0 || half > 1 || !canStream(fillZone))
        return;
    if (halvesSixteenBit)
    {
        readPosition = fillZone->readLooped(readPosition, staging16.get());
        copyIntoHalf(shortHalves[half], staging16.get());
    }
    else
    {
        readPosition = fillZone->readLooped(readPosition, stagingFloat.get());
        copyIntoHalf(floatHalves[half], stagingFloat.get());
    }
}

void MDSVoice::serviceStream()
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint64_t state = requestState.load(std::memory_order_acquire);
    if ((state & pendingMask) == 0)
        return;
    const auto generation = static_cast<std::uint32_t>(state >> 32);
    if (generation != servedGeneration)
    {
        servedGeneration = generation;
        fillZone = restartZone.load(std::memory_order_relaxed);
        readPosition = restartPosition.load(std::memory_order_relaxed);
    }
    const std::int32_t half = requestedHalf.load(std::memory_order_relaxed);
    if (half == -1)
    {
        fillHalf(0);
        fillHalf(1);
    }
    else
    {
        fillHalf(half);
    }

    // Count the request as served unless a new note took the voice meanwhile: that note's
    // own request must stay pending.
    std::uint64_t current = requestState.load();
    while (static_cast<std::uint32_t>(current >> 32) == generation && (current & pendingMask) > 0 &&
           !requestState.compare_exchange_weak(current, current - 1))
    {
    }
}
