#pragma once

#include "engine/FrameSource.h"
#include "platform/ZeroedBuffer.h"

#include <cstdint>
#include <type_traits>

/**
    A zone's sample memory: interleaved frames of one or two channels, held as 16-bit integers
    (half the room) or as floats. It comes zeroed from the allocator, so a whole sample read
    over it is written once, by the read.
*/
class SampleMemory
{
public:
    /**
        Room for frames × channels values of the kind sixteenBit selects, replacing what was
        held; false, holding nothing, when there are no frames or the room cannot be had.
    */
    bool allocate(bool sixteenBit, std::uint64_t frames, int channels);
    void clear();

    /** The values when they are of type Sample, else null. */
    template <typename Sample> Sample* data()
    {
        if constexpr (std::is_same_v<Sample, std::int16_t>)
            return shorts.get();
        else
            return floats.get();
    }

    std::uint64_t getFrames() const { return frames; }
    int getChannels() const { return channels; }
    /** The frames as the voices read them. */
    FrameSource view() const;

    /** Bytes frames × channels values of a kind take. */
    static std::uint64_t bytesFor(bool sixteenBit, std::uint64_t frames, int channels);

private:
    ZeroedBuffer<std::int16_t> shorts;
    ZeroedBuffer<float> floats;
    std::uint64_t frames = 0;
    int channels = 1;
};
