#pragma once

// Settings reach the engine raw from instrument files, host chunks and host parameters. The
// values the engine derives from them (gains, pans) stay finite and within the bounds below,
// so that no setting makes a gain infinite, and infinity times a silent sample never becomes
// a NaN that clipping cannot remove. Values inside the controls' ranges pass unchanged.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace valuelimits
{
/**
    Highest level, in dB, that a gain is derived for. Far above every control's range (the
    volume and group gains reach +6 dB), yet low enough that the master gain, which ramps a
    hundredth per sample, comes back from it within seconds.
*/
constexpr float maximumGainDecibels = 60.0f;
/** The gain of maximumGainDecibels. */
constexpr float maximumGain = 1000.0f;

/** True for a float that is neither infinite nor NaN; read from its bits, so that it holds
    under any floating-point optimisation setting. */
inline bool isFiniteValue(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

/** The value, or 0 when it is not a number. */
inline float numberOrZero(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) > 0x7f800000u ? 0.0f : x;
}

/** The value, or 0 when it is infinite or not a number. */
inline float finiteOrZero(float x)
{
    return isFiniteValue(x) ? x : 0.0f;
}

/** A level in dB for a gain: not a number counts as 0 dB, anything above the maximum as the
    maximum. Levels far below 0 dB give a gain of 0, as they should. */
inline float limitDecibels(float decibels)
{
    return std::min(numberOrZero(decibels), maximumGainDecibels);
}

/** A pan within -1 (left) .. 1 (right); not a number counts as the centre. */
inline float limitPan(float pan)
{
    return std::clamp(numberOrZero(pan), -1.0f, 1.0f);
}

} // namespace valuelimits
