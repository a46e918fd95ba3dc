#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    What a hosted plug-in's editor shows. JUCE's hosting wraps the plug-in's editor in a
    component of its own that embeds the plug-in's native window (the plug-in draws with its
    own copy of JUCE), so painting the wrapper into an image shows nothing of the plug-in:
    the pixels are read back from the X server instead.
*/

/**
    Makes Xlib safe for a host of plug-ins: JUCE leaves that to a standalone application and
    does neither here, so a plug-in's message thread and ours could share Xlib unguarded, and
    any X error (JUCE asks for window-manager properties that Xvfb does not have) would end
    the process. Call before anything else uses X.
*/
void prepareXForHosting();

/** Whether an X display answers; JUCE's hosting of an editor crashes without one. */
bool hasXDisplay();

/** The pixels of the component's area on screen; invalid when it has no native window. */
juce::Image captureOnScreen(juce::Component& component);

/**
    Runs the message loop until two captures in a row are equal (the plug-in has drawn and
    nothing moves) or the time runs out; returns the last capture.
*/
juce::Image captureWhenSteady(juce::Component& component, int timeoutMilliseconds);

/** Whether every pixel of the area is the same in both images. */
bool sameRegion(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);

/** Whether the image is valid and not all one colour. */
bool hasContent(const juce::Image& image);

/** Writes the image as a PNG file; false when it cannot. */
bool writePng(const juce::Image& image, const juce::File& file);

/**
    The titles of the windows mapped on the X server now, each top-level window once (a
    window without a title as the empty text). Without a window manager a plug-in's own
    windows, boxes and choosers are among them; so are the host's.
*/
juce::StringArray mappedWindowTitles();

/** Asks each mapped window of that title to close, as a window manager's close button does. */
void askWindowsToClose(const juce::String& title);
