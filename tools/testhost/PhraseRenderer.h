#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    Plays a short MIDI phrase (an arpeggio and a chord) through a plug-in and writes its first
    output pair to a 24-bit stereo WAV file. Returns an empty string or what went wrong.
*/
juce::String renderPhraseToWav(juce::AudioPluginInstance& plugin, const juce::File& output);
