#include "engine/MVoice.h"

#include <new>

MVoice::MVoice(MInstrument& owner) : instrument(owner) {}

MVoice::~MVoice() = default;

void MVoice::finish()
{
    active = false;
    zone = nullptr;
}

bool MVoice::render(float& left, float& right)
{
    left = 0.0f;
    right = 0.0f;
    return false;
}

MDSVoice::MDSVoice(MInstrument& owner, std::int32_t frames, bool useSixteenBit)
    : MVoice(owner), bufferFrames(frames), sixteenBit(useSixteenBit)
{
    // Stereo frames per half; a failed allocation leaves the voice without buffers instead
    // of throwing into the host.
    const std::size_t samples = static_cast<std::size_t>(bufferFrames) * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (sixteenBit)
            halves16[half].reset(new (std::nothrow) std::int16_t[samples]());
        else
            halvesFloat[half].reset(new (std::nothrow) float[samples]());
    }
}

bool MDSVoice::hasBuffers() const
{
    if (sixteenBit)
        return halves16[0] != nullptr && halves16[1] != nullptr;
    return halvesFloat[0] != nullptr && halvesFloat[1] != nullptr;
}
