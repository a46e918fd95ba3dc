#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/**
    One MIDI message on its way to the editor's message listener, which shows it on the note
    buttons and controller knobs of the player surface. JUCE's message queue owns it from the
    post and drops it when the editor has gone.
*/
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage(const juce::MidiMessage& message) : midiMessage(message) {}
    ~CNoteButtonMessage() override = default;

    juce::MidiMessage midiMessage;
};
