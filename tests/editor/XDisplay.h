#pragma once

#include <gtest/gtest.h>

/**
    True when an X server answers. Windows on the desktop (message boxes, menus, an editor
    shown on screen) need one: JUCE crashes making them without.
*/
bool hasXDisplay();

/** Skips the test, saying why, when there is no X display. */
#define TROV_SKIP_WITHOUT_X_DISPLAY()                                                              \
    if (!hasXDisplay())                                                                            \
    GTEST_SKIP() << "needs an X display: run the editor tests under xvfb-run -a"
