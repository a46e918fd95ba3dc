#pragma once

#include "effects/Silence.h"

#include <cstdint>

/**
    Tells when the tail of the chain's reverb (StereoReverb) has decayed, from what went into
    it. Its state alone could not tell: see below. The reverb is Freeverb: eight comb filters
    per channel fed with (left + right) × 0.015 and feeding back at most 0.7 + 0.28 × room
    size per period, through a damping low-pass of gain 1, then four allpasses of feedback
    0.5 in series. So the combs hold at most input / (1 - feedback), and each period of the
    longest comb in silence scales that bound by the feedback.

    The decay counts as complete when the bound has fallen 60 dB below the silence level
    (leaving room for the eight combs summed and the allpasses' gain) and the allpasses
    have had eight of their periods to follow. Below that only the reverb's rounding is
    left: its denormal guard (adding and subtracting 0.1) rounds the combs to steps of about
    7e-9, of which their feedback holds some hundreds for ever, an output of up to about
    3e-5 at the largest room. Clearing the reverb then removes nothing but that.
*/
class ReverbTail
{
public:
    ReverbTail();

    /** Comb and allpass lengths at a rate; the reverb was reset, so nothing remains. */
    void prepare(double rate);

    /** The room size now applied (0 .. 1). A larger feedback counts at once; a smaller one
        from the next clear() on, as the reverb still holds what it fed back before (at once
        when it holds nothing). */
    void setRoomSize(float roomSize);

    /** Follows the next numSamples going into the reverb. */
    void follow(const float* left, const float* right, int numSamples);

    bool hasDecayed() const { return silence.length() >= silenceNeeded; }

    /** The reverb was reset: it holds nothing. */
    void clear();

private:
    void updateSilenceNeeded();

    SilentRun silence;
    double stateBound = 0.0;       // bound on the combs' magnitude since the last clear
    double feedback = 0.84;        // the largest comb feedback since the last clear
    double appliedFeedback = 0.84; // the feedback of the room size in use
    double longestComb = 0.0;      // samples
    double longestAllPass = 0.0;   // samples
    std::int64_t silenceNeeded = 0;
};
