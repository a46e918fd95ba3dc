#pragma once

#include "effects/Convolver.h"
#include "effects/OnePoleLowPass.h"
#include "core/RelaxedField.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/**
    One channel of the amp simulation, used in one of two roles.

    Distortion: each sample is upsampled eight times by linear interpolation, scaled by a
    smoothed input gain, passed through a drive filter (the bilinear transform of a gain
    stage H(s) = 1 + s Rf C1 / ((1 + s R C1) (1 + s Rf C2)) whose mid boost grows with the
    drive), clamped, shaped by the diode-pair curve of WaveshaperTable, low-passed against
    aliasing, decimated to the last sub-sample and mixed with the dry sample.

    Cabinet: each sample is scaled down, convolved without latency with
    CabinetImpulseResponse and scaled up again.

    The setters may run on another thread than the processing: each value crosses as one
    whole 32-bit field, so a sample processed during a redesign may use a mixture of the old
    and the new drive coefficients. The gain and mix targets are handed over the same way and
    applied by the processing thread, which alone touches the ramps.
*/
class AmpChannel
{
public:
    AmpChannel();
    ~AmpChannel();

    AmpChannel(const AmpChannel&) = delete;
    AmpChannel& operator=(const AmpChannel&) = delete;

    /**
        Redesigns the drive filter when drive (used within 0 .. 1; not a number counts as 0)
        or rate differ from the last design. A rate that is not a positive number is ignored.
    */
    void setDrive(float drive, double rate);

    /** The input gain's new target; a value that is not finite is ignored. */
    void setInputGain(float gain);

    /** The wet share's new target; a value that is not finite is ignored. */
    void setMix(float wetShare);

    void processDistortion(float& x);
    void processCabinet(float& x);

    /** Redesigns the anti-alias filter for the design rate and clears the drive filter. */
    void reset();

    /**
        Clears everything the channel remembers of earlier samples (the last input, the drive
        and anti-alias filters, the cabinet convolver's history) without allocating; settings,
        designs and ramps stay. For a channel whose state is no longer finite.
    */
    void clearHistory();

    /** Copies CabinetImpulseResponse and prepares the convolver for it. */
    void loadCabinetImpulse();

    /** The shaped value for a drive-filter output: the clamp and the table read. */
    static float shapeDriveOutput(float y);

    struct DriveCoefficients
    {
        float a0, a1, a2, b0, b1, b2;
    };
    DriveCoefficients getDriveCoefficients() const;
    float getLastDesignDrive() const { return lastDesignDrive; }
    float getDesignRate() const { return designRate; }
    int getDriveDesignCount() const { return driveDesignCount; }
    const OnePoleLowPass& getAntiAlias() const { return antiAlias; }
    const fftconvolver::ImprovConv& getConvolver() const { return convolver; }

private:
    void designDriveFilter(float drive, double rate);
    void applyPendingTargets();
    float driveFilter(float v);

    const std::int32_t oversampling = 8;
    float lastInput = 0.0f;
    RelaxedField<float> driveA0{0.0f}, driveA1{0.0f}, driveA2{0.0f};
    RelaxedField<float> driveB0{0.0f}, driveB1{0.0f}, driveB2{0.0f};
    float driveX1 = 0.0f, driveX2 = 0.0f, driveY1 = 0.0f, driveY2 = 0.0f;
    OnePoleLowPass antiAlias;
    const float makeupGain = 6.2215986f;
    float lastDesignDrive = 0.0f;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> mix;
    RelaxedField<float> inputGainTarget{1.0f};
    RelaxedField<float> mixTarget{1.0f};
    float designRate = 44100.0f;
    int driveDesignCount = 0;
    fftconvolver::ImprovConv convolver;
    std::vector<float> impulse;
};
