#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <algorithm>
#include <utility>

// The sample memory a zone's voices play from: the preload of a streaming zone or the whole
// sample.

bool MZone::preload()
{
    return sixteenBit ? preloadAs<std::int16_t>() : preloadAs<float>();
}

template <typename Sample> bool MZone::preloadAs()
{
    if (!reopenReader())
        return false;
    SampleMemory filled;
    if (!filled.allocate(sixteenBit, static_cast<std::uint64_t>(preloadFrames), getNumChannels()))
    {
        endReaderUse();
        return false;
    }
    readLoopedFrom(soundFile.get(), settings.start, filled.data<Sample>());
    endReaderUse();
    memory = std::move(filled);
    return true;
}

bool MZone::loadWholeSample()
{
    return sixteenBit ? loadWholeSampleAs<std::int16_t>() : loadWholeSampleAs<float>();
}

template <typename Sample> bool MZone::loadWholeSampleAs()
{
    if (soundFile == nullptr || !soundFile->isOpen())
        return false;
    const std::uint64_t sampleFrames = soundFile->getNumFrames();
    // At least one frame, so that frame access always has a last frame to give; the memory
    // comes zeroed, so a frame the file does not deliver is silent.
    const std::uint64_t frames = std::max<std::uint64_t>(sampleFrames, 1);
    SampleMemory filled;
    if (!filled.allocate(sixteenBit, frames, getNumChannels()))
    {
        endReaderUse();
        return false;
    }
    soundFile->seekFrame(0);
    readBlockFrom(soundFile.get(), filled.data<Sample>(), sampleFrames, 0);
    endReaderUse();
    memory = std::move(filled);
    return true;
}

void MZone::getFrame(std::uint64_t index, float& left, float& right) const
{
    memory.view().read(index, left, right);
}

std::uint64_t MZone::getMemoryBytes() const
{
    // What the zone holds once it has read its memory, whether it has read it yet or not.
    std::uint64_t frames = static_cast<std::uint64_t>(preloadFrames);
    if (!streaming)
        frames = soundFile != nullptr ? std::max<std::uint64_t>(soundFile->getNumFrames(), 1)
                                      : memory.getFrames();
    return SampleMemory::bytesFor(sixteenBit, frames, getNumChannels());
}
