#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingThread.h"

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

void MDSVoice::getFrame(std::uint64_t index, float& left, float& right, bool otherHalf)
{
    std::int32_t half = currentHalf;
    if (otherHalf)
        half = currentHalf == 0 ? 1 : 0;
    if (zone == nullptr)
    {
        left = right = 0.0f;
        return;
    }
    if (half == -1 || !hasBuffers())
    {
        zone->getFrame(index, left, right);
        return;
    }
    if (index >= static_cast<std::uint64_t>(halfFrames))
        index = static_cast<std::uint64_t>(halfFrames - 1);
    const int channels = zone->getNumChannels();
    const std::size_t at = static_cast<std::size_t>(index) * static_cast<std::size_t>(channels);
    if (halvesSixteenBit)
    {
        const RelaxedField<std::int16_t>* data = shortHalves[half].get();
        left = static_cast<float>(data[at].load()) / 32768.0f;
        right = channels == 1 ? left : static_cast<float>(data[at + 1].load()) / 32768.0f;
    }
    else
    {
        const RelaxedField<float>* data = floatHalves[half].get();
        left = data[at];
        right = channels == 1 ? left : data[at + 1].load();
    }
}

template <typename Sample>
void MDSVoice::copyIntoHalf(std::unique_ptr<RelaxedField<Sample>[]>& half, const Sample* staged)
{
    const std::size_t values = static_cast<std::size_t>(halfFrames) * 2;
    RelaxedField<Sample>* destination = half.get();
    for (std::size_t i = 0; i < values; ++i)
        destination[i].store(staged[i]);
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
