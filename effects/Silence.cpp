/*
 * Checks stereo blocks against the silence level and keeps SilentRun's count of samples since the
 * last audible one.
 */
#include "effects/Silence.h"

#include <algorithm>

namespace
{
bool anyAudible(const float* samples, int count)
{
    // Branch-free, so that the loop is vectorised: the quiet blocks of a resting chain are
    // checked whole.
    std::uint32_t audible = 0;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        audible |= (bits & 0x7fffffffu) >= 0x34000000u ? 1u : 0u;
    }
    return audible != 0;
}
} // namespace

bool isSilent(const float* left, const float* right, int numSamples)
{
    return !anyAudible(left, numSamples) && !anyAudible(right, numSamples);
}

void SilentRun::follow(const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (isSilent(left, right, numSamples))
    {
        // Saturates so the count cannot overflow however long the silence lasts.
        samples = std::min<std::int64_t>(samples + numSamples, INT64_MAX / 2);
        return;
    }
    int last = numSamples - 1;
    // Stops in range because isSilent failed, so some sample is audible; with 8 samples and the
    // last audible one at index 5, the count becomes 2.
    while (!isAudible(left[last]) && !isAudible(right[last]))
        --last;
    samples = numSamples - 1 - last;
}
