#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <algorithm>
#include <type_traits>

// Reading blocks of frames through a zone's reader, and the loop crossfade's source.

template <typename Sample>
std::uint64_t MZone::readBlockFrom(MSoundFile* file, Sample* destination, std::uint64_t frames,
                                   std::uint64_t atFrame)
{
    if (destination == nullptr || frames == 0)
        return 0;
    const auto channels = static_cast<std::uint64_t>(getNumChannels());
    Sample* first = destination + atFrame * channels;
    std::uint64_t delivered = 0;
    if (file != nullptr)
    {
        if constexpr (std::is_same_v<Sample, float>)
            delivered = file->readFramesFloat(first, frames);
        else
            delivered = file->readFrames16(first, frames);
    }
    delivered = std::min(delivered, frames);
    // A closed reader leaves the destination alone: whatever it held must not be played.
    std::fill(first + delivered * channels, first + frames * channels, Sample(0));
    return delivered;
}

template std::uint64_t MZone::readBlockFrom(MSoundFile*, std::int16_t*, std::uint64_t,
                                            std::uint64_t);
template std::uint64_t MZone::readBlockFrom(MSoundFile*, float*, std::uint64_t, std::uint64_t);

void MZone::loadCrossfadeSource()
{
    // A loop that starts early has fewer frames before it: blend over what there is rather
    // than fading the loop end toward silence.
    const std::uint64_t loopStart = settings.loopStart;
    const std::uint64_t frames = std::min(maxCrossfadeFrames, loopStart);
    if (frames == 0 || !reopenReader())
        return;
    float* source = crossfade.prepare(frames, getNumChannels());
    if (source != nullptr)
    {
        soundFile->seekFrame(loopStart - frames);
        readBlockFrom(soundFile.get(), source, frames, 0);
    }
    endReaderUse();
}
