#include "core/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
// Lowest design frequency as a fraction of the sample rate. A frequency at or below 0 gives a
// negative alpha and poles outside the unit circle; just above 0 the margin that keeps the
// poles inside (about w0 squared) falls below the rounding of single-precision coefficients.
// At this fraction the margin is four times that rounding, and 20 Hz stays above it up to
// 192 kHz.
constexpr double minimumFrequencyFraction = 0.0001;

float divided(double numerator, double a0)
{
    return static_cast<float>(numerator / a0);
}

// The shelving and peaking designs round each raw coefficient to single precision before
// normalising.
double asFloat(double value)
{
    return static_cast<double>(static_cast<float>(value));
}
} // namespace

bool computeBiquadCoefficients(float out[5], std::int32_t type, double frequency, double sampleRate,
                               double q, double gainDb, double highestShare)
{
    if (type < BiquadType::LowPass || type > BiquadType::HighShelf)
        return false;
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !std::isfinite(frequency) ||
        !(q > 0.0) || !std::isfinite(q) || !std::isfinite(gainDb))
        return false;

    // The highest share keeps w0 below pi.
    if (frequency >= sampleRate * highestShare)
        frequency = sampleRate * highestShare;
    if (frequency < sampleRate * minimumFrequencyFraction)
        frequency = sampleRate * minimumFrequencyFraction;

    const double w0 = 2.0 * M_PI * frequency / sampleRate;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const double alpha = s / (2.0 * q);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    switch (type)
    {
    case BiquadType::LowPass:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::HighPass:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::BandPassSkirt:
        b0 = s / 2, b1 = 0, b2 = -s / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::BandPassPeak:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::Notch:
        b0 = 1, b1 = -2 * c, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::AllPass:
        b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    default:
    {
        const double A = std::pow(10.0, gainDb / 40.0);
        const double beta = std::sqrt(A) * s / q;
        if (type == BiquadType::Peaking)
        {
            b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
            a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        }
        else if (type == BiquadType::LowShelf)
        {
            b0 = A * ((A + 1) - (A - 1) * c + beta);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - beta);
            a0 = (A + 1) + (A - 1) * c + beta;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - beta;
        }
        else
        {
            b0 = A * ((A + 1) + (A - 1) * c + beta);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - beta);
            a0 = (A + 1) - (A - 1) * c + beta;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - beta;
        }
        b0 = asFloat(b0), b1 = asFloat(b1), b2 = asFloat(b2);
        a0 = asFloat(a0), a1 = asFloat(a1), a2 = asFloat(a2);
        break;
    }
    }

    const float designed[5] = {divided(b0, a0), divided(b1, a0), divided(b2, a0), divided(a1, a0),
                               divided(a2, a0)};
    // An extreme Q or gain can still overflow a coefficient.
    for (float coefficient : designed)
        if (!std::isfinite(coefficient))
            return false;
    std::copy(designed, designed + 5, out);
    return true;
}
