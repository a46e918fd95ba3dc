#include "processor/CTrov.h"

#include "engine/MGroup.h"
#include "processor/CTrovParameters.h"

std::vector<EngineLock::RequestKind> CTrov::engineRequestKinds()
{
    using Server = EngineLock::Server;
    // In the order of EngineRequest. The sample-rate change resizes the effect lines and
    // waits for a block in progress: never the audio thread's. A voice release waits for a
    // block in progress only off the audio thread, which itself renders no block meanwhile.
    return {
        {Server::holderThatMayWait, [this](bool) { applySampleRate(); }},
        {Server::anyHolder, [this](bool onAudioThread) { releaseVoices(onAudioThread); }},
        {Server::anyHolder, [this](bool) { applyGroupWrites(); }},
        {Server::anyHolder, [this](bool) { engine.updateDerivedParameters(); }},
    };
}

void CTrov::applySampleRate()
{
    float rate = 0.0f;
    if (!pendingSampleRate.take(rate))
        return;
    // Carried out while audio may run: keep it out of a block in progress, as the host itself
    // would (the audio thread never waits on the engine lock, so the order of the two locks
    // cannot deadlock).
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
    engineLock.edit(std::move(edit));
}

void CTrov::flushEngineEdits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    engineLock.flushEdits();
}

bool CTrov::readGroupField(int groupIndex, int controlCode, float& value)
{
    const auto holder = engineLock.tryLock();
    if (!holder)
        return false;
    MGroup* group = engine.getGroup(groupIndex);
    const RelaxedField<float>* field =
        group != nullptr ? groupFieldFor(group->settings, controlCode) : nullptr;
    if (field != nullptr)
        value = field->load();
    return field != nullptr;
}
