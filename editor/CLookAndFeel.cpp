/*
 * Draws the program's look over JUCE's V3 look: the constructor sets lighter default colours,
 * popup menus get a plain font 15 high, and menu and tool bars are flat. drawComboBox fills the
 * box, outlines it, draws a glass lozenge for its button unless the button colour is fully
 * transparent, and adds arrow triangles only when the box is enabled.
 */
#include "editor/CLookAndFeel.h"

namespace
{
const juce::Colour snowWhite(0xFFFFFAFA);
const juce::Colour lightGrey(0xFFD3D3D3);
const juce::Colour cyan(0xFF00FFFF);
const juce::Colour skyBlue(0xFF87CEEB);

// True when the box or any child of it holds keyboard focus, whereas the outline check asks of the
// box alone.
bool hasFocusWithin(const juce::Component& box)
{
    return box.hasKeyboardFocus(true);
}
} // namespace

CLookAndFeel::CLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, snowWhite);
    setColour(juce::ScrollBar::thumbColourId, lightGrey);
    setColour(juce::ProgressBar::backgroundColourId, cyan);
    setColour(juce::ProgressBar::foregroundColourId, skyBlue);
}

void CLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                                int buttonX, int buttonY, int buttonW, int buttonH,
                                juce::ComboBox& box)
{
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    const bool enabled = box.isEnabled();
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    if (enabled && box.hasKeyboardFocus(false))
        g.drawRect(0, 0, width, height, 2);
    else
        g.drawRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 1.0f);

    // This is both the lozenge's inset on each side and its outline width: 0.3 disabled, 1.2
    // pressed, else 0.5, so a pressed 20-wide button draws a 17.6-wide lozenge.
    const float outline = !enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);

    const juce::Colour buttonColour = box.findColour(juce::ComboBox::buttonColourId);
    // Focus within the box scales saturation by 1.3, otherwise by 0.9; a press then shifts the
    // colour toward contrast and a disabled box halves its alpha.
    juce::Colour base = buttonColour.withMultipliedSaturation(hasFocusWithin(box) ? 1.3f : 0.9f);
    if (isButtonDown)
        base = base.contrasting(0.2f);
    base = base.withMultipliedAlpha(enabled ? 1.0f : 0.5f);

    // A skin that makes the button transparent wants only its own background and arrows.
    if (buttonColour.getAlpha() != 0)
        drawGlassLozenge(g, static_cast<float>(buttonX) + outline,
                         static_cast<float>(buttonY) + outline,
                         static_cast<float>(buttonW) - outline * 2.0f,
                         static_cast<float>(buttonH) - outline * 2.0f, base, outline, -1.0f, true,
                         true, true, true);

    if (!enabled)
        return;

    const auto x = static_cast<float>(buttonX);
    const auto y = static_cast<float>(buttonY);
    const auto w = static_cast<float>(buttonW);
    const auto h = static_cast<float>(buttonH);
    juce::Path arrows;
    // An up arrow from a quarter to 0.45 of the button's height and a down arrow from 0.55 to
    // three quarters, each between 0.3 and 0.7 of its width.
    arrows.addTriangle(x + w * 0.5f, y + h * 0.25f, x + w * 0.7f, y + h * 0.45f, x + w * 0.3f,
                       y + h * 0.45f);
    arrows.addTriangle(x + w * 0.5f, y + h * 0.75f, x + w * 0.7f, y + h * 0.55f, x + w * 0.3f,
                       y + h * 0.55f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrows);
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font(15.0f, juce::Font::plain);
}

void CLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                         juce::MenuBarComponent&)
{
    g.setColour(lightGrey);
    g.fillRect(0, 0, width, height);
}

void CLookAndFeel::paintToolbarBackground(juce::Graphics&, int, int, juce::Toolbar&) {}
