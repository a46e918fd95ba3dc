#include "processor/CTrov.h"

#include "engine/MGroup.h"
#include "processor/CTrovParameters.h"
#include "processor/HostStateChunk.h"
#include "processor/RecordWords.h"

#include <cmath>

namespace
{
using trov::records::floatFromWord;
using trov::records::wordAt;

// The instrument-wide fields a restore applies; the others set up the engine or belong to
// the instrument file (colour, clipping) and keep their current values.
constexpr std::size_t appliedIntegerOffsets[] = {32,  36,  40,  56,  60,  64,  80,  84, 92,
                                                 108, 124, 128, 132, 136, 144, 156, 172};
constexpr std::size_t appliedFloatOffsets[] = {44,  48,  52,  68,  72,  96,  112, 116, 120, 140,
                                               148, 152, 160, 164, 168, 176, 180, 184, 188};

// Group record words that hold floats, and the output pair, which indexes the outputs.
constexpr std::size_t groupFloatOffsets[] = {32, 36, 40, 44, 68, 72, 84, 92};
constexpr std::size_t outputPairOffset = 80;
constexpr std::int32_t lastOutputPair = 15;

bool isGroupFloatWord(std::size_t offset)
{
    for (std::size_t floatOffset : groupFloatOffsets)
        if (floatOffset == offset)
            return true;
    return false;
}

std::uint32_t clampedOutputPair(std::uint32_t word)
{
    const auto pair = static_cast<std::int32_t>(word);
    return static_cast<std::uint32_t>(juce::jlimit(0, lastOutputPair, pair));
}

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
        for (auto* parameter : getParameters())
            if (auto* bound = dynamic_cast<EngineBoundParameter*>(parameter))
                bound->takeValueFromState(block);
    selectInstrument(-1, parts->path, std::move(parts->stateBlock), true);
}

void CTrov::applyInstrumentState(juce::MemoryBlock state)
{
    const HostStateChunk::StateBlock block(state);
    // A block too short for its fixed part was not written by us: apply none of it.
    if (!block.hasFixedPart())
        return;
    {
        const auto holder = engineLock.lock();
        // Every state comes from a restore; what the host set after handing it over stays.
        // Under the lock, so that a group value set from here on is written after the state.
        const std::vector<std::uint32_t> changesBefore = hostChangeCounts();
        writeHostChanges(state);
        applyStateBlock(block);
        if (whileApplyingState)
            whileApplyingState();
        takeParameterValuesFromEngine();
        // A value the host set while the state was being applied came after it as well.
        repeatHostChangesSince(changesBefore);
    }
    tellHostParameterValues();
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
        if (bound == nullptr || bound->hostChangeCount() == counts[static_cast<std::size_t>(i)])
            continue;
        bound->repeatHostChange();
        restoredParameterValues[static_cast<std::size_t>(i)] = parameters[i]->getValue();
    }
}

void CTrov::takeParameterValuesFromEngine()
{
    const auto& parameters = getParameters();
    restoredParameterValues.resize(static_cast<std::size_t>(parameters.size()));
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* bound = dynamic_cast<EngineBoundParameter*>(parameters[i]);
        restoredParameterValues[static_cast<std::size_t>(i)] =
            bound != nullptr ? bound->takeValueFromEngine() : parameters[i]->getValue();
    }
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
    applyInstrumentSettings(block.settings());
    engine.updateDerivedParameters();

    const std::int32_t count = block.groupCount();
    if (count != engine.getNumGroups() || !block.holdsGroups(count))
        return;

    engine.deactivateAllGroups();
    for (std::int32_t i = 0; i < count; ++i)
    {
        MGroup* group = engine.groups[static_cast<std::size_t>(i)];
        applyGroupSettings(group->settings, block.group(i));
        group->updateZoneCoefficients();
        if (group->settings.active != 0)
            engine.activateGroup(group);
    }
    const std::int32_t current = block.currentGroup();
    engine.currentGroup = (current >= 0 && current < count)
                              ? engine.groups[static_cast<std::size_t>(current)]
                              : nullptr;
}

void CTrov::applyInstrumentSettings(const unsigned char* record)
{
    for (std::size_t offset : appliedIntegerOffsets)
        trov::records::storeWord(&engine.settings, offset, wordAt(record, offset));
    for (std::size_t offset : appliedFloatOffsets)
    {
        const std::uint32_t word = wordAt(record, offset);
        if (std::isfinite(floatFromWord(word)))
            trov::records::storeWord(&engine.settings, offset, word);
    }
}

void CTrov::applyGroupSettings(GroupSettings& target, const unsigned char* record)
{
    for (std::size_t offset = 0; offset < HostStateChunk::sharedGroupBytes; offset += 4)
    {
        std::uint32_t word = wordAt(record, offset);
        if (isGroupFloatWord(offset) && !std::isfinite(floatFromWord(word)))
            continue;
        if (offset == outputPairOffset)
            word = clampedOutputPair(word);
        trov::records::storeWord(&target, offset, word);
    }
    std::memcpy(target.reserved96, record + HostStateChunk::sharedGroupBytes,
                sizeof(target.reserved96));
}
