#include "HostSettings.h"

#include "processor/TextConversion.h"

#include <cstdlib>
#include <string>

void useInstrumentFolder(const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Tolvane Sampler Player";
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    juce::PropertiesFile settings(options);
    settings.setValue("Velmorra:Wobbet Kit.instruments", folder.getFullPathName());
    settings.save();
}

TemporaryHome::TemporaryHome()
{
    const char* current = std::getenv("HOME");
    hadHome = current != nullptr;
    if (hadHome)
        previousHome = trov::text::fromCString(current);
    // Without XAUTHORITY, X clients look for the display's cookie under HOME: keep the
    // user's.
    if (hadHome && std::getenv("XAUTHORITY") == nullptr)
        setenv("XAUTHORITY", (previousHome + "/.Xauthority").toRawUTF8(), 1);

    // mkdtemp makes the folder atomically: two hosts running at once never share one.
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("trov_testhost-home-XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (mkdtemp(pattern.data()) != nullptr)
        home = juce::File(trov::text::fromCString(pattern.c_str()));
    if (isReady())
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome)
        setenv("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv("HOME");
    if (isReady())
        home.deleteRecursively();
}
