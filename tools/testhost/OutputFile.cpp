#include "OutputFile.h"

namespace
{
/** The folder itself when it exists, else the nearest folder or file above it that does. */
juce::File nearestExisting(juce::File folder)
{
    while (!folder.exists() && folder.getFullPathName().length() > 1)
        folder = folder.getParentDirectory();
    return folder;
}

/** The stream, which opens at the end of what the file holds, at the start of an empty file. */
juce::Result emptyForWriting(juce::FileOutputStream& stream)
{
    if (!stream.openedOk())
        return stream.getStatus();
    if (!stream.setPosition(0))
        return juce::Result::fail("it cannot be written from its start");
    return stream.truncate();
}
} // namespace

juce::String folderProblem(const juce::File& folder, bool writerMakesMissingFolders)
{
    const juce::File existing = nearestExisting(folder);
    if (existing.existsAsFile())
        return existing.getFullPathName() + " is a file, not a folder";
    if (existing != folder && !writerMakesMissingFolders)
        return "the folder " + folder.getFullPathName() + " does not exist";
    if (!existing.hasWriteAccess())
        return "the folder " + existing.getFullPathName() + " is not writable";
    return {};
}

std::unique_ptr<juce::FileOutputStream> createOutputFile(const juce::File& file,
                                                         juce::String& error)
{
    const juce::String cannot = "cannot write " + file.getFullPathName() + ": ";
    const juce::String problem = folderProblem(file.getParentDirectory(), false);
    if (problem.isNotEmpty())
    {
        error = cannot + problem;
        return nullptr;
    }
    // Emptied rather than deleted and made again, as a shell's ">" does: a path that names a
    // device (/dev/null) must not be removed.
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    const juce::Result emptied = emptyForWriting(*stream);
    if (emptied.failed())
    {
        // The system's own words (errno's text) for what the checks above do not foresee.
        error = cannot + emptied.getErrorMessage();
        return nullptr;
    }
    return stream;
}
