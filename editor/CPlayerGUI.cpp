/*
 * Builds the player surface from the engine's layout text and background picture and paints it.
 * loadLayout empties the surface, decodes the background and reads the layout against a fresh copy
 * of the budget. Each element then becomes a widget that createWidget puts in the array of its
 * kind and applyProperties sizes and tags, and spendPaintedArea decides whether it stays as a
 * child or is deleted again. Widgets carry their layout keys as component properties, which
 * integerProperty and controlCodeOf read back for the editor.
 */
#include "editor/CPlayerGUI.h"

#include "EditorImages.h"
#include "editor/CKnob.h"
#include "editor/CTrovGUI.h"
#include "editor/LayoutImages.h"
#include "editor/LayoutXml.h"
#include "engine/MInstrument.h"

namespace
{
juce::Identifier propertyFor(LayoutKey key)
{
    return juce::String(static_cast<int>(key));
}
} // namespace

namespace LayoutProperty
{
const juce::Identifier imageId = propertyFor(LayoutKey::imageId);
const juce::Identifier controlCode = propertyFor(LayoutKey::controlCode);
const juce::Identifier groupMask = propertyFor(LayoutKey::groupMask);
const juce::Identifier noteNumber = propertyFor(LayoutKey::noteNumber);
} // namespace LayoutProperty

int integerProperty(const juce::Component& component, const juce::Identifier& name, int absent)
{
    const juce::var* value = component.getProperties().getVarPointer(name);
    return value != nullptr ? static_cast<int>(*value) : absent;
}

int controlCodeOf(const juce::Component& component)
{
    return integerProperty(component, LayoutProperty::controlCode, -1);
}

namespace
{
constexpr juce::uint32 noEngineColour = 0xFFD3D3D3;
} // namespace

// With an editor, it hears the key state shared by every on-screen keyboard; the destructor
// unhooks it again after the widgets are gone.
CPlayerGUI::CPlayerGUI(MInstrument& engineToShow, CTrovGUI* editorToWire)
    : engine(&engineToShow), editor(editorToWire)
{
    if (editor != nullptr)
        keyboardState.addListener(editor);
    setOpaque(true);
}

CPlayerGUI::~CPlayerGUI()
{
    removeAllWidgets();
    if (editor != nullptr)
        keyboardState.removeListener(editor);
}

void CPlayerGUI::removeAllWidgets()
{
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent(i);
    deleteAllWidgets();
}

void CPlayerGUI::deleteAllWidgets()
{
    // Decoded layout images go too; the background and the cached built-in pictures stay for the
    // next build.
    images.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    labels.clear();
    keyboards.clear();
    faders.clear();
    meters.clear();
}

void CPlayerGUI::loadLayout()
{
    removeAllWidgets();
    // Each build spends from a copy of budget: the background's pixels and the widgets' areas are
    // taken off left, never off budget itself.
    LayoutBudget left = budget;
    // The background is decoded before the layout is read and spends from the same pixel allowance
    // the reader is then given.
    background = decodeBackground(left.maximumTotalPixels);

    const LayoutReading reading = readLayoutXmlBytes(engine->layoutXml, left);
    // A layout that cannot be read leaves an empty surface showing only its colour and the
    // background; the error is reported only when the reader gave one and reportLayoutError is
    // set.
    if (!reading.layout.has_value())
    {
        if (reading.error.has_value() && reportLayoutError)
            reportLayoutError(reading.error->title, reading.error->message);
        keepSizeAfterFailure();
        repaint();
        return;
    }
    const LayoutXml& layout = *reading.layout;
    // The layout's size becomes the surface's, which the editor's showRebuiltPlayer then copies.
    setSize(layout.width, layout.height);
    website = layout.website;
    for (const LayoutImage& image : layout.images)
        images.add(image.image);

    // createWidget has already put each widget into its array, so one that fails the area check
    // must leave through deleteWidget; a later, smaller widget may still fit.
    for (const LayoutWidget& element : layout.widgets)
        if (juce::Component* widget = createWidget(element))
        {
            // Properties come first because they set the bounds that the area check measures.
            applyProperties(*widget, element);
            if (!spendPaintedArea(*widget, left.maximumTotalWidgetArea))
            {
                deleteWidget(widget);
                continue;
            }
            widget->setVisible(true);
            addChildComponent(widget);
        }

    setPopupMenuColours();
    // Runs after every widget exists, because it reads the image ids applyProperties stored on
    // them.
    releaseUnusedImages();
    repaint();
}

void CPlayerGUI::keepSizeAfterFailure()
{
    // A surface never built has no size of its own yet; left at 0 by 0, the editor that takes
    // its size would shrink the host's window to nothing.
    if (getWidth() == 0 && getHeight() == 0)
        if (const auto* window = getParentComponent())
            setSize(window->getWidth(), window->getHeight());
}

bool CPlayerGUI::spendPaintedArea(const juce::Component& widget, std::int64_t& areaLeft) const
{
    // Measured after the widget took its final size: a knob or VU meter takes that of a
    // frame of its picture, whatever its layout size. Outside the surface nothing is painted.
    const auto shown = widget.getBounds().getIntersection(getLocalBounds());
    // A 100 by 40 knob at x 560 on a 600 wide surface shows 40 by 40 and costs 1600; one wholly
    // outside costs 0. The product is taken in 64 bits, where two int sides fit.
    const std::int64_t area = std::int64_t{shown.getWidth()} * shown.getHeight();
    if (area > areaLeft)
        return false;
    areaLeft -= area;
    return true;
}

namespace
{
// Deletes the widget only when it has that array's type and that array holds it; in deleteWidget
// the || chain stops at the first array that did.
template <typename Widget> bool deleteIfIn(juce::OwnedArray<Widget>& list, juce::Component* widget)
{
    auto* typed = dynamic_cast<Widget*>(widget);
    if (typed == nullptr || !list.contains(typed))
        return false;
    list.removeObject(typed);
    return true;
}
} // namespace

void CPlayerGUI::deleteWidget(juce::Component* widget)
{
    deleteIfIn(knobs, widget) || deleteIfIn(comboBoxes, widget) || deleteIfIn(buttons, widget) ||
        deleteIfIn(labels, widget) || deleteIfIn(keyboards, widget) || deleteIfIn(faders, widget) ||
        deleteIfIn(meters, widget);
}

juce::Image CPlayerGUI::builtInPicture(BuiltInPicture which)
{
    struct Source
    {
        const char* data;
        int size;
    };
    // In the order of BuiltInPicture.
    static const Source sources[] = {
        {EditorImages::defaultBackgroundImage_png, EditorImages::defaultBackgroundImage_pngSize},
        {EditorImages::defaultButtonImage_png, EditorImages::defaultButtonImage_pngSize},
        {EditorImages::defaultFaderThumbImage_png, EditorImages::defaultFaderThumbImage_pngSize},
        {EditorImages::defaultMeterImage_png, EditorImages::defaultMeterImage_pngSize},
        {EditorImages::defaultVuStripImage_png, EditorImages::defaultVuStripImage_pngSize},
    };
    // A layout may have tens of thousands of widgets that fall back on a built-in picture;
    // decoded for each of them, the VU strip alone (2.4 MB) would take gigabytes. The
    // widgets only draw their pictures, so one decoded copy serves them all.
    const auto index = static_cast<std::size_t>(which);
    // The cache is indexed by the enum's number, so background uses slot 0 and vuStrip slot 4 of
    // the five; a picture that decodes invalid stays uncached and is decoded again on the next
    // call.
    juce::Image& picture = builtInPictures[index];
    if (!picture.isValid())
        picture = decodePicture(sources[index].data, static_cast<std::size_t>(sources[index].size));
    return picture;
}

juce::Image CPlayerGUI::orBuiltIn(const juce::Image& image, BuiltInPicture fallback)
{
    return image.isValid() ? image : builtInPicture(fallback);
}

juce::Image CPlayerGUI::decodeBackground(std::int64_t& pixelsLeft)
{
    // The engine's own picture goes to decodePictureWithin under the budget's limits, with
    // pixelsLeft handed on; the built-in picture is cached, yet its width times height is still
    // taken from pixelsLeft.
    if (engine->imageSize > 0 && engine->imageData != nullptr)
        return decodePictureWithin(engine->imageData.get(),
                                   static_cast<std::size_t>(engine->imageSize), budget.limits,
                                   pixelsLeft);
    const juce::Image builtIn = builtInPicture(BuiltInPicture::background);
    pixelsLeft -= std::int64_t{builtIn.getWidth()} * builtIn.getHeight();
    return builtIn;
}

void CPlayerGUI::setPopupMenuColours() const
{
    // A colour with zero alpha leaves the popup colours as they are; any other becomes the
    // highlight, with fully contrasting text, set on the process-wide default look and feel and so
    // seen by every popup drawn with it.
    const juce::Colour colour(static_cast<juce::uint32>(engine->settings.colour.load()));
    if (colour.getAlpha() == 0)
        return;
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, colour);
    look.setColour(juce::PopupMenu::highlightedTextColourId, colour.contrasting(1.0f));
}

juce::Component* CPlayerGUI::createWidget(const LayoutWidget& element)
{
    // Every case hands back a widget already owned by its array, and keyboards share this
    // surface's key state; a kind outside the switch gives nullptr, which loadLayout skips.
    switch (element.kind)
    {
    case LayoutWidgetKind::label:
        return createLabel();
    case LayoutWidgetKind::keyboard:
        return keyboards.add(new CPlayerKeyboard(keyboardState));
    case LayoutWidgetKind::knob:
        return createKnob(element);
    case LayoutWidgetKind::combo:
        return createComboBox(element);
    case LayoutWidgetKind::button:
        return createButton(element);
    case LayoutWidgetKind::fader:
        return createFader(element);
    case LayoutWidgetKind::meter:
        return meters.add(new RLevelMeter(orBuiltIn(element.image, BuiltInPicture::meter)));
    case LayoutWidgetKind::vu:
        return meters.add(new RVUMeter(orBuiltIn(element.image, BuiltInPicture::vuStrip)));
    }
    return nullptr;
}

juce::Component* CPlayerGUI::createLabel()
{
    auto* label = labels.add(new juce::Label());
    // The editor hears the label's presses and double-clicks (the menus).
    if (editor != nullptr)
        label->addMouseListener(editor, false);
    return label;
}

juce::Component* CPlayerGUI::createKnob(const LayoutWidget& element)
{
    juce::Slider* knob = nullptr;
    // An imageId of -1 means no picture: a plain rotary slider on 0 to 1 without a text box.
    // Otherwise a CKnob draws element.image as given, with no built-in fallback.
    if (element.imageId == -1)
    {
        knob = new juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        knob->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        knob->setRange(0.0, 1.0, 0.0);
    }
    else
    {
        auto* strip = new CKnob();
        strip->setImage(element.image);
        knob = strip;
    }
    knobs.add(knob);
    if (editor != nullptr)
        knob->addListener(editor);
    return knob;
}

juce::Component* CPlayerGUI::createComboBox(const LayoutWidget& element)
{
    auto* comboBox = comboBoxes.add(new juce::ComboBox());
    if (element.controlCode.has_value())
    {
        // Item ids start at 1 because JUCE keeps id 0 for no selection, which
        // refreshControlsFromEngine uses to clear the box.
        const juce::StringArray items = ComboChoiceLists::itemsFor(*element.controlCode);
        for (int i = 0; i < items.size(); ++i)
            comboBox->addItem(items[i], i + 1);
    }
    if (editor != nullptr)
        comboBox->addListener(editor);
    return comboBox;
}

juce::Component* CPlayerGUI::createButton(const LayoutWidget& element)
{
    juce::Button* button = nullptr;
    if (element.imageId == -1)
        button = new juce::TextButton();
    else
    {
        // One picture holds both faces side by side: 120 by 40 gives a 60 by 40 normal face on the
        // left and a pressed face on the right, and an odd width drops the last column.
        const juce::Image faces = orBuiltIn(element.image, BuiltInPicture::button);
        const int faceWidth = faces.getWidth() / 2;
        const juce::Image normal = faces.getClippedImage({0, 0, faceWidth, faces.getHeight()});
        const juce::Image pressed =
            faces.getClippedImage({faceWidth, 0, faceWidth, faces.getHeight()});
        auto* imageButton = new juce::ImageButton("button");
        const juce::Colour noOverlay = juce::Colours::transparentBlack;
        // With no hover image JUCE draws the normal face on hover, and an alpha threshold of 0
        // makes the whole button clickable, transparent pixels included.
        imageButton->setImages(false, false, true, normal, 1.0f, noOverlay, juce::Image(), 1.0f,
                               noOverlay, pressed, 1.0f, noOverlay, 0.0f);
        button = imageButton;
    }
    buttons.add(button);
    if (editor != nullptr)
        button->addListener(editor);
    return button;
}

juce::Component* CPlayerGUI::createFader(const LayoutWidget& element)
{
    auto* fader = faders.add(new RFader());
    fader->setThumbImage(orBuiltIn(element.image, BuiltInPicture::faderThumb));
    if (editor != nullptr)
        fader->setDelegate(editor);
    return fader;
}

void CPlayerGUI::applyProperties(juce::Component& widget, const LayoutWidget& element)
{
    auto& widgetProperties = widget.getProperties();
    // imageId is stored only on widgets that draw a layout picture, which is what
    // releaseUnusedImages looks for; a text button or plain knob carries none.
    const bool usesImage = element.kind == LayoutWidgetKind::fader ||
                           element.kind == LayoutWidgetKind::meter ||
                           element.kind == LayoutWidgetKind::vu ||
                           (element.kind == LayoutWidgetKind::knob && element.imageId != -1) ||
                           (element.kind == LayoutWidgetKind::button && element.imageId != -1);
    if (usesImage)
        widgetProperties.set(LayoutProperty::imageId, element.imageId);

    widget.setBounds(element.x, element.y, element.width, element.height);

    if (auto* label = dynamic_cast<juce::Label*>(&widget))
    {
        label->setJustificationType(juce::Justification(element.justification));
        label->setFont(juce::Font(element.fontName, element.fontHeight, juce::Font::plain));
    }
    if (element.range.has_value())
    {
        if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&widget))
        {
            // A range given high to low (a lone "60" reads as 60,0) is shown low to high:
            // JUCE's keyboard has no way to show a reversed one.
            const int low = juce::jlimit(0, 127, element.range->low);
            // Each end is clamped to 0..127 first, so 200,80 shows keys 80 to 127.
            const int high = juce::jlimit(0, 127, element.range->high);
            keyboard->setAvailableRange(juce::jmin(low, high), juce::jmax(low, high));
        }
        else if (auto* vu = dynamic_cast<RVUMeter*>(&widget))
        {
            vu->setMinLevel(static_cast<float>(element.range->low));
            vu->setMaxLevel(static_cast<float>(element.range->high));
        }
    }
    if (element.noteNumber.has_value() && dynamic_cast<juce::Button*>(&widget) != nullptr)
        widgetProperties.set(LayoutProperty::noteNumber,
                             *element.noteNumber == 0 ? 60 : *element.noteNumber);
    for (const LayoutColour& colour : element.colours)
        widget.setColour(colour.colourId, juce::Colour(colour.argb));

    // The one flag means something different for each type: a button toggles on click, a keyboard
    // shows octave labels, a level or VU meter fades, and a fader is horizontal when it is set.
    if (auto* button = dynamic_cast<juce::Button*>(&widget))
    {
        button->setButtonText(element.text);
        button->setClickingTogglesState(element.flag);
    }
    else if (auto* label = dynamic_cast<juce::Label*>(&widget))
        label->setText(element.text, juce::dontSendNotification);
    else if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&widget))
        keyboard->setShowOctaveLabels(element.flag);
    else if (auto* meter = dynamic_cast<RLevelMeter*>(&widget))
        meter->setFadeMode(element.flag);
    else if (auto* fader = dynamic_cast<RFader*>(&widget))
        fader->setVertical(!element.flag);

    if (element.groupMask.has_value())
        widgetProperties.set(LayoutProperty::groupMask, *element.groupMask);
    if (element.controlCode.has_value())
    {
        widgetProperties.set(LayoutProperty::controlCode, *element.controlCode);
        if (auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&widget))
            keyboard->setMidiChannel(element.keyboardChannel());
    }

    // A VU meter takes frames only above 1 and a CKnob from 1, so a count of 1 reaches knobs
    // alone.
    if (element.frameCount > 1)
        if (auto* vu = dynamic_cast<RVUMeter*>(&widget))
            vu->setNumFrames(element.frameCount);
    if (element.frameCount > 0)
        if (auto* knob = dynamic_cast<CKnob*>(&widget))
            knob->setNumFrames(element.frameCount);
}

void CPlayerGUI::releaseUnusedImages()
{
    // Collects the image ids named by knobs, buttons, meters and faders, then walks images from
    // the end so removals keep lower indices valid, dropping each whose path property reads as no
    // such id.
    juce::Array<int> used;
    const auto noteImageOf = [&used](const juce::Component& widget)
    {
        if (const juce::var* id = widget.getProperties().getVarPointer(LayoutProperty::imageId))
            used.addIfNotAlreadyThere(static_cast<int>(*id));
    };
    for (auto* knob : knobs)
        noteImageOf(*knob);
    for (auto* button : buttons)
        noteImageOf(*button);
    for (auto* meter : meters)
        noteImageOf(*meter);
    for (auto* fader : faders)
        noteImageOf(*fader);

    // The id is read from the tag as the layout reader read it: String::getIntValue wraps
    // numbers beyond the int range, which would keep an image for an id it does not have.
    for (int i = images.size(); --i >= 0;)
    {
        const juce::String tag =
            images.getReference(i).getProperties()->getWithDefault("path", {}).toString();
        if (!used.contains(layoutvalues::readInteger(tag)))
            images.remove(i);
    }
}

void CPlayerGUI::paint(juce::Graphics& g)
{
    const juce::uint32 argb = engine != nullptr
                                  ? static_cast<juce::uint32>(engine->settings.colour.load())
                                  : noEngineColour;
    // The colour is filled first, so transparent parts of the background show it; the picture is
    // then stretched over the whole surface whatever its proportions.
    g.fillAll(juce::Colour(argb));
    if (background.isValid())
        g.drawImage(background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
