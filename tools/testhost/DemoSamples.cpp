#include "DemoSamples.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sampleRate = DemoSample::sampleRate;
// The start is faded in over this many frames so that no note begins with a step.
constexpr int fadeInFrames = 96;
// Frames after the loop end, continuing the period, for the interpolation's look-ahead.
constexpr int tailFrames = 4;
// The loudest frame of every sample; a few notes together stay well below full scale.
constexpr double peakLevel = 0.4;

struct Recipe
{
    double settleSeconds;    // the part before the loop, in which the start dies away
    double loopSeconds;      // about the loop's length; it holds whole periods
    double brightness;       // harmonic h starts at 1 / h^brightness
    double highestFrequency; // band limit: harmonics fade out towards it
    double decaySeconds;     // how fast the fundamental's start dies; higher ones faster
    double sustainShare;     // share of the fundamental that remains in the loop
    double sustainTilt;      // harmonic h keeps sustainShare / h^sustainTilt
    double beatingShare;     // a copy one cycle per loop apart: a slow beat, opposite per side
    double strikeShare;      // an inharmonic partial that colours the start only
    double strikeRatio;      // its frequency over the fundamental's
    double strikeSeconds;    // its decay
};

Recipe recipeFor(DemoTimbre timbre)
{
    if (timbre == DemoTimbre::tines)
        return {0.6, 0.5, 1.2, 7000.0, 0.25, 0.55, 0.8, 0.12, 0.25, 7.13, 0.04};
    return {0.05, 0.5, 1.0, 5000.0, 1.0, 1.0, 0.0, 0.45, 0.0, 1.0, 1.0};
}

/** 1 at the start, falling with the time constant and reaching exactly 0 at the settle end. */
double dyingStart(std::int64_t frame, std::int64_t settleFrames, double seconds)
{
    if (frame >= settleFrames)
        return 0.0;
    const double atEnd = std::exp(-static_cast<double>(settleFrames) / sampleRate / seconds);
    const double now = std::exp(-static_cast<double>(frame) / sampleRate / seconds);
    return (now - atEnd) / (1.0 - atEnd);
}

/** A partial with a whole number of cycles per loop: exactly periodic, frame for frame. */
double periodicSine(std::int64_t cycles, std::int64_t frame, std::int64_t loopFrames, double phase)
{
    const std::int64_t step = (cycles * frame) % loopFrames;
    return std::sin(2.0 * pi * static_cast<double>(step) / static_cast<double>(loopFrames) + phase);
}

struct Pitch
{
    std::int64_t loopFrames;
    std::int64_t cycles; // of the fundamental per loop
    double frequency;    // the fundamental those give
    float fineTune;      // cents to the equal-tempered pitch
};

Pitch pitchFor(int rootKey, double loopSeconds)
{
    const double wanted = 440.0 * std::pow(2.0, (rootKey - 69) / 12.0);
    Pitch p{};
    p.cycles = std::max<std::int64_t>(2, std::llround(wanted * loopSeconds));
    p.loopFrames = std::llround(static_cast<double>(p.cycles) * sampleRate / wanted);
    p.frequency = static_cast<double>(p.cycles) * sampleRate / static_cast<double>(p.loopFrames);
    p.fineTune = static_cast<float>(1200.0 * std::log2(wanted / p.frequency));
    return p;
}

/** One channel's frame; side is +1 left, -1 right: the sides differ in phase, tilt and beat. */
double frameValue(const Recipe& r, const Pitch& p, std::int64_t settleFrames, std::int64_t n,
                  int side)
{
    double value = 0.0;
    for (int h = 1; h * p.frequency < r.highestFrequency; ++h)
    {
        const double bandLimit = 1.0 - h * p.frequency / r.highestFrequency;
        const double tilt = (h % 2 == (side > 0 ? 0 : 1)) ? 0.93 : 1.0;
        const double level = tilt * bandLimit / std::pow(h, r.brightness);
        const double kept = r.sustainShare / std::pow(h, r.sustainTilt);
        const double start = dyingStart(n, settleFrames, r.decaySeconds / std::pow(h, 0.7));
        const double envelope = level * (kept + (1.0 - kept) * start);
        const double phase = side > 0 ? 0.0 : 0.9 * h;
        const std::int64_t cycles = h * p.cycles;
        value += envelope * (periodicSine(cycles, n, p.loopFrames, phase) +
                             r.beatingShare * periodicSine(cycles + side, n, p.loopFrames, phase));
    }
    if (r.strikeShare > 0.0)
        value +=
            r.strikeShare * dyingStart(n, settleFrames, r.strikeSeconds) *
            std::sin(2.0 * pi * r.strikeRatio * p.frequency * static_cast<double>(n) / sampleRate);
    if (n < fadeInFrames)
        value *= 0.5 - 0.5 * std::cos(pi * static_cast<double>(n) / fadeInFrames);
    return value;
}
} // namespace

DemoSample makeDemoSample(DemoTimbre timbre, int rootKey)
{
    const Recipe recipe = recipeFor(timbre);
    const Pitch pitch = pitchFor(rootKey, recipe.loopSeconds);
    const auto settleFrames = std::llround(recipe.settleSeconds * sampleRate);
    const std::int64_t frames = settleFrames + pitch.loopFrames + tailFrames;

    std::vector<double> values(static_cast<std::size_t>(frames) * 2);
    double peak = 0.0;
    for (std::int64_t n = 0; n < frames; ++n)
        for (int channel = 0; channel < 2; ++channel)
        {
            const double v = frameValue(recipe, pitch, settleFrames, n, channel == 0 ? 1 : -1);
            values[static_cast<std::size_t>(n * 2 + channel)] = v;
            peak = std::max(peak, std::abs(v));
        }

    DemoSample sample;
    sample.frames.reserve(values.size());
    const double scale = peak > 0.0 ? peakLevel * 32767.0 / peak : 0.0;
    for (double v : values)
        sample.frames.push_back(static_cast<std::int16_t>(std::lround(v * scale)));
    sample.loopStart = static_cast<std::uint64_t>(settleFrames);
    sample.loopEnd = static_cast<std::uint64_t>(settleFrames + pitch.loopFrames);
    sample.fineTune = pitch.fineTune;
    return sample;
}
