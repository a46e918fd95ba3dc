#pragma once

#include <algorithm>
#include <cmath>

/**
    Steps of the effects' parameter ramps (juce::SmoothedValue): 10 ms at a sample rate, in
    whole samples, so 441 at 44.1 kHz, the rate every unit is built for. A rate that is not a
    positive number gives 0 steps: a new value then applies at once.
*/
inline int rampStepsAt(double rate)
{
    const double steps = std::floor(0.01 * rate);
    return steps > 0.0 ? static_cast<int>(std::min(steps, 1.0e9)) : 0;
}

/** The units' rate until they are prepared for another. */
inline constexpr double unitConstructionRate = 44100.0;
