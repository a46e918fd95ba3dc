/*
 * Keeps an upper bound on the reverb combs' magnitude, computed from the input alone, and turns it
 * into how many silent input samples must pass before the tail counts as decayed. follow() raises
 * the bound when audible input arrives, and setRoomSize() and clear() set the feedback it decays
 * by. Each change recomputes silenceNeeded, which hasDecayed() compares with the SilentRun's
 * length.
 */
#include "effects/ReverbTail.h"

#include "effects/StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// 1024 is 2^10, about 60 dB below the silence level.
constexpr double decayedBound = silenceLevel / 1024.0;
constexpr double allPassPeriods = 8.0;
// Caps silenceNeeded so that the double-to-int64 conversion stays in range.
constexpr std::int64_t never = INT64_MAX / 4;

double feedbackFor(float roomSize)
{
    // Clamps to 0 .. 1; a NaN fails the comparison and becomes 0.
    return StereoReverb::feedbackFor(roomSize >= 0.0f ? std::min(roomSize, 1.0f) : 0.0f);
}

/** The largest sample magnitude of either channel (a NaN counts as infinite). */
double loudest(const float* left, const float* right, int numSamples)
{
    std::uint32_t largest = 0;
    for (const float* channel : {left, right})
        for (int i = 0; i < numSamples; ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, channel + i, sizeof bits);
            // With the sign bit cleared, the bit patterns order like the magnitudes.
            largest = std::max(largest, bits & 0x7fffffffu);
        }
    // Patterns from 0x7f800000 up are infinity or NaN.
    if (largest >= 0x7f800000u)
        return HUGE_VAL;
    float magnitude;
    std::memcpy(&magnitude, &largest, sizeof magnitude);
    return magnitude;
}
} // namespace

ReverbTail::ReverbTail()
{
    prepare(44100.0);
}

void ReverbTail::prepare(double rate)
{
    longestComb = StereoReverb::lengthAt(
        rate, StereoReverb::combTunings[StereoReverb::combCount - 1] + StereoReverb::stereoSpread);
    longestAllPass =
        StereoReverb::lengthAt(rate, StereoReverb::allPassTunings[0] + StereoReverb::stereoSpread);
    clear();
}

void ReverbTail::setRoomSize(float roomSize)
{
    appliedFeedback = feedbackFor(roomSize);
    // An empty reverb has nothing fed back at the old size.
    if (appliedFeedback > feedback || stateBound == 0.0)
    {
        feedback = appliedFeedback;
        updateSilenceNeeded();
    }
}

void ReverbTail::follow(const float* left, const float* right, int numSamples)
{
    silence.follow(left, right, numSamples);
    if (silence.length() >= numSamples)
        return; // silent throughout: the bound only decays
    // |left + right| <= 2 × the loudest sample.
    const double bound =
        StereoReverb::inputGain * 2.0 * loudest(left, right, numSamples) / (1.0 - feedback);
    // Written negated so that a NaN bound also replaces the old one.
    if (!(bound <= stateBound))
    {
        stateBound = bound;
        updateSilenceNeeded();
    }
}

void ReverbTail::clear()
{
    feedback = appliedFeedback;
    stateBound = 0.0;
    silenceNeeded = 0;
    silence.assumeSilentSince(0);
}

void ReverbTail::updateSilenceNeeded()
{
    if (!(stateBound > decayedBound))
    {
        silenceNeeded =
            stateBound > 0.0 ? static_cast<std::int64_t>(allPassPeriods * longestAllPass) : 0;
        return;
    }
    // Periods for the bound to decay to decayedBound, plus one; for example a bound 1000 times
    // decayedBound at feedback 0.84 gives ceil(6.91 / 0.174) + 1 = 41 periods.
    const double periods =
        std::ceil(std::log(stateBound / decayedBound) / -std::log(feedback)) + 1.0;
    const double samples = periods * longestComb + allPassPeriods * longestAllPass;
    silenceNeeded =
        samples < static_cast<double>(never) ? static_cast<std::int64_t>(samples) : never;
}
