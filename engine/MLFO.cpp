#include "engine/MLFO.h"

#include "core/SettingsRecords.h"

#include <cmath>

namespace
{
void fillTriangle(float* table)
{
    for (int a = 0; a < 64; ++a)
    {
        table[a] = static_cast<float>(a) / 64.0f;
        table[64 + a] = static_cast<float>(64 - a) / 64.0f;
        table[128 + a] = static_cast<float>(-a) / 64.0f;
        table[192 + a] = static_cast<float>(a - 64) / 64.0f;
    }
    table[256] = 0.0f;
}

void fillSine(float* table)
{
    const float pi = 4.0f * std::atan(1.0f);
    for (int i = 0; i <= 256; ++i)
        table[i] = std::sin(static_cast<float>(i) / 256.0f * 2.0f * pi);
}

void fillSaw(float* table)
{
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(i) / 255.0f * 2.0f - 1.0f;
    table[256] = -1.0f;
}

void fillSquare(float* table)
{
    for (int i = 0; i < 256; ++i)
        table[i] = i < 128 ? 1.0f : -1.0f;
    table[256] = 1.0f;
}

float exponentRise(int k)
{
    const float eMinusOne = static_cast<float>(std::exp(1.0) - 1.0);
    return static_cast<float>((std::exp(k / 128.0) - 1.0) / eMinusOne * 2.0 - 1.0);
}

void fillExponent(float* table)
{
    for (int b = 0; b < 128; ++b)
    {
        table[b] = exponentRise(b);
        table[128 + b] = exponentRise(128 - b);
    }
    table[256] = -1.0f;
}
} // namespace

MLFO::MLFO()
{
    fillTriangle(table);
    setFrequency(3.0f);
}

void MLFO::setWaveform(std::int32_t shape)
{
    // The engine sets the shape at every settings change: rebuilding an unchanged table
    // would only make the audio thread read entries that are being rewritten.
    if (shape == currentShape)
        return;
    if (shape >= LfoShape::Triangle && shape <= LfoShape::Exponent)
        currentShape = shape;
    switch (shape)
    {
    case LfoShape::Triangle:
        fillTriangle(table);
        break;
    case LfoShape::Sin:
        fillSine(table);
        break;
    case LfoShape::Saw:
        fillSaw(table);
        break;
    case LfoShape::Square:
        fillSquare(table);
        break;
    case LfoShape::Exponent:
        fillExponent(table);
        break;
    default:
        break;
    }
}

void MLFO::setSampleRate(float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
}

void MLFO::setFrequency(float hertz)
{
    const float perTick = hertz * 256.0f / sampleRate.load() * 16777216.0f;
    // Keep the low 32 bits of the truncated value; a rate that is not finite or too large
    // for 64 bits stops the oscillator instead of invoking undefined conversion.
    if (!std::isfinite(perTick) || std::fabs(perTick) >= 9.2e18f)
    {
        increment = 0;
        return;
    }
    increment = static_cast<std::uint32_t>(static_cast<std::int64_t>(perTick));
}
