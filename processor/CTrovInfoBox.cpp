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
    return "Vendor: " + vendor + "\nEngine Version: " + juce::String(engineVersion, 2) + "\n" +
           "Player Version: " + playerVersion;
}

std::unique_ptr<juce::AlertWindow> CTrov::createInfoBox() const
{
    auto box = std::make_unique<juce::AlertWindow>(productName, getInfoBoxText(),
                                                   juce::MessageBoxIconType::NoIcon);
    // Drawn in the instrument's colour, made opaque whatever its alpha.
    const juce::Colour colour =
        juce::Colour(static_cast<juce::uint32>(engine.settings.colour.load())).withAlpha(1.0f);
    box->setColour(juce::AlertWindow::backgroundColourId, colour);
    box->setColour(juce::AlertWindow::textColourId, colour.contrasting(1.0f));
    box->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    box->addButton("Cancel", 0);
    return box;
}

void CTrov::showInfoBox()
{
    JUCE_ASSERT_MESSAGE_THREAD
    createInfoBox()->runModalLoop();
}
