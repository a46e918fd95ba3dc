#pragma once

// Who the plug-in says it is. The plug-in targets pass the same names to JUCE's plug-in client
// (checked at compile time in PluginEntry.cpp).
namespace trov::identity
{
inline constexpr char productName[] = "Wobbet Kit";
inline constexpr char vendorName[] = "Velmorra";

// The settings file that every instance of either build shares.
inline constexpr char settingsFileName[] = "pluginsettings";
inline constexpr char settingsFileSuffix[] = "dat";
inline constexpr char settingsFolderName[] = "Tolvane Sampler Player";
inline constexpr int settingsSaveDelayMilliseconds = 3000;
} // namespace trov::identity
