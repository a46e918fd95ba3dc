#include "processor/CTrov.h"

#include "processor/MissingSampleSearch.h"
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
    // then skipped.
    const bool answered =
        juce::MessageManager::getInstance()->isThisTheMessageThread()
            ? (locatePath = resolveMissingSample(locatePath), true)
            : runOnMessageThreadAndWait([this] { locatePath = resolveMissingSample(locatePath); });
    if (!answered)
        return;
    // An answer too long for the engine's buffer names no file the engine could open.
    const std::string answer = toEngineString(locatePath);
    if (answer.size() < answerBytes)
        std::memcpy(buffer, answer.c_str(), answer.size() + 1);
}

juce::String CTrov::askForSampleFolderWithChooser(const juce::String& title,
                                                  const juce::File& start)
{
    juce::FileChooser chooser(title, start, "*", true);
    if (!chooser.browseForDirectory())
        return {};
    return chooser.getResult().getFullPathName();
}

juce::String CTrov::resolveMissingSample(const juce::String& path)
{
    juce::String remembered = settings->getValue(missingFolderKey, {});
    if (remembered.isEmpty())
        remembered = MissingSampleSearch::defaultRememberedFolder();

    const juce::String fileName = MissingSampleSearch::fileNameOf(path);
    const juce::String ownFolder = juce::File::isAbsolutePath(path)
                                       ? juce::File(path).getParentDirectory().getFullPathName()
                                       : juce::String();
    if (ownFolder.isNotEmpty())
        if (auto found = MissingSampleSearch::findFileInSearchPath(ownFolder, fileName);
            found.isNotEmpty())
            return found;
    if (auto found = MissingSampleSearch::findFileInSearchPath(remembered, fileName);
        found.isNotEmpty())
        return found;
    if (!askForSampleFolder)
        return {};
    const juce::String pick =
        askForSampleFolder("Locate Sample Folder for " + fileName, juce::File(remembered));
    if (pick.isEmpty())
        return {};
    settings->setValue(missingFolderKey, pick);
    return MissingSampleSearch::findFileInSearchPath(pick, fileName);
}

void CTrov::parametersChanged()
{
    requestEditorRefresh();
}
