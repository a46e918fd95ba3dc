#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <algorithm>

// Reading a zone's sample as a stream of blocks of preloadFrames frames that follows the loop,
// for the preload and for the streaming voices' fills.

std::uint64_t MZone::readLooped(std::uint64_t position, std::int16_t* destination)
{
    // A reader that cannot be reopened reads nothing: the destination is zeroed and the
    // position stays where it was.
    reopenReader();
    const std::uint64_t next = readLoopedFrom(soundFile.get(), position, destination);
    endReaderUse();
    return next;
}

std::uint64_t MZone::readLooped(std::uint64_t position, float* destination)
{
    reopenReader();
    const std::uint64_t next = readLoopedFrom(soundFile.get(), position, destination);
    endReaderUse();
    return next;
}

std::uint64_t MZone::readLooped(MSoundFile& file, std::uint64_t position, std::int16_t* destination)
{
    return readLoopedFrom(&file, position, destination);
}

std::uint64_t MZone::readLooped(MSoundFile& file, std::uint64_t position, float* destination)
{
    return readLoopedFrom(&file, position, destination);
}

std::unique_ptr<MSoundFile> MZone::openStreamFile() const
{
    if (soundFile == nullptr)
        return nullptr;
    std::unique_ptr<MSoundFile> file = soundFile->openAnother();
    // Blocks are sized by the channel count the zone was opened with.
    if (file != nullptr && file->getNumChannels() != getNumChannels())
        return nullptr;
    return file;
}

template <typename Sample>
std::uint64_t MZone::readLoopedFrom(MSoundFile* file, std::uint64_t position, Sample* destination)
{
    if (file != nullptr)
        file->seekFrame(position);

    const auto frames = static_cast<std::uint64_t>(preloadFrames);
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t loopEnd = settings.loopEnd;
    // Points taken from a file may not have been validated: a loop without length is
    // read as no loop.
    const bool looping = settings.loopMode >= LoopMode::Loop && loopStart < loopEnd;
    const bool reachesLoopEnd = position >= loopEnd || frames > loopEnd - position;
    const bool blending = settings.loopCrossfade != 0;
    const int channelCount = getNumChannels();

    if (!looping || !reachesLoopEnd)
        return position + readBlockFrom(file, destination, frames, 0);

    const std::uint64_t loopFrames = loopEnd - loopStart;
    const std::uint64_t firstFrames = position < loopEnd ? loopEnd - position : 0;
    const std::uint64_t remaining = frames - firstFrames;
    const std::uint64_t passes = remaining / loopFrames;
    const std::uint64_t remainder = remaining % loopFrames;
    const auto channels = static_cast<std::uint64_t>(channelCount);

    std::uint64_t filled = 0;
    if (firstFrames > 0)
    {
        readBlockFrom(file, destination, firstFrames, 0);
        if (blending)
            crossfade.blendSegmentEnd(destination, firstFrames, firstFrames, channelCount);
        filled = firstFrames;
    }
    if (passes > 0)
    {
        if (file != nullptr)
            file->seekFrame(loopStart);
        readBlockFrom(file, destination, loopFrames, filled);
        if (blending)
            crossfade.blendSegmentEnd(destination, filled + loopFrames, loopFrames, channelCount);
        // Every pass reads the same frames: copy the first rather than seeking and reading
        // again, which a very short loop would do thousands of times.
        const Sample* firstPass = destination + filled * channels;
        filled += loopFrames;
        for (std::uint64_t pass = 1; pass < passes; ++pass)
        {
            std::copy(firstPass, firstPass + loopFrames * channels,
                      destination + filled * channels);
            filled += loopFrames;
        }
    }
    if (file != nullptr)
        file->seekFrame(loopStart);
    std::uint64_t next = loopStart;
    if (remainder > 0)
        next += readBlockFrom(file, destination, remainder, filled);
    return next;
}

template std::uint64_t MZone::readLoopedFrom(MSoundFile*, std::uint64_t, std::int16_t*);
template std::uint64_t MZone::readLoopedFrom(MSoundFile*, std::uint64_t, float*);
