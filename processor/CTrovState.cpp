#include "processor/CTrov.h"

#include "engine/MGroup.h"
#include "processor/CTrovParameters.h"
#include "processor/HostStateChunk.h"

namespace
{
/** The path as a chunk names it: JUCE's absolute-path form. */
juce::String chunkPathFor(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path).getFullPathName() : path;
}
} // namespace

void CTrov::getStateInformation(juce::MemoryBlock& destData)
{
    if (appendPendingRestore(destData))
        return;
    // A brief hold is waited out, whichever thread the host saves from (the one it renders on
    // included), so that the state handed over is the current one. A load holds the engine
    // for as long as it takes (a missing-sample dialog included): rather than wait it out,
    // hand over the state as it was just before the load began.
    if (auto holder = engineLock.lockUnlessHeldLong())
    {
        juce::MemoryBlock chunk = captureState();
        holder.release();
        destData.append(chunk.getData(), chunk.getSize());
        return;
    }
    const juce::ScopedLock guard(stateBeforeLoadLock);
    destData.append(stateBeforeLoad.getData(), stateBeforeLoad.getSize());
}

bool CTrov::appendPendingRestore(juce::MemoryBlock& destination)
{
    // What the instance will hold once the restore is applied: the host's state, with what
    // the host has set since.
    juce::String path;
    juce::MemoryBlock block;
    if (!pendingRestore.copy(path, block))
        return false;
    writeHostChanges(block);
    HostStateChunk::write(destination, chunkPathFor(path), block);
    return true;
}

void CTrov::writeHostChanges(juce::MemoryBlock& stateBlock)
{
    for (auto* parameter : getParameters())
        if (const auto* bound = dynamic_cast<const EngineBoundParameter*>(parameter))
            bound->writeHostChange(stateBlock);
}

void CTrov::keepStateBeforeLoad()
{
    juce::MemoryBlock before = captureState();
    const juce::ScopedLock guard(stateBeforeLoadLock);
    stateBeforeLoad.swapWith(before);
}

juce::MemoryBlock CTrov::captureState()
{
    std::vector<const GroupSettings*> groups;
    groups.reserve(engine.groups.size());
    for (const MGroup* group : engine.groups)
        groups.push_back(&group->settings);

    juce::MemoryBlock chunk;
    HostStateChunk::write(chunk, chunkPathFor(getLoadedPath()), engine.settings, groups,
                          engine.getCurrentGroupIndex());
    return chunk;
}

void CTrov::setStateInformation(const void* data, int sizeInBytes)
{
    auto parts = HostStateChunk::split(data, sizeInBytes);
    if (!parts.has_value() || parts->path.isEmpty())
        return;
    const HostStateChunk::StateBlock block(parts->stateBlock);
    if (block.hasFixedPart())
    {
        const juce::ScopedLock handingOver(parameterHandOverLock);
        ++restoresHandedOver;
        for (auto* parameter : getParameters())
            if (auto* bound = dynamic_cast<EngineBoundParameter*>(parameter))
                bound->takeValueFromState(block);
    }
    selectInstrument(-1, parts->path, std::move(parts->stateBlock), true);
}

std::uint64_t CTrov::currentHandOver() const
{
    const juce::ScopedLock handingOver(parameterHandOverLock);
    return restoresHandedOver;
}

bool CTrov::isHandOverSuperseded(std::uint64_t handOver) const
{
    const juce::ScopedLock handingOver(parameterHandOverLock);
    return handOver != restoresHandedOver;
}

void CTrov::applyInstrumentState(juce::MemoryBlock state, std::uint64_t handOver)
{
    const HostStateChunk::StateBlock block(state);
    // A block too short for its fixed part was not written by us: apply none of it.
    if (!block.hasFixedPart())
        return;
    // A later restore's job applies that state, with what the host set after it.
    if (isHandOverSuperseded(handOver))
        return;
    {
        const auto holder = engineLock.lock();
        // The state was saved after these resets took effect: it must not be undone by them.
        applyQueuedControllerResets();
        // Every state comes from a restore; what the host set after handing it over stays.
        // Under the lock, so that a group value set from here on is written after the state.
        const std::vector<std::uint32_t> changesBefore = hostChangeCounts();
        writeHostChanges(state);
        applyStateBlock(block);
        if (whileApplyingState)
            whileApplyingState();
        const juce::ScopedLock handingOver(parameterHandOverLock);
        if (handOver != restoresHandedOver)
            return;
        takeParameterValuesFromEngine(changesBefore);
        // A value the host set while the state was being applied came after it as well.
        repeatHostChangesSince(changesBefore);
    }
    const juce::ScopedLock handingOver(parameterHandOverLock);
    if (handOver == restoresHandedOver)
        tellHostParameterValues();
}

void CTrov::takeBackParameterValuesAfterFailedRestore(std::uint64_t handOver)
{
    {
        const auto holder = engineLock.lock();
        const juce::ScopedLock handingOver(parameterHandOverLock);
        if (handOver != restoresHandedOver)
            return;
        takeParameterValuesFromEngine(hostChangeCounts());
    }
    const juce::ScopedLock handingOver(parameterHandOverLock);
    if (handOver == restoresHandedOver)
        tellHostParameterValues();
}

void CTrov::applyQueuedControllerResets()
{
    // Handled here rather than by the next block, which may come only after the state or a
    // value the host sets: a host that restores or sets before it starts processing would
    // otherwise hear the resets undo it (a mod wheel that drives the LFO depth zeroes the
    // depth). Kept out of a block in progress, as the host itself would.
    const juce::ScopedLock noBlockInProgress(getCallbackLock());
    engine.applyQueuedControllerResets();
}

std::vector<std::uint32_t> CTrov::hostChangeCounts() const
{
    std::vector<std::uint32_t> counts;
    for (auto* parameter : getParameters())
    {
        const auto* bound = dynamic_cast<const EngineBoundParameter*>(parameter);
        counts.push_back(bound != nullptr ? bound->hostChangeCount() : 0);
    }
    return counts;
}

void CTrov::repeatHostChangesSince(const std::vector<std::uint32_t>& counts)
{
    const auto& parameters = getParameters();
    for (int i = 0; i < parameters.size() && static_cast<std::size_t>(i) < counts.size(); ++i)
    {
        auto* bound = dynamic_cast<EngineBoundParameter*>(parameters[i]);
        if (bound == nullptr)
            continue;
        bound->waitForHostChangeInProgress();
        if (bound->hostChangeCount() == counts[static_cast<std::size_t>(i)])
            continue;
        bound->repeatHostChange();
        restoredParameterValues[static_cast<std::size_t>(i)] = parameters[i]->getValue();
    }
}

void CTrov::takeParameterValuesFromEngine(const std::vector<std::uint32_t>& changesBefore)
{
    const auto& parameters = getParameters();
    restoredParameterValues.resize(static_cast<std::size_t>(parameters.size()));
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        auto* bound = dynamic_cast<EngineBoundParameter*>(parameters[i]);
        restoredParameterValues[index] =
            bound == nullptr
                ? parameters[i]->getValue()
                : takeValueFromEngineUnlessHostSets(*bound, index < changesBefore.size()
                                                                ? changesBefore[index]
                                                                : bound->hostChangeCount());
    }
}

float CTrov::takeValueFromEngineUnlessHostSets(EngineBoundParameter& bound,
                                               std::uint32_t changesBefore)
{
    // The host sets values on its own threads while they are taken. A change since the state
    // was applied came after it and stands: the parameter keeps it throughout (a host reading
    // or saving meanwhile must not see the state's value), and it is written again over the
    // state's. A change that begins while the value is taken is written again as well,
    // whichever of the two stored last.
    auto& parameter = dynamic_cast<juce::AudioProcessorParameter&>(bound);
    bound.waitForHostChangeInProgress();
    if (bound.hostChangeCount() != changesBefore)
    {
        bound.repeatHostChange();
        return parameter.getValue();
    }
    const std::uint32_t begun = bound.hostChangesBegunCount();
    const float taken = bound.takeValueFromEngine();
    if (bound.hostChangesBegunCount() == begun)
        return taken;
    bound.waitForHostChangeInProgress();
    bound.repeatHostChange();
    return parameter.getValue();
}

void CTrov::tellHostParameterValues()
{
    // Not an edit: nothing here may reach the host as a change the user made, which it would
    // record as automation. A VST3 host learns the values from the processor's output
    // parameter changes, which JUCE's client gathers from notifications made off the message
    // thread (a load or a restore runs on the loader thread); a VST2 host reads them again
    // when told that the display changed.
    const auto& parameters = getParameters();
    if (wrapperType == wrapperType_VST3 &&
        !juce::MessageManager::getInstance()->isThisTheMessageThread())
        for (int i = 0;
             i < parameters.size() && static_cast<std::size_t>(i) < restoredParameterValues.size();
             ++i)
            parameters[i]->sendValueChangedMessageToListeners(
                restoredParameterValues[static_cast<std::size_t>(i)]);
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

void CTrov::applyStateBlock(const HostStateChunk::StateBlock& block)
{
    MInstrument::StoredSettings stored;
    stored.instrument = block.settings();
    const std::int32_t count = block.groupCount();
    stored.groupsComplete = block.holdsGroups(count);
    if (stored.groupsComplete)
        for (std::int32_t i = 0; i < count; ++i)
            stored.groups.push_back(block.group(i));
    stored.currentGroup = block.currentGroup();
    engine.applyStoredSettings(stored);
}
