#include "effects/StereoDelay.h"

#include "core/BiquadDesign.h"
#include "effects/RampLength.h"
#include "effects/Silence.h"
#include "platform/ZeroedPages.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr double lowPassFrequency = 12000.0;
constexpr double highPassFrequency = 150.0;

// Highest design frequency as a share of the sample rate. Close enough to Nyquist that
// every rate from 24.5 kHz up designs the 12 kHz low-pass unchanged.
constexpr double highestDesignShare = 0.49;

bool lineHasDecayed(std::int64_t silentWrites, std::int32_t audibleEnd, std::int32_t length)
{
    // Lengths 0 and 1 both delay by one sample.
    const std::int32_t period = std::max(length, std::int32_t(1));
    return silentWrites >= period && audibleEnd <= period;
}

bool zeroFromTheEnd(float* buffer, std::int32_t& writtenEnd, std::int32_t maxSamples)
{
    const std::int32_t from = std::max(writtenEnd - maxSamples, std::int32_t(0));
    std::fill(buffer + from, buffer + writtenEnd, 0.0f);
    writtenEnd = from;
    return writtenEnd == 0;
}

/** A line length for a time in samples: limited to 0 .. capacity and truncated; NaN is 0. */
std::int32_t lineLengthOf(float samples)
{
    // Limited in floating point first: converting an out-of-range value to int is undefined.
    const float limited =
        samples >= 0.0f ? std::min(samples, static_cast<float>(StereoDelay::capacity)) : 0.0f;
    return static_cast<std::int32_t>(limited);
}
} // namespace

// A line's samples and positions, copied out of the delay for a run and written back after.
struct StereoDelay::Line
{
    Line(float* buffer, std::int32_t& writeIndex, std::int32_t& writtenEnd,
         std::int64_t& silentWrites, std::int32_t& audibleEnd, std::int32_t lineLength)
        : samples(buffer), index(writeIndex), end(writtenEnd), silent(silentWrites),
          audible(audibleEnd), length(lineLength), indexHome(writeIndex), endHome(writtenEnd),
          silentHome(silentWrites), audibleHome(audibleEnd)
    {
    }

    ~Line()
    {
        indexHome = index;
        endHome = end;
        silentHome = silent;
        audibleHome = audible;
    }

    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    /**
        Returns the value written one line period earlier and records the input plus the
        fed-back value in its place. The index stays below the line's capacity because the
        length it is wrapped against never exceeds it.
    */
    float recirculate(float gain, float input)
    {
        const float delayed = samples[index];
        const float written = delayed * gain + input;
        samples[index] = written;
        end = std::max(end, index + 1);
        if (isAudible(written))
        {
            silent = 0;
            audible = std::max(audible, index + 1);
        }
        else
            ++silent;
        ++index;
        if (index >= length)
            index = 0;
        return delayed;
    }

    float* const samples;
    std::int32_t index, end;
    std::int64_t silent;
    std::int32_t audible;
    const std::int32_t length;
    std::int32_t& indexHome;
    std::int32_t& endHome;
    std::int64_t& silentHome;
    std::int32_t& audibleHome;
};

void Biquad::design(int type, double frequency, double rate, double q, double gainDb)
{
    if (type != BiquadType::LowPass && type != BiquadType::HighPass)
        return;
    float c[5];
    if (!computeBiquadCoefficients(c, type, frequency, rate, q, gainDb, highestDesignShare))
        return;
    section.setCoefficients(c);
}

bool Biquad::stateIsBelow(float level) const
{
    return std::fabs(section.x1) < level && std::fabs(section.x2) < level &&
           std::fabs(section.y1) < level && std::fabs(section.y2) < level;
}

ZeroedBuffer<float> StereoDelay::allocateLine()
{
    // Zeroed by the allocator: the lines come as fresh pages that take no memory until they
    // are written, so an instance holds the part of its lines that prepare() makes resident
    // for its rate, not their whole capacity (12 MiB).
    ZeroedBuffer<float> line = allocateZeroed<float>(static_cast<std::size_t>(capacity));
    if (line == nullptr)
        throw std::bad_alloc();
    return line;
}

StereoDelay::StereoDelay() : bufferLeft(allocateLine()), bufferRight(allocateLine())
{
    // The wet share fades in from dry over the first 441 samples.
    mix.reset(rampStepsAt(unitConstructionRate));
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);
}

void StereoDelay::prepare(double rate)
{
    clear();
    makeReachableLinesResident(rate);
    mix.reset(rampStepsAt(rate));

    const double q = 1.0f / std::sqrt(2.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].design(BiquadType::HighPass, highPassFrequency, rate, q, 0.0);
        lowPass[channel].design(BiquadType::LowPass, lowPassFrequency, rate, q, 0.0);
    }
}

void StereoDelay::makeReachableLinesResident(double rate)
{
    // The first write into a page of the lines would stop the audio thread while the system
    // maps it, at every new page a long delay reaches: they are written here instead. Only as
    // far as the longest time reaches at this rate (about 3 MB for both lines at 48 kHz, the
    // whole 12 MB at 192 kHz) and the lengths already set; pages once written stay resident.
    const std::int32_t reach = std::max(
        {lineLengthOf(maximumSeconds * static_cast<float>(rate)), lengthLeft, lengthRight});
    const std::size_t bytes = static_cast<std::size_t>(reach) * sizeof(float);
    trov::mapForWriting(bufferLeft.get(), bytes);
    trov::mapForWriting(bufferRight.get(), bytes);
}

void StereoDelay::clear()
{
    // Nothing beyond the written end was ever written: it still holds the zeros of the
    // construction or of an earlier clear.
    std::fill(bufferLeft.get(), bufferLeft.get() + writtenEndLeft, 0.0f);
    std::fill(bufferRight.get(), bufferRight.get() + writtenEndRight, 0.0f);
    writtenEndLeft = 0;
    writtenEndRight = 0;
    audibleEndLeft = 0;
    audibleEndRight = 0;
    silentWritesLeft = 0;
    silentWritesRight = 0;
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
    applyTime(lengthLeft, silentWritesLeft, seconds, rate);
}

void StereoDelay::setRightTime(float seconds, float rate)
{
    applyTime(lengthRight, silentWritesRight, seconds, rate);
}

void StereoDelay::applyTime(std::int32_t& length, std::int64_t& silentWrites, float seconds,
                            float rate)
{
    if (!std::isfinite(seconds) || seconds > maximumSeconds)
        return;
    const float samples = seconds * rate;
    if (std::isnan(samples))
        return;
    const std::int32_t newLength = lineLengthOf(samples);
    // The silent writes counted so far may not have covered the line at its new length.
    if (newLength != length)
        silentWrites = 0;
    length = newLength;
}

void StereoDelay::process(float left, float right)
{
    process(&left, &right, 1);
}

void StereoDelay::process(float* left, float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    Line lineLeft(bufferLeft.get(), writeIndexLeft, writtenEndLeft, silentWritesLeft,
                  audibleEndLeft, lengthLeft);
    Line lineRight(bufferRight.get(), writeIndexRight, writtenEndRight, silentWritesRight,
                   audibleEndRight, lengthRight);
    const float gain = feedback;
    Biquad lowLeft = lowPass[0], lowRight = lowPass[1];
    Biquad highLeft = highPass[0], highRight = highPass[1];
    juce::SmoothedValue<float> wetShare = mix;
    for (int i = 0; i < numSamples; ++i)
    {
        const float dryLeft = left[i];
        const float dryRight = right[i];
        const float delayedLeft = lineLeft.recirculate(gain, dryLeft);
        const float delayedRight = lineRight.recirculate(gain, dryRight);

        const float m = wetShare.getNextValue();
        const float wetLeft = highLeft.process(lowLeft.process(delayedLeft));
        const float wetRight = highRight.process(lowRight.process(delayedRight));

        left[i] = (1.0f - m) * dryLeft + m * wetLeft;
        right[i] = (1.0f - m) * dryRight + m * wetRight;
    }
    lowPass[0] = lowLeft;
    lowPass[1] = lowRight;
    highPass[0] = highLeft;
    highPass[1] = highRight;
    mix = wetShare;
    outputLeft = left[numSamples - 1];
    outputRight = right[numSamples - 1];
}

bool StereoDelay::hasDecayed() const
{
    return lineHasDecayed(silentWritesLeft, audibleEndLeft, lengthLeft) &&
           lineHasDecayed(silentWritesRight, audibleEndRight, lengthRight) &&
           lowPass[0].stateIsBelow(silenceLevel) && lowPass[1].stateIsBelow(silenceLevel) &&
           highPass[0].stateIsBelow(silenceLevel) && highPass[1].stateIsBelow(silenceLevel) &&
           !mix.isSmoothing();
}

void StereoDelay::forgetDecayedTail()
{
    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].clearHistory();
        lowPass[channel].clearHistory();
    }
    outputLeft = 0.0f;
    outputRight = 0.0f;
    // What the lines still hold is silent and being zeroed: every index counts as silent.
    audibleEndLeft = 0;
    audibleEndRight = 0;
    silentWritesLeft = capacity;
    silentWritesRight = capacity;
}

bool StereoDelay::zeroDecayedLines(std::int32_t maxSamples)
{
    const bool leftDone = zeroFromTheEnd(bufferLeft.get(), writtenEndLeft, maxSamples);
    const bool rightDone = zeroFromTheEnd(bufferRight.get(), writtenEndRight, maxSamples);
    return leftDone && rightDone;
}
