#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingThread.h"
#include "engine/VoiceSteps.h"
#include "platform/ZeroedPages.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

MDSVoice::MDSVoice(MInstrument& owner, std::int32_t frames, bool useSixteenBit)
    : MVoice(owner), halfFrames(frames), halvesSixteenBit(useSixteenBit)
{
    // Room for two channels per half, zeroed by the allocator: no page is touched before a
    // fill writes it. A failed allocation leaves the voice without halves instead of
    // throwing into the host.
    const std::size_t values = static_cast<std::size_t>(halfFrames) * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (halvesSixteenBit)
            shortHalves[half].allocate(values);
        else
            floatHalves[half].allocate(values);
    }
    // The silence is read by the audio thread at an underrun: mapped now, so that the first
    // one takes no page faults there.
    if (halvesSixteenBit)
    {
        silentShorts = allocateZeroed<std::int16_t>(values);
        trov::mapForReading(silentShorts.get(), silentShorts ? values * sizeof(std::int16_t) : 0);
    }
    else
    {
        silentFloats = allocateZeroed<float>(values);
        trov::mapForReading(silentFloats.get(), silentFloats ? values * sizeof(float) : 0);
    }
}

MDSVoice::~MDSVoice()
{
    // A fill in progress holds the mutex; wait for it before the halves go.
    std::lock_guard<std::mutex> lock(mutex);
}

bool MDSVoice::hasBuffers() const
{
    if (halvesSixteenBit)
        return shortHalves[0].isAllocated() && shortHalves[1].isAllocated();
    return floatHalves[0].isAllocated() && floatHalves[1].isAllocated();
}

std::int32_t MDSVoice::getPendingRequests() const
{
    return static_cast<std::int32_t>(requests.pending());
}

bool MDSVoice::canStream(const MZone* streamedZone) const
{
    // The zone writes preloadFrames frames per block: they must fit the halves.
    return streamedZone != nullptr && hasBuffers() &&
           streamedZone->getPreloadFrames() == halfFrames;
}

std::uint64_t MDSVoice::positionAfterPreload() const
{
    const ZoneSettings& points = zone->settings;
    const std::uint64_t start = points.start;
    const std::uint64_t afterPreload = start + static_cast<std::uint64_t>(halfFrames);
    const std::uint64_t loopStart = points.loopStart;
    const std::uint64_t loopEnd = points.loopEnd;
    if (points.loopMode >= LoopMode::Loop && afterPreload > loopEnd && loopEnd > loopStart)
        return loopStart + (afterPreload - loopEnd) % (loopEnd - loopStart);
    return afterPreload;
}

bool MDSVoice::startNote(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity,
                         std::uint8_t newChannel)
{
    if (newZone == nullptr)
        return false;
    if (stealing || active)
        return MVoice::startNote(newZone, newNote, velocity, newChannel);

    const bool started = MVoice::startNote(newZone, newNote, velocity, newChannel);
    // The halves decide the geometry of the stream, whatever the settings say now.
    bufferFrames = halfFrames;
    sixteenBit = halvesSixteenBit;
    streamPosition = 0.0;
    halfTest = HalfTest{-HUGE_VAL, static_cast<double>(halfFrames)};
    currentHalf = -1;
    currentPart = -1;
    currentPartFrames = nullptr;
    underrunPart = -1;
    wakeDue = false;
    if (!started)
        return started;

    // Every new note is a new generation, whether it streams or not: no half filled for an
    // earlier note is ever taken for one of this note's parts.
    const bool streams = canStream(zone);
    if (streams)
    {
        // The streaming thread takes the zone and position over when it sees the generation.
        restartZone.store(zone, std::memory_order_relaxed);
        restartPosition.store(positionAfterPreload(), std::memory_order_relaxed);
    }
    // The first request asks for both halves.
    generation = requests.restart(streams ? 1 : 0);
    if (streams)
        wakeStreamingThread();
    return started;
}

void MDSVoice::requestFill()
{
    requests.add();
    if (servedSynchronously)
    {
        serviceStream();
        return;
    }
    // The refill is needed only once the voice has played the other half: the streaming
    // thread is woken by the time the voice is a quarter of the way into it, unless another
    // voice's wake-up has had the request served by then. Refills of many voices thus share
    // wake-ups and passes, and the fill keeps three quarters of a half's time.
    wakeDue = true;
    wakeDueAt = streamPosition + 0.25 * static_cast<double>(halfFrames);
}

void MDSVoice::wakeIfDue()
{
    // The instrument wakes the thread when the run is rendered: a voice that reaches its due
    // point within the next run asks now, so that the wake-up never comes later than the due
    // point (runs are at most maxSamples long).
    const double reach = increment * VoiceRunValues::maxSamples;
    if (!wakeDue || streamPosition + reach < wakeDueAt)
        return;
    wakeDue = false;
    if (requests.pending() > 0)
        instrument.askForStreamingPass();
}

void MDSVoice::wakeStreamingThread()
{
    if (servedSynchronously)
        serviceStream();
    else
        requestStreamingPass();
}

void MDSVoice::getInterpolatedFrame(double, float& left, float& right)
{
    MVoice::getInterpolatedFrame(streamPosition, left, right);
    streamPosition += increment;
    const double frames = static_cast<double>(halfFrames);
    if (streamPosition < frames)
        return;
    const auto h =
        static_cast<std::int32_t>(std::fmod(std::floor((streamPosition - frames) / frames), 2.0));
    if (h != currentHalf)
        enterHalf(h);
    wakeIfDue();
}

void MDSVoice::enterHalf(std::int32_t half)
{
    // Keep the last frame of the part just finished: the first interpolation of the next
    // part reads it as its previous frame.
    partSource(currentPart).read(static_cast<std::uint64_t>(halfFrames - 1), lastLeft, lastRight);
    const std::int64_t finished = currentPart;
    // Parts follow each other in the halves; a first step past the whole of part 0 lands on
    // part 1, in half 1.
    currentPart = finished < 0 ? half : finished + 1;
    currentPartFrames = nullptr;
    currentHalf = half;
    if (finished < 0)
        return;
    // The half just left is refilled with the part after the one in the other half.
    const std::uint64_t ticket = streamTicket(generation, static_cast<std::uint32_t>(finished));
    if (halvesSixteenBit)
        shortHalves[finished & 1].release(ticket);
    else
        floatHalves[finished & 1].release(ticket);
    if (canStream(zone))
        requestFill();
}

template <> const std::int16_t* MDSVoice::readyData<std::int16_t>(std::int64_t part) const
{
    if (!halvesSixteenBit || part < 0)
        return nullptr;
    return shortHalves[part & 1].readyData(
        streamTicket(generation, static_cast<std::uint32_t>(part)));
}

template <> const float* MDSVoice::readyData<float>(std::int64_t part) const
{
    if (halvesSixteenBit || part < 0)
        return nullptr;
    return floatHalves[part & 1].readyData(
        streamTicket(generation, static_cast<std::uint32_t>(part)));
}

template <> const std::int16_t* MDSVoice::silence<std::int16_t>() const
{
    return silentShorts.get();
}

template <> const float* MDSVoice::silence<float>() const
{
    return silentFloats.get();
}

FrameSource MDSVoice::partSource(std::int64_t part)
{
    if (zone == nullptr)
        return FrameSource{};
    if (part < 0)
        return zone->getFrameSource();
    FrameSource source;
    source.shorts = readyData<std::int16_t>(part);
    source.floats = readyData<float>(part);
    if (source.shorts == nullptr && source.floats == nullptr)
    {
        countUnderrun(part);
        return FrameSource{};
    }
    source.frames = static_cast<std::uint64_t>(halfFrames);
    source.channels = zone->getNumChannels();
    return source;
}

void MDSVoice::countUnderrun(std::int64_t part)
{
    // Parts only move on within a note: one that is missing is counted once, however often
    // the reads go back and forth between it and the next (interpolation between frames).
    if (part <= underrunPart)
        return;
    underrunPart = part;
    underruns.store(underruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void MDSVoice::getFrame(std::uint64_t index, float& left, float& right, bool otherHalf)
{
    // The other half holds the part after the current one (half 0 after the preload).
    partSource(otherHalf ? currentPart + 1 : currentPart).read(index, left, right);
}

/**
    Gathers from the stream as getInterpolatedFrame reads it, with the stream position, the
    half-switch test and the current part's frames kept in the reader for the run. The frames
    around a position come from one of three stretches of the part: its inside, read in place,
    where all four lie in the part; its first frame, whose previous frame is the one the voice
    kept from the part before; its last two frames, whose next frames begin the other half.
    The edges are copied into small seams once per run (the end's only once the other half is
    there), so that every stretch is read the same way. A part that is not there is left to
    the per-sample steps, which play it as silence.
*/
template <int Quality, typename Sample, bool Mono> class MDSVoice::StreamFrames
{
public:
    static constexpr int quality = Quality;
    using Window = voicesteps::FrameWindow<Sample, Mono>;
    using Gathered = voicesteps::GatheredRun<Sample, Mono>;

    explicit StreamFrames(MDSVoice& streamed) : voice(streamed) { load(); }

    /**
        Gathers the raw frames around the stream positions of up to count samples while the
        voice's position steps as in MemoryFrames::gatherRun; stops before a sample that reaches
        the end point or whose frames cannot be gathered. The stream advances after each
        gathered sample as after a read, switching halves on the way.
    */
    template <bool PitchFollows>
    std::int32_t gatherRun(const voicesteps::PositionLimits& limits, double& position,
                           double& increment, const double* increments, std::int32_t count,
                           Window* __restrict windows, float* __restrict fractions)
    {
        // The walk's state in locals, so that the loops keep it in registers.
        Walk walk{position, streamPosition, std::min(checkFrom, voicesteps::maxGatheredPosition),
                  current};
        std::int32_t k = 0;
        if (!PitchFollows && voicesteps::ExactSteps::holdFor(limits, position, increment) &&
            voicesteps::ExactSteps::holdFor(streamPosition, increment))
            k = gatherSteady(limits, walk, increment, count, windows, fractions);
        else
            while (k < count &&
                   gatherOne(limits, walk, increment, PitchFollows ? increments[k] : increment,
                             windows[k], fractions[k]))
                ++k;
        position = walk.at;
        streamPosition = walk.streamed;
        current = walk.stretch;
        return k;
    }

    void store()
    {
        voice.streamPosition = streamPosition;
        voice.halfTest = {nextQuotient, checkFrom};
        voice.wakeIfDue();
        prefetchRun();
    }

    void load()
    {
        streamPosition = voice.streamPosition;
        wrap = static_cast<std::uint64_t>(voice.bufferFrames);
        frames = static_cast<double>(voice.halfFrames);
        // The half test goes on where the last run left it (HalfTest).
        nextQuotient = voice.halfTest.nextQuotient;
        checkFrom = voice.halfTest.from;
        refreshSources();
    }

private:
    static constexpr std::uint64_t channels = Mono ? 1 : 2;
    /** Smallest part with seams: its first frame, inside and last two frames do not overlap. */
    static constexpr std::uint64_t seamedFrames = 4;

    /**
        Frames that windows are read from for the whole stream frames firstWhole ..
        firstWhole + span: the window of frame w starts at frames + (w - firstWhole) × channels.
    */
    struct Stretch
    {
        const Sample* frames = nullptr;
        std::uint64_t firstWhole = ~std::uint64_t{0}; // none: every frame leaves it
        std::uint64_t span = 0;
    };

    /** Where a run has got to: the voice's position, the stream's, the next half test. */
    struct Walk
    {
        double at;
        double streamed;
        double check; // the stream position from which the half is tested
        Stretch stretch;
    };

    /**
        One sample: its frames and fraction, then the positions after it, switching halves
        when the stream reaches the next one; false, and nothing moved, to stop before it.
    */
    TROV_ALWAYS_INLINE bool gatherOne(const voicesteps::PositionLimits& limits, Walk& walk,
                                      double& increment, double nextIncrement, Window& window,
                                      float& fraction)
    {
        // Stream positions stay below maxGatheredPosition, so they convert to whole frames.
        if (!(walk.streamed < voicesteps::maxGatheredPosition))
            return false;
        double next;
        if (!limits.step(walk.at, nextIncrement, next))
            return false;
        const std::uint64_t whole = voicesteps::wholeFramesOf(walk.streamed);
        if (whole - walk.stretch.firstWhole > walk.stretch.span &&
            !findStretch(whole, walk.stretch))
            return false;
        window.copyFrom(walk.stretch.frames + (whole - walk.stretch.firstWhole) * channels);
        fraction = static_cast<float>(walk.streamed - static_cast<double>(whole));
        // The stream moves by the increment the sample starts with.
        walk.streamed += increment;
        walk.at = next;
        increment = nextIncrement;
        if (walk.streamed >= walk.check)
            passCheck(walk);
        return true;
    }

    /** The half test once the stream has come near the next half. */
    void passCheck(Walk& walk)
    {
        streamPosition = walk.streamed;
        if (testHalf())
            walk.stretch = current;
        walk.check = std::min(checkFrom, voicesteps::maxGatheredPosition);
    }

    /**
        gatherRun at a steady increment whose sums are exact for both positions: the samples
        that read inside one stretch and neither wrap, end nor reach the half test are computed
        side by side; the others, at the edges of a part, are gathered one by one.
    */
    std::int32_t gatherSteady(const voicesteps::PositionLimits& limits, Walk& walk,
                              double& increment, std::int32_t count, Window* __restrict windows,
                              float* __restrict fractions)
    {
        std::int32_t wholes[Gathered::capacity];
        const double plainLimit = limits.loops ? std::min(limits.loopEnd, limits.end) : limits.end;
        std::int32_t k = 0;
        while (k < count)
        {
            const std::int32_t plain = plainSteps(walk, increment, plainLimit, count - k);
            if (plain > 0)
            {
                // Positions counted from the stretch's first whole frame index its frames
                // directly. Taking that frame off is exact, and so are the steps from there:
                // every value is a multiple of the same grain below the bound that ExactSteps
                // checked, so the fractions are those of the stream positions themselves.
                const double first = static_cast<double>(walk.stretch.firstWhole);
                voicesteps::steadyPositions(walk.streamed - first, increment, plain, wholes,
                                            fractions + k);
                voicesteps::copyWindowPairs(walk.stretch.frames, wholes, plain, windows + k);
                walk.at += plain * increment;
                walk.streamed += plain * increment;
                k += plain;
                if (walk.streamed >= walk.check)
                    passCheck(walk);
                if (k == count)
                    break;
            }
            if (!gatherOne(limits, walk, increment, increment, windows[k], fractions[k]))
                break;
            ++k;
        }
        return k;
    }

    /**
        Samples from the walk's place on that read inside its stretch and stay below the half
        test, and whose steps neither wrap nor end.
    */
    static std::int32_t plainSteps(const Walk& walk, double increment, double plainLimit,
                                   std::int32_t maxSteps)
    {
        const Stretch& stretch = walk.stretch;
        const auto first = static_cast<double>(stretch.firstWhole);
        const double streamLimit =
            std::min(first + static_cast<double>(stretch.span) + 1.0, walk.check);
        if (!(walk.streamed >= first && walk.streamed < streamLimit))
            return 0;
        const std::int32_t inside = 1 + voicesteps::ExactSteps::stepsBelow(
                                            walk.streamed, increment, streamLimit, maxSteps - 1);
        return std::min(
            inside, voicesteps::ExactSteps::stepsBelow(walk.at, increment, plainLimit, maxSteps));
    }

    /**
        Asks for the cache lines that a whole run at the voice's increment reads, all at once:
        of the current part, and of the next one when the run may reach it. The streaming
        thread wrote them on another core, and the copies of the windows would otherwise wait
        for them one after another.
    */
    void prefetchRun() const
    {
        if (partData == nullptr || !(streamPosition >= 0.0 && streamPosition < frames * 0x1p40))
            return;
        const std::uint64_t index = voicesteps::wholeFramesOf(streamPosition) % wrap;
        const auto reach = static_cast<std::uint64_t>(
                               std::min(voice.increment * VoiceRunValues::maxSamples, frames)) +
                           3;
        prefetchFrames(partData, index > 0 ? index - 1 : 0, std::min(wrap, index + reach));
        if (index + reach > wrap)
            if (const Sample* next = voice.readyData<Sample>(voice.currentPart + 1))
                prefetchFrames(next, 0, std::min(wrap, index + reach - wrap));
    }

    static void prefetchFrames(const Sample* data, std::uint64_t from, std::uint64_t to)
    {
        constexpr std::uintptr_t line = 64;
        auto at = reinterpret_cast<std::uintptr_t>(data + from * channels) & ~(line - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(data + to * channels);
        for (; at < end; at += line)
        {
            // A loop of nothing but __builtin_prefetch has no effect GCC must keep, and it
            // drops the loop: the instruction is written out.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
            asm volatile("prefetcht0 (%0)" ::"r"(at));
#else
            __builtin_prefetch(reinterpret_cast<const void*>(at));
#endif
        }
    }

    void refreshSources()
    {
        // A part seen complete stays so until the voice leaves it: later runs read it
        // without asking its half again.
        partData = static_cast<const Sample*>(voice.currentPartFrames);
        if (partData == nullptr)
        {
            const FrameSource source = voice.partSource(voice.currentPart);
            // Stretches span a whole half: frames that fall short of one (a preload smaller
            // than the halves) are left to the per-sample steps, which clamp their reads.
            partData = source.frames >= wrap ? source.data<Sample>() : nullptr;
            if (voice.currentPart >= 0)
                voice.currentPartFrames = partData;
        }
        // A part that is not there plays as silence, as the per-sample steps play it.
        if (partData == nullptr && voice.currentPart >= 0)
            partData = voice.silence<Sample>();
        current = Stretch{};
        seamsBuilt = false;
        firstSeamFilled = false;
        lastSeamFilled = false;
    }

    /**
        The stretch that holds the frames around a whole stream frame, when there is one;
        false: not gathered. The frame's index in its half is the frame modulo the half's
        frames, as getInterpolatedFrame takes it.
    */
    bool findStretch(std::uint64_t whole, Stretch& stretch)
    {
        if (partData == nullptr || wrap < 3)
            return false;
        const std::uint64_t start = whole - whole % wrap;
        const std::uint64_t index = whole - start;
        if (index >= 1 && index <= wrap - 3)
            stretch = {partData, start + 1, wrap - 4};
        else if (wrap < seamedFrames || !buildSeams())
            return false;
        else if (index == 0 && firstSeamFilled)
            stretch = {firstSeam, start, 0};
        else if (index >= wrap - 2 && lastSeamFilled)
            stretch = {lastSeam, start + wrap - 2, 1};
        else
            return false;
        return true;
    }

    /** Fills the seams the part can have now; false when it has none. */
    bool buildSeams()
    {
        if (!seamsBuilt)
        {
            seamsBuilt = true;
            firstSeamFilled = fillFirstSeam();
        }
        // The other half may arrive during the part: look again until it is there.
        if (!lastSeamFilled)
            lastSeamFilled = fillLastSeam();
        return firstSeamFilled || lastSeamFilled;
    }

    /** The frame kept from the previous part, then the part's first three frames. */
    bool fillFirstSeam()
    {
        // The kept frame is held as floats: it is taken back only when that is exact, so
        // that the seam reads just what the per-sample steps read.
        if (!storedExactly(voice.lastLeft, firstSeam[0]) ||
            (!Mono && !storedExactly(voice.lastRight, firstSeam[1])))
            return false;
        std::copy(partData, partData + 3 * channels, firstSeam + channels);
        return true;
    }

    /** The part's last three frames, then the first two of the other half. */
    bool fillLastSeam()
    {
        const Sample* next = voice.readyData<Sample>(voice.currentPart + 1);
        if (next == nullptr)
            return false;
        std::copy(partData + (wrap - 3) * channels, partData + wrap * channels, lastSeam);
        std::copy(next, next + 2 * channels, lastSeam + 3 * channels);
        return true;
    }

    static bool storedExactly(float value, Sample& stored)
    {
        if constexpr (std::is_same_v<Sample, float>)
        {
            stored = value;
            return true;
        }
        else
        {
            const float scaled = value * 32768.0f;
            if (!(scaled >= -32768.0f && scaled <= 32767.0f))
                return false;
            stored = static_cast<Sample>(scaled);
            return FrameSource::toFloat(stored) == value;
        }
    }

    /**
        Switches to the half that the stream position has reached, as getInterpolatedFrame;
        true when it did.
    */
    bool testHalf()
    {
        const double quotient = std::floor((streamPosition - frames) / frames);
        if (quotient < nextQuotient)
            return false;
        nextQuotient = quotient + 1.0;
        const double nextBoundary = frames * (quotient + 2.0);
        checkFrom = nextBoundary - nextBoundary * 0x1p-40;
        const auto half = static_cast<std::int32_t>(std::fmod(quotient, 2.0));
        if (half == voice.currentHalf)
            return false;
        voice.enterHalf(half);
        refreshSources();
        return true;
    }

    MDSVoice& voice;
    double streamPosition = 0.0;
    std::uint64_t wrap = 1;
    double frames = 1.0;
    double nextQuotient = 0.0;
    double checkFrom = 0.0;
    const Sample* partData = nullptr; // the current part's frames, null when it is not there
    Stretch current;
    bool seamsBuilt = false;
    bool firstSeamFilled = false;
    bool lastSeamFilled = false;
    Sample firstSeam[4 * channels] = {};
    Sample lastSeam[5 * channels] = {};
};

std::int32_t MDSVoice::renderRun(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                                 float* left, float* right)
{
    if (!active)
        return to;
    if (!streaming || bufferFrames <= 0 || zone == nullptr || mono != (zone->getNumChannels() == 1))
        return renderRunGeneric(inputs, from, to, left, right);
    return renderLaidOut<StreamFrames>(halvesSixteenBit, inputs, from, to, left, right, *this);
}

void MDSVoice::fillNextPart()
{
    const std::uint32_t part = nextPart++;
    if (!canStream(reader.getZone()))
        return;
    const std::uint64_t ticket = streamTicket(servedGeneration, part);
    if (halvesSixteenBit)
    {
        StreamHalf<std::int16_t>& half = shortHalves[part & 1];
        reader.readNext(half.beginFill(ticket));
        half.finishFill(ticket);
    }
    else
    {
        StreamHalf<float>& half = floatHalves[part & 1];
        reader.readNext(half.beginFill(ticket));
        half.finishFill(ticket);
    }
}

void MDSVoice::serviceStream()
{
    // Nothing pending (a caller that did not look first): leave the mutex untouched.
    if (requests.pending() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const StreamRequests::Snapshot now = requests.peek();
    if (now.pending == 0)
        return;
    if (now.generation != servedGeneration)
    {
        servedGeneration = now.generation;
        nextPart = 0;
        reader.restart(restartZone.load(std::memory_order_relaxed),
                       restartPosition.load(std::memory_order_relaxed));
    }
    // A note's first request asks for both halves, each later one for the next part.
    fillNextPart();
    if (nextPart == 1)
        fillNextPart();
    // Counted served unless a new note took the voice meanwhile: that note's own request
    // must stay pending.
    requests.markServed(now.generation);
    if (requests.peek().pending > 0 && !servedSynchronously)
        requestAnotherStreamingPass();
}

void MDSVoice::closeStreamFile()
{
    std::lock_guard<std::mutex> lock(mutex);
    reader.closeFile();
}

std::uint64_t countStreamUnderruns(const MInstrument& engine)
{
    std::uint64_t total = 0;
    for (const auto& voice : engine.voices)
        if (const auto* streamed = dynamic_cast<const MDSVoice*>(voice.get()))
            total += streamed->getUnderrunCount();
    return total;
}
