#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The player surface's on-screen keyboard: JUCE's keyboard with switchable octave labels. */
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& state);
    ~CPlayerKeyboard() override = default;

    void setShowOctaveLabels(bool show);
    bool getShowOctaveLabels() const { return showOctaveLabels; }

    /** The name and octave of each C when labels are on; nothing on other keys. */
    juce::String getWhiteNoteText(int midiNoteNumber) override;

private:
    bool showOctaveLabels = true;

    JUCE_DECLARE_NON_COPYABLE(CPlayerKeyboard)
};
