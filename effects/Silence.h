#pragma once

#include <cstdint>
#include <cstring>

/**
    The smallest step of 24-bit audio, 2^-23. A sample below it in magnitude counts as silence,
    and so does a unit whose remembered state is below it: what it would still add is lost
    in any 24-bit output.
*/
inline constexpr float silenceLevel = 1.0f / 8388608.0f;

/** True unless |x| is below the silence level; a value that is not a number is audible. */
inline bool isAudible(float x)
{
    // On the magnitude's bits: they order like the magnitudes, and a NaN's exceed them all.
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) >= 0x34000000u; // the bits of 2^-23
}

/** True when every sample of both channels is below the silence level. */
bool isSilent(const float* left, const float* right, int numSamples);

/**
    Counts the samples of a stereo signal since its last audible one, so that a unit can tell
    when everything it remembers of its input is silence.
*/
class SilentRun
{
public:
    /** Follows the next numSamples of both channels. */
    void follow(const float* left, const float* right, int numSamples);

    /** Samples since the last audible one. */
    std::int64_t length() const { return samples; }

    /** As if nothing audible had ever arrived: for a unit whose state was just cleared. */
    void assumeSilentSince(std::int64_t count) { samples = count; }

private:
    std::int64_t samples = 0;
};
