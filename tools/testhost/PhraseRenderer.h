#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    Plays a short MIDI phrase (an arpeggio and a chord) through a plug-in and returns its first
    output pair.
*/
juce::AudioBuffer<float> renderPhrase(juce::AudioPluginInstance& plugin);

/**
    Whether the phrase stays below one step of a 24-bit file (about -138 dBFS): digital
    silence, which a broken or empty instrument gives.
*/
bool isSilent(const juce::AudioBuffer<float>& phrase);

/** Writes the phrase to a 24-bit stereo WAV file. Returns an empty string or what went wrong. */
juce::String writePhraseToWav(const juce::AudioBuffer<float>& phrase, const juce::File& output);
