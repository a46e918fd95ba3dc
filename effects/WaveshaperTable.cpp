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

WaveshaperTable build()
{
    WaveshaperTable table{};
    table.values[WaveshaperTable::centre] = 0.0f;
    for (int i = WaveshaperTable::centre + 1; i < WaveshaperTable::size; ++i)
    {
        const double u = (i - WaveshaperTable::centre) / double(WaveshaperTable::entriesPerUnit);
        const float v = static_cast<float>(diodePairVoltage(u));
        // Computed for positive inputs only, so the curve is exactly odd.
        table.values[i] = v;
        table.values[2 * WaveshaperTable::centre - i] = -v;
    }
    return table;
}

} // namespace

const WaveshaperTable& WaveshaperTable::get()
{
    static const WaveshaperTable table = build();
    return table;
}
