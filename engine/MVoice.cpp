/*
 * Runs one voice's note from start to end. startNote either queues the note behind a voice that is
 * being stolen, or sets up glide and pitch; on a new voice it first calls startSound, which takes
 * the zone, its start position, its velocity gain, its pan gains and its base resampling ratio.
 * render and renderRun step the voice through runSteps, choosing direct memory readers where the
 * zone's layout allows them. updateEnvelope calls finish once the envelope runs out. When a stolen
 * voice finishes, finish starts the note queued during the steal.
 */
#include "engine/MVoice.h"

#include "core/ValueLimits.h"
#include "engine/LookupTables.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MZone.h"
#include "engine/VoiceSteps.h"

#include <cmath>
#include <cstdlib>

MVoice::MVoice(MInstrument& owner) : instrument(owner) {}

MVoice::~MVoice() = default;

bool MVoice::startNote(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity,
                       std::uint8_t newChannel)
{
    if (newZone == nullptr)
        return false;
    // While a steal is fading the voice, each new note overwrites the queued one, so only the
    // latest note starts once finish runs.
    if (stealing)
    {
        queuedZone = newZone;
        queuedNote = newNote;
        queuedVelocity = velocity;
        queuedChannel = newChannel;
        return false;
    }

    // These hold the frame before index 0 for streaming interpolation, so a new note must not
    // inherit the previous note's values.
    lastLeft = lastRight = 0.0f;
    // An active voice takes the legato path: startSound is skipped, so the zone, position and
    // envelope carry on.
    const bool wasActive = active;
    if (!wasActive)
        startSound(newZone, newNote, velocity);

    const InstrumentSettings& settings = instrument.settings;
    const bool poly = settings.voiceMode == VoiceMode::Poly;
    glideDuration = poly ? 0.0f : settings.glideTime.load();
    if (wasActive)
    {
        // A legato note keeps the sounding zone and position and glides to the new pitch.
        glideTarget = semitonesToRatio(static_cast<float>(newNote - glideBaseNote));
        note = newNote;
    }
    else
    {
        // A new note glides up or down from the instrument's last note to its own pitch, whose
        // ratio is 1. For example, last note 60 and new note 64 start 4 semitones low.
        glideRatio = semitonesToRatio(static_cast<float>(instrument.lastNote - newNote));
        glideTarget = 1.0f;
    }
    // The glide time is in milliseconds, so the step is spread over duration × rate / 1000
    // samples. For example, 100 ms at 48000 Hz gives (target − start) / 4800 per sample.
    if (glideDuration > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideDuration * instrument.sampleRate / 1000.0f);
    // A glide time too short to last a sample gives no step to take: the note starts at its
    // pitch.
    if (!(glideDuration > 0.0f) || !std::isfinite(glideStep))
    {
        glideStep = 0.0f;
        glideRatio = glideTarget;
    }
    // Poly voices never glide; this runs after the step check so it overrides any ratio set above.
    if (poly)
        glideRatio = glideTarget = 1.0f;

    // The increment combines baseRatio and glideRatio, so it is computed only after both are set.
    updatePitchIncrement();
    channel = newChannel;
    active = true;
    releasing = false;
    held = false;
    return true;
}

void MVoice::startSound(MZone* newZone, std::uint8_t newNote, std::uint8_t velocity)
{
    const InstrumentSettings& settings = instrument.settings;
    zone = newZone;
    mono = zone->getNumChannels() == 1;
    streaming = settings.streaming != 0;
    bufferFrames = settings.bufferFrames;
    sixteenBit = settings.sixteenBit != 0;
    interpolationQuality = settings.interpolationQuality;

    position = static_cast<double>(zone->settings.start.load());
    envelope = 0.0f;
    fastReleasing = false;
    increment = 1.0;
    releasing = false;
    attacking = true;
    note = glideBaseNote = newNote;
    glideRatio = 1.0f;

    // Floor and ceiling come from files: add them without overflowing an int.
    const std::int64_t floorDb = settings.velocityFloor;
    // For example, a floor of -40 and a ceiling of 10 give a range of 30. A curve value v then
    // gives a level of 30v − 40 dB.
    const float range = static_cast<float>(std::llabs(floorDb + settings.velocityCeiling));
    const float level =
        velocityCurveValue(settings.velocityCurve, velocity) * range + static_cast<float>(floorDb);
    // A floor or ceiling in the millions would make the gain infinite.
    velocityGain = zone->settings.ignoreVelocity != 0
                       ? 1.0f
                       : decibelsToGain(valuelimits::limitDecibels(level));
    const ZoneCoefficients& zoneValues = zone->coefficients();
    gainLeft = voicesteps::targetGain(zoneValues.panLeft, zoneValues, velocityGain);
    gainRight = voicesteps::targetGain(zoneValues.panRight, zoneValues, velocityGain);

    // The group tune is in semitones and fineTune in cents. For example, tune 2 and fineTune 50
    // give 2.5 semitones.
    const float tune = zone->group != nullptr ? zone->group->settings.tune.load() : 0.0f;
    float semitones = (tune * 100.0f + zone->settings.fineTune) / 100.0f;
    // Fixed-pitch zones ignore the played key. Otherwise note 72 on root key 60 adds 12 semitones.
    if (zone->settings.fixedPitch == 0)
        // The root key comes from the file: subtract in 64 bits.
        semitones += static_cast<float>(static_cast<std::int64_t>(newNote) -
                                        static_cast<std::int64_t>(zone->settings.rootKey));
    const auto sampleRate = static_cast<float>(zone->getSampleRate());
    // This corrects for the difference between the file's rate and the output rate. For example, a
    // 44100 Hz sample played at 48000 Hz scales the ratio by 0.91875.
    baseRatio = semitonesToRatio(semitones) * (sampleRate / instrument.sampleRate);
}

float MVoice::lfoPitchRatioNow() const
{
    if (instrument.settings.lfoTarget != LfoTarget::Pitch)
        return 1.0f;
    return semitonesToRatio(instrument.getLfoPitchAmount());
}

double MVoice::pitchIncrement(float pitchRatio, float lfoPitchRatio) const
{
    return voicesteps::pitchIncrementOf(static_cast<float>(baseRatio), glideRatio, pitchRatio,
                                        lfoPitchRatio);
}

void MVoice::updatePitchIncrement()
{
    // Inside a run the instrument's values are those of the run's last sample: a note that
    // starts earlier in the run takes the pitch inputs of its own sample.
    if (finishingPitch != nullptr)
        increment = pitchIncrement(finishingPitch->pitchRatio, finishingPitch->lfoPitchRatio);
    else
        increment = pitchIncrement(instrument.getPitchRatio(), lfoPitchRatioNow());
}

void MVoice::finishAt(const PitchInputs& pitch)
{
    // A queued note that finish starts reads finishingPitch in updatePitchIncrement. The pointer
    // is cleared afterwards so later starts read the instrument's current values.
    finishingPitch = &pitch;
    finish();
    finishingPitch = nullptr;
}

bool MVoice::render(float& left, float& right)
{
    if (!active)
        return false;
    const float pitchRatio = instrument.getPitchRatio();
    const float lfoPitchRatio = lfoPitchRatioNow();
    const bool pitchMoves = instrument.isPitchRamping() || instrument.settings.lfoDepth > 0.0f;
    const float unity = 1.0f;
    // A single sample is rendered as a one-sample run with unit mix gains, stored rather than
    // added.
    const VoiceRunInputs inputs{&pitchRatio, &lfoPitchRatio, &pitchMoves, &unity,
                                &unity,      &unity,         pitchMoves};
    voicesteps::VirtualFrames frames(*this);
    voicesteps::StoreOutput output{left, right};
    bool finished = false;
    runSteps(frames, output, inputs, 0, 1, finished);
    // Returns active after the step, so this is false for the sample in which the note ended,
    // unless a queued note started in it.
    return active;
}

std::int32_t MVoice::renderRun(const VoiceRunInputs& inputs, std::int32_t from, std::int32_t to,
                               float* left, float* right)
{
    if (!active)
        return to;
    // Whole-sample memory read in place; anything else through the frame operations.
    const FrameSource memory = zone->getFrameSource();
    // Streaming, a channel count that differs from the voice's, or an empty memory source all go
    // through the virtual frame reads.
    if (streaming || mono != (memory.channels == 1) || memory.frames == 0)
        return renderRunGeneric(inputs, from, to, left, right);
    const bool shorts = memory.shorts != nullptr;
    if (!shorts && memory.floats == nullptr)
        return renderRunGeneric(inputs, from, to, left, right);
    return renderLaidOut<voicesteps::MemoryFrames>(shorts, inputs, from, to, left, right, memory);
}

std::int32_t MVoice::renderRunGeneric(const VoiceRunInputs& inputs, std::int32_t from,
                                      std::int32_t to, float* left, float* right)
{
    voicesteps::VirtualFrames frames(*this);
    voicesteps::MixOutput output{left, right, inputs};
    bool finished = false;
    return runSteps(frames, output, inputs, from, to, finished);
}

void MVoice::updateEnvelope()
{
    const voicesteps::EnvelopeCoefficients coefficients = voicesteps::envelopeOf(
        zone->coefficients(), stealing || fastReleasing, fastReleaseCoefficient);
    bool stillAttacking = attacking;
    const bool runOut = voicesteps::stepEnvelope(envelope, releasing, stillAttacking, coefficients);
    attacking = stillAttacking;
    if (runOut)
        finish();
}

void MVoice::getInterpolatedFrame(double at, float& left, float& right)
{
    std::uint64_t index = static_cast<std::uint64_t>(at);
    const float fraction = static_cast<float>(at - static_cast<double>(index));
    // A streaming voice reads a buffer of bufferFrames frames, so the position wraps within it.
    if (streaming && bufferFrames > 0)
        index %= static_cast<std::uint64_t>(bufferFrames);
    if (fraction == 0.0f)
    {
        getFrame(index, left, right, false);
        return;
    }

    float l[4] = {}, r[4] = {};
    const auto half = static_cast<std::uint64_t>(bufferFrames);
    // At index 0 there is no earlier frame in the buffer: streaming uses the last frame kept, and
    // otherwise the frame stays zero.
    if (index >= 1)
        getFrame(index - 1, l[0], r[0], false);
    else if (streaming)
        l[0] = lastLeft, r[0] = lastRight;
    getFrame(index, l[1], r[1], false);
    // Frames past the buffer's end come from its start with otherHalf set. For example, with 1024
    // frames and index 1023, the reads are 1022, 1023, 0 and 1.
    if (streaming && index + 1 == half)
    {
        getFrame(0, l[2], r[2], true);
        getFrame(1, l[3], r[3], true);
    }
    else if (streaming && index + 2 == half)
    {
        getFrame(index + 1, l[2], r[2], false);
        getFrame(0, l[3], r[3], true);
    }
    else
    {
        getFrame(index + 1, l[2], r[2], false);
        getFrame(index + 2, l[3], r[3], false);
    }
    left = interpolate(fraction, l[0], l[1], l[2], l[3], interpolationQuality);
    // A mono voice copies the left result instead of interpolating a second time.
    right = mono ? left : interpolate(fraction, r[0], r[1], r[2], r[3], interpolationQuality);
}

void MVoice::getFrame(std::uint64_t index, float& left, float& right, bool)
{
    // This version ignores otherHalf and reads the zone's frame at index.
    zone->getFrame(index, left, right);
}

void MVoice::release()
{
    if (active)
        releasing = true;
}

void MVoice::fastRelease()
{
    if (active)
    {
        fastReleasing = true;
        releasing = true;
    }
}

void MVoice::finish()
{
    active = false;
    fastReleasing = false;
    // A stolen voice hands over to its queued note as soon as its fade ends.
    if (stealing)
        stopAndStartQueuedNote();
}

void MVoice::stopAndStartQueuedNote()
{
    // stealing is cleared first so that startNote starts the waiting note instead of queuing it
    // again.
    stealing = false;
    MZone* waiting = queuedZone;
    queuedZone = nullptr;
    if (waiting != nullptr)
        startNote(waiting, queuedNote, queuedVelocity, queuedChannel);
}

void MVoice::steal()
{
    // A second steal during the fade cuts the voice off at once instead of waiting for it.
    if (stealing)
    {
        active = false;
        fastReleasing = false;
        stopAndStartQueuedNote();
        return;
    }
    stealing = true;
    // stealing makes envelopeOf use the fast release coefficient, as fastRelease would.
    release();
}

void MVoice::clearQueuedNote()
{
    stealing = false;
    queuedZone = nullptr;
}

bool MVoice::hasQueuedNote(std::uint8_t queued, std::uint8_t queuedOnChannel) const
{
    // A note queued on channel 0 matches a query on any channel.
    return stealing && queuedZone != nullptr && queuedNote == queued &&
           (queuedChannel == queuedOnChannel || queuedChannel == 0);
}
