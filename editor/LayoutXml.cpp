/*
 * Reads a layout document into the records of LayoutXml.h; after a guard scan and JUCE's parse,
 * the root must be a Player element, whose size is clamped to the budget. Its children are then
 * walked in document order. Images elements feed an ImageReader that decodes pictures against a
 * shared pixel allowance. Widget elements are read by readWidget, which takes texts from a
 * TextAllowance and looks images up among those decoded so far. Meters must also pass a
 * MeterAllowance sized to the clamped surface before they are kept, and any failure before the
 * walk yields an error box and no layout.
 */
#include "editor/LayoutXml.h"

#include "EditorImages.h"
#include "core/ControlCodes.h"
#include "editor/LayoutImages.h"
#include "editor/LayoutXmlGuard.h"
#include "engine/DefaultLayout.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

// readColours walks this array in its order, so a widget's colours come out in this order whatever
// the order of its attributes.
const std::array<int, 15> skinColourIds = {
    0x1001312, // Slider::rotarySliderOutlineColourId
    0x1001311, // Slider::rotarySliderFillColourId
    0x1000100, // TextButton::buttonColourId
    0x1000101, // TextButton::buttonOnColourId
    0x1000281, // Label::textColourId
    0x1005000, // MidiKeyboardComponent::whiteNoteColourId
    0x1005001, // MidiKeyboardComponent::blackNoteColourId
    0x1005003, // MidiKeyboardComponent::mouseOverKeyOverlayColourId
    0x1005004, // MidiKeyboardComponent::keyDownOverlayColourId
    0x1005002, // MidiKeyboardComponent::keySeparatorLineColourId
    0x1000a00, // ComboBox::textColourId
    0x1000c00, // ComboBox::outlineColourId
    0x1000d00, // ComboBox::buttonColourId
    0x1000e00, // ComboBox::arrowColourId
    0x1000b00, // ComboBox::backgroundColourId
};

const char* const layoutFormatErrorTitle = "Layout XML Format Error";
const char* const noPlayerNodeTitle = "Tolvane Sampler Player";
const char* const noPlayerNodeMessage = "No Player Node found";

juce::StringArray ComboChoiceLists::itemsFor(int controlCode)
{
    // An unknown code gives an empty list; otherwise the result holds the combo's itemCount texts
    // in order.
    const trov::controls::ComboControl* combo = trov::controls::findComboControl(controlCode);
    if (combo == nullptr)
        return {};
    return juce::StringArray(combo->items, static_cast<int>(combo->itemCount));
}

int LayoutWidget::keyboardChannel() const
{
    return controlCode ? juce::jlimit(1, 16, *controlCode) : 1;
}

namespace layoutvalues
{
namespace
{
bool isCSpace(juce::juce_wchar c)
{
    // Space and the control characters from tab to carriage return, as C's isspace in the C
    // locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

juce::String::CharPointerType afterSpaces(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (isCSpace(*p))
        ++p;
    return p;
}
} // namespace

int readInteger(const juce::String& text)
{
    auto p = afterSpaces(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // A negative value may reach one further than a positive one. Clamping each step to that limit
    // keeps value within 2^31, so value * 10 + 9 never overflows int64. Example: "-99999999999"
    // stops at 2147483648 and returns the int minimum; " +12abc" returns 12.
    const juce::int64 limit =
        negative ? -juce::int64{std::numeric_limits<int>::min()} : std::numeric_limits<int>::max();
    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(limit, value * 10 + (*p - '0'));
    return static_cast<int>(negative ? -value : value);
}

bool readBoolean(const juce::String& text)
{
    const juce::juce_wchar first = *afterSpaces(text);
    // Empty text reads its terminating zero and gives false.
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

juce::uint32 readColour(const juce::String& text)
{
    return static_cast<juce::uint32>(text.getHexValue32());
}

LayoutRange readRange(const juce::String& text)
{
    // Without a comma the whole text is the low value and the high one reads as 0: "5" gives {5,
    // 0}, and "3,7" gives {3, 7}.
    return {readInteger(text.upToFirstOccurrenceOf(",", false, false)),
            readInteger(text.fromFirstOccurrenceOf(",", false, false))};
}

float readFontHeight(const juce::String& text)
{
    const double height = text.getDoubleValue();
    // Text without a number reads as 0 and is raised to 0.1 by the clamp. NaN is caught first
    // because the clamp would return it unchanged.
    if (std::isnan(height))
        return 0.1f;
    return static_cast<float>(juce::jlimit(0.1, 10000.0, height));
}
} // namespace layoutvalues

namespace
{
using namespace layoutvalues;

std::optional<LayoutWidgetKind> widgetKindForTag(const juce::String& tag)
{
    static const std::pair<const char*, LayoutWidgetKind> kinds[] = {
        {"Label", LayoutWidgetKind::label},   {"keyboard", LayoutWidgetKind::keyboard},
        {"knob", LayoutWidgetKind::knob},     {"Combo", LayoutWidgetKind::combo},
        {"Button", LayoutWidgetKind::button}, {"fader", LayoutWidgetKind::fader},
        {"meter", LayoutWidgetKind::meter},   {"vu", LayoutWidgetKind::vu},
    };
    // Tags match case-insensitively, so "KNOB" and "knob" are the same kind; other tags give
    // nothing and their element is skipped.
    for (const auto& [name, kind] : kinds)
        if (tag.equalsIgnoreCase(name))
            return kind;
    return std::nullopt;
}

int readCoordinate(const juce::XmlElement& element, const char* key, int absent)
{
    // An absent value is returned as given, without the clamp.
    if (!element.hasAttribute(key))
        return absent;
    return juce::jlimit(-layoutCoordinateLimit, layoutCoordinateLimit,
                        readInteger(element.getStringAttribute(key)));
}

int readSize(const juce::XmlElement& element, const char* key, int absent)
{
    // Negative sizes become 0: width="-5" reads as -5, then 0.
    return juce::jlimit(0, layoutCoordinateLimit, readCoordinate(element, key, absent));
}

std::optional<juce::String> findKey(const juce::XmlElement& element, LayoutKey key)
{
    // The attribute name is the key's number in decimal, e.g. "8" for text.
    const juce::String name(static_cast<int>(key));
    if (!element.hasAttribute(name))
        return std::nullopt;
    return element.getStringAttribute(name);
}

std::vector<LayoutColour> readColours(const juce::XmlElement& element)
{
    std::vector<LayoutColour> colours;
    for (int colourId : skinColourIds)
    {
        const juce::String& value = element.getStringAttribute(juce::String(colourId + 100));
        // Colours whose attribute is missing or empty are left out rather than set to 0.
        if (value.isNotEmpty())
            colours.push_back({colourId, readColour(value)});
    }
    return colours;
}

/** The characters a layout's texts may still take; a text that would pass them is left out. */
class TextAllowance
{
public:
    explicit TextAllowance(const LayoutBudget& budget)
        : longest(budget.maximumTextLength), left(budget.maximumTotalTextLength)
    {
    }

    juce::String take(const juce::String& text)
    {
        const int length = text.length();
        // A refused text costs nothing, so a later, shorter text may still pass. Example: with 10
        // left, a 12-character text gives empty text and 10 stay left.
        if (length > longest || length > left)
            return {};
        left -= length;
        return text;
    }

private:
    const int longest;
    std::int64_t left;
};

/** The meters a layout may still have: how many, and their painted area together. */
class MeterAllowance
{
public:
    MeterAllowance(const LayoutBudget& budget, int surfaceWidth, int surfaceHeight)
        : surface(0, 0, surfaceWidth, surfaceHeight), metersLeft(budget.maximumMeters),
          areaLeft(budget.maximumTotalMeterArea)
    {
    }

    /** False when the meter would pass the budget; it is then left out and costs nothing. */
    bool take(const LayoutWidget& meter)
    {
        const std::int64_t area = paintedArea(meter);
        if (metersLeft <= 0 || area > areaLeft)
            return false;
        --metersLeft;
        areaLeft -= area;
        return true;
    }

private:
    std::int64_t paintedArea(const LayoutWidget& meter) const
    {
        // Only the part on the surface counts. On a 600 by 250 surface, a 100 by 50 meter at x 550
        // costs 50 * 50 = 2500; one wholly off the surface costs 0 but still uses up one of the
        // count.
        const auto shown = boundsOnSurface(meter).getIntersection(surface);
        return std::int64_t{shown.getWidth()} * shown.getHeight();
    }

    /** As the surface sizes it: a VU meter given frames takes one frame of its strip (the
        built-in one when the layout gives none), whatever its layout size. */
    static juce::Rectangle<int> boundsOnSurface(const LayoutWidget& meter)
    {
        if (meter.kind != LayoutWidgetKind::vu || meter.frameCount <= 1)
            return {meter.x, meter.y, meter.width, meter.height};
        const juce::Rectangle<int> strip =
            meter.image.isValid() ? meter.image.getBounds() : builtInVuStripBounds();
        // Example: 4 frames of a 40 by 400 strip give a 40 by 100 meter.
        return {meter.x, meter.y, strip.getWidth(), strip.getHeight() / meter.frameCount};
    }

    static juce::Rectangle<int> builtInVuStripBounds()
    {
        // Read from the header: the surface decodes the picture only when a widget uses it.
        static const auto size = readPictureDimensions(
            EditorImages::defaultVuStripImage_png,
            static_cast<std::size_t>(EditorImages::defaultVuStripImage_pngSize));
        // An unreadable header gives an empty strip, so such meters cost no area.
        if (!size)
            return {};
        return {0, 0, static_cast<int>(size->width), static_cast<int>(size->height)};
    }

    const juce::Rectangle<int> surface;
    int metersLeft;
    std::int64_t areaLeft;
};

bool isMeter(LayoutWidgetKind kind)
{
    return kind == LayoutWidgetKind::meter || kind == LayoutWidgetKind::vu;
}

/** The images of the layout so far, by id: the first one decoded for each id. */
using ImagesById = std::map<int, juce::Image>;

LayoutWidget readWidget(const juce::XmlElement& element, LayoutWidgetKind kind,
                        const ImagesById& imagesById, TextAllowance& texts)
{
    LayoutWidget widget;
    widget.kind = kind;
    widget.tag = element.getTagName();
    widget.x = readCoordinate(element, "x", 0);
    widget.y = readCoordinate(element, "y", 0);
    widget.width = readSize(element, "width", 50);
    widget.height = readSize(element, "height", 50);

    if (const auto id = findKey(element, LayoutKey::imageId))
        widget.imageId = readInteger(*id);
    if (const auto code = findKey(element, LayoutKey::controlCode); code && readInteger(*code) >= 0)
        widget.controlCode = readInteger(*code);
    if (const auto flag = findKey(element, LayoutKey::flag))
        widget.flag = readBoolean(*flag);
    if (const auto range = findKey(element, LayoutKey::range); range && range->isNotEmpty())
        widget.range = readRange(*range);
    if (const auto justification = findKey(element, LayoutKey::justification))
        widget.justification = readInteger(*justification);
    // The font name is taken from the allowance before the text, so a long font name can crowd out
    // the text that follows.
    if (const auto fontName = findKey(element, LayoutKey::fontName))
        widget.fontName = texts.take(*fontName);
    if (const auto fontHeight = findKey(element, LayoutKey::fontHeight))
        widget.fontHeight = readFontHeight(*fontHeight);
    if (const auto text = findKey(element, LayoutKey::text))
        widget.text = texts.take(*text);
    if (const auto mask = findKey(element, LayoutKey::groupMask); mask && *mask != "-1")
        widget.groupMask = *mask;
    if (const auto note = findKey(element, LayoutKey::noteNumber); note && note->isNotEmpty())
        widget.noteNumber = readInteger(*note) == 0 ? 60 : readInteger(*note);
    if (const auto frames = findKey(element, LayoutKey::frameCount))
        widget.frameCount = juce::jlimit(0, layoutCoordinateLimit, readInteger(*frames));
    widget.colours = readColours(element);

    // Only images decoded from Images elements earlier in the document are found; an id with no
    // image leaves the widget's image invalid.
    if (const auto found = imagesById.find(widget.imageId); found != imagesById.end())
        widget.image = found->second;
    return widget;
}

/** Decodes the images of an "Images" element, within what the layout may still spend. */
class ImageReader
{
public:
    ImageReader(const LayoutBudget& budget, LayoutXml& document)
        : limits(budget.limits), pixelsLeft(budget.maximumTotalPixels), layout(document)
    {
    }

    const ImagesById& imagesById() const { return byId; }

    void readImages(const juce::XmlElement& images)
    {
        // Text children, such as white space between images, are skipped.
        for (const auto* child : images.getChildIterator())
            if (!child->isTextElement())
                readImage(*child);
    }

private:
    void readImage(const juce::XmlElement& element)
    {
        // An image element whose text has no full stop or an impossible count is dropped without
        // spending pixels.
        const auto block = decodeBase64Block(element.getAllSubText());
        if (!block)
            return;
        juce::Image image =
            decodePictureWithin(block->getData(), block->getSize(), limits, pixelsLeft);
        if (!image.isValid())
            return;
        const juce::String tag = element.getTagName();
        image.getProperties()->set("path", tag);
        // The id is the tag's leading integer, read like any other integer key; a tag without one
        // gets id 0.
        const int id = readInteger(tag);
        layout.images.push_back({id, tag, image});
        // emplace keeps the first image for an id; later ones with the same id still enter
        // layout.images, but widgets never see them.
        byId.emplace(id, image);
    }

    const PictureLimits limits;
    std::int64_t pixelsLeft;
    LayoutXml& layout;
    ImagesById byId;
};

LayoutReading failure(const juce::String& title, const juce::String& message)
{
    LayoutReading reading;
    reading.error = LayoutError{title, message};
    return reading;
}
} // namespace

LayoutReading readLayoutXml(const juce::String& text, const LayoutBudget& budget)
{
    // The guard's report is shown as the message before JUCE parses the text.
    if (const auto hazard = trov::xmlguard::findHazard(text))
        return failure(layoutFormatErrorTitle, *hazard);
    juce::XmlDocument document(text);
    const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
    if (root == nullptr)
        return failure(layoutFormatErrorTitle, document.getLastParseError());
    // The root's tag is matched case-insensitively.
    if (!root->getTagName().equalsIgnoreCase("Player"))
        return failure(noPlayerNodeTitle, noPlayerNodeMessage);

    LayoutXml layout;
    // Example: width="10000" passes readSize, being under 16384, then the budget's side cuts it to
    // 4096; the meters are measured against this cut size.
    layout.width = std::min(readSize(*root, "width", 600), budget.maximumSurfaceSide);
    layout.height = std::min(readSize(*root, "height", 250), budget.maximumSurfaceSide);
    layout.website = root->getStringAttribute("website");

    ImageReader images(budget, layout);
    TextAllowance texts(budget);
    MeterAllowance meters(budget, layout.width, layout.height);
    for (const auto* child : root->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        // Elements that are neither Images nor a widget tag are ignored.
        if (child->getTagName().equalsIgnoreCase("Images"))
            images.readImages(*child);
        else if (const auto kind = widgetKindForTag(child->getTagName()))
        {
            LayoutWidget widget = readWidget(*child, *kind, images.imagesById(), texts);
            // Only meters face an allowance; every other widget is kept.
            if (!isMeter(*kind) || meters.take(widget))
                layout.widgets.push_back(std::move(widget));
        }
    }

    LayoutReading reading;
    reading.layout = std::move(layout);
    return reading;
}

LayoutReading readLayoutXmlBytes(const std::string& bytes, const LayoutBudget& budget)
{
    return readLayoutXml(trov::text::fromBytes(bytes), budget);
}

juce::String defaultLayoutText()
{
    return trov::text::fromBytes(defaultLayoutXml, defaultLayoutXmlSize);
}
