#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small synthetic pictures for the image-driven widgets, and ways to see what they draw.
namespace widget_testing
{
/** An opaque colour of its own for each frame of a strip (up to a few dozen frames). */
inline juce::Colour frameColour(int index)
{
    return juce::Colour(static_cast<juce::uint8>(20 + 3 * index),
                        static_cast<juce::uint8>(200 - 2 * index), static_cast<juce::uint8>(90));
}

inline juce::Image filledImage(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    return image;
}

/** frameCount frames stacked top to bottom (vertical) or left to right, each in its own
    frameColour. */
inline juce::Image frameStrip(int frameWidth, int frameHeight, int frameCount, bool vertical)
{
    juce::Image strip(juce::Image::ARGB, vertical ? frameWidth : frameWidth * frameCount,
                      vertical ? frameHeight * frameCount : frameHeight, true);
    juce::Graphics g(strip);
    for (int k = 0; k < frameCount; ++k)
    {
        g.setColour(frameColour(k));
        if (vertical)
            g.fillRect(0, k * frameHeight, frameWidth, frameHeight);
        else
            g.fillRect(k * frameWidth, 0, frameWidth, frameHeight);
    }
    return strip;
}

inline juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

/** The component's own drawing on a transparent canvas of the given size, whatever its
    bounds (a widget of no size included). */
inline juce::Image paintedOnCanvas(juce::Component& component, int width, int height)
{
    juce::Image canvas(juce::Image::ARGB, width, height, true);
    juce::Graphics g(canvas);
    component.paint(g);
    return canvas;
}

inline bool isBlank(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace widget_testing
