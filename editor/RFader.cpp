/*
 * Maps a fader's 0..1 value to a thumb position on its track and back, and turns mouse input into
 * new values. Every conversion goes through getTravel, the track's length less the thumb's, and
 * vertical faders invert it so that 1 sits at the top. The drag, click, double-click and wheel
 * paths all go through setValue, which limits the value, repaints and notifies the delegate last.
 */
#include "editor/RFader.h"

#include <algorithm>
#include <cmath>

RFader::RFader() = default;

RFader::~RFader()
{
    thumbImage = {};
    setTooltip({});
}

void RFader::setValue(float newValue, bool flagForDelegate, bool notify)
{
    // The comparison comes before the limit, so a drag past an end still reports each
    // event; NaN would survive the limit and is refused instead.
    if (std::isnan(newValue) || newValue == value)
        return;
    value = juce::jlimit(0.0f, 1.0f, newValue);
    repaint();
    // Last: the delegate may delete this fader (a surface rebuilt during a drag).
    if (notify && delegate != nullptr)
        delegate->faderValueChanged(this, flagForDelegate);
}

void RFader::setThumbImage(const juce::Image& image)
{
    thumbImage = image;
    repaint();
}

void RFader::setVertical(bool shouldBeVertical)
{
    isVertical = shouldBeVertical;
    repaint();
}

int RFader::thumbLength() const
{
    if (!thumbImage.isValid())
        return 0;
    return isVertical ? thumbImage.getHeight() : thumbImage.getWidth();
}

int RFader::getTravel() const
{
    const int trackLength = isVertical ? getHeight() : getWidth();
    return std::max(0, trackLength - thumbLength());
}

int RFader::valueToX() const
{
    return static_cast<int>(static_cast<float>(getTravel()) * value);
}

// Inverted so that 1 is the top: a 200-pixel track with a 20-pixel thumb has 180 pixels of travel,
// and value 0.25 puts the top edge at (1 - 0.25) * 180 = 135.
int RFader::valueToY() const
{
    return static_cast<int>((1.0f - value) * static_cast<float>(getTravel()));
}

float RFader::xToValue(int x) const
{
    const int travel = getTravel();
    // Without travel every position is the thumb's: the value cannot follow the pointer.
    if (travel == 0)
        return value;
    return static_cast<float>(x) / static_cast<float>(travel);
}

float RFader::yToValue(int y) const
{
    const int travel = getTravel();
    if (travel == 0)
        return value;
    // On that track, yToValue(135) gives 1 - 135/180 = 0.25. Positions beyond the travel give
    // values outside 0..1, which setValue then limits.
    return 1.0f - static_cast<float>(y) / static_cast<float>(travel);
}

int RFader::thumbEdge() const
{
    return isVertical ? valueToY() : valueToX();
}

float RFader::positionToValue(int position) const
{
    return isVertical ? yToValue(position) : xToValue(position);
}

int RFader::alongAxis(juce::Point<float> point) const
{
    return juce::roundToInt(isVertical ? point.y : point.x);
}

void RFader::mouseDown(const juce::MouseEvent& e)
{
    const int press = alongAxis(e.mouseDownPosition);
    const int edge = thumbEdge();
    // A press grabs the thumb only within its span, both ends included. Otherwise the drags are
    // ignored and the release jumps the thumb instead.
    if (press >= edge && press <= edge + thumbLength())
    {
        // The drag works from the thumb's edge at the press, not from the pointer, so grabbing the
        // thumb's middle does not make it jump.
        dragStartOffset = edge;
        isDragging = true;
    }
}

void RFader::mouseDrag(const juce::MouseEvent& e)
{
    if (!isDragging)
        return;
    // The distance from the press along the fader's axis. The new edge is the starting edge plus
    // that distance, sent with flag false as a drag change.
    const int distance = alongAxis(e.position - e.mouseDownPosition);
    setValue(positionToValue(dragStartOffset + distance), false, true);
}

void RFader::mouseUp(const juce::MouseEvent& e)
{
    if (isDragging)
    {
        // The end of a drag sends no value, because the last drag event already did.
        isDragging = false;
        return;
    }
    // A click off the thumb moves the thumb's edge to the pointer.
    setValue(positionToValue(isVertical ? e.y : e.x), true, true);
}

void RFader::mouseDoubleClick(const juce::MouseEvent&)
{
    setValue(defaultValue, true, true);
}

void RFader::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    // Horizontal faders take the sideways scroll when there is one. The delta is added to the
    // value directly and then limited by setValue.
    if (!isVertical && std::abs(wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    setValue(value + delta, true, true);
}

void RFader::paint(juce::Graphics& g)
{
    // A disabled fader, or one without a thumb image, draws nothing, so its track stays
    // transparent.
    if (!thumbImage.isValid() || !isEnabled())
        return;
    g.setOpacity(1.0f);
    if (isVertical)
        g.drawImageAt(thumbImage, 0, valueToY());
    else
        g.drawImageAt(thumbImage, valueToX(), 0);
}
