#include "processor/CTrov.h"

#include "engine/MGroup.h"
#include "processor/CTrovParameters.h"

#include <algorithm>

std::vector<EngineLock::RequestKind> CTrov::engineRequestKinds()
{
    using Server = EngineLock::Server;
    // Each at its request's index, so that the lock serves them in EngineRequest's order. The
    // sample-rate change resizes the effect lines and waits for a block in progress: never the
    // audio thread's. A voice release waits for a block in progress only off the audio
    // thread, which itself renders no block meanwhile.
    std::vector<EngineLock::RequestKind> kinds(numEngineRequests);
    kinds[sampleRateRequest] = {Server::holderThatMayWait, [this](bool) { applySampleRate(); }};
    kinds[voiceReleaseRequest] = {Server::anyHolder,
                                  [this](bool onAudioThread) { releaseVoices(onAudioThread); }};
    kinds[groupWriteRequest] = {Server::anyHolder, [this](bool) { applyGroupWrites(); }};
    kinds[derivedUpdateRequest] = {Server::anyHolder,
                                   [this](bool) { engine.updateDerivedParameters(); }};
    kinds[groupReadingRequest] = {Server::anyHolder, [this](bool) { publishGroupReadings(); }};
    jassert(std::all_of(kinds.begin(), kinds.end(),
                        [](const EngineLock::RequestKind& kind) { return kind.serve != nullptr; }));
    return kinds;
}

void CTrov::applySampleRate()
{
    float rate = 0.0f;
    // A host that prepares without a rate leaves the engine's rate as it was.
    if (!pendingSampleRate.take(rate) || rate == 0.0f)
        return;
    // Carried out while audio may run: keep it out of a block in progress, as the host itself
    // would (the audio thread never waits on the engine lock while it renders, so the order
    // of the two locks cannot deadlock).
    const juce::ScopedLock noBlockInProgress(getCallbackLock());
    engine.setSampleRate(rate);
}

void CTrov::releaseVoices(bool onAudioThread)
{
    if (engine.shuttingDown)
        return;
    if (onAudioThread)
    {
        engine.releaseVoices(false, false);
        return;
    }
    const juce::ScopedLock noBlockInProgress(getCallbackLock());
    engine.releaseVoices(false, false);
}

void CTrov::applyGroupWrites()
{
    for (CTrovGroupParameter* parameter : groupParameters)
        parameter->applyPendingWrite();
}

void CTrov::publishGroupReadings()
{
    for (CTrovGroupParameter* parameter : groupParameters)
        parameter->publishFieldReading();
}

bool CTrov::withEngineIfFree(const std::function<void()>& use)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto holder = engineLock.tryLock();
    if (!holder)
        return false;
    use();
    return true;
}

void CTrov::editEngine(std::function<void()> edit)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // An edit may write group fields that host parameters report from.
    engineLock.edit(
        [this, edit = std::move(edit)]
        {
            edit();
            publishGroupReadings();
        });
}

void CTrov::flushEngineEdits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    engineLock.flushEdits();
}

void CTrov::writeSettingFromHost(const trov::controls::ControlField& field, float value)
{
    engine.storeInstrumentSetting(field, value);
    requestDerivedUpdate();
}
