#pragma once

#include "HostChecks.h"

/**
    What a host reads right after it restores a state, over the two ten-group instruments:
    seeded sequences of setting every parameter, saving, changing, restoring, reading back and
    saving again, with no wait between the restore and what follows.
*/
void checkRestoreSequences(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3);

/**
    A session saved and reopened in a new instance, the state handed over before and after
    preparing: the values read back as set, it plays sample for sample as the instance that
    saved it (a setting a controller also drives, the distortion on), and saves the same.
*/
void checkRestoredSessions(CheckLog& log, juce::AudioPluginFormatManager& formats,
                           const juce::PluginDescription& description, bool isVst3);
