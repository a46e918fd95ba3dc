/*
 * Checks that locationFor places the settings file under XDG_CONFIG_HOME only when that value is
 * an absolute path, with a trailing slash making no difference, and otherwise under .config in the
 * given home: when it is unset, empty, relative, or begins with a tilde that is not expanded.
 */
#include "processor/SettingsLocation.h"

#include <gtest/gtest.h>

TEST(SettingsLocation, FollowsXdgConfigHomeWhenAbsoluteAndHomeConfigOtherwise)
{
    // The home is passed in as fixed text, so each expected path is fixed text and does not depend
    // on the machine.
    const juce::File home("/home/user");
    const struct
    {
        const char* label;
        const char* configHome;
        const char* file;
    } cases[] = {
        {"set", "/var/cfg", "/var/cfg/Tolvane Sampler Player/pluginsettings.dat"},
        {"set with a trailing slash", "/var/cfg/",
         "/var/cfg/Tolvane Sampler Player/pluginsettings.dat"},
        {"unset", nullptr, "/home/user/.config/Tolvane Sampler Player/pluginsettings.dat"},
        {"empty", "", "/home/user/.config/Tolvane Sampler Player/pluginsettings.dat"},
        {"relative", "cfg", "/home/user/.config/Tolvane Sampler Player/pluginsettings.dat"},
        {"a tilde nothing expands", "~/cfg",
         "/home/user/.config/Tolvane Sampler Player/pluginsettings.dat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trov::settingsfile::locationFor(c.configHome, home).getFullPathName(),
                  juce::String(c.file))
            << c.label;
}
