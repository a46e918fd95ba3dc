#include "processor/CTrov.h"

#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

#include <cstring>

bool CTrov::loadProgress(float fraction, const char*, const char*)
{
    postToEditor([fraction](EditorLink& editor) { editor.setLoadingProgress(fraction); });
    // A processor that is being destroyed stops the load, so that its loader can stop in time.
    return !destroying;
}

void CTrov::activeGroupsChanged()
{
    requestEditorRefresh();
}

void CTrov::locateMissingSample(const char* resolvedPath, char buffer[512])
{
    constexpr std::size_t answerBytes = 512;
    buffer[0] = '\0';
    locatePath = trov::text::fromCString(resolvedPath);
    // The search may open a chooser: it runs on the message thread while the load waits. A
    // processor being destroyed does not wait for the message thread, and the sample is
    // then skipped. The search says false when the processor was closed while the chooser
    // was open: nothing of it is touched again. Posted, it goes as a copy, since this call
    // may return before it runs.
    const auto search = [this, watch = lifetime.watch()]
    {
        const juce::String found = resolveMissingSample(locatePath);
        if (!watch.isAlive())
            return false;
        locatePath = found;
        return true;
    };
    const bool answered = juce::MessageManager::getInstance()->isThisTheMessageThread()
                              ? search()
                              : runOnMessageThreadAndWait([search] { search(); });
    if (!answered)
        return;
    // An answer too long for the engine's buffer names no file the engine could open.
    const std::string answer = toEngineString(locatePath);
    if (answer.size() < answerBytes)
        std::memcpy(buffer, answer.c_str(), answer.size() + 1);
}

void CTrov::parametersChanged()
{
    requestEditorRefresh();
}
