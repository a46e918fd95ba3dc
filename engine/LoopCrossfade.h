#pragma once

#include <cstdint>
#include <memory>

/**
    The frames that precede a loop's start, blended into the frames that end the loop as
    blocks of the sample are read, so that the loop joins without a step and playback itself
    never crossfades. Holds up to maxFrames frames of one or two channels as floats in -1..1,
    right-aligned: its last frame is the one just before the loop start. A zone without a
    crossfade holds no room for one.
*/
class LoopCrossfade
{
public:
    static constexpr std::uint64_t maxFrames = 4000;

    /**
        Room for the source frames (at most maxFrames) in the zone's channel count, for the
        caller to read them into; what the caller does not fill stays silent. Null, holding no
        source, when frames is 0 or the room cannot be had.
    */
    float* prepare(std::uint64_t frames, int channels);
    void clear();

    /** Frames of sample data held; 0: nothing is blended. */
    std::uint64_t getFrames() const { return frames; }

    /**
        Blends the last frames of a segment that ends at the loop end (destination frame
        endFrame): as many as the source holds, or the whole segment when it is shorter.
    */
    template <typename Sample>
    void blendSegmentEnd(Sample* destination, std::uint64_t endFrame, std::uint64_t segmentFrames,
                         int channels) const;

private:
    /**
        Blends the source into destination frames atFrame .. atFrame + count - 1, which end at
        the loop end: at step i the weight of the source frame maxFrames - count + i rises
        linearly from 0 as i / count. At most maxFrames frames are blended; source frames
        before those held read as silence.
    */
    template <typename Sample>
    void apply(Sample* destination, std::uint64_t atFrame, std::uint64_t count, int channels) const;

    std::unique_ptr<float[]> source; // frames × the zone's channels values
    std::uint64_t frames = 0;
    std::uint64_t capacity = 0; // values the source has room for
};
