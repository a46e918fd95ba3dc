/*
 * Keeps the host's last two normalised values of a parameter with the plain values written for
 * them, and snaps any change within a few float steps of either back to that exact pair. It also
 * supplies the float-step and digit helpers used to report and rebuild values.
 */
#include "processor/HostValueMemory.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace
{
// How close, in normalised units, a change must come to the last value to count as an echo.
constexpr float echoTolerance = 4.0f * std::numeric_limits<float>::epsilon();
} // namespace

float HostValueMemory::offByOneStep(float normalised)
{
    constexpr float step = std::numeric_limits<float>::epsilon();
    // 0 reports as one epsilon and 1 as one minus epsilon: moving inwards keeps the result inside
    // 0 to 1.
    return normalised < 0.5f ? normalised + step : normalised - step;
}

int HostValueMemory::decimalDigitsOf(float value)
{
    // Nine significant digits write every float exactly.
    constexpr int enough = 9;
    char text[32];
    // Example: 0.2f prints as 0.2 with one digit and reads back as 0.2f, so it gets 1.
    for (int digits = 1; digits < enough; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            return digits;
    }
    return enough;
}

float HostValueMemory::nextStepTowards(float value, float direction)
{
    return std::nextafter(value, direction);
}

void HostValueMemory::reset(float newNormalised, float newPlain)
{
    for (Value* value : {&current, &previous})
    {
        value->normalised = newNormalised;
        value->plain = newPlain;
    }
}

float HostValueMemory::reported(bool fieldMayDiffer) const
{
    const float value = current.normalised.load();
    return fieldMayDiffer ? offByOneStep(value) : value;
}

float HostValueMemory::accept(float newNormalised, float newPlain)
{
    for (const Value* known : {&current, &previous})
        if (std::abs(newNormalised - known->normalised.load()) <= echoTolerance)
        {
            newNormalised = known->normalised.load();
            newPlain = known->plain.load();
            break;
        }
    // Previous changes only when the value moves, so a repeated value does not wipe the older one;
    // with current 0.5 and previous 0.3, an echo of 0.3 swaps the two.
    if (newNormalised != current.normalised.load())
    {
        previous.normalised = current.normalised.load();
        previous.plain = current.plain.load();
    }
    current.normalised = newNormalised;
    current.plain = newPlain;
    return newPlain;
}
