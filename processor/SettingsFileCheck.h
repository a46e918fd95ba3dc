#pragma once

#include <juce_core/juce_core.h>

/*
    JUCE reads a settings file without checking its texts, and a text that is not valid UTF-8
    overruns JUCE's string buffers. The settings file lies in the user's folder where anything
    may have written it, so it is checked before JUCE is allowed to read it.
*/
namespace trov::settingsfile
{
/** The largest settings file that is read; ours holds three short texts. */
constexpr juce::int64 maximumBytes = 1 << 20;

/**
    True when JUCE may read the file: it does not exist, or it is in the uncompressed binary
    form this plug-in writes, every key and value valid UTF-8 and the whole within
    maximumBytes.
*/
bool isSafeToRead(const juce::File& file);

/**
    Makes the settings file safe to open: an unsafe one is renamed to the first of
    "<name>.unreadable", "<name>.unreadable.2", "<name>.unreadable.3", ... that does not exist,
    so that the processor starts with empty settings and the bytes stay for the user beside any
    set aside before. False when the file is unsafe and could not be moved (or a hundred are
    set aside already).
*/
bool setAsideIfUnsafe(const juce::File& file);
} // namespace trov::settingsfile
