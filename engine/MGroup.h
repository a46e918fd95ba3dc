#pragma once

#include "engine/SettingsRecords.h"

#include <string>
#include <vector>

class MZone;

/**
    One group of an instrument: its stored settings (first in the object, so the group can
    be read from and written to a file by its address), its name and its zones.

    Interim: zones, the note-by-velocity table and zone selection land with the zones' own
    work; until then a group holds no zones.
*/
class MGroup
{
public:
    MGroup();
    ~MGroup();

    MGroup(const MGroup&) = delete;
    MGroup& operator=(const MGroup&) = delete;

    /** Recomputes every zone's envelope, gain and pan coefficients. */
    void updateZoneCoefficients();
    /** Deletes every zone. */
    void deleteZones();

    GroupSettings settings;
    std::string name;
    std::vector<MZone*> zones;
};

static_assert(offsetof(MGroup, settings) == 0, "a group begins with its settings record");
