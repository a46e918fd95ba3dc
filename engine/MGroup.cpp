/*
 * Builds each group's note-by-velocity zone table as one shared entries array with per-cell start
 * offsets: zones are counted per cell, the counts are summed into offsets, and then each zone is
 * placed at its cell's cursor. MGroup owns its zones, appends them and rebuilds the table, and
 * undoes the append when addZone's rebuild fails. Lookups check the group's own key and velocity
 * range first and then the table. pickZone and nextStackZone choose within the returned cell using
 * lastPick and stackCursor, which all cells share.
 */
#include "engine/MGroup.h"

#include "engine/MZone.h"
#include "platform/EngineRandom.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace
{
/** A zone's stored range limited to the table's 0..127; empty when low > high after that. */
struct TableRange
{
    int low;
    int high;
};

// For example, keys -5..200 become 0..127, while 90..10 stays reversed and the loops visit
// nothing.
TableRange tableRange(std::int32_t low, std::int32_t high, int size)
{
    return {std::max(low, 0), std::min(high, size - 1)};
}

/** Calls visit(cellIndex) for every cell a zone's key and velocity ranges cover. */
template <typename Visit> void forEachCoveredCell(const MZone& zone, Visit&& visit)
{
    const TableRange keys =
        tableRange(zone.settings.keyLow, zone.settings.keyHigh, ZoneTable::noteCount);
    const TableRange velocities =
        tableRange(zone.settings.velocityLow, zone.settings.velocityHigh, ZoneTable::velocityCount);
    for (int note = keys.low; note <= keys.high; ++note)
        for (int velocity = velocities.low; velocity <= velocities.high; ++velocity)
            visit(static_cast<std::size_t>(note) * ZoneTable::velocityCount +
                  static_cast<std::size_t>(velocity));
}
} // namespace

bool ZoneTable::rebuild(const std::vector<MZone*>& zones)
{
    if (zones.empty())
    {
        clear();
        return true;
    }
    // The extra slot gives the last cell an end offset, so cellStart[c + 1] - cellStart[c] is
    // defined for every cell.
    constexpr std::size_t offsets = cellCount + 1;
    std::unique_ptr<std::uint32_t[]> newStart(new (std::nothrow) std::uint32_t[offsets]());
    if (newStart == nullptr)
        return false;

    // Count each cell's zones into the slot after it, then sum: cell c's entries start at
    // the total of the cells before it.
    std::uint64_t total = 0;
    for (const MZone* zone : zones)
        forEachCoveredCell(*zone,
                           [&](std::size_t cell)
                           {
                               ++newStart[cell + 1];
                               ++total;
                           });
    // Entries are indexed by 32-bit offsets, so a larger total could not be addressed.
    if (total > std::numeric_limits<std::uint32_t>::max())
        return false;
    // With two zones in cell 0 and one in cell 1, the counts [0,2,1,0,...] sum to [0,2,3,3,...],
    // so cell 1's entries are 2..3.
    for (std::size_t cell = 1; cell < offsets; ++cell)
        newStart[cell] += newStart[cell - 1];

    std::unique_ptr<MZone*[]> newEntries;
    if (total > 0)
    {
        newEntries.reset(new (std::nothrow) MZone*[static_cast<std::size_t>(total)]);
        std::unique_ptr<std::uint32_t[]> cursor(new (std::nothrow) std::uint32_t[cellCount]);
        if (newEntries == nullptr || cursor == nullptr)
            return false;
        // Each cursor starts at its cell's offset and advances as zones are placed, which keeps
        // every cell in the order the zones were added.
        std::copy(newStart.get(), newStart.get() + cellCount, cursor.get());
        for (MZone* zone : zones)
            forEachCoveredCell(*zone, [&](std::size_t cell) { newEntries[cursor[cell]++] = zone; });
    }

    // Nothing is replaced until every allocation has succeeded, so a failed rebuild leaves the
    // previous table in use.
    cellStart = std::move(newStart);
    entries = std::move(newEntries);
    return true;
}

void ZoneTable::clear()
{
    cellStart.reset();
    entries.reset();
}

ZoneCell ZoneTable::cell(int note, int velocity) const
{
    if (cellStart == nullptr || note < 0 || note >= noteCount || velocity < 0 ||
        velocity >= velocityCount)
        return {};
    const std::size_t index = cellIndex(note, velocity);
    const std::uint32_t first = cellStart[index];
    // When no zone covers any cell, entries is null and first equals the end offset, which yields
    // an empty cell.
    return {entries.get() + first, cellStart[index + 1] - first};
}

MGroup::MGroup()
{
    // The record is zeroed byte-wise first, so that every field not set below starts at zero.
    std::memset(static_cast<void*>(&settings), 0, sizeof(settings));
    settings.triggerController = 1;
    settings.keyLow = 0;
    settings.keyHigh = 127;
    settings.velocityHigh = 127;
    settings.velocityLow = 0;
    settings.attackScale = 1.0f;
    settings.decayScale = 1.0f;
    settings.sustainScale = 1.0f;
    settings.releaseScale = 1.0f;
}

MGroup::~MGroup()
{
    deleteZones();
}

bool MGroup::addZone(MZone* zone)
{
    if (!appendZone(zone))
        return false;
    if (!rebuildZoneTable())
    {
        // The zone was appended last, so pop_back removes exactly it, and clearing group hands it
        // back to the caller.
        zones.pop_back();
        zone->group = nullptr;
        return false;
    }
    return true;
}

bool MGroup::appendZone(MZone* zone)
{
    if (zone == nullptr)
        return false;
    try
    {
        zones.push_back(zone);
    }
    catch (const std::bad_alloc&)
    {
        return false; // the load runs on a worker thread: report, never terminate the host
    }
    // The zone is tied to the group only once the push_back has succeeded.
    zone->group = this;
    zone->updateCoefficients();
    return true;
}

void MGroup::deleteZones()
{
    // Empty the table first, so that it never lists a deleted zone.
    zoneTable.clear();
    for (MZone* zone : zones)
        delete zone;
    zones.clear();
}

bool MGroup::rebuildZoneTable()
{
    return zoneTable.rebuild(zones);
}

ZoneCell MGroup::zonesFor(std::uint8_t note, std::uint8_t velocity) const
{
    if (note < settings.keyLow || note > settings.keyHigh || velocity < settings.velocityLow ||
        velocity > settings.velocityHigh)
        return {};
    return zoneTable.cell(note, velocity);
}

MZone* MGroup::pickZone(std::uint8_t note, std::uint8_t velocity)
{
    const ZoneCell cell = zonesFor(note, velocity);
    const std::uint32_t count = cell.size();
    if (count == 0)
        return nullptr;

    // Unsigned arithmetic keeps the index within the cell whatever lastPick holds.
    const auto last = static_cast<std::uint32_t>(lastPick);
    const std::int32_t selection = settings.zoneSelection;
    std::uint32_t pick;
    if (selection < ZoneSelection::RandomRobin)
        pick = (last + 1) % count;
    else
    {
        pick = trov::nextEngineRandom() % count;
        // Random Robin never plays the same zone twice in a row when it has a choice.
        if (selection == ZoneSelection::RandomRobin && pick == last && count >= 2)
            pick = (pick + 1) % count;
    }
    lastPick = static_cast<std::int32_t>(pick);
    return cell[pick];
}

MZone* MGroup::nextStackZone(std::uint8_t note, std::uint8_t velocity)
{
    const ZoneCell cell = zonesFor(note, velocity);
    if (stackCursor >= 0 && static_cast<std::uint32_t>(stackCursor) < cell.size())
        return cell[static_cast<std::uint32_t>(stackCursor++)];
    // Once the cell is exhausted, the cursor is reset, so the next call starts again from the
    // cell's first zone; because every cell shares the cursor, a different note continues from the
    // same index.
    stackCursor = 0;
    return nullptr;
}

void MGroup::updateZoneCoefficients()
{
    for (MZone* zone : zones)
        zone->updateCoefficients();
}
