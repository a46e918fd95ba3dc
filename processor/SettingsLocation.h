#pragma once

#include <juce_core/juce_core.h>

/*
    Where the settings file that every instance of either build shares lives on Linux: with
    the user's other per-application settings, under the XDG configuration folder.
*/
namespace trov::settingsfile
{
/**
    The settings file for the given XDG_CONFIG_HOME value (null when unset) and home folder:
    "<config>/Tolvane Sampler Player/pluginsettings.dat", where <config> is the value when it
    is an absolute path and <home>/.config otherwise (unset, empty or relative).
*/
juce::File locationFor(const char* configHome, const juce::File& home);

/** The settings file for this process's environment. */
juce::File location();
} // namespace trov::settingsfile
