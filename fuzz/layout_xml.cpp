// Feeds arbitrary bytes to the layout reader as the engine's layout text (ISO 8859-1 up to the
// first zero byte), with its embedded pictures, and to the picture decoders as a picture file.
// The checks below hold the model to its value rules; where the text reaches JUCE's parser,
// the element tree it builds must be no deeper than the guard's bound. The sanitizers report
// any access outside the buffers.
#include "editor/LayoutImages.h"
#include "editor/LayoutXml.h"
#include "editor/LayoutXmlGuard.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** Small pictures: the target explores the readers, not the allocator. */
LayoutPictureBudget fuzzBudget()
{
    LayoutPictureBudget budget;
    budget.limits.maximumSide = 1024;
    budget.limits.maximumPixels = 256 * 1024;
    budget.maximumTotalPixels = 1024 * 1024;
    return budget;
}

/** Element levels; text is held by the element around it. */
int treeDepth(const juce::XmlElement& element)
{
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max(deepest, treeDepth(*child));
    return deepest + 1;
}

void checkWidget(const LayoutWidget& widget, const PictureLimits& limits)
{
    check(widget.x >= -layoutCoordinateLimit && widget.x <= layoutCoordinateLimit);
    check(widget.y >= -layoutCoordinateLimit && widget.y <= layoutCoordinateLimit);
    check(widget.width >= 0 && widget.width <= layoutCoordinateLimit);
    check(widget.height >= 0 && widget.height <= layoutCoordinateLimit);
    check(!widget.controlCode || *widget.controlCode >= 0);
    check(widget.fontHeight >= 0.1f && widget.fontHeight <= 10000.0f);
    check(!widget.groupMask || *widget.groupMask != "-1");
    check(!widget.noteNumber || *widget.noteNumber != 0);
    check(widget.frameCount >= 0 && widget.frameCount <= layoutCoordinateLimit);
    check(widget.keyboardChannel() >= 1 && widget.keyboardChannel() <= 16);
    check(widget.colours.size() <= skinColourIds.size());
    if (widget.image.isValid())
        check(limits.accepts(widget.image.getWidth(), widget.image.getHeight()));
}

void checkReading(const LayoutReading& reading, const LayoutPictureBudget& budget)
{
    check(reading.layout.has_value() != reading.error.has_value());
    if (reading.error)
    {
        check(reading.error->title == layoutFormatErrorTitle ||
              reading.error->title == noPlayerNodeTitle);
        return;
    }
    const LayoutXml& layout = *reading.layout;
    check(layout.width >= 0 && layout.width <= layoutCoordinateLimit);
    check(layout.height >= 0 && layout.height <= layoutCoordinateLimit);
    std::int64_t pixels = 0;
    for (const LayoutImage& image : layout.images)
    {
        check(image.image.isValid());
        check(budget.limits.accepts(image.image.getWidth(), image.image.getHeight()));
        pixels += std::int64_t{image.image.getWidth()} * image.image.getHeight();
    }
    check(pixels <= budget.maximumTotalPixels);
    for (const LayoutWidget& widget : layout.widgets)
        checkWidget(widget, budget.limits);
}

/** Where the guard lets text through, JUCE's tree is no deeper than the bound it computed. */
void checkNestingBound(const juce::String& text)
{
    if (trov::xmlguard::findHazard(text))
        return;
    const int bound = trov::xmlguard::boundNestingDepth(text);
    juce::XmlDocument document(text);
    if (const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement())
        check(treeDepth(*root) <= bound);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const LayoutPictureBudget budget = fuzzBudget();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkReading(readLayoutXmlBytes(bytes, budget), budget);
    checkNestingBound(trov::text::fromLatin1(bytes.data(), bytes.size()));

    const juce::Image picture = decodePicture(data, size, budget.limits);
    if (picture.isValid())
        check(budget.limits.accepts(picture.getWidth(), picture.getHeight()));
    return 0;
}
