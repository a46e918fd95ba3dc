#pragma once

#include <cmath>

/**
    First-order low-pass, the bilinear transform (with prewarping) of 1 / (1 + s / wc).
    Cutoffs at or above Nyquist, at or below 0 Hz or not a number are limited to a stable
    range; an unusable rate leaves the filter as it was.
*/
class OnePoleLowPass
{
public:
    /** Designed for 22,050 Hz at 44,100 Hz (limited below Nyquist), state 0. */
    OnePoleLowPass();

    /** Computes the coefficients and clears the state. */
    void design(float cutoff, float rate);

    float process(float x)
    {
        const float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    /** Clears the state; the coefficients stay. */
    void clear()
    {
        x1 = 0.0f;
        y1 = 0.0f;
    }

    /** True when the remembered input and output are both below level in magnitude. */
    bool stateIsBelow(float level) const { return std::fabs(x1) < level && std::fabs(y1) < level; }

    float getB0() const { return b0; }
    float getB1() const { return b1; }
    float getA1() const { return a1; }

private:
    float b0 = 1.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};
