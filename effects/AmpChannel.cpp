#include "effects/AmpChannel.h"

#include "effects/CabinetImpulseResponse.h"
#include "effects/WaveshaperTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

constexpr int rampSteps = 441;
constexpr float inputScale = 1.5f;
constexpr float wetScale = 0.38f;
constexpr float cabinetInputScale = 0.02f;
constexpr float cabinetOutputScale = 2.7f;
constexpr std::size_t cabinetHeadBlock = 128;
constexpr std::size_t cabinetTailBlock = 4096;

// Works under any floating-point optimisation setting, unlike std::isfinite.
bool isFinite(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

bool isNotANumber(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0;
}

// 4-point, 3rd-order polynomial optimal for 2x oversampled data, between p1 and p2.
float interpolateOptimal2x(float t, float p0, float p1, float p2, float p3)
{
    const float z = t - 0.5f;
    const float even1 = p2 + p1;
    const float odd1 = p2 - p1;
    const float even2 = p3 + p0;
    const float odd2 = p3 - p0;
    const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const float c2 = even2 * 0.24614027f - even1 * 0.246185f;
    const float c3 = odd2 * 0.10174986f - odd1 * 0.36030924f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

} // namespace

AmpChannel::AmpChannel()
{
    impulse.assign(cabinetImpulseResponseLength, 0.0f);
    WaveshaperTable::get(); // built here, never on the audio thread
    setDrive(0.9f, 44100.0);

    inputGain.reset(rampSteps);
    inputGain.setCurrentAndTargetValue(0.0f);
    inputGain.setTargetValue(1.0f);
    mix.reset(rampSteps);
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);

    antiAlias.design(22050.0f, 352800.0f);
    driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
    loadCabinetImpulse();
}

AmpChannel::~AmpChannel() = default;

void AmpChannel::setDrive(float drive, double rate)
{
    const float designFor = static_cast<float>(rate);
    if (!(designFor > 0.0f) || !isFinite(designFor))
        return;

    // Settings reach here unchecked: the design uses the documented range only.
    const float applied = isNotANumber(drive) ? 0.0f : std::clamp(drive, 0.0f, 1.0f);
    if (applied == lastDesignDrive && designFor == designRate && driveDesignCount > 0)
        return;

    lastDesignDrive = applied;
    designRate = designFor;
    designDriveFilter(applied, rate);
}

void AmpChannel::designDriveFilter(float drive, double rate)
{
    const float resistance = (1.0f - drive) * 1000000.0f + 4700.0f;
    const double r = resistance;
    const double k = 2.0 * oversampling * rate; // bilinear transform, no prewarping
    const double n1 = feedbackResistance * inputCapacitance + r * inputCapacitance +
                      feedbackResistance * feedbackCapacitance;
    const double d1 = r * inputCapacitance + feedbackResistance * feedbackCapacitance;
    const double n2 = r * inputCapacitance * feedbackResistance * feedbackCapacitance;
    const double kk = k * k;

    driveB0 = static_cast<float>(1.0 + k * n1 + kk * n2);
    driveB1 = static_cast<float>(2.0 - 2.0 * kk * n2);
    driveB2 = static_cast<float>(1.0 - k * n1 + kk * n2);
    driveA0 = static_cast<float>(1.0 + k * d1 + kk * n2);
    driveA1 = static_cast<float>(2.0 - 2.0 * kk * n2);
    driveA2 = static_cast<float>(1.0 - k * d1 + kk * n2);
    ++driveDesignCount;
}

AmpChannel::DriveCoefficients AmpChannel::getDriveCoefficients() const
{
    return {driveA0, driveA1, driveA2, driveB0, driveB1, driveB2};
}

void AmpChannel::setInputGain(float gain)
{
    if (isFinite(gain))
        inputGainTarget = gain;
}

void AmpChannel::setMix(float wetShare)
{
    if (isFinite(wetShare))
        mixTarget = wetShare;
}

void AmpChannel::applyPendingTargets()
{
    // A target equal to the current one changes nothing, so this costs no ramp restarts.
    inputGain.setTargetValue(inputGainTarget);
    mix.setTargetValue(mixTarget);
}

void AmpChannel::reset()
{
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

float AmpChannel::shapeDriveOutput(float y)
{
    // A drive output that is not a number reads the table's centre (0).
    const float c = isNotANumber(y) ? 0.0f : std::clamp(y, -driveOutputLimit, driveOutputLimit);
    const WaveshaperTable& table = WaveshaperTable::get();
    const float p = c * WaveshaperTable::entriesPerUnit + float(WaveshaperTable::centre);
    const int i = static_cast<int>(std::floor(p));
    const float t = p - static_cast<float>(i);
    if (t == 0.0f)
        return table[i];
    return interpolateOptimal2x(t, table[i - 1], table[i], table[i + 1], table[i + 2]);
}

float AmpChannel::driveFilter(float v)
{
    const float y = (driveB0 * v + driveB1 * driveX1 + driveB2 * driveX2 - driveA1 * driveY1 -
                     driveA2 * driveY2) /
                    driveA0;
    driveX2 = driveX1;
    driveX1 = v;
    driveY2 = driveY1;
    driveY1 = y;
    // A state that is not finite would stay so for ever: start the filter afresh.
    if (!isFinite(y) || !isFinite(v))
        driveX1 = driveX2 = driveY1 = driveY2 = 0.0f;
    return y;
}

void AmpChannel::processDistortion(float& x)
{
    applyPendingTargets();

    const float delta = (x - lastInput) / static_cast<float>(oversampling);
    float shaped = 0.0f;
    for (int k = 1; k <= oversampling; ++k)
    {
        const float u = (k == oversampling) ? x : lastInput + static_cast<float>(k) * delta;
        const float g = inputGain.getNextValue();
        const float v = (g * inputScale) * u;
        const float y = driveFilter(v);
        // Only the last sub-sample reaches the output; the others advance the filters.
        shaped = antiAlias.process(shapeDriveOutput(y));
    }
    lastInput = x;

    const float m = mix.getNextValue();
    x = (1.0f - m) * x + m * (shaped * makeupGain) * wetScale;
}

void AmpChannel::processCabinet(float& x)
{
    // The convolver keeps its history for ever: a sample that is not finite must not enter.
    const float in = isFinite(x) ? x * cabinetInputScale : 0.0f;
    float out = 0.0f;
    convolver.process(&in, &out, 1);
    x = out * cabinetOutputScale;
}

void AmpChannel::loadCabinetImpulse()
{
    impulse.assign(CabinetImpulseResponse, CabinetImpulseResponse + cabinetImpulseResponseLength);
    convolver.init(cabinetHeadBlock, cabinetTailBlock, impulse.data(), impulse.size());
}
