#pragma once

#include "HostChecks.h"

/**
    What a host reads right after it restores a state, over the two ten-group instruments:
    seeded sequences of setting every parameter, saving, changing, restoring, reading back and
    saving again, with no wait between the restore and what follows.
*/
void checkRestoreSequences(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3);
