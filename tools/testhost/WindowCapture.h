#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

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

/**
    The pixels of the component's area on screen; invalid when they cannot be read back (no
    native window, not shown, not wholly on the screen).
*/
juce::Image captureOnScreen(juce::Component& component);

/** Why captureOnScreen gives no picture of the component, in words for a message. */
juce::String whyNotCaptured(juce::Component& component);

/**
    Runs the message loop until two captures in a row are equal (the plug-in has drawn and
    nothing moves) or the time runs out; returns the last capture.
*/
juce::Image captureWhenSteady(juce::Component& component, int timeoutMilliseconds);

/** Whether every pixel of the area is the same in both images. */
bool sameRegion(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);

/** The share of pixels that differ between the images: 1 when they differ in size or one is
 * invalid. */
double shareOfDifferingPixels(const juce::Image& a, const juce::Image& b);

/** Whether the image is valid and not all one colour. */
bool hasContent(const juce::Image& image);

/** Writes the image as a PNG file. Returns an empty string or what went wrong. */
juce::String writePng(const juce::Image& image, const juce::File& file);

/**
    The titles of the windows mapped on the X server now, each top-level window once (a
    window without a title as the empty text). Without a window manager a plug-in's own
    windows, boxes and choosers are among them; so are the host's.
*/
juce::StringArray mappedWindowTitles();

/** Asks each mapped window of that title to close, as a window manager's close button does. */
void askWindowsToClose(const juce::String& title);

/** A top-level window of the X server, mapped or not. */
struct TopLevelWindow
{
    unsigned long id = 0;
    juce::String title;
    bool mapped = false;

    bool operator==(const TopLevelWindow& other) const
    {
        return id == other.id && title == other.title && mapped == other.mapped;
    }
};

/**
    Every top-level window on the X server now, mapped or not, in the order of their ids. A
    plug-in's hidden windows are among them, so a window it leaves behind shows here even when
    it is no longer on screen.
*/
std::vector<TopLevelWindow> topLevelWindows();

/** The windows of now that are not in before, or differ from their entry there. */
std::vector<TopLevelWindow> windowsAdded(const std::vector<TopLevelWindow>& before,
                                         const std::vector<TopLevelWindow>& now);

/** The windows for a log line: id, title and whether mapped. */
juce::String describeWindows(const std::vector<TopLevelWindow>& windows);

/**
    Runs the message loop until the top-level windows are exactly those given (their ids,
    titles and mapped states); false when the time runs out first.
*/
bool waitForWindows(const std::vector<TopLevelWindow>& expected, int timeoutMilliseconds);

/** Whether the X server lets this program move the real pointer and press its buttons. */
bool canUseRealPointer();

/**
    Moves the real pointer to the point of the screen and presses and releases the left button
    there, clicks times in a row (2: a double-click), as a user's mouse does, running the
    message loop between the events so that a plug-in that hears of X events through the
    host's loop sees each in turn. Does nothing without the XTEST extension.
*/
void clickOnScreen(juce::Point<int> point, int clicks);

/** Moves the real pointer to the point of the screen, pressing nothing. */
void movePointerTo(juce::Point<int> point);
