#pragma once

#include <juce_data_structures/juce_data_structures.h>

/*
    The settings the plug-ins read from the user's configuration folder: the host writes them
    as a user's choices would, in a home of its own.
*/

/** Makes the folder the plug-ins' instrument folder, in the settings file the plug-ins read. */
void useInstrumentFolder(const juce::File& folder);

/** The instrument folder stored in the settings file the plug-ins read; empty for none. */
juce::String storedInstrumentFolder();

/**
    A fresh folder made HOME, with XDG_CONFIG_HOME inside it, for as long as this lives, so
    that the plug-ins read and write their settings there and never the user's own; both are
    restored and the folder deleted afterwards.
*/
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    /** False when no folder could be made: the environment is then unchanged and must not be used.
     */
    bool isReady() const { return home != juce::File(); }
    const juce::File& folder() const { return home; }

private:
    /** An environment variable's value, kept to be put back. */
    struct SavedVariable
    {
        explicit SavedVariable(const char* name);
        void restore() const;

        const char* name;
        bool wasSet = false;
        juce::String value;
    };

    juce::File home;
    SavedVariable previousHome{"HOME"};
    SavedVariable previousConfigHome{"XDG_CONFIG_HOME"};

    JUCE_DECLARE_NON_COPYABLE(TemporaryHome)
};
