#include "editor/CKnob.h"

#include <algorithm>

namespace
{
const juce::Colour noStripGrey(0xFFD3D3D3);
} // namespace

CKnob::CKnob() : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setRange(0.0, 1.0, 0.0);
}

CKnob::~CKnob()
{
    filmstrip = {};
}

void CKnob::setImage(const juce::Image& strip)
{
    filmstrip = strip;
    const int width = strip.isValid() ? strip.getWidth() : 0;
    const int height = strip.isValid() ? strip.getHeight() : 0;
    isVertical = !(width > height);
    const int side = std::min(width, height);
    // An empty strip has no frames; keeping the count at 0 avoids dividing by its size.
    numFrames = side > 0 ? std::max(width, height) / side : 0;
    frameWidth = side;
    frameHeight = side;
    resizeToOneFrame();
    repaint();
}

void CKnob::setNumFrames(int n)
{
    if (n < 1)
        return;
    numFrames = n;
    const int width = filmstrip.isValid() ? filmstrip.getWidth() : 0;
    const int height = filmstrip.isValid() ? filmstrip.getHeight() : 0;
    frameWidth = isVertical ? width : width / n;
    frameHeight = isVertical ? height / n : height;
    resizeToOneFrame();
    repaint();
}

void CKnob::resizeToOneFrame()
{
    setBounds(getX(), getY(), frameWidth, frameHeight);
}

int CKnob::frameIndexForProportion(double proportion, int frameCount)
{
    if (frameCount < 1)
        return 0;
    // NaN counts as the start; the product is formed in double so a huge count cannot
    // overflow before it is limited.
    const double p = proportion > 0.0 ? std::min(proportion, 1.0) : 0.0;
    int k = static_cast<int>(std::min(p * frameCount, static_cast<double>(frameCount)));
    // The last frame belongs to the very end of the travel only.
    if (k > 0)
        --k;
    return std::min(k, frameCount - 1);
}

int CKnob::getFrameIndex()
{
    return frameIndexForProportion(valueToProportionOfLength(getValue()), numFrames);
}

void CKnob::paint(juce::Graphics& g)
{
    if (!filmstrip.isValid())
    {
        g.setColour(noStripGrey);
        g.fillRect(0, 0, getWidth(), getHeight());
        return;
    }
    // More frames than the strip has pixels leaves frames of no size: nothing to show.
    if (frameWidth <= 0 || frameHeight <= 0)
        return;

    const int k = getFrameIndex();
    const int sourceX = isVertical ? 0 : k * frameWidth;
    const int sourceY = isVertical ? k * frameHeight : 0;
    g.setOpacity(1.0f);
    g.drawImage(filmstrip, 0, 0, frameWidth, frameHeight, sourceX, sourceY, frameWidth,
                frameHeight);
}
