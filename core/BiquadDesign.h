#pragma once

#include "core/ValueLimits.h"

#include <cstdint>

/** The designs of computeBiquadCoefficients. */
struct BiquadType
{
    enum : std::int32_t
    {
        LowPass = 0,
        HighPass = 1,
        BandPassSkirt = 2, // peak gain Q
        BandPassPeak = 3,  // 0 dB peak
        Notch = 4,
        AllPass = 5,
        Peaking = 6,
        LowShelf = 7,
        HighShelf = 8
    };
};

/**
    Audio EQ Cookbook biquad design: writes b0, b1, b2, a1, a2, each divided by a0. A
    frequency at or above half the sample rate, or at or near 0 Hz, would make the design
    unstable, so it is limited to 0.0001 .. highestShare of the rate (highestShare below 0.5);
    an unknown type, or a rate, frequency, Q or gain that cannot make a design, writes nothing
    and returns false.
*/
bool computeBiquadCoefficients(float out[5], std::int32_t type, double frequency, double sampleRate,
                               double q, double gainDb, double highestShare = 0.499);

/**
    One channel of the master filter: coefficients and direct-form-I history, both owned by
    the thread that filters. Other threads never write the coefficients: they mark the
    settings changed and the filtering thread designs anew, so it never filters with half of
    one design and half of another.
*/
struct BiquadState
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

    void setCoefficients(const float c[5])
    {
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
    }

    float process(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    /** False once a value that is not finite entered the history: it would stay for ever. */
    bool hasFiniteHistory() const
    {
        return valuelimits::isFiniteValue(y1) && valuelimits::isFiniteValue(y2) &&
               valuelimits::isFiniteValue(x1) && valuelimits::isFiniteValue(x2);
    }

    void clearHistory() { y1 = y2 = x1 = x2 = 0.0f; }
};
