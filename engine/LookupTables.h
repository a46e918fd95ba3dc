#pragma once

#include <cstdint>

/*
    Pitch and gain lookups that replace powf in the common ranges, the velocity curves and
    the 4-point sample interpolator. The two computed tables are built once per process by
    the first engine instance and only read afterwards.
*/

constexpr int semitoneRatioTableSize = 4801; // -24..+24 semitones in hundredths
constexpr int decibelGainTableSize = 6001;   // -60..0 dB in hundredths

extern float SemitoneRatioTable[semitoneRatioTableSize];
extern float DecibelGainTable[decibelGainTableSize];
extern const float VelocityCurveTable[3][128];

/** Fills SemitoneRatioTable and DecibelGainTable. The values never change. */
void buildLookupTables();

/** The ratio of s semitones, truncated toward zero to 0.01 semitone within +-24. */
float semitonesToRatio(float semitones);

/** The gain of a level in dB, truncated toward zero to 0.01 dB within -60..0. */
float decibelsToGain(float decibels);

/** The velocity-curve value (0..1) of a VelocityCurve at a velocity 0..127. */
float velocityCurveValue(std::int32_t curve, std::int32_t velocity);

/** Quality 0: linear. */
inline float interpolateLinear(float frac, float x0, float x1)
{
    return (x1 - x0) * frac + x0;
}

/** Quality 1: 4-point, 3rd-order Hermite. */
inline float interpolateHermite(float frac, float xm1, float x0, float x1, float x2)
{
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * frac + c2) * frac + c1) * frac + x0;
}

/** Quality 2: 4-point, 3rd-order polynomial optimal for 2x oversampled data. */
inline float interpolateOptimal(float frac, float xm1, float x0, float x1, float x2)
{
    // Centred between x0 and x1.
    const float z = frac - 0.5f;
    const float even1 = x0 + x1;
    const float odd1 = x1 - x0;
    const float even2 = xm1 + x2;
    const float odd2 = x2 - xm1;
    const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const float c2 = even1 * -0.246185f + even2 * 0.24614027f;
    const float c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

/** The value between x0 and x1 at frac (0 <= frac < 1), by InterpolationQuality. */
inline float interpolate(float frac, float xm1, float x0, float x1, float x2, std::int32_t quality)
{
    switch (quality)
    {
    case 0:
        return interpolateLinear(frac, x0, x1);
    case 1:
        return interpolateHermite(frac, xm1, x0, x1, x2);
    case 2:
        return interpolateOptimal(frac, xm1, x0, x1, x2);
    default:
        return 0.0f;
    }
}
