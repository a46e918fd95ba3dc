#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A rotary knob whose look is one frame of a filmstrip image, chosen by its value (0 to 1).
    Without a strip it is a light grey square. Dragging, skew and double-click are the slider's.
*/
class CKnob : public juce::Slider
{
public:
    CKnob();
    ~CKnob() override;

    /** Square frames along the strip's longer side; the knob takes the size of one frame. */
    void setImage(const juce::Image& strip);
    /** Divides the strip into n equal frames along its orientation (n < 1 is ignored). */
    void setNumFrames(int n);

    const juce::Image& getImage() const { return filmstrip; }
    int getNumFrames() const { return numFrames; }
    int getFrameWidth() const { return frameWidth; }
    int getFrameHeight() const { return frameHeight; }
    bool isVerticalStrip() const { return isVertical; }

    /** The frame shown for the current value, counted from 0. */
    int getFrameIndex();
    /** The frame a strip of numFrames shows at a proportion of the knob's travel: the last
        frame only at the very end, always a frame that exists. */
    static int frameIndexForProportion(double proportion, int numFrames);

    void paint(juce::Graphics& g) override;

private:
    void resizeToOneFrame();

    juce::Image filmstrip;
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool isVertical = true;

    JUCE_DECLARE_NON_COPYABLE(CKnob)
};
