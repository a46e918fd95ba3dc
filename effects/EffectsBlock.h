#pragma once

#include "engine/SettingsRecords.h"

/**
    The effect chain of output pair 0.

    Interim: the effect units have not landed yet, so the chain passes audio through
    unchanged and only records what the engine tells it (rate, tempo, settings). The real
    chain replaces this class.
*/
class EffectsBlock
{
public:
    EffectsBlock() = default;

    void prepare(double rate) { sampleRate = rate; }
    void setParameters(const InstrumentSettings&) {}
    void setTempo(float bpm, int newDenominator)
    {
        tempo = bpm;
        denominator = newDenominator;
    }
    void processSample(float&, float&) {}

    double getSampleRate() const { return sampleRate; }
    float getTempo() const { return tempo; }
    int getDenominator() const { return denominator; }

private:
    double sampleRate = 48000.0;
    float tempo = 120.0f;
    int denominator = 4;
};
