#include "engine/MInstrument.h"

#include "core/PanLaw.h"
#include "engine/DefaultLayout.h"
#include "engine/LookupTables.h"
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MVoice.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Room in the active list for this many groups before any is added, so that a fresh
// engine's list never has to grow.
constexpr std::size_t initialActiveGroupCapacity = 64;
constexpr std::size_t maximumQueuedEvents = 4096;

std::int32_t clampTo(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return std::min(std::max(value, low), high);
}

/** Room for count events, every one written once, so that filling it takes no page faults. */
void reserveWritten(std::vector<MidiEvent>& events, std::size_t count)
{
    events.reserve(count);
    events.resize(count);
    events.clear();
}
} // namespace

MInstrument::MInstrument() : clockFunction(&trov::millisecondClock)
{
    // Room for a busy block's events, so that queueing and the per-block swap do not
    // allocate on the audio thread, nor wait there for the system to map a page of it.
    reserveWritten(incomingEvents, maximumQueuedEvents);
    reserveWritten(blockEvents, maximumQueuedEvents);
    reserveWritten(heldAudioEvents, maximumQueuedEvents);
    masterFilterLeft = BiquadState{};
    masterFilterRight = BiquadState{};
    setDefaultEngineConfiguration();
    resetSettings();

    std::fill(std::begin(noteVelocity), std::end(noteVelocity), std::uint8_t{127});
    std::fill(std::begin(noteOnTime), std::end(noteOnTime), 0.0);
    std::fill(std::begin(controllerValues), std::end(controllerValues), std::uint8_t{0});
    programNumber = 0;
    reserveActiveGroups();

    createVoices();

    clear();
    activateGroup(addGroup("Default Group"));
    setCurrentGroup(0);
    resetSettings();
    updateDerivedParameters();

    registerThreadClient(this);
    retainStreamingThread();
}

MInstrument::~MInstrument()
{
    shuttingDown = true;
    // Unregistering waits for a callback that the streaming thread may be running for us.
    unregisterThreadClient(this);
    releaseStreamingThread();
    clear();
    deleteVoices();
}

void MInstrument::setDefaultEngineConfiguration()
{
    settings = freshInstrumentSettings();
}

void MInstrument::resetSettings()
{
    resetInstrumentSettings(settings);

    name = "Untitled";
    vendor = "Brenwick";
    imageSize = 0;
    imageData.reset();
    layoutXml.assign(defaultLayoutXml, defaultLayoutXmlSize);
}

void MInstrument::clear()
{
    std::lock_guard<std::mutex> structureLock(structureMutex);
    currentGroup = nullptr;
    activeGroups.reset();
    stopAllVoices();
    for (MGroup* group : groups)
        delete group;
    groups.clear();
    // Only now that no zone reads from it.
    if (embeddedFile != nullptr)
    {
        std::fclose(embeddedFile);
        embeddedFile = nullptr;
    }
    imageData.reset();
    imageSize = 0;
    info.clear();
}

void MInstrument::newInstrument()
{
    clear();
    activateGroup(addGroup("Default Group"));
    setCurrentGroup(0);
    resetSettings();
    updateDerivedParameters();
}

MGroup* MInstrument::addGroup(const std::string& groupName)
{
    auto* group = new MGroup();
    group->name = groupName;
    groups.push_back(group);
    reserveActiveGroups();
    currentGroup = group;
    return group;
}

void MInstrument::reserveActiveGroups()
{
    // Every group may be active at once: keep room for all of them so that activating one
    // never allocates, on the audio thread least of all.
    const std::size_t capacity = std::max(groups.size(), initialActiveGroupCapacity);
    activeGroups.reserve(capacity);
}

MGroup* MInstrument::getGroup(std::int32_t index) const
{
    if (index < 0 || index >= getNumGroups())
        return nullptr;
    return groups[static_cast<std::size_t>(index)];
}

void MInstrument::setCurrentGroup(std::int32_t index)
{
    currentGroup = getGroup(index);
}

std::int32_t MInstrument::getCurrentGroupIndex() const
{
    const MGroup* current = currentGroup.load();
    if (current == nullptr)
        return -1;
    auto found = std::find(groups.begin(), groups.end(), current);
    return found == groups.end() ? -1 : static_cast<std::int32_t>(found - groups.begin());
}

void MInstrument::activateGroup(MGroup* group)
{
    if (group == nullptr || !activeGroups.add(group))
        return;
    group->settings.active = 1;
    notifyActiveGroupsChanged();
}

void MInstrument::deactivateGroup(MGroup* group)
{
    if (group == nullptr || !activeGroups.remove(group))
        return;
    group->settings.active = 0;
    notifyActiveGroupsChanged();
}

void MInstrument::deactivateAllGroups()
{
    for (std::size_t i = 0;; ++i)
    {
        MGroup* group = activeGroups.at(i);
        if (group == nullptr)
            break;
        group->settings.active = 0;
    }
    activeGroups.clear();
}

void MInstrument::notifyActiveGroupsChanged()
{
    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::markGroupActive(MGroup* group, bool active)
{
    group->settings.active = active ? 1 : 0;
}

void MInstrument::setGroupActiveFromAudioThread(MGroup* group, bool active)
{
    const bool changed =
        active ? activeGroups.addFromAudioThread(group) : activeGroups.removeFromAudioThread(group);
    if (changed)
        notifyActiveGroupsChanged();
}

void MInstrument::deactivateAllGroupsFromAudioThread()
{
    // Silent, as deactivateAllGroups() is: the key switch that clears the list activates a
    // group next, and that change notifies.
    activeGroups.clearFromAudioThread();
}

namespace
{
/**
    Keeps a pool already built for the configuration in effect (the constructor's, for an
    instrument with the default one) rather than building it again: its voices stop, drop
    their queued notes and close the sample files their streams kept open.
*/
bool keepVoicesThatFit(MInstrument& engine)
{
    const bool streaming = engine.settings.streaming != 0;
    if (engine.voices.size() != static_cast<std::size_t>(engine.settings.voiceCount))
        return false;
    for (const auto& voice : engine.voices)
    {
        const auto* streamed = dynamic_cast<const MDSVoice*>(voice.get());
        if ((streamed != nullptr) != streaming ||
            (streamed != nullptr &&
             (!streamed->hasBuffers() ||
              streamed->getBufferFrames() != engine.settings.bufferFrames ||
              streamed->isSixteenBit() != (engine.settings.sixteenBit != 0))))
            return false;
    }
    std::lock_guard<std::mutex> structureLock(engine.structureMutex);
    for (auto& voice : engine.voices)
    {
        voice->clearQueuedNote();
        voice->finish();
        if (auto* streamed = dynamic_cast<MDSVoice*>(voice.get()))
            streamed->closeStreamFile();
    }
    return true;
}
} // namespace

void MInstrument::createVoices()
{
    // The configuration comes from instrument files: keep it within what the pool can
    // honestly allocate before it sizes anything.
    settings.voiceCount = clampTo(settings.voiceCount, minimumVoiceCount, maximumVoiceCount);
    settings.bufferFrames = limitBufferFrames(settings.bufferFrames, settings.voiceCount);
    if (keepVoicesThatFit(*this))
        return;
    deleteVoices();
    std::lock_guard<std::mutex> structureLock(structureMutex);

    const std::int32_t count = settings.voiceCount;
    const bool streaming = settings.streaming != 0;
    voices.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
    {
        if (streaming)
            voices.emplace_back(
                new MDSVoice(*this, settings.bufferFrames, settings.sixteenBit != 0));
        else
            voices.emplace_back(new MVoice(*this));
    }
    voiceArray.reset(new MVoice*[static_cast<std::size_t>(count)]);
    voiceArraySize = count;
    for (std::int32_t i = 0; i < count; ++i)
        voiceArray[static_cast<std::size_t>(i)] = voices[static_cast<std::size_t>(i)].get();
    streamingVoices.clear();
    for (auto& voice : voices)
        if (auto* streamed = dynamic_cast<MDSVoice*>(voice.get()))
            streamingVoices.push_back(streamed);
}

void MInstrument::deleteVoices()
{
    std::lock_guard<std::mutex> structureLock(structureMutex);
    for (auto& voice : voices)
        voice->finish();
    voiceArraySize = 0;
    voiceArray.reset();
    streamingVoices.clear();
    voices.clear();
}

void MInstrument::stopAllVoices()
{
    for (auto& voice : voices)
        voice->finish();
}

MVoice* MInstrument::getVoice(std::int32_t index) const
{
    if (index < 0 || index >= getNumVoices())
        return nullptr;
    return voices[static_cast<std::size_t>(index)].get();
}

void MInstrument::applyPendingSettings()
{
    settings.sixteenBit = settings.pendingSixteenBit.load();
    settings.streaming = settings.pendingStreaming.load();
    settings.voiceCount = clampTo(settings.pendingVoiceCount, minimumVoiceCount, maximumVoiceCount);
    settings.bufferFrames = limitBufferFrames(settings.pendingBufferFrames, settings.voiceCount);
}

std::int32_t MInstrument::limitBufferFrames(std::int32_t frames, std::int32_t voiceCount)
{
    // Every streaming voice holds two halves (and a block of silence) of this many frames: a
    // file may not ask for more than the pool's frame budget in all.
    const std::int32_t perVoice = maximumStreamFrames / std::max(voiceCount, minimumVoiceCount);
    return clampTo(frames, minimumBufferFrames, std::min(maximumBufferFrames, perVoice));
}

void MInstrument::updateDerivedParameters()
{
    const float gain = powf(10.0f, valuelimits::limitDecibels(settings.volume) / 20.0f);
    masterGainTarget = static_cast<double>(gain) < 1e-6 ? 0.0f : gain;

    const valuelimits::PanGains pan = valuelimits::panGainsOf(settings.pan);
    panGainLeft = pan.left;
    panGainRight = pan.right;

    lfoChanges.markChanged();
    masterFilterChanges.markChanged();
    effects.setParameters(settings);

    if (delegate != nullptr)
        delegate->parametersChanged();
}

bool MInstrument::isMasterFilterOn() const
{
    const std::int32_t type = settings.filterType;
    return type > FilterType::None && type - 1 <= BiquadType::HighShelf;
}

void MInstrument::applyLfoChanges()
{
    if (!lfoChanges.takeChange())
        return;
    lfo.setFrequency(settings.lfoRate);
    lfo.setWaveform(settings.lfoShape);
}

void MInstrument::applyMasterFilterChanges()
{
    if (masterFilterChanges.takeChange() && isMasterFilterOn())
        designMasterFilter();
}

void MInstrument::designMasterFilter()
{
    // The cutoff reaches us raw from files and hosts: keep the conversion to whole hertz
    // defined for any float. Below 0 (no frequency, or a negative one) it designs the bottom
    // of its range.
    float cutoff = settings.filterCutoff;
    if (!std::isfinite(cutoff))
        cutoff = 0.0f;
    cutoff = std::min(std::max(cutoff, 0.0f), 1000.0f);
    const int frequency = static_cast<int>(cutoff * 19980.0f + 20.0f);

    float coefficients[5];
    if (!computeBiquadCoefficients(coefficients, settings.filterType - 1, frequency, sampleRate,
                                   1.0, 0.0))
        return;
    masterFilterLeft.setCoefficients(coefficients);
    masterFilterRight.setCoefficients(coefficients);
}

void MInstrument::setSampleRate(float rate)
{
    sampleRate = rate;
    effects.prepare(rate);
    effects.setTempo(hostTempo, timeSigDenominator);
    lfo.setSampleRate(rate);
    // What is derived from the settings depends on the rate too: derived again now, not at the
    // next change, which may never come (a host that restores a state before it prepares
    // would otherwise play the delay, drive filter, LFO and master filter tuned for the old
    // rate, unlike the session that saved it).
    lfoChanges.markChanged();
    masterFilterChanges.markChanged();
    effects.setParameters(settings);
    if (shuttingDown)
        return;
    for (MGroup* group : groups)
        group->updateZoneCoefficients();
}

void MInstrument::setTempo(float bpm, std::int32_t denominator)
{
    if (std::fabs(hostTempo - bpm) <= 0.1f && denominator == timeSigDenominator)
        return;
    hostTempo = bpm;
    timeSigDenominator = denominator;
    effects.setTempo(bpm, denominator);
    if (settings.delayEnabled != 0)
        effects.setParameters(settings);
}

void MInstrument::setPitchBend(float value)
{
    pitchBend = value;
    pitchRatioTarget = semitonesToRatio(static_cast<float>(bendRange) * value);
}

void MInstrument::threadCallback()
{
    if (settings.streaming == 0 || shuttingDown)
        return;
    std::lock_guard<std::mutex> structureLock(structureMutex);
    // A pass looks at each voice's requests, on a cache line of their own, and at nothing else
    // of a voice with none: the audio thread writes the rest of every sounding voice at every
    // run, and a pass that read it would make each of those writes wait for the line.
    for (MDSVoice* voice : streamingVoices)
        if (voice->getPendingRequests() > 0 && voice->isActive())
            voice->serviceStream();
}
