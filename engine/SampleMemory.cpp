/*
 * Sizes, allocates and exposes a zone's interleaved sample memory. Allocate clears first, then
 * holds either the 16-bit buffer or the float buffer, never both. View hands out raw pointers, so
 * a view taken before a later allocate or clear is no longer valid.
 */
#include "engine/SampleMemory.h"

#include <limits>

bool SampleMemory::allocate(bool sixteenBit, std::uint64_t frameCount, int channelCount)
{
    clear();
    // Dividing instead of multiplying checks that frames × channels fits in size_t without
    // overflowing.
    if (channelCount < 1 || frameCount == 0 ||
        frameCount >
            std::numeric_limits<std::size_t>::max() / static_cast<std::uint64_t>(channelCount))
        return false;
    const auto values =
        static_cast<std::size_t>(frameCount * static_cast<std::uint64_t>(channelCount));
    if (sixteenBit)
        shorts = allocateZeroed<std::int16_t>(values);
    else
        floats = allocateZeroed<float>(values);
    if (shorts == nullptr && floats == nullptr)
        return false;
    frames = frameCount;
    channels = channelCount;
    return true;
}

void SampleMemory::clear()
{
    shorts.reset();
    floats.reset();
    frames = 0;
}

FrameSource SampleMemory::view() const
{
    FrameSource source;
    source.shorts = shorts.get();
    source.floats = floats.get();
    source.frames = frames;
    source.channels = channels;
    return source;
}

std::uint64_t SampleMemory::bytesFor(bool sixteenBit, std::uint64_t frameCount, int channelCount)
{
    const std::uint64_t bytesPerValue = sixteenBit ? sizeof(std::int16_t) : sizeof(float);
    return frameCount * static_cast<std::uint64_t>(channelCount) * bytesPerValue;
}
