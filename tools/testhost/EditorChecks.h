#pragma once

#include "HostChecks.h"

/**
    The editor of one build opened through JUCE's hosting under X: on a loaded instrument,
    with no instruments at all, with its meters driven by a note, and opened and closed many
    times while audio runs and programs change. The instruments folder is the one the
    settings name; the empty folder is made the instrument folder of one fresh instance only.
*/
void checkHostedEditor(CheckLog& log, juce::AudioPluginFormatManager& formats,
                       const juce::String& path, bool isVst3, const juce::File& instruments,
                       const juce::File& emptyFolder);
