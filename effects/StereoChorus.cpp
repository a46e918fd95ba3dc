#include "effects/StereoChorus.h"

#include "effects/RampLength.h"
#include "effects/Silence.h"

#include <algorithm>

namespace
{
constexpr float initialDepthAndMix = 0.5f;
constexpr double lineSeconds = 0.1;
constexpr float leftRestingFrequency = 0.7f;
constexpr float rightRestingFrequency = 0.9f;

// Below this the fraction of a read position counts as 0 and the sample is returned as is.
constexpr float negligibleFraction = 1.1920929e-7f;

// 0.1 s at 1.536 MHz, far above any host rate: an absurd rate must not allocate without end.
constexpr double longestLine = 153600.0;

/** Samples of a line holding 0.1 s at the rate; never fewer than one. */
int lineLengthFor(float rate)
{
    const double samples = rate * lineSeconds;
    if (!(samples >= 1.0))
        return 1;
    return static_cast<int>(std::min(samples, longestLine));
}

/** Brings value into [0, period) in one step, whatever its size. */
float wrapInto(float value, float period)
{
    if (value >= 0.0f && value < period)
        return value;
    // Within one period below 0 (and not so near 0 that value / period rounds to -0), the
    // floor of value / period is -1 and the general step gives value + period: this, without
    // the division.
    if (value < -1.0e-30f && value >= -period)
        return value + period;
    const float wrapped = value - period * std::floor(value / period);
    return wrapped >= 0.0f ? wrapped : 0.0f;
}
} // namespace

inline void ChorusLfo::advance()
{
    phase += increment;
    // A non-finite increment (a rate of infinity or NaN) would leave no phase to wrap.
    phase = std::isfinite(phase) ? wrapInto(phase, twoPi) : 0.0f;
}

float ChorusLfo::tick()
{
    const float value = std::sin(phase);
    advance();
    return value;
}

void ChorusLfo::skip(int steps)
{
    for (int i = 0; i < steps; ++i)
        advance();
}

void ChorusLfo::setFrequency(float hertz)
{
    frequency = hertz;
    updateIncrement();
}

void ChorusLfo::setSampleRate(double rate)
{
    sampleRate = static_cast<float>(rate);
    updateIncrement();
}

void ChorusLfo::updateIncrement()
{
    increment = frequency * twoPi / sampleRate;
}

void ChorusDelayLine::resize(int n)
{
    samples.reset();
    length = std::max(n, 0);
    if (length > 0)
        samples = std::make_unique<float[]>(static_cast<std::size_t>(length));
}

void ChorusDelayLine::clear()
{
    if (samples)
        std::fill(samples.get(), samples.get() + length, 0.0f);
}

void ChorusDelayLine::release()
{
    samples.reset();
    length = 0;
}

float ChorusDelayLine::read(float distance) const
{
    if (!samples)
        return 0.0f;

    const auto size = static_cast<float>(length);
    float position = static_cast<float>(writeIndex) - distance;
    position = std::isfinite(position) ? wrapInto(position, size) : 0.0f;

    // The wrapped position may round up to the length itself, which reads as the last sample
    // interpolated fully towards the first.
    const int index = std::clamp(static_cast<int>(position), 0, length - 1);
    const float fraction = position - static_cast<float>(index);
    const float current = samples[static_cast<std::size_t>(index)];
    if (fraction > -negligibleFraction && fraction < negligibleFraction)
        return current;

    const float next =
        index == length - 1 ? samples[0] : samples[static_cast<std::size_t>(index) + 1];
    return current + fraction * (next - current);
}

void ChorusDelayLine::write(float value)
{
    if (!samples)
        return;
    // Reduced first: a line shrunk by resize() continues from an older, larger index.
    const std::int32_t index = writeIndex < length ? writeIndex : writeIndex % length;
    samples[static_cast<std::size_t>(index)] = value;
    writeIndex = index + 1 < length ? index + 1 : 0;
}

void ChorusDelayLine::skip(int n)
{
    if (!samples || n <= 0)
        return;
    writeIndex =
        static_cast<std::int32_t>((writeIndex % length + static_cast<std::int64_t>(n)) % length);
}

StereoChorus::StereoChorus()
{
    depth.reset(rampStepsAt(unitConstructionRate));
    depth.setCurrentAndTargetValue(initialDepthAndMix);
    mix.reset(rampStepsAt(unitConstructionRate));
    mix.setCurrentAndTargetValue(initialDepthAndMix);
    prepare(static_cast<float>(unitConstructionRate));
    delayLeft = 0.0f;
    delayRight = 0.0f;
}

void StereoChorus::prepare(float rate)
{
    const int lineLength = lineLengthFor(rate);
    lineLeft.resize(lineLength);
    lineRight.resize(lineLength);
    silentWritesLeft = 0;
    silentWritesRight = 0;
    delayLeft = 0.0f;
    delayRight = 0.0f;

    lfoLeft.setFrequency(leftRestingFrequency);
    lfoLeft.setSampleRate(rate);
    lfoRight.setFrequency(rightRestingFrequency);
    lfoRight.setSampleRate(rate);
}

void StereoChorus::clearLines()
{
    lineLeft.clear();
    lineRight.clear();
}

void StereoChorus::process(float& left, float& right)
{
    const float sineLeft = lfoLeft.tick();
    const float sineRight = lfoRight.tick();
    processSample(left, right, sineLeft, sineRight);
}

void StereoChorus::process(float* left, float* right, int numSamples)
{
    // The oscillators first, a stretch at a time: their values depend on nothing else, and
    // the sine calls then run back to back instead of between the lines' reads and writes.
    constexpr int stretch = 64;
    float sinesLeft[stretch], sinesRight[stretch];
    for (int done = 0; done < numSamples; done += stretch)
    {
        const int count = std::min(stretch, numSamples - done);
        for (int i = 0; i < count; ++i)
        {
            sinesLeft[i] = lfoLeft.tick();
            sinesRight[i] = lfoRight.tick();
        }
        for (int i = 0; i < count; ++i)
            processSample(left[done + i], right[done + i], sinesLeft[i], sinesRight[i]);
    }
}

void StereoChorus::processSample(float& left, float& right, double sineLeft, double sineRight)
{
    const float dryLeft = left;
    const float dryRight = right;

    const double sweepDepth = depth.getNextValue();
    const auto sweepLeft = static_cast<float>((sineLeft + 1.01) * sweepDepth * 100.0);
    const auto sweepRight = static_cast<float>((sineRight + 1.01) * sweepDepth * 100.0);
    delayLeft = static_cast<float>(static_cast<double>(baseDelay * 200.0f + sweepLeft) + 0.002);
    delayRight = static_cast<float>(static_cast<double>(sweepRight + baseDelay * 220.0f) + 0.0015);

    const float delayedLeft = lineLeft.read(delayLeft);
    const float delayedRight = lineRight.read(delayRight);
    const float writtenLeft = dryLeft + crossFeedback * delayedRight;
    const float writtenRight = dryRight + crossFeedback * delayedLeft;
    lineLeft.write(writtenLeft);
    lineRight.write(writtenRight);
    silentWritesLeft = isAudible(writtenLeft) ? 0 : silentWritesLeft + 1;
    silentWritesRight = isAudible(writtenRight) ? 0 : silentWritesRight + 1;

    const float wetShare = mix.getNextValue();
    left = (1.0f - wetShare) * dryLeft + wetShare * delayedLeft;
    right = (1.0f - wetShare) * dryRight + wetShare * delayedRight;
}

bool StereoChorus::hasDecayed() const
{
    return silentWritesLeft >= lineLeft.getLength() && silentWritesRight >= lineRight.getLength() &&
           !depth.isSmoothing() && !mix.isSmoothing();
}

void StereoChorus::forgetDecayedTail()
{
    clearLines();
}

void StereoChorus::skipSilence(int numSamples)
{
    lfoLeft.skip(numSamples);
    lfoRight.skip(numSamples);
    lineLeft.skip(numSamples);
    lineRight.skip(numSamples);
}
