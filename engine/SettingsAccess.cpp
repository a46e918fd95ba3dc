/*
 * Moves setting values between control fields and the instrument's or its groups' settings, and
 * restores stored settings records. A ControlField picks its target through member pointers, or
 * through its owner for pitch bend. Reads mirror writes. A restore copies words by offset, keeps
 * the current value wherever a stored float is not finite, and re-derives parameters and zone
 * coefficients afterwards.
 */
#include "core/RecordWords.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
using trov::controls::ControlField;
using trov::controls::Rederive;
using trov::records::floatFromWord;
using trov::records::groupSharedBytes;
using trov::records::storeWord;
using trov::records::wordAt;

// The instrument-wide fields a restore applies; the others set up the engine or belong to
// the instrument file (colour, clipping) and keep their current values.
constexpr std::size_t appliedIntegerOffsets[] = {32,  36,  40,  56,  60,  64,  80,  84, 92,
                                                 108, 124, 128, 132, 136, 144, 156, 172};
// A float word from a restore is stored only when finite, so a damaged record leaves the current
// value in place instead of NaN or infinity.
constexpr std::size_t appliedFloatOffsets[] = {44,  48,  52,  68,  72,  96,  112, 116, 120, 140,
                                               148, 152, 160, 164, 168, 176, 180, 184, 188};

// Group record words that hold floats, and the output pair, which indexes the outputs.
constexpr std::size_t groupFloatOffsets[] = {32, 36, 40, 44, 68, 72, 84, 92};
constexpr std::size_t outputPairOffset = offsetof(GroupSettings, outputPair);
constexpr std::int32_t lastOutputPair = outputPairCount - 1;

bool isGroupFloatWord(std::size_t offset)
{
    return std::find(std::begin(groupFloatOffsets), std::end(groupFloatOffsets), offset) !=
           std::end(groupFloatOffsets);
}

// The word is read as signed and clamped. For example, 0xFFFFFFFF becomes -1 and is stored as pair
// 0, while 1000 becomes lastOutputPair.
std::uint32_t clampedOutputPair(std::uint32_t word)
{
    const auto pair = static_cast<std::int32_t>(word);
    return static_cast<std::uint32_t>(std::clamp(pair, 0, lastOutputPair));
}

void applyInstrumentRecord(InstrumentSettings& target, const unsigned char* record)
{
    for (std::size_t offset : appliedIntegerOffsets)
        storeWord(&target, offset, wordAt(record, offset));
    for (std::size_t offset : appliedFloatOffsets)
    {
        const std::uint32_t word = wordAt(record, offset);
        if (std::isfinite(floatFromWord(word)))
            storeWord(&target, offset, word);
    }
}

void applyGroupRecord(GroupSettings& target, const unsigned char* record)
{
    // Walks the shared part of the record in 4-byte words. A non-finite float keeps the target's
    // value, and the output pair is clamped so it always names an existing pair.
    for (std::size_t offset = 0; offset < groupSharedBytes; offset += 4)
    {
        std::uint32_t word = wordAt(record, offset);
        if (isGroupFloatWord(offset) && !std::isfinite(floatFromWord(word)))
            continue;
        if (offset == outputPairOffset)
            word = clampedOutputPair(word);
        storeWord(&target, offset, word);
    }
    // The reserved bytes after the shared part are copied as they are, without checks.
    std::memcpy(target.reserved96, record + groupSharedBytes, sizeof(target.reserved96));
}

// The cast to int truncates toward zero, so 2.7 stores 2. A field with neither member pointer
// stores nothing.
void storeInGroup(GroupSettings& settings, const ControlField& field, double value)
{
    if (field.groupFloat != nullptr)
        settings.*(field.groupFloat) = static_cast<float>(value);
    else if (field.groupInt != nullptr)
        settings.*(field.groupInt) = static_cast<std::int32_t>(value);
}
} // namespace

// Pitch bend has no settings member and goes through setPitchBend instead.
void MInstrument::storeInstrumentSetting(const ControlField& field, double value)
{
    if (field.instrumentFloat != nullptr)
        settings.*(field.instrumentFloat) = static_cast<float>(value);
    else if (field.instrumentInt != nullptr)
        settings.*(field.instrumentInt) = static_cast<std::int32_t>(value);
    else if (field.owner == ControlField::Owner::pitchBend)
        setPitchBend(static_cast<float>(value));
}

void MInstrument::writeSetting(const ControlField& field, double value, MGroup* const* targetGroups,
                               std::size_t groupCount, Rederive rederive)
{
    if (field.owner != ControlField::Owner::group)
    {
        storeInstrumentSetting(field, value);
        if (rederive == Rederive::derived)
            updateDerivedParameters();
        return;
    }
    // Each of the groupCount pointers is dereferenced, so all must be non-null. Zone coefficients
    // are recomputed per group only for Rederive::zones.
    for (std::size_t i = 0; i < groupCount; ++i)
    {
        MGroup* group = targetGroups[i];
        storeInGroup(group->settings, field, value);
        if (rederive == Rederive::zones)
            group->updateZoneCoefficients();
    }
}

double MInstrument::readSetting(const ControlField& field, const MGroup* group) const
{
    if (field.owner == ControlField::Owner::group)
    {
        // A group field asked for without a group reads as 0.0.
        if (group == nullptr)
            return 0.0;
        if (field.groupFloat != nullptr)
            return static_cast<float>(group->settings.*(field.groupFloat));
        if (field.groupInt != nullptr)
            return static_cast<std::int32_t>(group->settings.*(field.groupInt));
        return 0.0;
    }
    if (field.instrumentFloat != nullptr)
        return static_cast<float>(settings.*(field.instrumentFloat));
    if (field.instrumentInt != nullptr)
        return static_cast<std::int32_t>(settings.*(field.instrumentInt));
    return field.owner == ControlField::Owner::pitchBend ? getPitchBend() : 0.0;
}

void MInstrument::applyStoredSettings(const StoredSettings& stored)
{
    applyInstrumentRecord(settings, stored.instrument);
    // The instrument part is applied and derived before the group check, so an incomplete group
    // set still restores the instrument-wide fields.
    updateDerivedParameters();

    const std::int32_t count = getNumGroups();
    // Group records are matched to groups by index, so they are applied only when complete and
    // equal in number.
    if (!stored.groupsComplete || stored.groups.size() != static_cast<std::size_t>(count))
        return;

    // Every group is deactivated first and then re-activated from its stored active word, so the
    // active list ends up matching the record.
    deactivateAllGroups();
    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        MGroup* group = groups[i];
        applyGroupRecord(group->settings, stored.groups[i]);
        group->updateZoneCoefficients();
        if (group->settings.active != 0)
            activateGroup(group);
    }
    const std::int32_t current = stored.currentGroup;
    // A stored index outside 0..count-1 leaves no current group.
    currentGroup =
        current >= 0 && current < count ? groups[static_cast<std::size_t>(current)] : nullptr;
}
