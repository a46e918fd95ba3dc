#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RFader;

/** Told of a fader's value changes. */
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;

    /** flag is false for changes made while dragging, true for a click, a wheel step and a
        double-click. The fader may be deleted from inside this call. */
    virtual void faderValueChanged(RFader* fader, bool flag) = 0;
};

/**
    A linear fader: a thumb image that slides along a transparent track. Its value runs from
    0 to 1; 1 is the top end (vertical) or the right end (horizontal).
*/
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();
    ~RFader() override;

    /** A value equal to the current one (before it is limited to 0..1) changes nothing; NaN
        is ignored. With notify the delegate hears of the change. */
    void setValue(float newValue, bool flagForDelegate, bool notify);
    float getValue() const { return value; }
    float getDefaultValue() const { return defaultValue; }

    void setThumbImage(const juce::Image& image);
    const juce::Image& getThumbImage() const { return thumbImage; }

    void setVertical(bool shouldBeVertical);
    bool isVerticalFader() const { return isVertical; }

    /** Not owned; may be null. */
    void setDelegate(RFaderDelegate* newDelegate) { delegate = newDelegate; }
    RFaderDelegate* getDelegate() const { return delegate; }

    bool isBeingDragged() const { return isDragging; }

    /** Pixels the thumb can move: the track's length less the thumb's, never below 0. */
    int getTravel() const;
    /** Position of the thumb's left edge (horizontal) or top edge (vertical). */
    int valueToX() const;
    int valueToY() const;
    /** The value that puts the thumb's edge at a position; the current value when the fader
        has no travel. */
    float xToValue(int x) const;
    float yToValue(int y) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

private:
    int thumbLength() const;
    int thumbEdge() const;
    float positionToValue(int position) const;
    int alongAxis(juce::Point<float> point) const;

    juce::Image thumbImage;
    float value = 1.0f;
    int dragStartOffset = 0;
    bool isDragging = false;
    bool isVertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    JUCE_DECLARE_NON_COPYABLE(RFader)
};
