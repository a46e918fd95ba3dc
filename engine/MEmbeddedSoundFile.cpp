#include "engine/MEmbeddedSoundFile.h"

#include <algorithm>
#include <cstring>

namespace
{

/**
    Widens 16-bit samples that were read into the start of a float buffer, in place. Going
    from the last value down, each float lands at or after the bytes of every value still to
    be widened, so nothing is overwritten before it is read.
*/
void widen16ToFloatInPlace(float* destination, std::size_t values)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(destination);
    for (std::size_t i = values; i-- > 0;)
    {
        std::int16_t sample;
        std::memcpy(&sample, bytes + i * sizeof sample, sizeof sample);
        destination[i] = static_cast<float>(sample) / 32768.0f;
    }
}
} // namespace

bool MEmbeddedSoundFile::open(const std::string&, std::FILE* container, std::int64_t offset)
{
    opened = false;
    if (container == nullptr || offset < 0)
        return false;
    const std::int64_t length = streamLength(container);
    if (length < 0 || offset > length - embeddedSampleHeaderBytes)
        return false;
    EmbeddedSampleHeader candidate;
    if (!seekStream(container, static_cast<std::uint64_t>(offset)) ||
        !readEmbeddedSampleHeader(container, candidate))
        return false;
    const std::int64_t dataBytes = embeddedSampleDataBytes(candidate);
    if (dataBytes < 0 || dataBytes > length - offset - embeddedSampleHeaderBytes)
        return false;

    file = container;
    blockOffset = offset;
    header = candidate;
    nextFrame = 0;
    opened = true;
    return true;
}

std::uint64_t MEmbeddedSoundFile::getDataSize() const
{
    return static_cast<std::uint64_t>(embeddedSampleHeaderBytes) + getNumFrames() * frameBytes();
}

std::uint64_t MEmbeddedSoundFile::frameBytes() const
{
    return static_cast<std::uint64_t>(header.channels) *
           static_cast<std::uint64_t>(header.bytesPerSample);
}

void MEmbeddedSoundFile::seekFrame(std::uint64_t frame)
{
    if (opened)
        nextFrame = std::min(frame, getNumFrames());
}

std::uint64_t MEmbeddedSoundFile::readStored(void* destination, std::uint64_t frames)
{
    const std::uint64_t position = static_cast<std::uint64_t>(blockOffset) +
                                   embeddedSampleHeaderBytes + nextFrame * frameBytes();
    if (frames == 0 || !seekStream(file, position))
        return 0;
    return std::fread(destination, frameBytes(), frames, file);
}

std::uint64_t MEmbeddedSoundFile::readFrames16(std::int16_t* destination, std::uint64_t frames)
{
    if (!opened || destination == nullptr)
        return 0;
    std::uint64_t delivered = 0;
    if (header.bytesPerSample == 2)
        delivered = readStored(destination, std::min(frames, framesLeft()));
    nextFrame += delivered;
    zeroFramesAfter(destination, delivered, frames, header.channels);
    return delivered;
}

std::uint64_t MEmbeddedSoundFile::readFramesFloat(float* destination, std::uint64_t frames)
{
    if (!opened || destination == nullptr)
        return 0;
    const std::uint64_t wanted = std::min(frames, framesLeft());
    std::uint64_t delivered = 0;
    if (header.bytesPerSample == 4)
        delivered = readStored(destination, wanted);
    else if (header.bytesPerSample == 2)
    {
        // 16-bit values take half the bytes of the floats they become: read them into the
        // destination itself and widen there, which needs no second buffer.
        delivered = readStored(destination, wanted);
        widen16ToFloatInPlace(
            destination,
            static_cast<std::size_t>(delivered * static_cast<std::uint64_t>(header.channels)));
    }
    nextFrame += delivered;
    zeroFramesAfter(destination, delivered, frames, header.channels);
    return delivered;
}
