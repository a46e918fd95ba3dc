#pragma once

/**
    The transfer curve of a pair of anti-parallel diodes driven through a resistor: entry i
    (0 .. 10,000) is the voltage v across the diodes for an input of (i - 5000) / 1000, the
    solution of v + 0.02 sinh(v / 0.026) = (i - 5000) / 1000. The curve is odd, strictly
    increasing and 0 at entry 5000, and saturates near +-0.16.
*/
struct WaveshaperTable
{
    static constexpr int size = 10001;
    static constexpr int centre = 5000;
    static constexpr float entriesPerUnit = 1000.0f;

    /** The table, computed from its rule on the first call and constant afterwards. */
    static const WaveshaperTable& get();

    float operator[](int i) const { return values[i]; }

    float values[size];
};
