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
    // The search runs on the loader thread; only a question to the user goes to the message
    // thread, and the load waits for its answer.
    const std::string answer =
        toEngineString(resolveMissingSample(trov::text::fromCString(resolvedPath)));
    // An answer too long for the engine's buffer names no file the engine could open.
    if (answer.size() < answerBytes)
        std::memcpy(buffer, answer.c_str(), answer.size() + 1);
}

void CTrov::parametersChanged()
{
    requestEditorRefresh();
}
