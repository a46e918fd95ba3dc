#include "effects/WaveshaperTable.h"

#include <cmath>

namespace
{

// The diode-pair voltage for input u, by bisection: the left side grows strictly with v, and
// |v| < 0.2 for every input of the table (0.2 + 0.02 sinh(0.2 / 0.026) is about 22).
double diodePairVoltage(double u)
{
    double low = -0.2, high = 0.2;
    for (int step = 0; step < 80; ++step)
    {
        const double mid = 0.5 * (low + high);
        if (mid + 0.02 * std::sinh(mid / 0.026) < u)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

WaveshaperTable::Segment optimal2xCubic(float p0, float p1, float p2, float p3)
{
    const float even1 = p2 + p1;
    const float odd1 = p2 - p1;
    const float even2 = p3 + p0;
    const float odd2 = p3 - p0;
    return {even1 * 0.45868972f + even2 * 0.04131402f, odd1 * 0.48068026f + odd2 * 0.17577925f,
            even2 * 0.24614027f - even1 * 0.246185f, odd2 * 0.10174986f - odd1 * 0.36030924f};
}

} // namespace

WaveshaperTable::WaveshaperTable() : values{}, segments{}
{
    for (int i = centre + 1; i < size; ++i)
    {
        const double u = (i - centre) / double(entriesPerUnit);
        const float v = static_cast<float>(diodePairVoltage(u));
        // Computed for positive inputs only, so the curve is exactly odd.
        values[i] = v;
        values[2 * centre - i] = -v;
    }
    for (int i = 1; i + 2 < size; ++i)
        segments[i] = optimal2xCubic(values[i - 1], values[i], values[i + 1], values[i + 2]);
}

const WaveshaperTable& WaveshaperTable::get()
{
    static const WaveshaperTable table;
    return table;
}
