/*
 * Shows a dismissable message box built from a title, a text and one button per label. Each
 * button, Return and Escape all go through dismiss, which hides the panel and hands the button
 * index to onDismiss at most once. getBoxBounds wraps the text at the box's inner width to size
 * the box, and both resized and paint use it, so the button row sits inside the same box that
 * paint draws.
 */
#include "editor/MessagePanel.h"

#include <cmath>
#include <utility>

namespace
{
constexpr int edgeMargin = 8;
constexpr int padding = 14;
constexpr int maximumBoxWidth = 440;
constexpr int titleHeight = 24;
constexpr int buttonWidth = 80;
constexpr int buttonHeight = 26;
constexpr int buttonGap = 8;
constexpr float titleFontHeight = 17.0f;
constexpr float textFontHeight = 15.0f;
constexpr juce::uint32 backdropColour = 0x80000000;
} // namespace

MessagePanel::MessagePanel(const juce::String& titleToShow, const juce::String& textToShow,
                           const juce::StringArray& buttonTexts)
    : title(titleToShow), text(textToShow)
{
    setName(title);
    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton>(buttonTexts[i]);
        // Each button captures its own index, so the owner learns which label was pressed; dismiss
        // ignores every press after the first.
        button->onClick = [this, i] { dismiss(i); };
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }
    setWantsKeyboardFocus(true);
    // Clicks on the backdrop stop here instead of reaching the surface beneath.
    setInterceptsMouseClicks(true, true);
}

MessagePanel::~MessagePanel()
{
    // Releases whatever the callback captured before the other members are destroyed; a panel
    // deleted without being dismissed never calls it.
    onDismiss = nullptr;
}

juce::StringArray MessagePanel::getButtonTexts() const
{
    juce::StringArray texts;
    for (const auto& button : buttons)
        texts.add(button->getButtonText());
    return texts;
}

void MessagePanel::dismiss(int buttonIndex)
{
    if (dismissed)
        return;
    // The flag is set before the answer runs, so a second press, even one made from within the
    // answer, returns at once.
    dismissed = true;
    setVisible(false);
    // The owner may delete the panel in its answer: nothing of it is touched afterwards.
    if (auto answer = std::exchange(onDismiss, nullptr))
        answer(buttonIndex);
}

bool MessagePanel::keyPressed(const juce::KeyPress& key)
{
    if (buttons.empty())
        return false;
    // Return picks button 0 and Escape the last one, so with a single button both give index 0.
    // With no buttons the keys are passed on.
    if (key == juce::KeyPress::returnKey)
    {
        dismiss(0);
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        dismiss(static_cast<int>(buttons.size()) - 1);
        return true;
    }
    return false;
}

juce::TextLayout MessagePanel::layoutText(float width) const
{
    juce::AttributedString attributed;
    attributed.append(text, juce::Font(textFontHeight),
                      findColour(juce::AlertWindow::textColourId));
    attributed.setJustification(juce::Justification::topLeft);
    attributed.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    // jmax keeps the wrap width positive when the panel is narrower than its margins and padding.
    // For example, a 30-pixel panel gives 30 - 16 - 28 = -14 before the clamp.
    layout.createLayout(attributed, juce::jmax(1.0f, width));
    return layout;
}

juce::Rectangle<int> MessagePanel::getBoxBounds() const
{
    const auto available = getLocalBounds().reduced(edgeMargin);
    const int width = juce::jmin(available.getWidth(), maximumBoxWidth);
    // The text is laid out at the inner width only to learn its height. With 60 px of text the box
    // is 14 + 24 + 60 + 14 + 26 + 14 = 152 px tall, cut down to the available height.
    const auto textHeight = static_cast<int>(
        std::ceil(layoutText(static_cast<float>(width - 2 * padding)).getHeight()));
    const int height = juce::jmin(available.getHeight(), padding + titleHeight + textHeight +
                                                             padding + buttonHeight + padding);
    return available.withSizeKeepingCentre(width, height);
}

void MessagePanel::resized()
{
    const auto box = getBoxBounds();
    const int count = static_cast<int>(buttons.size());
    // The row is centred on the box: three buttons span 3 * 80 + 2 * 8 = 256 px, so the first
    // starts 128 px left of the centre. y puts the row one padding above the box's bottom.
    const int rowWidth = count * buttonWidth + juce::jmax(0, count - 1) * buttonGap;
    int x = box.getCentreX() - rowWidth / 2;
    const int y = box.getBottom() - padding - buttonHeight;
    for (const auto& button : buttons)
    {
        button->setBounds(x, y, buttonWidth, buttonHeight);
        x += buttonWidth + buttonGap;
    }
}

void MessagePanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backdropColour));
    const auto box = getBoxBounds();
    g.setColour(findColour(juce::AlertWindow::backgroundColourId));
    g.fillRect(box);
    g.setColour(findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(box);

    auto inner = box.reduced(padding);
    const auto textColour = findColour(juce::AlertWindow::textColourId);
    g.setColour(textColour);
    g.setFont(juce::Font(titleFontHeight, juce::Font::bold));
    g.drawFittedText(title, inner.removeFromTop(titleHeight), juce::Justification::topLeft, 1);
    // The button row and its padding come off the bottom, and the clip keeps text taller than the
    // remaining space from drawing over the buttons.
    inner.removeFromBottom(buttonHeight + padding);
    juce::Graphics::ScopedSaveState clipped(g);
    g.reduceClipRegion(inner);
    layoutText(static_cast<float>(inner.getWidth())).draw(g, inner.toFloat());
}
