#pragma once

#include "core/ValueLimits.h"

#include <algorithm>
#include <cmath>

namespace valuelimits
{
/**
    The master pan gains of a pan: the near side at 1, the far side falling linearly to 0 at
    full pan (and rising again beyond it), never above the near side. Not a number counts as
    the centre.
*/
struct PanGains
{
    float left;
    float right;
};

inline PanGains panGainsOf(float pan)
{
    const float p = numberOrZero(pan);
    if (p <= 0.0f)
        return {1.0f, std::min(std::fabs(p + 1.0f), 1.0f)};
    return {std::min(std::fabs(1.0f - p), 1.0f), 1.0f};
}
} // namespace valuelimits
