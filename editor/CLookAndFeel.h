#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The program's look: JUCE's V3 look with lighter default colours for buttons, scroll bars
    and progress bars, combo boxes that respect a transparent button colour and a focused
    outline, a larger popup-menu font and flat menu and tool bars.
*/
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();
    ~CLookAndFeel() override = default;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& menuBar) override;
    void paintToolbarBackground(juce::Graphics& g, int width, int height,
                                juce::Toolbar& toolbar) override;

private:
    JUCE_DECLARE_NON_COPYABLE(CLookAndFeel)
};
