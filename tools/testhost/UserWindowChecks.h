#pragma once

#include "HostChecks.h"

/**
    The menus, choosers and messages a user opens with real clicks in the editor: the instrument
    and group menus (a press on their labels), "Open Instrument" (a double-click on the
    instrument's name), "Load Instrument" and the info box (buttons of the checks' own layout)
    and "Locate instrument folder" (the no-instrument panel's button). Each opens, the host's
    message loop runs on while it is open, and whether the host closes the editor first or
    destroys the instance with it, every call returns promptly, nothing crashes and no window
    is left behind. Writes its instruments into the home folder and changes the plug-ins'
    instrument folder. Needs X and its XTEST extension.
*/
void checkWindowsUsersOpen(CheckLog& log, juce::AudioPluginFormatManager& formats,
                           const juce::String& path, bool isVst3, const juce::File& home);
