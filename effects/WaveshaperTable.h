#pragma once

/**
    The transfer curve of a pair of anti-parallel diodes driven through a resistor: entry i
    (0 .. 10,000) is the voltage v across the diodes for an input of (i - 5000) / 1000, the
    solution of v + 0.02 sinh(v / 0.026) = (i - 5000) / 1000. The curve is odd, strictly
    increasing and 0 at entry 5000, and saturates near +-0.16.

    Between entries i and i + 1 the curve is read through a cubic in z = t - 1/2 (t the
    fraction past entry i) made from entries i - 1 .. i + 2: the 4-point, 3rd-order polynomial
    optimal for 2x-oversampled data. Its coefficients depend on the entries alone, so they are
    made once with the table, in the same single-precision steps a reader would take.
*/
struct WaveshaperTable
{
    static constexpr int size = 10001;
    static constexpr int centre = 5000;
    static constexpr float entriesPerUnit = 1000.0f;

    /** c0 + z (c1 + z (c2 + z c3)) between two entries. */
    struct Segment
    {
        float c0, c1, c2, c3;
    };

    /** The table, computed from its rule on the first call and constant afterwards. */
    static const WaveshaperTable& get();

    float operator[](int i) const { return values[i]; }

    /** The cubic between entries i and i + 1, for 1 <= i <= size - 3; zeros elsewhere. */
    const Segment& segment(int i) const { return segments[i]; }

    float values[size];
    alignas(16) Segment segments[size];

private:
    WaveshaperTable();
};
