#include "processor/PluginFiles.h"

#include "platform/FileSystem.h"
#include "platform/ModulePath.h"
#include "processor/TextConversion.h"

#include <cctype>

namespace
{
bool isInstrumentFileName(const std::string& name)
{
    static constexpr char extension[] = ".pnq";
    constexpr std::size_t length = sizeof(extension) - 1;
    if (name.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) !=
            extension[i])
            return false;
    return true;
}

bool hasTextName(const std::string& name)
{
    return trov::text::isValidUtf8(name.data(), name.size());
}

/**
    The folders are walked here rather than by JUCE, whose walk builds a String from each raw
    file name. A name that is not UTF-8 could not be handed back to the file system as text
    anyway: such files and folders are left out.
*/
void addInstrumentFilesBelow(const juce::File& folder, std::vector<juce::String>& found)
{
    const auto acceptFile = [](const std::string& name)
    { return hasTextName(name) && isInstrumentFileName(name); };
    for (const std::string& path :
         trov::findFilesBelow(toEngineString(folder.getFullPathName()), acceptFile, hasTextName))
        found.push_back(trov::text::fromBytes(path));
}
} // namespace

std::string toEngineString(const juce::String& text)
{
    return text.toStdString();
}

juce::String pluginFileForModule(const juce::String& modulePath)
{
    // A VST3 bundle keeps its binary in Contents/<architecture>/: the bundle is the file
    // the user installed, so its folder is where the instruments go.
    for (juce::File folder = juce::File(modulePath).getParentDirectory();
         folder.getFullPathName().length() > 1; folder = folder.getParentDirectory())
    {
        if (folder.getFileName().endsWithIgnoreCase(".vst3"))
            return folder.getFullPathName();
        if (folder == folder.getParentDirectory())
            break;
    }
    return modulePath;
}

juce::String getPluginFilePath()
{
    const std::string module =
        trov::modulePathContaining(reinterpret_cast<const void*>(&getPluginFilePath));
    if (module.empty())
        return {};
    return pluginFileForModule(trov::text::fromBytes(module));
}

juce::String defaultInstrumentFolderFor(const juce::String& pluginFilePath)
{
    const int separator = pluginFilePath.lastIndexOfChar('/');
    const juce::String parent = pluginFilePath.substring(0, juce::jmax(0, separator));
    const juce::String fileName = pluginFilePath.substring(separator + 1);
    const int dot = fileName.lastIndexOfChar('.');
    const juce::String name = dot >= 0 ? fileName.substring(0, dot) : fileName;
    return parent + "/" + name + ".instruments";
}

juce::String instrumentFolderToSearch(const juce::String& storedFolder,
                                      const juce::String& pluginFilePath)
{
    if (storedFolder.isNotEmpty() && trov::directoryExists(toEngineString(storedFolder).c_str()))
        return storedFolder;
    return defaultInstrumentFolderFor(pluginFilePath);
}

std::vector<juce::String> findInstrumentFiles(const juce::String& instrumentFolder)
{
    const juce::FileSearchPath searchPath(instrumentFolder);
    std::vector<juce::String> found;
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        addInstrumentFilesBelow(searchPath[i], found);
    return found;
}

bool comesBeforeInCatalogue(const juce::String& first, const juce::String& second)
{
    return first.toUpperCase().compareNatural(second.toUpperCase(), false) < 0;
}
