/*
 * Builds the info box text from the loaded instrument's vendor and fixed version numbers, and
 * shows it on the current editor in the instrument's colour.
 */
#include "processor/CTrov.h"

namespace
{
constexpr double engineVersion = 2.93;
constexpr char playerVersion[] = "2.9.3";
} // namespace

juce::String CTrov::getInfoBoxText() const
{
    const juce::String vendor =
        getLoadedPath().isNotEmpty() ? getVendorName() : juce::String("No instrument loaded");
    // Two decimals are kept, so 2.93 prints as "2.93".
    return "Vendor: " + vendor + "\nEngine Version: " + juce::String(engineVersion, 2) + "\n" +
           "Player Version: " + playerVersion;
}

EditorMessage CTrov::getInfoBox() const
{
    // Drawn in the instrument's colour, made opaque whatever its alpha.
    const auto colour = static_cast<std::uint32_t>(engine.settings.colour.load()) | 0xFF000000u;
    return {productName, getInfoBoxText(), {"OK", "Cancel"}, colour};
}

void CTrov::showInfoBox()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* editor = getEditor())
        editor->showMessage(getInfoBox());
}
