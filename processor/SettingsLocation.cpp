#include "processor/SettingsLocation.h"

#include "processor/PluginIdentity.h"
#include "processor/TextConversion.h"

#include <cstdlib>

namespace trov::settingsfile
{
namespace
{
juce::File configFolderFor(const char* configHome, const juce::File& home)
{
    // A relative value would depend on the host's working folder, and nothing expands a "~"
    // in it: the XDG rules ignore both.
    const juce::String value =
        configHome != nullptr ? trov::text::fromCString(configHome) : juce::String();
    if (value.startsWithChar('/'))
        return juce::File(value);
    return home.getChildFile(".config");
}
} // namespace

juce::File locationFor(const char* configHome, const juce::File& home)
{
    return configFolderFor(configHome, home)
        .getChildFile(identity::settingsFolderName)
        .getChildFile(juce::String(identity::settingsFileName) + "." +
                      identity::settingsFileSuffix);
}

juce::File location()
{
    return locationFor(std::getenv("XDG_CONFIG_HOME"),
                       juce::File::getSpecialLocation(juce::File::userHomeDirectory));
}
} // namespace trov::settingsfile
