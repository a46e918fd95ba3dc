#pragma once

#include <cstddef>
#include <random>
#include <vector>

/** Samples drawn evenly from -amplitude .. amplitude, the same for the same seed. */
inline std::vector<float> uniformNoise(std::size_t count, unsigned seed, float amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& x : samples)
        x = value(generator);
    return samples;
}
