#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The UTF-8 bytes of a text, without terminator: how paths are handed to the engine. */
std::string toEngineString(const juce::String& text);

/**
    The full path of the plug-in file that holds this code; for a VST3 bundle, the bundle
    folder. Empty when the module cannot be determined.
*/
juce::String getPluginFilePath();

/**
    The instrument folder that belongs to a plug-in file: beside it, named after the file
    without its last extension, with ".instruments" appended (D/Synth.vst3 gives
    D/Synth.instruments).
*/
juce::String defaultInstrumentFolderFor(const juce::String& pluginFilePath);

/**
    The instrument folder an instance searches: the stored one when that folder exists,
    otherwise the one that belongs to the plug-in file.
*/
juce::String instrumentFolderToSearch(const juce::String& storedFolder,
                                      const juce::String& pluginFilePath);

/**
    Every instrument file (".pnq" in any case) below an instrument folder, or below each folder
    of a ';'-separated list, in no particular order. Files and folders whose names are not
    UTF-8 are left out.
*/
std::vector<juce::String> findInstrumentFiles(const juce::String& instrumentFolder);

/** The plug-in file for a loaded module: the enclosing ".vst3" bundle if any, else the module. */
juce::String pluginFileForModule(const juce::String& modulePath);

/** Catalogue order: natural order (digit runs by value) of the upper-cased full paths. */
bool comesBeforeInCatalogue(const juce::String& first, const juce::String& second);
