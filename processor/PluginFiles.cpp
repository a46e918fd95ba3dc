#include "processor/PluginFiles.h"

#include "platform/ModulePath.h"
#include "processor/TextConversion.h"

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

bool comesBeforeInCatalogue(const juce::String& first, const juce::String& second)
{
    return first.toUpperCase().compareNatural(second.toUpperCase(), false) < 0;
}
