#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/**
    A message shown inside the editor, over everything else, until the user dismisses it: a
    box with a title, the text and its buttons, on a dimmed backdrop that takes the clicks
    meant for what it covers. It is never modal and nothing waits for it: a host may close
    the editor at any moment, and the panel goes with the editor, leaving no window behind.
    Its colours are the alert window's colour ids, set on the panel or found in its look.
*/
class MessagePanel : public juce::Component
{
public:
    /** The first button answers Return, the last one Escape (one button answers both). */
    MessagePanel(const juce::String& title, const juce::String& text,
                 const juce::StringArray& buttonTexts);
    ~MessagePanel() override;

    /** Called once, with the index of the button pressed, when the user dismisses the panel. */
    std::function<void(int buttonIndex)> onDismiss;

    const juce::String& getTitle() const { return title; }
    const juce::String& getText() const { return text; }
    juce::StringArray getButtonTexts() const;
    /** What a press of that button does: hides the panel and calls onDismiss once. */
    void dismiss(int buttonIndex);

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    /** The box within the panel: as wide as the text needs within the panel, centred. */
    juce::Rectangle<int> getBoxBounds() const;

private:
    juce::TextLayout layoutText(float width) const;

    const juce::String title;
    const juce::String text;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    bool dismissed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MessagePanel)
};
