#include "engine/MGroup.h"

#include <cstring>

MGroup::MGroup()
{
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

void MGroup::updateZoneCoefficients() {}

void MGroup::deleteZones()
{
    zones.clear();
}
