/*
 * Reads and writes the plug-ins' instrument-folder setting in the settings file at
 * trov::settingsfile::location(), stored as binary with case-blind keys. TemporaryHome points HOME
 * and XDG_CONFIG_HOME at a fresh temporary folder. Its SavedVariable members are initialised
 * before the constructor body runs, so they record the variables before any setenv. The destructor
 * puts both back and deletes the folder.
 */
#include "HostSettings.h"

#include "processor/SettingsFileCheck.h"
#include "processor/SettingsLocation.h"
#include "processor/TextConversion.h"

#include <cstdlib>
#include <string>

namespace
{
constexpr char instrumentFolderKey[] = "Velmorra:Wobbet Kit.instruments";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.ignoreCaseOfKeyNames = true; // as the plug-ins read it
    return options;
}
} // namespace

void useInstrumentFolder(const juce::File& folder)
{
    // The PropertiesFile loads what the file already holds, so the other keys it stores survive
    // the save.
    juce::PropertiesFile settings(trov::settingsfile::location(), settingsOptions());
    settings.setValue(instrumentFolderKey, folder.getFullPathName());
    settings.save();
}

juce::String storedInstrumentFolder()
{
    const juce::File file = trov::settingsfile::location();
    // The plug-in sets such a file aside and starts without a stored folder.
    if (!trov::settingsfile::isSafeToRead(file))
        return {};
    juce::PropertiesFile::Options options = settingsOptions();
    // A PropertiesFile with doNotSave set never writes back, so reading leaves the file untouched.
    options.doNotSave = true;
    const juce::PropertiesFile settings(file, options);
    // getValue gives an empty string when the key is absent.
    return settings.getValue(instrumentFolderKey);
}

TemporaryHome::SavedVariable::SavedVariable(const char* variableName) : name(variableName)
{
    const char* current = std::getenv(name);
    // Telling unset apart from set-but-empty lets restore() unset a variable rather than leave it
    // empty.
    wasSet = current != nullptr;
    if (wasSet)
        value = trov::text::fromCString(current);
}

void TemporaryHome::SavedVariable::restore() const
{
    if (wasSet)
        setenv(name, value.toRawUTF8(), 1);
    else
        unsetenv(name);
}

TemporaryHome::TemporaryHome()
{
    // mkdtemp makes the folder atomically: two hosts running at once never share one.
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("trov_testhost-home-XXXXXX")
                              .getFullPathName()
                              .toStdString();
    // On failure home stays a default File, isReady() is false and the environment is left as it
    // was.
    if (mkdtemp(pattern.data()) == nullptr)
        return;
    home = juce::File(trov::text::fromCString(pattern.c_str()));

    // Without XAUTHORITY, X clients look for the display's cookie under HOME: keep the
    // user's.
    if (previousHome.wasSet && std::getenv("XAUTHORITY") == nullptr)
        setenv("XAUTHORITY", (previousHome.value + "/.Xauthority").toRawUTF8(), 1);
    // XDG_CONFIG_HOME is set explicitly so that a value inherited from the user cannot point
    // outside the temporary home.
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    // A home that was never made changed nothing, so there is nothing to put back or delete.
    if (!isReady())
        return;
    previousHome.restore();
    previousConfigHome.restore();
    home.deleteRecursively();
}
