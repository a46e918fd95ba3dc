/*
 * Keeps the frames before a loop start as floats and crossfades them into the frames that end the
 * loop, in 16-bit or float sample buffers. prepare sizes and zeroes the buffer, and the caller
 * then fills it; the held frames sit right-aligned against maxFrames. blendSegmentEnd decides how
 * many end frames to blend, and apply ramps the source weight linearly across them.
 */
#include "engine/LoopCrossfade.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr float sixteenBitScale = 32768.0f;

/**
    A blended 16-bit value: the kept part truncated toward zero, then the sum truncated
    again, held within the 16-bit range (a float crossfade source may hold anything).
*/
std::int16_t blend(std::int16_t value, float source, float weight)
{
    const float kept = std::trunc(static_cast<float>(value) * (1.0f - weight));
    // The float source is scaled to 16-bit units. For example, value 1000, weight 0.5 and source
    // 0.25 give kept 500 and sum 500 + 4096 = 4596.
    const float sum = std::trunc(kept + source * sixteenBitScale * weight);
    // A NaN compares unequal to itself, so a NaN sum becomes silence instead of reaching the
    // clamp.
    if (!(sum == sum))
        return 0;
    return static_cast<std::int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
}

float blend(float value, float source, float weight)
{
    return value * (1.0f - weight) + source * weight;
}
} // namespace

float* LoopCrossfade::prepare(std::uint64_t frameCount, int channelCount)
{
    frames = 0;
    frameCount = std::min(frameCount, maxFrames);
    if (frameCount == 0 || channelCount < 1)
        return nullptr;
    const std::uint64_t values = frameCount * static_cast<std::uint64_t>(channelCount);
    // The buffer is reallocated only when it must grow; a smaller request reuses the existing
    // room.
    if (values > capacity)
    {
        source.reset(new (std::nothrow) float[values]);
        capacity = source != nullptr ? values : 0;
        if (source == nullptr)
            return nullptr;
    }
    // Zeroed so that any frames the caller leaves unfilled blend as silence.
    std::fill(source.get(), source.get() + values, 0.0f);
    frames = frameCount;
    return source.get();
}

void LoopCrossfade::clear()
{
    frames = 0;
}

template <typename Sample>
void LoopCrossfade::apply(Sample* destination, std::uint64_t atFrame, std::uint64_t count,
                          int channels) const
{
    count = std::min(count, maxFrames);
    const auto c = static_cast<std::uint64_t>(channels);
    // Step i blends source frame maxFrames - count + i; the frames held are the last ones.
    const std::uint64_t firstHeld = maxFrames - frames;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // With count 4 the weights are 0, 0.25, 0.5 and 0.75, so the source never fully replaces
        // the destination.
        const float weight = static_cast<float>(i) / static_cast<float>(count);
        const std::uint64_t at = maxFrames - count + i;
        // For example, with 1000 frames held and count 4000, firstHeld is 3000 and steps 0 to 2999
        // read silence.
        const float* from = at >= firstHeld ? source.get() + (at - firstHeld) * c : nullptr;
        Sample* frame = destination + (atFrame + i) * c;
        for (std::uint64_t k = 0; k < c; ++k)
            frame[k] = blend(frame[k], from != nullptr ? from[k] : 0.0f, weight);
    }
}

template <typename Sample>
void LoopCrossfade::blendSegmentEnd(Sample* destination, std::uint64_t endFrame,
                                    std::uint64_t segmentFrames, int channels) const
{
    if (frames == 0)
        return;
    const std::uint64_t count = std::min(frames, segmentFrames);
    apply(destination, endFrame - count, count, channels);
}

// Explicit instantiations for the two sample types the engine renders.
template void LoopCrossfade::blendSegmentEnd(std::int16_t*, std::uint64_t, std::uint64_t,
                                             int) const;
template void LoopCrossfade::blendSegmentEnd(float*, std::uint64_t, std::uint64_t, int) const;
