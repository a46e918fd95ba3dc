#pragma once

// How voices render a run, shared by MVoice and MDSVoice. The per-sample steps (runSteps) do
// exactly what render() does for one sample, reading frames through the virtual frame
// operations; they take the samples that need them: ramping gains, the edges of the memory or
// of a stream half, a sample that finishes the note. Everything else is gathered
// (runGathered): the note's state is followed sample by sample while the raw frames around
// each position are collected, then one branch-free pass interpolates and mixes them. At a
// steady pitch the positions need not be followed one by one: where their sums are exact
// (ExactSteps) they are computed side by side. Both paths perform the same floating-point
// operations in the same order, or ones that give the same bits, so the output does not
// depend on which one a sample takes.

#include "core/WideVectors.h"
#include "engine/FrameSource.h"
#include "engine/LookupTables.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace voicesteps
{
inline double rampToward(double value, double target)
{
    if (std::fabs(value - target) < MVoice::gainRampStep)
        return target;
    return value < target ? value + MVoice::gainRampStep : value - MVoice::gainRampStep;
}

struct EnvelopeCoefficients
{
    float attack;
    float decay;
    float sustain;
    float release;     // the zone's release coefficient
    float releaseStep; // the coefficient the release runs with: fast while stolen
};

/** A zone's envelope coefficients, with the release fast when the voice is stolen or cut. */
inline EnvelopeCoefficients envelopeOf(const ZoneCoefficients& zone, bool fastRelease,
                                       float fastReleaseCoefficient)
{
    return {zone.attack, zone.decay, zone.sustainLevel, zone.release,
            fastRelease ? fastReleaseCoefficient : zone.release};
}

/** The gain a voice ramps toward on one side: the side's pan, the zone's gain, the velocity. */
inline float targetGain(float pan, const ZoneCoefficients& zone, float velocityGain)
{
    return pan * zone.outputGain * velocityGain;
}

/** One envelope step; true when the release has run out and the note must finish. */
inline bool stepEnvelope(float& envelope, bool releasing, bool& attacking,
                         const EnvelopeCoefficients& c)
{
    if (releasing)
    {
        if (c.release == 0.0f)
            envelope = 0.0f;
        envelope -= (envelope - MVoice::releaseTarget) * c.releaseStep;
        return envelope <= 0.0f;
    }
    if (attacking)
    {
        envelope += (MVoice::attackTarget - envelope) * c.attack;
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else if (c.decay != 0.0f)
    {
        envelope += (c.sustain - envelope) * c.decay;
    }
    return false;
}

inline double pitchIncrementOf(float baseRatio, float glideRatio, float pitchRatio,
                               float lfoPitchRatio)
{
    float pitch = pitchRatio * glideRatio;
    pitch *= lfoPitchRatio;
    const double next = baseRatio * pitch;
    // A pitch that is not a number, infinite or runs backwards would walk the position out
    // of the sample: such a voice holds its place instead.
    return std::isfinite(next) && next >= 0.0 ? next : 0.0;
}

/** interpolate for a quality 0..2 known at compile time: the formula alone, always inlined. */
template <int Quality>
inline float interpolateAs(float fraction, float xm1, float x0, float x1, float x2)
{
    static_assert(Quality >= 0 && Quality <= 2, "qualities 0..2 have inner loops");
    if constexpr (Quality == 0)
        return interpolateLinear(fraction, x0, x1);
    else if constexpr (Quality == 1)
        return interpolateHermite(fraction, xm1, x0, x1, x2);
    else
        return interpolateOptimal(fraction, xm1, x0, x1, x2);
}

constexpr double maxGatheredPosition = 0x1p62;

/** The whole frames of a position below maxGatheredPosition, as the unsigned cast gives them. */
inline std::uint64_t wholeFramesOf(double position)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(position));
}

/** Frames index - 1 .. index + 2 around a position, raw and interleaved as stored. */
template <typename Sample, bool Mono> struct FrameWindow
{
    static constexpr int channels = Mono ? 1 : 2;
    static constexpr int size = 4 * channels;
    Sample values[static_cast<std::size_t>(size)];

    template <typename Stored> void copyFrom(const Stored* first)
    {
        if constexpr (std::is_same_v<Stored, Sample>)
            std::memcpy(values, first, sizeof values); // one move of the whole window
        else
            copyFrom(first, std::make_integer_sequence<int, size>{});
    }

private:
    template <typename Stored, int... i>
    void copyFrom(const Stored* first, std::integer_sequence<int, i...>)
    {
        ((values[i] = loadValue(first[i])), ...);
    }
    static Sample loadValue(Sample value) { return value; }
};

/** Where a voice's position may go: the loop it follows and the end point it stops at. */
struct PositionLimits
{
    bool loops;
    double loopStart;
    double loopEnd;
    double end;

    /** The position after one step; false when it reaches the end point. */
    bool step(double position, double increment, double& next) const
    {
        next = position + increment;
        if (loops && next >= loopEnd)
            next = loopStart + (next - loopEnd);
        return next < end;
    }
};

/** All ones when a fraction is zero (of either sign), else zero; without a branch. */
inline std::uint32_t wholeMaskOf(float fraction)
{
    std::uint32_t bits;
    std::memcpy(&bits, &fraction, sizeof bits);
    return 0u - static_cast<std::uint32_t>((bits << 1) == 0u);
}

/** whole ? frame : interpolated, by bits, so that the loop stays free of branches. */
inline float selectWhole(std::uint32_t wholeMask, float frame, float interpolated)
{
    std::uint32_t a, b;
    std::memcpy(&a, &frame, sizeof a);
    std::memcpy(&b, &interpolated, sizeof b);
    const std::uint32_t chosen = (a & wholeMask) | (b & ~wholeMask);
    float result;
    std::memcpy(&result, &chosen, sizeof result);
    return result;
}

/**
    What a run gathers for each of its samples before anything is mixed: the frames around the
    position, the fraction between them and the envelope level.
*/
template <typename Sample, bool Mono> struct GatheredRun
{
    static constexpr std::int32_t capacity = VoiceRunValues::maxSamples;
    FrameWindow<Sample, Mono> windows[capacity];
    float fractions[capacity];
    float envelopes[capacity];

    /**
        Interpolates and mixes the first count samples: the same operations as the per-sample
        steps, sample by sample, in a loop without dependencies between samples, which the
        compiler turns into vector code (each lane rounds exactly as the scalar operation).
    */
    template <int Quality>
    void mix(std::int32_t count, float gainLeft, float gainRight, const float* masterGain,
             const float* panGainLeft, const float* panGainRight, float* __restrict left,
             float* __restrict right) const
    {
#ifdef TROV_WIDE_TARGET
        if (widevectors::inUse())
        {
            mixWide<Quality>(count, gainLeft, gainRight, masterGain, panGainLeft, panGainRight,
                             left, right);
            return;
        }
#endif
        mixSamples<Quality>(count, gainLeft, gainRight, masterGain, panGainLeft, panGainRight, left,
                            right);
    }

private:
#ifdef TROV_WIDE_TARGET
    template <int Quality>
    TROV_WIDE_TARGET void mixWide(std::int32_t count, float gainLeft, float gainRight,
                                  const float* masterGain, const float* panGainLeft,
                                  const float* panGainRight, float* __restrict left,
                                  float* __restrict right) const
    {
        mixSamples<Quality>(count, gainLeft, gainRight, masterGain, panGainLeft, panGainRight, left,
                            right);
    }
#endif

    template <int Quality>
    TROV_ALWAYS_INLINE void mixSamples(std::int32_t count, float gainLeft, float gainRight,
                                       const float* masterGain, const float* panGainLeft,
                                       const float* panGainRight, float* __restrict left,
                                       float* __restrict right) const
    {
        constexpr int c = Mono ? 1 : 2;
        for (std::int32_t k = 0; k < count; ++k)
        {
            const Sample* w = windows[k].values;
            const float fraction = fractions[k];
            const std::uint32_t wholeMask = wholeMaskOf(fraction);
            const float x0 = FrameSource::toFloat(w[c]);
            // A whole position is the frame itself.
            float l = selectWhole(wholeMask, x0,
                                  interpolateAs<Quality>(fraction, FrameSource::toFloat(w[0]), x0,
                                                         FrameSource::toFloat(w[2 * c]),
                                                         FrameSource::toFloat(w[3 * c])));
            float r = l;
            if (!Mono)
            {
                const float y0 = FrameSource::toFloat(w[c + 1]);
                r = selectWhole(wholeMask, y0,
                                interpolateAs<Quality>(fraction, FrameSource::toFloat(w[1]), y0,
                                                       FrameSource::toFloat(w[2 * c + 1]),
                                                       FrameSource::toFloat(w[3 * c + 1])));
            }
            l *= envelopes[k];
            r *= envelopes[k];
            // The gains are floats here: the float product rounds exactly like the double
            // product of the per-sample steps.
            l *= gainLeft;
            r *= gainRight;
            left[k] += l * masterGain[k] * panGainLeft[k];
            right[k] += r * masterGain[k] * panGainRight[k];
        }
    }
};

/**
    Steady stepping without rounding: while the increment stays the same, every position a
    run reaches is position + j × increment, exactly as j additions one after another give it,
    when every such sum is exact. It is when the position, the increment and the loop points
    (whole frames) are multiples of a common grain, every value stays below 2^53 grains and
    j × increment is exact. Increments are float products of 24 significant bits: a note played
    at one pitch, a quarter of the sample's speed or more, qualifies at any position below 2^28
    frames; after its pitch moved, the position's finer grain lowers that bound, and a
    position that does not qualify is stepped one addition after another. Positions that
    qualify are independent of each other and computed side by side, below 2^31 frames so that
    their whole frames fit 32 bits.
*/
class ExactSteps
{
public:
    /** True when every step a run takes from position by increment is an exact sum. */
    static bool holdFor(const PositionLimits& limits, double position, double increment)
    {
        if (!(increment > 0.0) || !(position >= 0.0))
            return false;
        int grain = 0; // a whole frame: the loop points' grain
        int incrementBits = 0;
        if (!lowestBitOf(increment, grain, incrementBits) ||
            incrementBits > significandBits - runStepBits) // j × increment is exact
            return false;
        int positionBits = 0;
        if (position > 0.0 && !lowestBitOf(position, grain, positionBits))
            return false;
        // A crude bound on every value computed from here, wraps included.
        const double highest =
            position + limits.end + limits.loopStart + limits.loopEnd + (runSteps + 2) * increment;
        return highest < powerOfTwo(significandBits + grain) && highest < positionLimit;
    }

    /**
        holdFor a position that neither wraps nor ends, such as a streaming voice's count of
        frames played.
    */
    static bool holdFor(double position, double increment)
    {
        return holdFor(PositionLimits{false, 0.0, 0.0, 0.0}, position, increment);
    }

    /** How many of the steps j = 1 .. maxSteps reach a position below limit (exact sums). */
    static std::int32_t stepsBelow(double from, double increment, double limit,
                                   std::int32_t maxSteps)
    {
        if (maxSteps <= 0 || !(from + increment < limit))
            return 0;
        const double estimate = (limit - from) / increment;
        std::int32_t steps =
            estimate >= maxSteps ? maxSteps : std::max(1, static_cast<std::int32_t>(estimate));
        while (steps > 1 && !(from + steps * increment < limit))
            --steps;
        while (steps < maxSteps && from + (steps + 1) * increment < limit)
            ++steps;
        return steps;
    }

private:
    static constexpr double positionLimit = 0x1p31;
    static constexpr std::int32_t runSteps = VoiceRunValues::maxSamples;
    static constexpr int runStepBits = 9; // runSteps + 2 < 2^9
    static constexpr int significandBits = 53;

    /** 2^exponent for exponents of normal doubles; 0 below them. */
    static double powerOfTwo(int exponent)
    {
        if (exponent < -1022)
            return 0.0;
        const auto bits = static_cast<std::uint64_t>(std::min(exponent, 1023) + 1023) << 52;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    /**
        For a positive normal value: lowers grain to the exponent of its lowest set bit when
        that is finer, and gives the count of its significant bits; false for other values.
    */
    static bool lowestBitOf(double value, int& grain, int& significantBits)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        const auto exponentField = static_cast<int>((bits >> 52) & 0x7FF);
        if (exponentField == 0 || exponentField == 0x7FF)
            return false;
        const std::uint64_t significand =
            (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        const int trailingZeros = __builtin_ctzll(significand);
        significantBits = significandBits - trailingZeros;
        grain = std::min(grain, exponentField - 1075 + trailingZeros);
        return true;
    }
};

/**
    The whole frames and fractions of count positions at + j × increment, for steps that
    ExactSteps allows from at: each computed on its own, side by side, exactly as the steps one
    after another reach them.
*/
void steadyPositions(double at, double increment, std::int32_t count, std::int32_t* wholes,
                     float* fractions);

/**
    The windows around count whole frames, all of them within the stored frames, counted from
    the frame whose window starts at frames; two windows moved at a time, so that a run's
    windows take half as many stores.
*/
template <typename Sample, bool Mono>
TROV_ALWAYS_INLINE void copyWindowPairs(const Sample* frames, const std::int32_t* wholes,
                                        std::int32_t count,
                                        FrameWindow<Sample, Mono>* __restrict windows)
{
    // Whole frames go up to 2^31: their value offsets need more than 32 bits.
    constexpr std::ptrdiff_t channels = Mono ? 1 : 2;
    std::int32_t j = 0;
    for (; j + 1 < count; j += 2)
    {
        FrameWindow<Sample, Mono> pair[2];
        pair[0].copyFrom(frames + wholes[j] * channels);
        pair[1].copyFrom(frames + wholes[j + 1] * channels);
        std::memcpy(windows + j, pair, sizeof pair);
    }
    if (j < count)
        windows[j].copyFrom(frames + wholes[j] * channels);
}

/**
    Gathers from a whole-sample zone's memory: the frames around each position come straight
    from memory while all four lie inside it. The edges are left to the per-sample steps.
*/
template <int Quality, typename Sample, bool Mono> class MemoryFrames
{
public:
    static constexpr int quality = Quality;
    using Window = FrameWindow<Sample, Mono>;
    using Gathered = GatheredRun<Sample, Mono>;

    explicit MemoryFrames(const FrameSource& memory)
        : data(memory.data<Sample>()),
          lastInner(data != nullptr && memory.frames >= 3 ? memory.frames - 3 : 0)
    {
    }

    /**
        Gathers the raw frames around the positions of up to count samples, stepping the
        position (by increments[k] when the pitch follows, else by increment); stops before a
        sample that reaches the end point or whose frames do not all lie inside the memory.
    */
    template <bool PitchFollows>
    std::int32_t gatherRun(const PositionLimits& limits, double& position, double& increment,
                           const double* increments, std::int32_t count, Window* __restrict windows,
                           float* __restrict fractions) const
    {
        if (!PitchFollows && ExactSteps::holdFor(limits, position, increment))
            return gatherSteady(limits, position, increment, count, windows, fractions);
        double at = position;
        std::int32_t k = 0;
        for (; k < count; ++k)
        {
            const double nextIncrement = PitchFollows ? increments[k] : increment;
            if (!gatherOne(limits, at, nextIncrement, windows[k], fractions[k]))
                break;
        }
        position = at;
        if (PitchFollows && k > 0)
            increment = increments[k - 1];
        return k;
    }

    void store() {}
    void load() {}

private:
    /** One sample: its frames and fraction, and the position after it; false to stop. */
    bool gatherOne(const PositionLimits& limits, double& at, double increment, Window& window,
                   float& fraction) const
    {
        double next;
        if (!limits.step(at, increment, next))
            return false;
        const std::uint64_t index = wholeFramesOf(at);
        if (index - 1 >= lastInner)
            return false;
        window.copyFrom(data + (index - 1) * (Mono ? 1 : 2));
        fraction = static_cast<float>(at - static_cast<double>(index));
        at = next;
        return true;
    }

    /**
        gatherRun at a steady increment whose sums are exact: between the samples that wrap,
        end or leave the memory, the positions are computed side by side.
    */
    std::int32_t gatherSteady(const PositionLimits& limits, double& position, double increment,
                              std::int32_t count, Window* __restrict windows,
                              float* __restrict fractions) const
    {
        std::int32_t wholes[Gathered::capacity];
        const double plainLimit = limits.loops ? std::min(limits.loopEnd, limits.end) : limits.end;
        const double innerEnd = static_cast<double>(lastInner) + 1.0;
        double at = position;
        std::int32_t k = 0;
        while (k < count)
        {
            const std::int32_t plain = plainSteps(at, increment, plainLimit, innerEnd, count - k);
            if (plain > 0)
            {
                // Counted from frame 1, whose window starts at data: taking 1 off is exact (the
                // position is a multiple of a grain of at most a frame), so the fractions are
                // the positions' own.
                steadyPositions(at - 1.0, increment, plain, wholes, fractions + k);
                copyWindowPairs(data, wholes, plain, windows + k);
                at += plain * increment;
                k += plain;
            }
            if (k == count || !gatherOne(limits, at, increment, windows[k], fractions[k]))
                break;
            ++k;
        }
        position = at;
        return k;
    }

    /** Samples from at on that step without wrapping or ending, all four frames in memory. */
    static std::int32_t plainSteps(double at, double increment, double plainLimit, double innerEnd,
                                   std::int32_t maxSteps)
    {
        if (!(at >= 1.0 && at < innerEnd))
            return 0;
        const std::int32_t inside =
            1 + ExactSteps::stepsBelow(at, increment, innerEnd, maxSteps - 1);
        return std::min(inside, ExactSteps::stepsBelow(at, increment, plainLimit, maxSteps));
    }

    const Sample* data;
    std::uint64_t lastInner; // index - 1 below this: all four frames inside the memory
};

/**
    Reads through the voice's virtual frame operations, which are the reference for every
    voice and configuration; the per-sample steps read this way.
*/
class VirtualFrames
{
public:
    explicit VirtualFrames(MVoice& reader) : voice(reader) {}
    void operator()(double position, double, float& left, float& right)
    {
        voice.getInterpolatedFrame(position, left, right);
    }
    void store() {}
    void load() {}

private:
    MVoice& voice;
};

/** Adds the frames that sound to an output pair, scaled by the run's mix gains. */
struct MixOutput
{
    float* left;
    float* right;
    const VoiceRunInputs& inputs;

    void operator()(std::int32_t s, float l, float r, bool sounds) const
    {
        if (!sounds)
            return;
        left[s] += l * inputs.masterGain[s] * inputs.panGainLeft[s];
        right[s] += r * inputs.masterGain[s] * inputs.panGainRight[s];
    }
};

/** Hands one frame back as render does, whether or not the voice still sounds. */
struct StoreOutput
{
    float& left;
    float& right;

    void operator()(std::int32_t, float l, float r, bool) const
    {
        left = l;
        right = r;
    }
};

/** The compile-time shape of a voice's reading: quality, sample type and channel count. */
template <int Quality, typename Sample, bool Mono> struct Layout
{
    static constexpr int quality = Quality;
    using SampleType = Sample;
    static constexpr bool mono = Mono;
};

template <int Quality, typename Sample, typename Fn> std::int32_t withWidth(bool mono, Fn&& fn)
{
    return mono ? fn(Layout<Quality, Sample, true>{}) : fn(Layout<Quality, Sample, false>{});
}

template <int Quality, typename Fn> std::int32_t withSample(bool sixteenBit, bool mono, Fn&& fn)
{
    return sixteenBit ? withWidth<Quality, std::int16_t>(mono, fn)
                      : withWidth<Quality, float>(mono, fn);
}

/**
    Calls fn with the Layout of a quality 0..2, sample type and channel count, so that each
    combination gets its own inner loops; false when the quality has none. Voices reach it
    through MVoice::renderLaidOut.
*/
template <typename Fn>
bool withLayout(std::int32_t quality, bool sixteenBit, bool mono, Fn&& fn, std::int32_t& result)
{
    switch (quality)
    {
    case 0:
        result = withSample<0>(sixteenBit, mono, fn);
        return true;
    case 1:
        result = withSample<1>(sixteenBit, mono, fn);
        return true;
    case 2:
        result = withSample<2>(sixteenBit, mono, fn);
        return true;
    default:
        return false;
    }
}
} // namespace voicesteps

/** The note's state in locals and the values a run reads once. */
struct MVoice::RunState
{
    double position;
    double increment;
    double gainLeft;
    double gainRight;
    float envelope;
    float glideRatio;
    bool attacking;
    bool releasing;

    voicesteps::EnvelopeCoefficients envelopeCoefficients;
    double targetLeft;
    double targetRight;
    float glideDuration;
    float glideStep;
    float glideTarget;
    float baseRatio;
    bool loops;
    double loopStart;
    double loopEnd;
    double end;
};

inline MVoice::RunState MVoice::loadRunState() const
{
    RunState s;
    s.position = position;
    s.increment = increment;
    s.gainLeft = gainLeft;
    s.gainRight = gainRight;
    s.envelope = envelope;
    s.glideRatio = glideRatio;
    s.attacking = attacking;
    s.releasing = releasing;

    const ZoneCoefficients& zoneValues = zone->coefficients();
    s.envelopeCoefficients =
        voicesteps::envelopeOf(zoneValues, stealing || fastReleasing, fastReleaseCoefficient);
    s.targetLeft = voicesteps::targetGain(zoneValues.panLeft, zoneValues, velocityGain);
    s.targetRight = voicesteps::targetGain(zoneValues.panRight, zoneValues, velocityGain);
    s.glideDuration = glideDuration;
    s.glideStep = glideStep;
    s.glideTarget = glideTarget;
    s.baseRatio = static_cast<float>(baseRatio);
    const ZoneSettings& points = zone->settings;
    s.loops = points.loopMode == LoopMode::Loop;
    s.loopStart = static_cast<double>(points.loopStart.load());
    s.loopEnd = static_cast<double>(points.loopEnd.load());
    s.end = static_cast<double>(points.end.load());
    return s;
}

inline void MVoice::storeRunState(const RunState& s)
{
    position = s.position;
    increment = s.increment;
    gainLeft = s.gainLeft;
    gainRight = s.gainRight;
    envelope = s.envelope;
    glideRatio = s.glideRatio;
    attacking = s.attacking;
}

template <typename Frames, typename Output>
std::int32_t MVoice::runSteps(Frames& frames, Output& output, const VoiceRunInputs& inputs,
                              std::int32_t from, std::int32_t to, bool& finished)
{
    RunState s = loadRunState();
    // Finishing may start a queued note: the rest of the sample continues with its state.
    auto finishInRun = [&](std::int32_t sample)
    {
        storeRunState(s);
        frames.store();
        finishAt({inputs.pitchRatio[sample], inputs.lfoPitchRatio[sample]});
        s = loadRunState();
        frames.load();
    };

    for (std::int32_t i = from; i < to; ++i)
    {
        float left = 0.0f, right = 0.0f;
        // The frame operations read the voice's own position and increment.
        position = s.position;
        increment = s.increment;
        frames(s.position, s.increment, left, right);

        finished = false;
        if (voicesteps::stepEnvelope(s.envelope, s.releasing, s.attacking, s.envelopeCoefficients))
        {
            finishInRun(i);
            finished = true;
        }
        left *= s.envelope;
        right *= s.envelope;

        s.gainLeft = voicesteps::rampToward(s.gainLeft, s.targetLeft);
        s.gainRight = voicesteps::rampToward(s.gainRight, s.targetRight);
        left = static_cast<float>(left * s.gainLeft);
        right = static_cast<float>(right * s.gainRight);

        if (s.glideDuration > 0.0f)
        {
            if (std::fabs(s.glideStep) > std::fabs(s.glideTarget - s.glideRatio))
                s.glideRatio = s.glideTarget;
            else
                s.glideRatio += s.glideStep;
        }
        if (s.glideDuration > 0.0f || inputs.pitchMoves[i])
            s.increment = voicesteps::pitchIncrementOf(
                s.baseRatio, s.glideRatio, inputs.pitchRatio[i], inputs.lfoPitchRatio[i]);

        double next = s.position + s.increment;
        if (s.loops && next >= s.loopEnd)
            next = s.loopStart + (next - s.loopEnd);
        s.position = next;
        if (s.position >= s.end)
        {
            finishInRun(i);
            finished = true;
        }

        if (finished)
        {
            output(i, left, right, active);
            storeRunState(s);
            frames.store();
            return i + 1;
        }
        output(i, left, right, true);
    }
    storeRunState(s);
    frames.store();
    return to;
}

namespace voicesteps
{
/**
    Envelope levels after each of up to count steps, stopping before a step that would finish
    the note. A step that leaves level and stage as they were leaves them so for good: the rest
    is filled without stepping. Returns the steps taken; attackEndsAt is the step after which
    the attack ended, or count when it did not.
*/
inline std::int32_t stepEnvelopes(float envelope, bool releasing, bool attacking,
                                  const EnvelopeCoefficients& c, float* levels, std::int32_t count,
                                  std::int32_t& attackEndsAt)
{
    attackEndsAt = count;
    for (std::int32_t k = 0; k < count; ++k)
    {
        const float before = envelope;
        const bool wasAttacking = attacking;
        if (stepEnvelope(envelope, releasing, attacking, c))
            return k;
        levels[k] = envelope;
        if (wasAttacking && !attacking)
            attackEndsAt = k;
        if (attacking == wasAttacking && std::memcmp(&before, &envelope, sizeof envelope) == 0)
        {
            std::fill(levels + k + 1, levels + count, envelope);
            return count;
        }
    }
    return count;
}

} // namespace voicesteps

template <typename Frames>
std::int32_t MVoice::runGathered(Frames& frames, const VoiceRunInputs& inputs, std::int32_t from,
                                 std::int32_t to, float* left, float* right)
{
    RunState s = loadRunState();
    // Ramping gains multiply in double precision: those samples take the per-sample steps.
    const auto gainLeftNow = static_cast<float>(s.gainLeft);
    const auto gainRightNow = static_cast<float>(s.gainRight);
    if (s.gainLeft != s.targetLeft || s.gainRight != s.targetRight ||
        static_cast<double>(gainLeftNow) != s.gainLeft ||
        static_cast<double>(gainRightNow) != s.gainRight)
        return from;
    // Gathered positions stay below the end point, so they convert to whole frames as
    // signed integers.
    if (!(s.end <= voicesteps::maxGatheredPosition && s.position < s.end))
        return from;

    // A run is at most maxSamples long: one pass covers it.
    typename Frames::Gathered gathered;
    double increments[Frames::Gathered::capacity];
    float glideRatios[Frames::Gathered::capacity];
    const std::int32_t wanted = std::min(Frames::Gathered::capacity, to - from);

    // The note's state over the run, first what needs no frames: the envelope (up to a step
    // that would finish the note) and the pitch.
    std::int32_t attackEndsAt = wanted;
    const std::int32_t stepped =
        voicesteps::stepEnvelopes(s.envelope, s.releasing, s.attacking, s.envelopeCoefficients,
                                  gathered.envelopes, wanted, attackEndsAt);
    const bool pitchFollows = s.glideDuration > 0.0f || inputs.anyPitchMoves;
    if (pitchFollows)
        followPitch(s, inputs, from, stepped, increments, glideRatios);
    // Then the positions, up to one that reaches the end or whose frames cannot be gathered
    // directly.
    const voicesteps::PositionLimits limits{s.loops, s.loopStart, s.loopEnd, s.end};
    double runIncrement = s.increment;
    const std::int32_t n =
        pitchFollows
            ? frames.template gatherRun<true>(limits, s.position, runIncrement, increments, stepped,
                                              gathered.windows, gathered.fractions)
            : frames.template gatherRun<false>(limits, s.position, runIncrement, increments,
                                               stepped, gathered.windows, gathered.fractions);
    gathered.template mix<Frames::quality>(n, gainLeftNow, gainRightNow, inputs.masterGain + from,
                                           inputs.panGainLeft + from, inputs.panGainRight + from,
                                           left + from, right + from);
    if (n > 0)
    {
        s.envelope = gathered.envelopes[n - 1];
        s.attacking = s.attacking && attackEndsAt >= n;
        s.increment = runIncrement;
        if (pitchFollows)
            s.glideRatio = glideRatios[n - 1];
    }
    storeRunState(s);
    frames.store();
    return from + n;
}

template <template <int, typename, bool> class Reader, typename... Arguments>
std::int32_t MVoice::renderLaidOut(bool shortSamples, const VoiceRunInputs& inputs,
                                   std::int32_t from, std::int32_t to, float* left, float* right,
                                   Arguments&... readerArguments)
{
    std::int32_t next = to;
    const bool laidOut = voicesteps::withLayout(
        interpolationQuality, shortSamples, mono,
        [&](auto layout)
        {
            using L = decltype(layout);
            Reader<L::quality, typename L::SampleType, L::mono> frames(readerArguments...);
            return renderWith(frames, inputs, from, to, left, right);
        },
        next);
    return laidOut ? next : renderRunGeneric(inputs, from, to, left, right);
}

inline void MVoice::followPitch(const RunState& s, const VoiceRunInputs& inputs, std::int32_t first,
                                std::int32_t count, double* increments, float* glideRatios) const
{
    float ratio = s.glideRatio;
    double stepIncrement = s.increment;
    for (std::int32_t k = 0; k < count; ++k)
    {
        if (s.glideDuration > 0.0f)
        {
            if (std::fabs(s.glideStep) > std::fabs(s.glideTarget - ratio))
                ratio = s.glideTarget;
            else
                ratio += s.glideStep;
        }
        if (s.glideDuration > 0.0f || inputs.pitchMoves[first + k])
            stepIncrement = voicesteps::pitchIncrementOf(
                s.baseRatio, ratio, inputs.pitchRatio[first + k], inputs.lfoPitchRatio[first + k]);
        increments[k] = stepIncrement;
        glideRatios[k] = ratio;
    }
}

template <typename Frames>
std::int32_t MVoice::renderWith(Frames& frames, const VoiceRunInputs& inputs, std::int32_t from,
                                std::int32_t to, float* left, float* right)
{
    voicesteps::MixOutput output{left, right, inputs};
    std::int32_t i = from;
    while (i < to)
    {
        const std::int32_t stoppedAt = runGathered(frames, inputs, i, to, left, right);
        if (stoppedAt == to)
            return to;
        // The samples that cannot be gathered take the per-sample steps through the frame
        // operations. Past an edge or a finishing sample one step is enough; ramping gains
        // take a few.
        // runGathered has stored what it moved (or moved nothing).
        const std::int32_t steps = stoppedAt == i ? 16 : 1;
        voicesteps::VirtualFrames stepped(*this);
        bool finished = false;
        i = runSteps(stepped, output, inputs, stoppedAt, std::min(to, stoppedAt + steps), finished);
        if (finished)
            return i;
        frames.load();
    }
    return to;
}
