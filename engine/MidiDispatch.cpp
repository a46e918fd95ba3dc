#include "engine/LookupTables.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr std::uint8_t noteOffType = 0x80;
constexpr std::uint8_t noteOnType = 0x90;
constexpr std::uint8_t keyPressureType = 0xA0;
constexpr std::uint8_t controllerType = 0xB0;
constexpr std::uint8_t programChangeType = 0xC0;
constexpr std::uint8_t pitchBendType = 0xE0;

bool isNoteOn(std::uint8_t type, std::uint8_t velocity)
{
    return type == noteOnType && velocity > 0;
}

bool isNoteOff(std::uint8_t type, std::uint8_t velocity)
{
    return type == noteOffType || (type == noteOnType && velocity == 0);
}

// Controllers that a reset leaves alone: data entry, volume, balance, pan, expression, the
// sound controllers, effect depth 1 and the reset itself.
bool isKeptByReset(int controller)
{
    switch (controller)
    {
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 40:
    case 43:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 89:
    case 91:
    case 121:
        return true;
    default:
        return false;
    }
}

// The queues never grow past what was reserved: growing would allocate under the lock that
// the audio thread takes, or on the audio thread itself. Past a block's worth of events,
// further ones are dropped.
void appendUnlessFull(std::vector<MidiEvent>& events, const MidiEvent& event)
{
    if (events.size() < events.capacity())
        events.push_back(event);
}

/** Appends what fits of from to to, in order, and empties from. */
void moveAllThatFit(std::vector<MidiEvent>& from, std::vector<MidiEvent>& to)
{
    const std::size_t count = std::min(from.size(), to.capacity() - to.size());
    to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
    from.clear();
}
} // namespace

MidiEvent MInstrument::makeMidiEvent(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                                     std::uint8_t data2, std::int32_t offset, bool fromReset) const
{
    MidiEvent event;
    event.fromReset = fromReset ? 1 : 0;
    event.status = static_cast<std::uint8_t>((type & 0xF0) | (channel & 0x0F));
    // Data bytes index 128-entry tables: keep them within MIDI's seven bits.
    event.data1 = data1 & 0x7F;
    event.data2 = data2 & 0x7F;
    // The clock is read before the lock, which covers only the queue.
    event.offset = offset == nowOffset ? offsetOfNow() : offset;
    return event;
}

void MInstrument::queueMidiEvent(std::uint8_t type, std::uint8_t channel, std::uint8_t data1,
                                 std::uint8_t data2, std::int32_t offset, bool fromReset)
{
    const MidiEvent event = makeMidiEvent(type, channel, data1, data2, offset, fromReset);
    const std::lock_guard<SpinLock> lock(queueLock);
    appendUnlessFull(incomingEvents, event);
}

void MInstrument::queueMidiEventFromAudioThread(std::uint8_t type, std::uint8_t channel,
                                                std::uint8_t data1, std::uint8_t data2,
                                                std::int32_t offset, bool fromReset)
{
    const MidiEvent event = makeMidiEvent(type, channel, data1, data2, offset, fromReset);
    const std::unique_lock<SpinLock> lock(queueLock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        appendUnlessFull(heldAudioEvents, event);
        return;
    }
    moveAllThatFit(heldAudioEvents, incomingEvents);
    appendUnlessFull(incomingEvents, event);
}

std::int32_t MInstrument::offsetOfNow() const
{
    // The moment's offset within the block being rendered; it takes effect at that offset of
    // the next block. A moment past the end of that block (before the first block, or while
    // no block is rendered, as during a load) takes effect where the next block starts: held
    // to its last sample, it would hold back every event queued after it, the host's too.
    const double elapsed = (clockNow() - blockStartTime.load()) * sampleRate.load() / 1000.0;
    if (!(elapsed > 0.0 && elapsed < static_cast<double>(blockLength.load())))
        return 0;
    return static_cast<std::int32_t>(elapsed);
}

void MInstrument::queueMidiBytes(const std::uint8_t bytes[3], std::int32_t offset)
{
    queueMidiEvent(bytes[0] & 0xF0, bytes[0] & 0x0F, bytes[1], bytes[2], offset);
}

void MInstrument::resetAllControllers()
{
    queueControllerResets(&MInstrument::queueMidiEvent);
}

void MInstrument::queueControllerResets(QueueMidiEvent queue)
{
    for (int controller = 0; controller < 128; ++controller)
        if (!isKeptByReset(controller))
            (this->*queue)(controllerType, 0, static_cast<std::uint8_t>(controller), 0, nowOffset,
                           true);
}

void MInstrument::applyQueuedControllerResets()
{
    std::array<MidiEvent, 128> resets;
    std::size_t count = 0;
    {
        const std::lock_guard<SpinLock> lock(queueLock);
        // The other events keep their order and wait for the next block.
        auto kept = incomingEvents.begin();
        for (const MidiEvent& event : incomingEvents)
            if (event.fromReset != 0 && count < resets.size())
                resets[count++] = event;
            else
                *kept++ = event;
        incomingEvents.erase(kept, incomingEvents.end());
    }
    for (std::size_t i = 0; i < count; ++i)
        handleMidiEvent(resets[i]);
}

void MInstrument::processMidiEvents(std::int32_t sampleIndex, bool lastSample)
{
    if (sampleIndex == 0)
        takeQueuedEvents();
    if (blockEvents.empty())
        return;

    const auto sample = static_cast<std::uint32_t>(sampleIndex);
    for (;;)
    {
        const MidiEvent event = blockEvents[static_cast<std::size_t>(nextEventIndex)];
        if (static_cast<std::uint32_t>(event.offset) > sample && !lastSample)
            return;
        handleMidiEvent(event);
        if (++nextEventIndex >= static_cast<std::int32_t>(blockEvents.size()))
        {
            blockEvents.clear();
            return;
        }
    }
}

void MInstrument::takeQueuedEvents()
{
    // The clock is read before the lock, which guards a few instructions only.
    blockStartTime = clockNow();
    nextEventIndex = 0;
    // Swapping keeps the reserved buffers: nothing is allocated per block.
    blockEvents.clear();
    const std::unique_lock<SpinLock> lock(queueLock, std::try_to_lock);
    if (lock.owns_lock())
    {
        moveAllThatFit(heldAudioEvents, incomingEvents);
        blockEvents.swap(incomingEvents);
    }
    else
    {
        // Another thread is queueing: its events, and those queued before, wait for the next
        // block rather than the audio thread for it.
        blockEvents.swap(heldAudioEvents);
    }
}

std::int32_t MInstrument::nextEventSample(std::int32_t numSamples) const
{
    if (blockEvents.empty())
        return numSamples;
    // Events left after a dispatch are due later (offsets compare unsigned), or all at the
    // block's last sample.
    const auto offset =
        static_cast<std::uint32_t>(blockEvents[static_cast<std::size_t>(nextEventIndex)].offset);
    const auto last = static_cast<std::uint32_t>(numSamples - 1);
    return static_cast<std::int32_t>(offset < last ? offset : last);
}

void MInstrument::handleMidiEvent(const MidiEvent& event)
{
    const std::uint8_t type = event.status & 0xF0;
    const std::uint8_t channel = event.status & 0x0F;
    const std::uint8_t d1 = event.data1;
    const std::uint8_t d2 = event.data2;

    updateGroupTriggers(event);

    // A copy nobody else changes: the groups as they are now, or as the audio thread last saw
    // them (with its own changes) while another thread holds the list.
    const std::size_t activeCount = activeGroups.refreshAudioCopy();
    MGroup* const* const activeSnapshot = activeGroups.audioCopy();
    if (isNoteOn(type, d2))
    {
        for (std::size_t i = 0; i < activeCount; ++i)
            if (activeSnapshot[i]->settings.releaseTrigger == 0)
                noteOnInGroup(activeSnapshot[i], event);
        if (activeCount > 0)
        {
            noteVelocity[d1] = d2;
            noteOnTime[d1] = clockNow();
        }
    }
    else if (isNoteOff(type, d2))
    {
        for (std::size_t i = 0; i < activeCount; ++i)
        {
            MGroup* group = activeSnapshot[i];
            if (group->settings.releaseTrigger == 0 || sustainPedalDown)
                continue;
            MidiEvent released = event;
            released.data2 = releaseTriggerVelocity(group, d1);
            noteOnInGroup(group, released);
        }
    }

    if (isNoteOff(type, d2))
    {
        while (MVoice* voice = findVoiceToRelease(d1, static_cast<std::uint8_t>(channel + 1)))
            voice->release();
    }
    else if (type == keyPressureType)
    {
        if (settings.lfoDepthSource == LfoDepthSource::AfterTouch)
            settings.lfoDepth = static_cast<float>(d2) / 127.0f;
    }
    else if (type == controllerType)
    {
        controllerValues[d1] = d2;
        handleController(d1, d2);
    }
    else if (type == programChangeType)
    {
        programNumber = d1;
    }
    else if (type == pitchBendType)
    {
        applyPitchBend(d1, d2);
    }
}

std::uint8_t MInstrument::releaseTriggerVelocity(const MGroup* group, std::uint8_t note) const
{
    const int noteOnVelocity = noteVelocity[note] == 0 ? 127 : noteVelocity[note];
    const float fadeTime = group->settings.releaseTriggerTime;
    if (!(fadeTime > 0.0f))
        return static_cast<std::uint8_t>(noteOnVelocity);
    const double elapsed = clockNow() - noteOnTime[note];
    if (!(fadeTime > elapsed))
        return 0;
    const double velocity = (1.0 - elapsed / fadeTime) * noteOnVelocity;
    return static_cast<std::uint8_t>(velocity < 0.0 ? 0 : (velocity > 127.0 ? 127 : velocity));
}

void MInstrument::applyPitchBend(std::uint8_t low, std::uint8_t high)
{
    const int n = high * 128 + low;
    const float bend = n == 8192 ? 0.0f : static_cast<float>(n) / 8192.0f - 1.0f;
    pitchRatioTarget = semitonesToRatio(static_cast<float>(bendRange) * bend);
}

void MInstrument::scaleEveryGroupEnvelope(RelaxedField<float> GroupSettings::*field, float value)
{
    for (MGroup* group : groups)
    {
        (group->settings.*field) = value;
        group->updateZoneCoefficients();
    }
    groupSettingChanges.markChanged();
}

void MInstrument::handleController(std::uint8_t number, std::uint8_t value)
{
    const float v = value;
    switch (number)
    {
    case 1:
        if (settings.lfoDepthSource == LfoDepthSource::ModWheel)
            settings.lfoDepth = v / 127.0f;
        break;
    case 6:
        if (value > 0)
            bendRange = value;
        break;
    case 7:
        settings.volume = (127.0f - v) / 127.0f * -60.0f;
        updateDerivedParameters();
        break;
    case 8:
    case 10:
        settings.pan = (v - 64.0f) * 0.015625f;
        updateDerivedParameters();
        break;
    case 11:
        masterGainTarget = powf(10.0f, (127.0f - v) / 127.0f * -30.0f / 20.0f);
        break;
    case 64:
        sustainPedalDown = value >= 64;
        if (!sustainPedalDown && !shuttingDown)
        {
            for (std::int32_t i = 0; i < voiceArraySize; ++i)
                if (voiceAt(i)->isActive() && voiceAt(i)->isHeld())
                    voiceAt(i)->release();
        }
        break;
    case 72:
        scaleEveryGroupEnvelope(&GroupSettings::releaseScale, v / 63.5f);
        updateDerivedParameters();
        break;
    case 73:
        scaleEveryGroupEnvelope(&GroupSettings::attackScale, v / 63.5f);
        updateDerivedParameters();
        break;
    case 74:
        settings.filterCutoff = static_cast<float>(std::exp(std::log(v / 127.0) / 0.2));
        updateDerivedParameters();
        break;
    case 75:
        scaleEveryGroupEnvelope(&GroupSettings::decayScale, v / 63.5f);
        updateDerivedParameters();
        break;
    case 76:
        scaleEveryGroupEnvelope(&GroupSettings::sustainScale, 2.0f * v / 127.0f);
        updateDerivedParameters();
        break;
    case 91:
        settings.controller91Value = v / 127.0f;
        updateDerivedParameters();
        break;
    case 120:
    case 123:
        releaseVoices(false, true);
        break;
    case 121:
        queueControllerResets(&MInstrument::queueMidiEventFromAudioThread);
        break;
    default:
        break;
    }
}

void MInstrument::updateGroupTriggers(const MidiEvent& event)
{
    const std::uint8_t type = event.status & 0xF0;
    const std::uint8_t channel = event.status & 0x0F;
    bool keySwitched = false;
    for (MGroup* group : groups)
    {
        if (group->settings.disabled != 0)
        {
            setGroupActiveFromAudioThread(group, false);
            continue;
        }
        switch (group->settings.trigger)
        {
        case GroupTrigger::Always:
            setGroupActiveFromAudioThread(group, true);
            break;
        case GroupTrigger::Channel:
            setGroupActiveFromAudioThread(group, channel == group->settings.triggerChannel);
            break;
        case GroupTrigger::Note:
            if (type == noteOnType && event.data1 == group->settings.triggerNote)
            {
                if (!keySwitched)
                    deactivateAllGroupsFromAudioThread();
                keySwitched = true;
                setGroupActiveFromAudioThread(group, true);
            }
            break;
        case GroupTrigger::Controller:
        case GroupTrigger::Program:
            evaluateGroupTrigger(group);
            break;
        default:
            break;
        }
    }
}

void MInstrument::evaluateGroupTrigger(MGroup* group)
{
    const GroupSettings& s = group->settings;
    bool matches = false;
    if (s.trigger == GroupTrigger::Controller)
    {
        // The controller number comes from the file: outside MIDI's range it reads as 0.
        const std::int32_t controller = s.triggerController;
        const int value = controller >= 0 && controller < 128 ? controllerValues[controller] : 0;
        matches = s.triggerControllerLow <= value && value <= s.triggerControllerHigh;
    }
    else if (s.trigger == GroupTrigger::Program)
    {
        matches = programNumber == s.triggerProgram;
    }
    else
    {
        return;
    }
    setGroupActiveFromAudioThread(group, matches);
}

void MInstrument::noteOnInGroup(MGroup* group, const MidiEvent& event)
{
    const std::uint8_t note = event.data1;
    const std::uint8_t received = event.data2;
    const std::uint8_t channel =
        group->settings.trigger == GroupTrigger::Channel
            ? static_cast<std::uint8_t>((group->settings.triggerChannel + 1) & 0xFF)
            : 0;
    const std::int32_t fixed = settings.fixedVelocity;
    const std::uint8_t velocity =
        fixed >= 1 && fixed <= 127 ? static_cast<std::uint8_t>(fixed) : received;

    auto startZone = [&](MZone* zone)
    {
        chokeExclusiveGroup(zone->settings.exclusiveGroup);
        MVoice* voice = allocateVoice();
        if (voice == nullptr)
            return;
        voice->setStartTime(clockNow());
        voice->startNote(zone, note, velocity, channel);
        lastNote = note;
    };

    if (group->settings.zoneSelection == ZoneSelection::Stack)
    {
        while (MZone* zone = group->nextStackZone(note, received))
            startZone(zone);
    }
    else if (MZone* zone = group->pickZone(note, received))
    {
        startZone(zone);
    }

    if (settings.lfoDepthSource == LfoDepthSource::Velocity)
        settings.lfoDepth = velocityCurveValue(settings.velocityCurve, received);
}

std::int32_t MInstrument::audibleVoiceCount() const
{
    // The configuration field always matches the pool; never trust it beyond the array.
    const std::int32_t count = settings.voiceCount;
    return count < voiceArraySize ? (count < 0 ? 0 : count) : voiceArraySize;
}

void MInstrument::chokeExclusiveGroup(std::int32_t number)
{
    if (number == 0)
        return;
    const std::int32_t count = audibleVoiceCount();
    for (std::int32_t i = 0; i < count; ++i)
    {
        MVoice* voice = voiceAt(i);
        if (voice->isActive() && voice->getZone() != nullptr &&
            voice->getZone()->settings.exclusiveGroup == number)
            voice->fastRelease();
    }
}

MVoice* MInstrument::allocateVoice()
{
    const std::int32_t count = audibleVoiceCount();
    if (count == 0)
        return nullptr;
    const std::int32_t mode = settings.voiceMode;
    if (mode == VoiceMode::Mono && !shuttingDown)
    {
        for (std::int32_t i = 0; i < count; ++i)
            if (voiceAt(i)->isActive())
                voiceAt(i)->fastRelease();
    }
    else if (mode == VoiceMode::Legato)
    {
        for (std::int32_t i = 0; i < count; ++i)
        {
            MVoice* voice = voiceAt(i);
            if (!voice->isActive())
                continue;
            if (voice->isReleasing() && !voice->isStealing())
                voice->steal();
            return voice;
        }
    }

    for (std::int32_t i = 0; i < count; ++i)
        if (!voiceAt(i)->isActive())
            return voiceAt(i);

    // Every voice sounds: steal the oldest one that is not already fading out for another
    // note. Stealing a voice twice would cut its queued note off and turn the new note into
    // a legato change of that one; when every voice is already being stolen, the oldest
    // one's waiting note gives way to the newer note instead.
    MVoice* oldest = nullptr;
    MVoice* oldestStealing = nullptr;
    for (std::int32_t i = 0; i < count; ++i)
    {
        MVoice* voice = voiceAt(i);
        MVoice*& slot = voice->isStealing() ? oldestStealing : oldest;
        if (slot == nullptr || voice->getStartTime() < slot->getStartTime())
            slot = voice;
    }
    if (oldest != nullptr)
    {
        oldest->steal();
        return oldest;
    }
    return oldestStealing;
}

MVoice* MInstrument::findVoiceToRelease(std::uint8_t note, std::uint8_t channelPlusOne)
{
    const std::int32_t count = audibleVoiceCount();
    for (std::int32_t i = 0; i < count; ++i)
    {
        MVoice* voice = voiceAt(i);
        if (voice->isActive() && !voice->isReleasing())
        {
            const MZone* zone = voice->getZone();
            if (zone == nullptr || zone->settings.loopMode == LoopMode::OneShot)
                continue;
            if (voice->getNote() != note)
                continue;
            if (voice->getChannel() != 0 && voice->getChannel() != channelPlusOne)
                continue;
            if (zone->group != nullptr && zone->group->settings.releaseTrigger != 0)
                continue;
            if (!sustainPedalDown)
                return voice;
            if (!voice->isHeld())
                voice->setHeld(true);
            continue;
        }
        if (voice->hasQueuedNote(note, channelPlusOne))
            voice->clearQueuedNote();
    }
    return nullptr;
}

void MInstrument::releaseVoices(bool onlyHeld, bool fast)
{
    if (shuttingDown)
        return;
    for (auto& voice : voices)
    {
        if (!voice->isActive() || (onlyHeld && !voice->isHeld()))
            continue;
        if (fast)
            voice->fastRelease();
        else
            voice->release();
    }
}
