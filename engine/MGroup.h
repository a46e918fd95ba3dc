#pragma once

#include "core/SettingsRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MZone;

/** The zones listed in one cell of a group's note-by-velocity table, in the order added. */
class ZoneCell
{
public:
    ZoneCell() = default;
    ZoneCell(MZone* const* first, std::uint32_t zoneCount) : zones(first), count(zoneCount) {}

    std::uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    MZone* operator[](std::uint32_t index) const { return zones[index]; }
    MZone* const* begin() const { return zones; }
    MZone* const* end() const { return zones + count; }

private:
    MZone* const* zones = nullptr;
    std::uint32_t count = 0;
};

/**
    For every MIDI note and velocity (0..127 each), the zones whose key and velocity ranges
    hold it. All cells share one array of entries, so finding the zones of a note is a direct
    lookup that neither allocates nor locks.
*/
class ZoneTable
{
public:
    static constexpr int noteCount = 128;
    static constexpr int velocityCount = 128;
    static constexpr int cellCount = noteCount * velocityCount;

    /**
        Lists the zones in the cells their ranges cover; ranges outside 0..127 cover only
        the cells that exist. False when memory cannot be had: the table then keeps what it
        listed before.
    */
    bool rebuild(const std::vector<MZone*>& zones);
    /** Empties every cell. */
    void clear();
    /** The cell of a note and velocity; empty outside 0..127. */
    ZoneCell cell(int note, int velocity) const;

private:
    static std::size_t cellIndex(int note, int velocity)
    {
        return static_cast<std::size_t>(note) * velocityCount + static_cast<std::size_t>(velocity);
    }

    // cellStart[c] .. cellStart[c + 1] index the entries of cell c; none while empty.
    std::unique_ptr<std::uint32_t[]> cellStart;
    std::unique_ptr<MZone*[]> entries;
};

/**
    One group of an instrument: its stored settings (first in the object, so the group can
    be read from and written to a file by its address), its name, the zones it owns and the
    note-by-velocity table from which zone selection picks.

    Zone selection runs on the audio thread; the zones and the table change only while a
    load or a clear runs with audio processing suspended.
*/
class MGroup
{
public:
    MGroup();
    ~MGroup();

    MGroup(const MGroup&) = delete;
    MGroup& operator=(const MGroup&) = delete;

    /**
        Takes ownership of a zone: appends it, marks its coefficients changed for this group
        and lists it in the table. False, leaving the zone with its caller, for no zone or
        when memory cannot be had.
    */
    bool addZone(MZone* zone);
    /**
        addZone without listing the zone in the table: a load appends all of a group's zones
        and then builds the table once (rebuildZoneTable), which keeps a load of thousands of
        zones linear. Such a zone must not play before the table is rebuilt.
    */
    bool appendZone(MZone* zone);
    /** Deletes every zone (each deletion stops the instrument's voices) and empties the table. */
    void deleteZones();
    /** Lists every zone in the cells its ranges cover; false when memory cannot be had. */
    bool rebuildZoneTable();

    /**
        The zones of a note and velocity: none outside the group's key or velocity range.
        Audio thread.
    */
    ZoneCell zonesFor(std::uint8_t note, std::uint8_t velocity) const;
    /** One zone by Round Robin, Random Robin or Total Random selection; audio thread. */
    MZone* pickZone(std::uint8_t note, std::uint8_t velocity);
    /** The next of the cell's zones for Stack selection, then none once; audio thread. */
    MZone* nextStackZone(std::uint8_t note, std::uint8_t velocity);

    /** Marks every zone's envelope, gain and pan coefficients changed. */
    void updateZoneCoefficients();

    GroupSettings settings;
    std::string name;
    std::vector<MZone*> zones;    // owned, in the order added
    std::int32_t lastPick = 0;    // cell index of the last pickZone result, shared by all cells
    std::int32_t stackCursor = 0; // cell index nextStackZone returns next
    ZoneTable zoneTable;
};

static_assert(offsetof(MGroup, settings) == 0, "a group begins with its settings record");
