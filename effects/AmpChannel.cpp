#include "effects/AmpChannel.h"

#include "core/ValueLimits.h"
#include "effects/CabinetImpulseResponse.h"
#include "effects/RampLength.h"
#include "effects/Silence.h"
#include "effects/WaveshaperTable.h"

#include <algorithm>
#include <cstddef>

namespace
{

// Gain stage of the drive filter: R = (1 - drive) * 1 MOhm + 4.7 kOhm, Rf = 1 MOhm,
// C1 = 47 nF, C2 = 10 pF.
constexpr double feedbackResistance = 1000000.0;
constexpr double inputCapacitance = 47e-9;
constexpr double feedbackCapacitance = 10e-12;

// The drive-filter output is clamped to +-4.5 before the table read; with the table's
// 1000 entries per unit around entry 5000 the position stays within 500 .. 9500, so the
// four entries around it always exist.
constexpr float driveOutputLimit = 4.5f;

constexpr float inputScale = 1.5f;
constexpr float wetScale = 0.38f;
constexpr float cabinetInputScale = 0.02f;
constexpr float cabinetOutputScale = 2.7f;
constexpr std::size_t cabinetHeadBlock = 128;
constexpr std::size_t cabinetTailBlock = 4096;

// valuelimits reads finiteness from the bits: it holds under any floating-point optimisation
// setting, unlike std::isfinite.
using valuelimits::isFiniteValue;
using valuelimits::numberOrZero;

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline float
shape(const WaveshaperTable& table, float y)
{
    // A drive output that is not a number reads the table's centre (0).
    const float c = std::clamp(numberOrZero(y), -driveOutputLimit, driveOutputLimit);
    const float p = c * WaveshaperTable::entriesPerUnit + float(WaveshaperTable::centre);
    // p >= 500, so truncation is the floor.
    const int i = static_cast<int>(p);
    const float t = p - static_cast<float>(i);
    if (t == 0.0f)
        return table[i];
    const float z = t - 0.5f;
    const WaveshaperTable::Segment& s = table.segment(i);
    return ((s.c3 * z + s.c2) * z + s.c1) * z + s.c0;
}

} // namespace

// Everything the distortion updates per sample, copied out of the channel for a run so that
// it stays in registers, and written back after it.
struct AmpChannel::DistortionLane
{
    explicit DistortionLane(AmpChannel& owner)
        : channel(owner), k(owner.drive), x1(owner.driveX1), x2(owner.driveX2), y1(owner.driveY1),
          y2(owner.driveY2), lastInput(owner.lastInput), antiAlias(owner.antiAlias),
          inputGain(owner.inputGain), mix(owner.mix)
    {
    }

    ~DistortionLane()
    {
        channel.driveX1 = x1;
        channel.driveX2 = x2;
        channel.driveY1 = y1;
        channel.driveY2 = y2;
        channel.lastInput = lastInput;
        channel.antiAlias = antiAlias;
        channel.inputGain = inputGain;
        channel.mix = mix;
    }

    DistortionLane(const DistortionLane&) = delete;
    DistortionLane& operator=(const DistortionLane&) = delete;

    float driveFilter(float v)
    {
        const float y = (k.b0 * v + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2) / k.a0;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        // A state that is not finite would stay so for ever: start the filter afresh.
        if (!isFiniteValue(y) || !isFiniteValue(v))
            x1 = x2 = y1 = y2 = 0.0f;
        return y;
    }

    /** Sub-sample k (1 .. oversampling) between the last input and x. */
    float upsampled(int step, float x, float delta) const
    {
        return step == oversampling ? x : lastInput + static_cast<float>(step) * delta;
    }

    float mixed(float x, float shaped)
    {
        const float m = mix.getNextValue();
        return (1.0f - m) * x + m * (shaped * makeupGain) * wetScale;
    }

    /**
        Both lanes over a run, their steps interleaved so that the two chains of dependent
        operations overlap. With the input gains settled, each gain is the same value at
        every sub-sample, taken once.
    */
    template <bool Ramping>
    static void runPair(DistortionLane& a, DistortionLane& b, float* left, float* right, int n)
    {
        const WaveshaperTable& table = WaveshaperTable::get();
        const float settledA = a.inputGain.getTargetValue() * inputScale;
        const float settledB = b.inputGain.getTargetValue() * inputScale;
        for (int i = 0; i < n; ++i)
        {
            const float xa = left[i];
            const float xb = right[i];
            const float deltaA = (xa - a.lastInput) / static_cast<float>(oversampling);
            const float deltaB = (xb - b.lastInput) / static_cast<float>(oversampling);
            float shapedA = 0.0f, shapedB = 0.0f;
            for (int step = 1; step <= oversampling; ++step)
            {
                const float gainA = Ramping ? a.inputGain.getNextValue() * inputScale : settledA;
                const float gainB = Ramping ? b.inputGain.getNextValue() * inputScale : settledB;
                const float yA = a.driveFilter(gainA * a.upsampled(step, xa, deltaA));
                const float yB = b.driveFilter(gainB * b.upsampled(step, xb, deltaB));
                shapedA = a.antiAlias.process(shape(table, yA));
                shapedB = b.antiAlias.process(shape(table, yB));
            }
            a.lastInput = xa;
            b.lastInput = xb;
            left[i] = a.mixed(xa, shapedA);
            right[i] = b.mixed(xb, shapedB);
        }
    }

    AmpChannel& channel;
    const DriveCoefficients k;
    float x1, x2, y1, y2;
    float lastInput;
    OnePoleLowPass antiAlias;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> mix;
};

AmpChannel::AmpChannel()
{
    impulse.assign(cabinetImpulseResponseLength, 0.0f);
    WaveshaperTable::get(); // built here, never on the audio thread
    setDrive(0.9f, unitConstructionRate);

    inputGain.reset(rampStepsAt(unitConstructionRate));
    inputGain.setCurrentAndTargetValue(0.0f);
    inputGain.setTargetValue(1.0f);
    mix.reset(rampStepsAt(unitConstructionRate));
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);

    antiAlias.design(22050.0f, 352800.0f);
    driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
    loadCabinetImpulse();
}

AmpChannel::~AmpChannel() = default;

void AmpChannel::setDrive(float driveValue, double rate)
{
    const float designFor = static_cast<float>(rate);
    if (!(designFor > 0.0f) || !isFiniteValue(designFor))
        return;

    // Settings reach here unchecked: the design uses the documented range only.
    const float applied = std::clamp(numberOrZero(driveValue), 0.0f, 1.0f);
    if (applied == lastDesignDrive && designFor == designRate && driveDesignCount > 0)
        return;

    lastDesignDrive = applied;
    designRate = designFor;
    designDriveFilter(applied, rate);
}

void AmpChannel::designDriveFilter(float driveValue, double rate)
{
    const float resistance = (1.0f - driveValue) * 1000000.0f + 4700.0f;
    const double r = resistance;
    const double k = 2.0 * oversampling * rate; // bilinear transform, no prewarping
    const double n1 = feedbackResistance * inputCapacitance + r * inputCapacitance +
                      feedbackResistance * feedbackCapacitance;
    const double d1 = r * inputCapacitance + feedbackResistance * feedbackCapacitance;
    const double n2 = r * inputCapacitance * feedbackResistance * feedbackCapacitance;
    const double kk = k * k;

    drive.b0 = static_cast<float>(1.0 + k * n1 + kk * n2);
    drive.b1 = static_cast<float>(2.0 - 2.0 * kk * n2);
    drive.b2 = static_cast<float>(1.0 - k * n1 + kk * n2);
    drive.a0 = static_cast<float>(1.0 + k * d1 + kk * n2);
    drive.a1 = static_cast<float>(2.0 - 2.0 * kk * n2);
    drive.a2 = static_cast<float>(1.0 - k * d1 + kk * n2);
    ++driveDesignCount;
}

void AmpChannel::setInputGain(float gain)
{
    if (isFiniteValue(gain))
        inputGain.setTargetValue(gain);
}

void AmpChannel::setMix(float wetShare)
{
    if (isFiniteValue(wetShare))
        mix.setTargetValue(wetShare);
}

void AmpChannel::reset(double rate)
{
    setDrive(lastDesignDrive, rate);
    antiAlias.design(designRate * 0.5f, static_cast<float>(oversampling) * designRate);
    driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
}

void AmpChannel::clearHistory()
{
    lastInput = 0.0f;
    driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
    antiAlias.clear();
    convolver.clearHistory();
}

bool AmpChannel::hasDecayed() const
{
    return !isAudible(lastInput) && !isAudible(driveX1) && !isAudible(driveX2) &&
           !isAudible(driveY1) && !isAudible(driveY2) && antiAlias.stateIsBelow(silenceLevel) &&
           !inputGain.isSmoothing() && !mix.isSmoothing();
}

float AmpChannel::shapeDriveOutput(float y)
{
    return shape(WaveshaperTable::get(), y);
}

void AmpChannel::processDistortion(float& x)
{
    const WaveshaperTable& table = WaveshaperTable::get();
    DistortionLane lane(*this);
    const float delta = (x - lane.lastInput) / static_cast<float>(oversampling);
    float shaped = 0.0f;
    for (int step = 1; step <= oversampling; ++step)
    {
        const float g = lane.inputGain.getNextValue();
        const float y = lane.driveFilter((g * inputScale) * lane.upsampled(step, x, delta));
        // Only the last sub-sample reaches the output; the others advance the filters.
        shaped = lane.antiAlias.process(shape(table, y));
    }
    lane.lastInput = x;
    x = lane.mixed(x, shaped);
}

void AmpChannel::processDistortion(AmpChannel& left, AmpChannel& right, float* leftSamples,
                                   float* rightSamples, int numSamples)
{
    DistortionLane a(left);
    DistortionLane b(right);
    if (a.inputGain.isSmoothing() || b.inputGain.isSmoothing())
        DistortionLane::runPair<true>(a, b, leftSamples, rightSamples, numSamples);
    else
        DistortionLane::runPair<false>(a, b, leftSamples, rightSamples, numSamples);
}

void AmpChannel::processCabinet(float& x)
{
    processCabinet(&x, 1);
}

void AmpChannel::processCabinet(float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;
    // The convolver keeps its history for ever: a sample that is not finite must not enter.
    for (int i = 0; i < numSamples; ++i)
        samples[i] = isFiniteValue(samples[i]) ? samples[i] * cabinetInputScale : 0.0f;
    convolver.process(samples, samples, static_cast<std::size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
        samples[i] *= cabinetOutputScale;
}

void AmpChannel::skipCabinetSilence(int numSamples)
{
    if (numSamples > 0)
        convolver.skipSilence(static_cast<std::size_t>(numSamples));
}

void AmpChannel::loadCabinetImpulse()
{
    impulse.assign(CabinetImpulseResponse, CabinetImpulseResponse + cabinetImpulseResponseLength);
    convolver.init(cabinetHeadBlock, cabinetTailBlock, impulse.data(), impulse.size());
}
