#pragma once

#include "HostChecks.h"

/**
    The windows a plug-in opens by itself. As a scanner, a session load or an offline render
    use it (the editor closed) over instruments that cannot be loaded whole, it opens none and
    never hangs; with its editor open, its layout error box and missing-sample chooser appear
    without blocking the host, and the chooser closes with the editor and with the instance.
    Makes its instrument folders in the home folder and leaves the plug-ins' instrument folder
    set to the one given. Needs X.
*/
void checkWindowsOfTheirOwn(CheckLog& log, juce::AudioPluginFormatManager& formats,
                            const juce::String& path, bool isVst3, const juce::File& home,
                            const juce::File& instruments);
