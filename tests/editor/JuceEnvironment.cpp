#include "tests/editor/XDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <memory>

namespace
{
// Without a window manager (the tests run under Xvfb) JUCE asks for window-manager properties
// that do not exist. A host, or a JUCE application, handles the X errors that follow; Xlib's
// default handler ends the process, so a test program installs a handler of its own.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Components, images, fonts and timers need JUCE's GUI framework and message manager: give
// every test program one, on the main thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        XSetErrorHandler(ignoreXError);
    }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
} // namespace

bool hasXDisplay()
{
    static const bool answered = []
    {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        XCloseDisplay(display);
        return true;
    }();
    return answered;
}
