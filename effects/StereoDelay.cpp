#include "effects/StereoDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowPassFrequency = 12000.0;
constexpr double highPassFrequency = 150.0;
constexpr int initialMixSteps = 441;
constexpr double pi = 3.14159265358979323846;

// Highest design frequency as a share of the sample rate. Close enough to Nyquist that
// every rate from 24.5 kHz up designs the 12 kHz low-pass unchanged.
constexpr double highestDesignShare = 0.49;

/**
    Returns the value written one line period earlier and records the input plus the fed-back
    value in its place. The index stays below the line's capacity because the length it is
    wrapped against never exceeds it.
*/
float recirculate(std::vector<float>& buffer, std::int32_t& writeIndex, std::int32_t& writtenEnd,
                  std::int32_t length, float feedback, float input)
{
    const float delayed = buffer[static_cast<std::size_t>(writeIndex)];
    buffer[static_cast<std::size_t>(writeIndex)] = delayed * feedback + input;
    writtenEnd = std::max(writtenEnd, writeIndex + 1);
    ++writeIndex;
    if (writeIndex >= length)
        writeIndex = 0;
    return delayed;
}
} // namespace

void Biquad::design(int type, double frequency, double rate, double q, double /*gainDb*/)
{
    if (type != LowPass && type != HighPass)
        return;
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;

    const double limitedFrequency = std::min(frequency, rate * highestDesignShare);
    const double w = limitedFrequency * 2.0 * pi / rate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);

    const double bOuter = type == LowPass ? (1.0 - cosW) / 2.0 : (1.0 + cosW) / 2.0;
    const double bMiddle = type == LowPass ? 1.0 - cosW : -(1.0 + cosW);
    const double a0 = 1.0 + alpha;

    b0 = static_cast<float>(bOuter / a0);
    b1 = static_cast<float>(bMiddle / a0);
    b2 = static_cast<float>(bOuter / a0);
    a1 = static_cast<float>(-2.0 * cosW / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

StereoDelay::StereoDelay()
    : bufferLeft(static_cast<std::size_t>(capacity), 0.0f),
      bufferRight(static_cast<std::size_t>(capacity), 0.0f)
{
    // The wet share fades in from dry over the first 441 samples.
    mix.reset(initialMixSteps);
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);
}

void StereoDelay::prepare(double rate)
{
    clear();

    const double rampSteps = std::floor(0.01 * rate);
    mix.reset(rampSteps > 0.0 ? static_cast<int>(std::min(rampSteps, 1.0e9)) : 0);

    const double q = 1.0f / std::sqrt(2.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].design(Biquad::HighPass, highPassFrequency, rate, q, 0.0);
        lowPass[channel].design(Biquad::LowPass, lowPassFrequency, rate, q, 0.0);
    }
}

void StereoDelay::clear()
{
    // Nothing beyond the written end was ever written: it still holds the zeros of the
    // construction or of an earlier clear.
    std::fill(bufferLeft.begin(), bufferLeft.begin() + writtenEndLeft, 0.0f);
    std::fill(bufferRight.begin(), bufferRight.begin() + writtenEndRight, 0.0f);
    writtenEndLeft = 0;
    writtenEndRight = 0;
    outputLeft = 0.0f;
    outputRight = 0.0f;
    writeIndexLeft = 0;
    writeIndexRight = 0;
}

void StereoDelay::clearHistory()
{
    clear();
    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].clearHistory();
        lowPass[channel].clearHistory();
    }
}

void StereoDelay::setLeftTime(float seconds, float rate)
{
    applyTime(lengthLeft, seconds, rate);
}

void StereoDelay::setRightTime(float seconds, float rate)
{
    applyTime(lengthRight, seconds, rate);
}

void StereoDelay::applyTime(RelaxedField<std::int32_t>& length, float seconds, float rate)
{
    if (!std::isfinite(seconds) || seconds > maximumSeconds)
        return;
    const float samples = seconds * rate;
    if (std::isnan(samples))
        return;
    // Limited in floating point first: converting an out-of-range value to int is undefined.
    const float limited = std::clamp(samples, 0.0f, static_cast<float>(capacity));
    length = static_cast<std::int32_t>(limited);
}

void StereoDelay::process(float left, float right)
{
    const float gain = feedback;
    const float delayedLeft =
        recirculate(bufferLeft, writeIndexLeft, writtenEndLeft, lengthLeft, gain, left);
    const float delayedRight =
        recirculate(bufferRight, writeIndexRight, writtenEndRight, lengthRight, gain, right);

    const float wetShare = mix.getNextValue();
    const float wetLeft = highPass[0].process(lowPass[0].process(delayedLeft));
    const float wetRight = highPass[1].process(lowPass[1].process(delayedRight));

    outputLeft = (1.0f - wetShare) * left + wetShare * wetLeft;
    outputRight = (1.0f - wetShare) * right + wetShare * wetRight;
}
