#pragma once

#include "HostChecks.h"
#include "WindowCapture.h"

#include <functional>
#include <memory>
#include <vector>

/**
    The windows a plug-in opens by itself. As a scanner, a session load or an offline render
    use it (the editor closed) over instruments that cannot be loaded whole, it opens none and
    never hangs; with its editor open, its layout error shows inside the editor, its
    missing-sample chooser appears without blocking the host, and the chooser closes with the
    editor and with the instance. Then the menus, choosers and messages a user opens in the
    editor (checkWindowsUsersOpen). Makes its instrument folders in the home folder and leaves
    the plug-ins' instrument folder set to the one given. Needs X.
*/
void checkWindowsOfTheirOwn(CheckLog& log, juce::AudioPluginFormatManager& formats,
                            const juce::String& path, bool isVst3, const juce::File& home,
                            const juce::File& instruments);

/** What the window checks share. */
namespace windowcheck
{
constexpr double sampleRate = 48000.0;
constexpr int loadTimeoutMilliseconds = 5000;
constexpr int windowTimeoutMilliseconds = 5000;
// What a host call may take before a user would call the host frozen.
constexpr double promptMilliseconds = 3000.0;

/** Milliseconds the call took. */
double timed(const std::function<void()>& call);

/** "12 ms". */
juce::String milliseconds(double value);

/** An instance of the plug-in in the file; none when it cannot be created. */
std::unique_ptr<juce::AudioPluginInstance> create(juce::AudioPluginFormatManager& formats,
                                                  const juce::String& path);

/** Whether a window of that title is mapped now. */
bool showsWindow(const juce::String& title);

/** The windows mapped now that are not in before, the editor's own window aside. */
std::vector<TopLevelWindow> windowsOpenedBeside(const std::vector<TopLevelWindow>& before,
                                                juce::Component& editor);

/**
    A message shown inside the editor covers all of it with a dimmed backdrop: far more than
    this share of its pixels changes (a falling level meter changes a few dozen).
*/
constexpr double messageShare = 0.2;

/**
    The editor's picture once it has drawn: two captures in a row with content that differ in
    no more than a few pixels (level meters still falling). Invalid on time-out.
*/
juce::Image captureWhenDrawn(juce::Component& editor, int timeoutMilliseconds);

/**
    Runs the message loop until the editor's picture, drawn, differs from the reference in
    more than messageShare of its pixels: a message shows inside it. False on time-out.
*/
bool waitForMessageInside(juce::Component& editor, const juce::Image& reference,
                          int timeoutMilliseconds);
} // namespace windowcheck
