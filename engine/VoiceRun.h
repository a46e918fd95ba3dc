#pragma once

#include <cstdint>

/**
    The values that every voice reads at each output sample of a run, computed once per sample
    by the render loop: the pitch inputs and the mix gains. Indexed by the sample of the run.
*/
struct VoiceRunInputs
{
    const float* pitchRatio;    // the ramped pitch bend
    const float* lfoPitchRatio; // the LFO's pitch factor; 1 while the LFO does not target pitch
    const bool* pitchMoves;     // the bend ramps or the LFO has depth: increments follow them
    const float* masterGain;
    const float* panGainLeft;
    const float* panGainRight;
    bool anyPitchMoves; // some sample of the run has pitchMoves set
};

/**
    Room for the shared values of one run. The render loop renders a block in runs between
    MIDI events, each at most maxSamples long: every voice renders a whole run at a time.
    Zeroed when constructed, although each run writes what it reads first: the audio thread
    writes it, and would wait for the system to map any page of it not written before.
*/
struct VoiceRunValues
{
    static constexpr std::int32_t maxSamples = 256;

    float pitchRatio[maxSamples] = {};
    float lfoPitchRatio[maxSamples] = {};
    bool pitchMoves[maxSamples] = {};
    float masterGain[maxSamples] = {};
    float panGainLeft[maxSamples] = {};
    float panGainRight[maxSamples] = {};

    bool anyPitchMoves = false;

    VoiceRunInputs inputs() const
    {
        return {pitchRatio,  lfoPitchRatio, pitchMoves,   masterGain,
                panGainLeft, panGainRight,  anyPitchMoves};
    }
};
