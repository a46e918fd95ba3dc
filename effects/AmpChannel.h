#pragma once

#include "effects/Convolver.h"
#include "effects/OnePoleLowPass.h"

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

    A channel belongs to one thread at a time: the owner of the effect chain sets its values
    and processes it.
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

    /**
        The distortion of a stereo pair over a run of samples, in place: the same values as
        processDistortion() on each sample of each channel. The two channels' filters run side
        by side, which their chains of dependent steps leave room for.
    */
    static void processDistortion(AmpChannel& left, AmpChannel& right, float* leftSamples,
                                  float* rightSamples, int numSamples);

    void processCabinet(float& x);

    /** The cabinet over a run of samples, in place. */
    void processCabinet(float* samples, int numSamples);

    /**
        Designs the drive and anti-alias filters for a new sample rate and clears the drive
        filter. For the rate being prepared, not the last drive design's: settings applied
        before a preparation were designed for the rate before it.
    */
    void reset(double rate);

    /**
        Clears everything the channel remembers of earlier samples (the last input, the drive
        and anti-alias filters, the cabinet convolver's history) without allocating; settings,
        designs and ramps stay. For a channel whose state is no longer finite, or whose state
        has decayed.
    */
    void clearHistory();

    /**
        Cabinet role, for a rest in silence: the convolver forgets its history but keeps its
        place in its blocks (clearHistoryInPlace), and skipCabinetSilence() moves that place on
        by the silent samples, so that the cabinet resumes exactly as after that silence.
    */
    void forgetCabinetHistory() { convolver.clearHistoryInPlace(); }
    void skipCabinetSilence(int numSamples);

    /**
        Distortion role: true when what the channel remembers (the last input, the drive and
        anti-alias filters) is below the silence level and its ramps have arrived, so that
        clearing it changes nothing audible.
    */
    bool hasDecayed() const;

    /** Copies CabinetImpulseResponse and prepares the convolver for it. */
    void loadCabinetImpulse();

    /** The shaped value for a drive-filter output: the clamp and the table read. */
    static float shapeDriveOutput(float y);

    struct DriveCoefficients
    {
        float a0, a1, a2, b0, b1, b2;
    };
    DriveCoefficients getDriveCoefficients() const { return drive; }
    float getLastDesignDrive() const { return lastDesignDrive; }
    float getDesignRate() const { return designRate; }
    int getDriveDesignCount() const { return driveDesignCount; }
    const OnePoleLowPass& getAntiAlias() const { return antiAlias; }
    const fftconvolver::ImprovConv& getConvolver() const { return convolver; }

private:
    struct DistortionLane; // one channel's distortion state, held in registers over a run

    void designDriveFilter(float drive, double rate);

    static constexpr std::int32_t oversampling = 8;
    float lastInput = 0.0f;
    DriveCoefficients drive{};
    float driveX1 = 0.0f, driveX2 = 0.0f, driveY1 = 0.0f, driveY2 = 0.0f;
    OnePoleLowPass antiAlias;
    static constexpr float makeupGain = 6.2215986f;
    float lastDesignDrive = 0.0f;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> mix;
    float designRate = 44100.0f;
    int driveDesignCount = 0;
    fftconvolver::ImprovConv convolver;
    std::vector<float> impulse;
};
