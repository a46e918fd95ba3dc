#pragma once

#include <juce_data_structures/juce_data_structures.h>

/*
    The settings the plug-ins read from the user's home: the host writes them as a user's
    choices would, in a home of its own.
*/

/** Makes the folder the plug-ins' instrument folder, in the settings file under HOME. */
void useInstrumentFolder(const juce::File& folder);

/**
    A fresh folder made HOME for as long as this lives, so that the plug-ins read and write
    their settings there and never the user's own; HOME is restored and the folder deleted
    afterwards.
*/
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    /** False when no folder could be made: HOME is then unchanged and must not be used. */
    bool isReady() const { return home != juce::File(); }
    const juce::File& folder() const { return home; }

private:
    juce::File home;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE(TemporaryHome)
};
