/*
 * Opens a plug-in's editor at the desktop's top left and closes it only after its bounds stop
 * changing. The destructor pumps the message loop until then. waitForSize pumps the same loop in
 * 20 ms steps until the editor reaches the size.
 */
#include "HostedEditor.h"

namespace
{
constexpr int pollMilliseconds = 20;
}

HostedEditor::HostedEditor(juce::AudioPluginInstance& plugin)
    : editor(plugin.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition(0, 0);
    editor->setVisible(true);
    // The hosting wrapper opens the plug-in's own window once it has a native window.
    editor->addToDesktop(0);
}

HostedEditor::~HostedEditor()
{
    if (editor == nullptr)
        return;
    waitUntilSettled();
    editor->removeFromDesktop();
    editor.reset();
}

void HostedEditor::waitUntilSettled()
{
    constexpr int quietPolls = 5;
    constexpr int longestWaitMilliseconds = 2000;
    // Bounds must match for five polls in a row, about 100 ms. Any change resets the count, and
    // after 2000 ms (100 polls) it gives up.
    juce::Rectangle<int> last = editor->getBounds();
    int quiet = 0;
    for (int waited = 0; quiet < quietPolls && waited < longestWaitMilliseconds;
         waited += pollMilliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pollMilliseconds);
        quiet = editor->getBounds() == last ? quiet + 1 : 0;
        last = editor->getBounds();
    }
}

bool HostedEditor::waitForSize(int width, int height, int timeoutMilliseconds)
{
    // With no editor this returns false at once. The size is tested before the time-out, so a
    // timeout of 0 checks once without pumping.
    for (int waited = 0; editor != nullptr; waited += pollMilliseconds)
    {
        if (editor->getWidth() == width && editor->getHeight() == height)
            return true;
        if (waited >= timeoutMilliseconds)
            break;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pollMilliseconds);
    }
    return false;
}
