#include "processor/CTrov.h"

#include "processor/MissingSampleSearch.h"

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
    // The chooser runs the event loop, from which a host may close the plug-in: the question
    // is asked through copies that outlive this processor, and nothing of it is touched
    // again once it is gone.
    const AliveToken::Watch watch = lifetime.watch();
    const auto ask = askForSampleFolder;
    const juce::String pick = ask("Locate Sample Folder for " + fileName, juce::File(remembered));
    if (!watch.isAlive() || pick.isEmpty())
        return {};
    settings->setValue(missingFolderKey, pick);
    return MissingSampleSearch::findFileInSearchPath(pick, fileName);
}
