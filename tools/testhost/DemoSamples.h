#pragma once

#include <cstdint>
#include <vector>

/*
    The demo instrument's samples, generated so that every build writes the same bytes: stereo
    tones made of harmonics that settle from a bright start into a steady sound, which then
    repeats exactly, so that the engine can loop it without a seam.
*/

enum class DemoTimbre
{
    tines, // struck: a bright, fast-decaying start over a mellow sustain
    pad    // bowed: a soft, even sound with a slow chorus-like beat
};

struct DemoSample
{
    static constexpr std::int32_t sampleRate = 44100;

    /** Interleaved left, right; from loopStart on, frame n + loopLength equals frame n. */
    std::vector<std::int16_t> frames;
    std::uint64_t loopStart = 0;
    /** Where playback wraps back to loopStart; frames after it continue the period. */
    std::uint64_t loopEnd = 0;
    /** Cents that bring the whole-period pitch to the root key's equal-tempered pitch. */
    float fineTune = 0.0f;

    std::uint64_t frameCount() const { return frames.size() / 2; }
};

/** The sample of a timbre recorded at the pitch of the given MIDI note. */
DemoSample makeDemoSample(DemoTimbre timbre, int rootKey);
