#pragma once

#include "core/RelaxedField.h"

#include <cstdint>

/**
    The instrument's low-frequency oscillator: a 257-entry wave table read with an 8.24
    fixed-point phase and linear interpolation. One cycle is 2^32 of phase.
*/
class MLFO
{
public:
    MLFO();
    virtual ~MLFO() = default;

    /** Rebuilds the table for an LfoShape; other values keep the current table. */
    void setWaveform(std::int32_t shape);
    /** A rate of 0 or below stores 44,100. The increment changes at the next setFrequency. */
    void setSampleRate(float rate);
    void setFrequency(float hertz);
    /** The value at the current phase; then the phase advances. */
    float tick()
    {
        const std::uint32_t segment = phase >> 24;
        const float position = static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        phase += increment;
        return (1.0f - position) * table[segment] + position * table[segment + 1];
    }

    float getSampleRate() const { return sampleRate; }
    std::uint32_t getPhase() const { return phase; }
    std::uint32_t getIncrement() const { return increment; }
    float tableEntry(int index) const { return table[index]; }

private:
    // The sample rate is set by whichever thread changes it; the table, the shape and the
    // increment belong to the thread that ticks (the engine applies rate and shape changes on
    // the audio thread), so a tick never reads a table half rebuilt.
    RelaxedField<float> sampleRate{44100.0f};
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
    float table[257] = {};
    std::int32_t currentShape = 0;
};
