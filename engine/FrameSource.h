#pragma once

#include <algorithm>
#include <cstdint>

/**
    A view of interleaved sample frames as the voices read them: 16-bit values scaled to
    -1..1 or floats as they are, one or two channels (a mono source gives its value to both
    outputs), and an index past the last frame reads the last frame. A source without frames
    reads silence.

    The voices' inner loops take the view once per run instead of asking their zone or stream
    half for every frame. The frames are plain memory: a stream half is viewed only once its
    fill is complete, and is not written again while a voice may read it.
*/
struct FrameSource
{
    // One of these is set; a zone's memory prefers its 16-bit frames when it has both.
    const std::int16_t* shorts = nullptr;
    const float* floats = nullptr;
    std::uint64_t frames = 0;
    int channels = 1;

    static float toFloat(std::int16_t value) { return static_cast<float>(value) / 32768.0f; }
    static float toFloat(float value) { return value; }

    /** The frames when they are of type Sample and read as such, else null. */
    template <typename Sample> const Sample* data() const;

    void read(std::uint64_t index, float& left, float& right) const
    {
        if (frames == 0)
        {
            left = right = 0.0f;
            return;
        }
        const std::uint64_t first =
            std::min(index, frames - 1) * static_cast<std::uint64_t>(channels);
        if (shorts != nullptr)
            readAt(shorts, first, left, right);
        else if (floats != nullptr)
            readAt(floats, first, left, right);
        else
            left = right = 0.0f;
    }

private:
    template <typename Sample>
    void readAt(const Sample* values, std::uint64_t first, float& left, float& right) const
    {
        left = toFloat(values[first]);
        right = channels == 1 ? left : toFloat(values[first + 1]);
    }
};

template <> inline const std::int16_t* FrameSource::data<std::int16_t>() const
{
    return shorts;
}

template <> inline const float* FrameSource::data<float>() const
{
    return shorts == nullptr ? floats : nullptr;
}
