#pragma once

#include "editor/CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The overlay that covers the editor while an instrument loads. */
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Fills the overlay with the colour and draws its text and bar in contrasting colours. */
    void setBackgroundColour(juce::Colour colour);
    juce::Colour getBackgroundColour() const { return backgroundColour; }

    /** Load fraction shown by the bar; outside 0..1 the bar is indeterminate. */
    double progress = -1.0;

    juce::ProgressBar* progressBar = nullptr;
    juce::Label* label = nullptr;
    CSpinner* spinner = nullptr;

private:
    juce::Colour backgroundColour{0xFFD3D3D3};

    JUCE_DECLARE_NON_COPYABLE(CLoadingComponent)
};
