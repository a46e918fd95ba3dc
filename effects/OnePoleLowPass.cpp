#include "effects/OnePoleLowPass.h"

#include <cmath>

namespace
{
// At Nyquist the prewarped tangent is infinite and the pole sits on the unit circle; the
// usable range stops just short of it (and just above 0 Hz, where the pole reaches z = 1).
constexpr float highestCutoffShare = 0.499f;
constexpr float lowestCutoffShare = 1e-5f;
} // namespace

OnePoleLowPass::OnePoleLowPass()
{
    design(22050.0f, 44100.0f);
}

void OnePoleLowPass::design(float cutoff, float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;

    const float highest = highestCutoffShare * rate;
    const float lowest = lowestCutoffShare * rate;
    if (!(cutoff <= highest)) // also catches NaN
        cutoff = highest;
    if (cutoff < lowest)
        cutoff = lowest;

    const float pi = 3.14159265358979f;
    const float k2 = 2.0f * rate;
    const float angle = pi * cutoff / rate;
    const float tangent = static_cast<float>(std::tan(static_cast<double>(angle)));
    const float k = (1.0f / (tangent * k2)) * k2;
    b0 = 1.0f / (1.0f + k);
    b1 = b0;
    a1 = (1.0f - k) / (1.0f + k);
    x1 = 0.0f;
    y1 = 0.0f;
}
